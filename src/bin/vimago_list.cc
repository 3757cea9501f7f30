/*
 * Finds, adds, removes and shows entries of the window's file list while keeping the node on
 * screen valid. Every function starts from the window's record and does nothing without one.
 * Additions and removals change the list head in that record, and the picture is changed through
 * vimago_win_move, or cleared when the last file goes.
 */
#include <cstring>

#include "vimago_image.h"
#include "vimago_list.h"
#include "vimago_main.h"
#include "vimago_private.h"
#include "vimago_win.h"

Eina_List *
vimago_list_find(Evas_Object *win, const char *path)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !path) return nullptr;
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(vimago->images, l, data)
     if (!strcmp(static_cast<Vimago_File *>(data)->path, path)) return l;
   return nullptr;
}

Eina_List *
vimago_list_insert(Evas_Object *win, const char *path, uint64_t mtime, bool sorted, unsigned index)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !path || vimago_list_find(win, path)) return nullptr;
   // A list of one, made only to have the path filtered and the entry allocated; its node is freed
   // below and the entry kept.
   Eina_List *one = _file_list_append(nullptr, path, mtime, false);
   if (!one) return nullptr;
   Vimago_File *file = static_cast<Vimago_File *>(eina_list_data_get(one));
   eina_list_free(one);
   bool was_empty = !vimago->images;
   if (sorted)
     vimago->images = eina_list_sorted_insert(vimago->images, _file_list_cmp, file);
   else
     {
        // With three files, index 1 puts the new one before the second; index 3 or more finds no
        // node, so it is appended.
        Eina_List *at = eina_list_nth_list(vimago->images, index);
        vimago->images = at ? eina_list_prepend_relative_list(vimago->images, file, at)
                            : eina_list_append(vimago->images, file);
     }
   // Found by the entry's address, since the insertions return the head and not the new node.
   Eina_List *node = eina_list_data_find_list(vimago->images, file);
   /* the first file of an empty list is shown at once */
   if (was_empty && node)
     {
        evas_object_show(vimago->image);
        elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
        vimago_list_show(win, node);
     }
   return node;
}

void
vimago_list_remove(Evas_Object *win, Eina_List *node)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !node) return;
   // Moved off before the node is freed, or image_current would point at freed memory. Removing C
   // from A, B, C shows B; removing B shows C.
   if (node == vimago->image_current)
     {
        Eina_List *other = eina_list_next(node) ? eina_list_next(node) : eina_list_prev(node);
        if (other)
          vimago_win_move(win, Vimago_Move::NODE, other);
        else
          {
             /* the last one: the picture goes, the view says so */
             vimago->image_current = nullptr;
             evas_object_hide(vimago->image);
             elm_layout_text_set(vimago->layout, "vimago.title", "");
             vimago_image_file_set(vimago->image, nullptr);
          }
     }
   // Read first: removing the node frees it, but not the entry it holds.
   Vimago_File *file = static_cast<Vimago_File *>(eina_list_data_get(node));
   vimago->images = eina_list_remove_list(vimago->images, node);
   eina_stringshare_del(file->path);
   free(file);
}

void
vimago_list_show(Evas_Object *win, Eina_List *node)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !node) return;
   vimago_win_move(win, Vimago_Move::NODE, node);
}
