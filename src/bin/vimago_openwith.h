#ifndef VIMAGO_OPENWITH_H
#define VIMAGO_OPENWITH_H

#include <string>
#include <string_view>
#include <vector>

#include <Elementary.h>

/* "Open with" in the context menu: the desktop's applications for the
 * picture's type, the default first; one picked starts with the file,
 * detached from the viewer, the path one argument whatever it holds. */
void vimago_openwith_menu_add(Evas_Object *win, Evas_Object *menu);

/* A desktop entry's Exec line as the arguments of a program started
 * without a shell: the file's path (absolute) in place of %f, %F, %u or
 * %U, or after the others when the line names none; false for a line
 * that does not parse. */
bool vimago_openwith_argv(std::string_view exec, const std::string &path, std::vector<std::string> *argv);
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
