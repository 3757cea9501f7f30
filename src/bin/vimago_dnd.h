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
/* The text/uri-list of one file: its absolute path percent-encoded as a
 * file URI, whatever bytes its name holds. */
std::string vimago_dnd_uri_list(const std::string &path);

/* The items of a text/uri-list (or of one bare path): its lines, less
 * comments and line ends. */
std::vector<std::string> vimago_dnd_uri_list_parse(std::string_view text);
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
