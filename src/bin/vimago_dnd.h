#ifndef VIMAGO_DND_H
#define VIMAGO_DND_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <Elementary.h>

/* Files or a folder dropped on the window open as the command line opens
 * them. */
void vimago_dnd_init(Evas_Object *win);

/* A press of the first button with Shift or Control on the picture, or
 * on the title, arms a drag of the file on screen out to another program
 * (as text/uri-list); true when it did, and the press is the drag's. */
bool vimago_dnd_press(Evas_Object *win, const Evas_Event_Mouse_Down *ev, bool in_view);
/* A move of an armed press: the drag starts once the pointer has gone a
 * few pixels; true while the press is the drag's. */
bool vimago_dnd_motion(Evas_Object *win, const Evas_Event_Mouse_Move *ev);
void vimago_dnd_release(void);
/* The clipboard now holds the file of this uri-list (its bytes, or its
 * name alone): it is handed over as text/uri-list and as a file
 * manager's copy too, when the clipboard offers those types. */
void vimago_dnd_clipboard_offer(const std::string &uri_list);
/* The text/uri-list of one file: its absolute path percent-encoded as a
 * file URI, whatever bytes its name holds. */
std::string vimago_dnd_uri_list(const std::string &path);
/* The path from the root: a relative one after the current folder, with
 * its "." parts and doubled slashes gone (".." stays: a link may lead
 * elsewhere). */
std::string vimago_dnd_absolute(std::string_view path);

/* What a file:// URI names. */
enum class Vimago_Uri
{
   NONE,       /* not a file URI: a path as it is */
   LOCAL,      /* a file of this machine */
   OTHER_HOST, /* a file of another machine: not opened */
   BAD,        /* an escape that is no byte or a NUL, or too long a path */
};
/* The path that a command-line argument or a dropped item names: a
 * file:// URI decoded (no host, "localhost" or this machine's name; its
 * query and fragment are not part of the path), anything else as it is.
 * The path is set for NONE and LOCAL. */
Vimago_Uri vimago_dnd_uri_path(std::string_view arg, std::string *path);
/* The same for an argument of the command line or of a drop, false when
 * it is refused (another host, a URI that does not decode). A refusal,
 * and a file that is not there, is said once an argument in the log and
 * kept for the window's notice. */
bool vimago_dnd_arg_path(const char *arg, std::string *path);
/* What was said since the last call, for the window's notice ("" for
 * nothing). */
std::string vimago_dnd_said_take(void);

/* What a drop may hold: the entries past these are not opened, and a
 * notice says so. */
constexpr size_t VIMAGO_DROP_ITEMS_MAX = 2000;
constexpr size_t VIMAGO_DROP_BYTES_MAX = 2u << 20;

/* The items of a text/uri-list (or of one bare path): its lines, less
 * comments and line ends. */
std::vector<std::string> vimago_dnd_uri_list_parse(std::string_view text);
/* The items of a drop held to the bounds above; cut tells whether some
 * were left out. */
std::vector<std::string> vimago_dnd_drop_bounded(std::string_view text,
                                                 const std::function<bool(const std::string &)> &exists, bool *cut);
/* The items of a drop. The toolkit hands a uri-list over decoded, one
 * path a line, so that a name holding a line end arrives cut in two: a
 * line that is neither a URI nor an absolute path, or one that makes an
 * existing file of a previous line that names none, is the rest of the
 * previous name. */
std::vector<std::string> vimago_dnd_drop_items(std::string_view text,
                                               const std::function<bool(const std::string &)> &exists);
/* Opens the items as the command line would; false when they hold
 * nothing to show, and the list stays. */
bool vimago_dnd_open(Evas_Object *win, const std::vector<std::string> &items);

#endif
