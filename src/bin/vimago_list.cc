/*
 * Gives paths one spelling and edits the window's list of pictures. Lookup compares paths byte for
 * byte and insertion refuses one already listed, so a caller must pass the same canonical form
 * each time. Insertion into an empty list and removal of the shown picture both go through
 * vimago_list_show, which either hands a node to vimago_win_move or clears the view.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "vimago_image.h"
#include "vimago_list.h"
#include "vimago_main.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

/* The path as written, made absolute against the working folder. */
std::string
_absolute(const std::string &path)
{
   if (!path.empty() && path[0] == '/') return path;
   char cwd[PATH_MAX];
   if (!getcwd(cwd, sizeof(cwd))) return path;
   std::string out = cwd;
   // In the root folder getcwd gives "/", which must not get a second slash.
   if (out.back() != '/') out += '/';
   return out + path;
}

} // namespace

// realpath fails when the folder does not exist; the path is then only made absolute, so links and
// ".." stay in it. Null or empty gives "".
std::string
vimago_list_folder_canonical(const char *dir)
{
   if (!dir || !*dir) return "";
   char *real = realpath(dir, nullptr);
   std::string out = real ? real : _absolute(dir);
   free(real);
   while (out.size() > 1 && out.back() == '/') out.pop_back();
   return out;
}

// Resolves the folder but keeps the last name as written, so a link to a picture keeps its own
// name and a file already deleted still gets its path.
std::string
vimago_list_path_canonical(const char *path)
{
   if (!path || !*path) return "";
   std::string p = path;
   while (p.size() > 1 && p.back() == '/') p.pop_back();
   size_t slash = p.rfind('/');
   std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
   /* a path that ends in dots names a folder: resolved whole */
   if (name.empty() || name == "." || name == "..") return vimago_list_folder_canonical(p.c_str());
   // "a.png" gives ".", "/a.png" gives "/", "x/a.png" gives "x".
   std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
   std::string out = vimago_list_folder_canonical(dir.c_str());
   if (out.empty() || out.back() != '/') out += '/';
   return out + name;
}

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

// A node that is not in the list, or null, gives the list's length.
unsigned
vimago_list_index(Eina_List *list, Eina_List *node)
{
   unsigned index = 0;
   for (Eina_List *l = list; l && l != node; l = eina_list_next(l)) index++;
   return index;
}

Eina_List *
vimago_list_insert(Evas_Object *win, const char *path, uint64_t mtime, bool sorted, unsigned index)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !path || vimago_list_find(win, path)) return nullptr;
   // A throwaway list builds the record; only its cell is freed below.
   Eina_List *one = _file_list_append(nullptr, path, mtime, false);
   if (!one) return nullptr;
   Vimago_File *file = static_cast<Vimago_File *>(eina_list_data_get(one));
   eina_list_free(one);
   bool was_empty = !vimago->images;
   if (sorted)
     vimago->images = eina_list_sorted_insert(vimago->images, _file_list_cmp, file);
   else
     {
        // Null when index is past the end, and the file is then appended.
        Eina_List *at = eina_list_nth_list(vimago->images, index);
        vimago->images = at ? eina_list_prepend_relative_list(vimago->images, file, at)
                            : eina_list_append(vimago->images, file);
     }
   Eina_List *node = eina_list_data_find_list(vimago->images, file);
   /* the first file of an empty list is shown at once */
   if (was_empty && node) vimago_list_show(win, node);
   return node;
}

// The view moves on while the node is still linked, since its neighbours are read from it; only
// then are node, path and record released.
void
vimago_list_remove(Evas_Object *win, Eina_List *node)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !node) return;
   if (node == vimago->image_current)
     /* the next, the previous at the end, or nothing when it was the last */
     vimago_list_show(win, eina_list_next(node) ? eina_list_next(node) : eina_list_prev(node));
   Vimago_File *file = static_cast<Vimago_File *>(eina_list_data_get(node));
   vimago->images = eina_list_remove_list(vimago->images, node);
   eina_stringshare_del(file->path);
   free(file);
}

void
vimago_list_show(Evas_Object *win, Eina_List *node)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   if (!node)
     {
        /* nothing left: the picture goes, the view says so */
        vimago->image_current = nullptr;
        evas_object_hide(vimago->image);
        elm_layout_text_set(vimago->layout, "vimago.title", "");
        vimago_image_file_set(vimago->image, nullptr);
        return;
     }
   // Must be tested before the move below.
   if (!vimago->image_current)
     {
        /* from nothing shown: the view comes back */
        evas_object_show(vimago->image);
        elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
     }
   vimago_win_move(win, Vimago_Move::NODE, node);
}
