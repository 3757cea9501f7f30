#ifndef VIMAGO_LIST_H
#define VIMAGO_LIST_H

#include <cstdint>
#include <string>

#include <Elementary.h>

/* Changes of the window's file list while it runs: the trash, its undo and
 * the folder's own changes go through these, so that the picture on
 * screen always belongs to a node of the list. Their callers wait for a
 * list still being read first (vimago_win_images_wait): it replaces every
 * node.
 *
 * The list knows a file by one path: absolute, its folder resolved
 * (vimago_list_path_canonical), whatever form a command line, a drop or
 * the trash gave it in; a folder by its resolved path. Comparing paths is
 * then comparing files. */

/* The folder's own path, links and dots resolved; an absolute form of the
 * path as written when it can not be resolved. */
std::string vimago_list_folder_canonical(const char *dir);
/* The file's path with its folder resolved and its own name kept (a link
 * stays a link). */
std::string vimago_list_path_canonical(const char *path);

/* The node of the file of that path, or nullptr. */
Eina_List *vimago_list_find(Evas_Object *win, const char *path);
/* The place of the node in its list, counted from 0. */
unsigned vimago_list_index(Eina_List *list, Eina_List *node);
/* Adds the file in the list's order (sorted) or at the index; the new
 * node, or nullptr when it is refused or already listed. */
Eina_List *vimago_list_insert(Evas_Object *win, const char *path, uint64_t mtime, bool sorted, unsigned index);
/* Takes the node out; when it is on screen, the next is shown, or the
 * previous at the end, or nothing when none is left. */
void vimago_list_remove(Evas_Object *win, Eina_List *node);
/* Shows the node; with nullptr, shows that nothing is left to show. */
void vimago_list_show(Evas_Object *win, Eina_List *node);

#endif
