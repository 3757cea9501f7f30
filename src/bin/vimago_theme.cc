/*
 * Finds the theme file under the application's data folder on the first call, keeps its path in
 * the window's record and loads groups from it.
 */
#include <cstdio>
#include <cstdlib>

#include "vimago_theme.h"
#include "vimago_win.h"

bool
vimago_theme_apply(Evas_Object *win, const char *group)
{
   if (!win || !group) return false;
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return false;

   if (!vimago->theme_file)
     {
        const char *dir = elm_app_data_dir_get();
        if (!dir) dir = "";
        int len = snprintf(nullptr, 0, "%s/vimago/themes/default.edj", dir);
        // The measured length leaves out the terminator. _vimago_release later gives the path to
        // free().
        char *path = static_cast<char *>(malloc(len + 1));
        if (path)
          {
             snprintf(path, len + 1, "%s/vimago/themes/default.edj", dir);
             vimago->theme_file = path;
          }
     }

   return elm_layout_file_set(vimago->layout, vimago->theme_file, group);
}
