/* The EXIF panel filled from a file of arbitrary bytes: libexif's loader
 * and parser, the walk over the two directories, the values' text and the
 * entries that show it, in a screen-less window. */

#include <cstdio>
#include <cstdlib>
#include <string>

#include <Elementary.h>

#include "fuzz_util.h"
#include "vimago_exif.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

Evas_Object *_win = nullptr;
Vimago_File _file;

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   setenv("ELM_DISPLAY", "buffer", 1);
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   setenv("EINA_LOG_BACKTRACE", "0", 1);
   setenv("HOME", fuzz::tmp_dir().c_str(), 1);
   /* The fill prints the name of every directory it walks. */
   if (!freopen("/dev/null", "w", stdout)) abort();
   elm_init(*argc, *argv);
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   eina_log_domain_level_set("vimago", EINA_LOG_LEVEL_CRITICAL);

   /* The panel needs its window's record and a layout to sit in. */
   _win = elm_win_add(nullptr, "fuzz", ELM_WIN_BASIC);
   if (!_win) abort();
   Vimago *vimago = static_cast<Vimago *>(calloc(1, sizeof(Vimago)));
   vimago->layout = elm_layout_add(_win);
   evas_object_data_set(_win, "vimago", vimago);
   evas_object_resize(_win, 960, 540);
   evas_object_show(_win);
   vimago_exif_init(_win);
   if (!vimago->exif_created) abort();

   _file.path = eina_stringshare_add((fuzz::tmp_dir() + "/input.jpg").c_str());
   vimago->images = eina_list_append(nullptr, &_file);
   vimago->image_current = vimago->images;
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   fuzz::file_put(_file.path, data, size);
   vimago_exif_fill(_win);
   /* the entries lay out what they were given */
   ecore_main_loop_iterate();
   return 0;
}
