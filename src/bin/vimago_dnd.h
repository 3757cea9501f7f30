#ifndef VIMAGO_DND_H
#define VIMAGO_DND_H

#include <string>
#include <string_view>
#include <vector>

#include <Elementary.h>

/* Files or a folder dropped on the window open as the command line opens
 * them. */
void vimago_dnd_init(Evas_Object *win);

/* The items of a text/uri-list (or of one bare path): its lines, less
 * comments and line ends. */
std::vector<std::string> vimago_dnd_uri_list_parse(std::string_view text);
/* Opens the items as the command line would; false when they hold
 * nothing to show, and the list stays. */
bool vimago_dnd_open(Evas_Object *win, const std::vector<std::string> &items);

#endif
