#ifndef VIMAGO_OPENWITH_H
#define VIMAGO_OPENWITH_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <Elementary.h>

/* "Open with" in the context menu: the desktop's applications for the
 * picture's type, the default first, in a list of its own that fits the
 * window and scrolls; one picked starts with the picture on screen,
 * apart from the viewer, the path one argument whatever it holds. */
void vimago_openwith_menu_add(Evas_Object *win, Evas_Object *menu);
/* Closes the list of applications; whether it was open. */
bool vimago_openwith_close(Evas_Object *win);
/* The list of applications, open or not, and the entries it shows
 * (their names), for the tests. */
bool vimago_openwith_shown(Evas_Object *win, std::vector<std::string> *names = nullptr);

/* What the field codes of an Exec line stand for, besides the file. */
struct Vimago_Openwith_Fields
{
   std::string icon;    /* the entry's Icon, "" for none */
   std::string name;    /* its Name, translated */
   std::string desktop; /* the desktop file's path */
};

/* A desktop entry's Exec line as the arguments of a program started
 * without a shell: the file's path (absolute) in place of %f, %F, %u or
 * %U, or after the others when the line names none; %i as "--icon" and
 * the icon (nothing without one), %c the name, %k the desktop file; false
 * for a line that does not parse. */
bool vimago_openwith_argv(std::string_view exec, const std::string &path, std::vector<std::string> *argv,
                          const Vimago_Openwith_Fields &fields = {});
/* Whether a program is there to run: a name with a slash an executable
 * file, one without found on the search path (path_env, ':' between). */
bool vimago_openwith_program_found(std::string_view program, const char *path_env);
/* The terminal that runs an entry with Terminal=true: x-terminal-emulator
 * where it is on the search path, else $TERMINAL when that is found; ""
 * for none, and such entries are not offered. */
std::string vimago_openwith_terminal(const char *path_env, const char *terminal_env);
/* An installed entry as the launcher needs it. */
struct Vimago_Openwith_Entry
{
   std::string exec, try_exec;
   bool terminal = false;
   Vimago_Openwith_Fields fields;
};
/* Whether the entry is offered: its TryExec program is found and, for a
 * terminal program, a terminal is (found tells). */
bool vimago_openwith_offered(const Vimago_Openwith_Entry &entry, const std::string &terminal,
                             const std::function<bool(std::string_view)> &found);
/* The arguments that start the entry on the file: the Exec line's, run
 * in the terminal (as "TERMINAL -e ARGS...") for a terminal program. */
bool vimago_openwith_command(const Vimago_Openwith_Entry &entry, const std::string &path,
                             const std::string &terminal, std::vector<std::string> *argv);

/* Why the desktop's file at path is not to be read, or "" when it may
 * be: the file and every folder on its real path belong to the user or
 * to root, and no one else may write to them (a folder with the sticky
 * bit above the file's own is allowed, as no one may replace what is in
 * it); a file under the home folder also needs a home of the user's own. */
std::string vimago_openwith_untrusted(const std::string &path);

/* The desktop ids that a group of a mimeapps.list ("Default
 * Applications", "Added Associations", "Removed Associations") names for
 * a type. */
std::vector<std::string> vimago_openwith_group(std::string_view mimeapps, std::string_view group, std::string_view mime);

/* An installed application: its desktop id, its name and the types its
 * entry lists. */
struct Vimago_Openwith_App
{
   std::string id, name;
   std::vector<std::string> mimes;
};
/* The ids of the applications for a type as the desktop's MIME
 * associations give them, the default first: the mimeapps.list texts
 * come the strongest first, the installed entries by precedence. */
std::vector<std::string> vimago_openwith_ids(const std::vector<std::string> &lists,
                                             const std::vector<Vimago_Openwith_App> &installed, std::string_view mime);

#endif
