#include <sys/stat.h>

#include <Ecore_Evas.h>

#include "vimago_image.h"
#include "vimago_image_private.h"
#include "vimago_startup.h"

/* The first picture is decoded before the window exists, on a small
 * canvas of its own: the toolkit keeps one cache of decoded pictures for
 * all its software canvases, so the view that asks for the same file with
 * the same options joins that decoding, or finds it done. Should the view
 * ask otherwise, it decodes on its own as it always does. */

namespace
{

Ecore_Evas *_early_ee = nullptr;

} // namespace

void
vimago_image_early_start(const char *path, const Config *config, int box_w, int box_h)
{
   if (_early_ee || !path || !config) return;
   /* Only what the view would decode as a plain picture: a file that is
    * no regular one could block the loader, one that is refused must not
    * reach it, and an animation is not shared (_vimago_image_file_clear). */
   struct stat st;
   if (stat(path, &st) || !S_ISREG(st.st_mode)) return;
   const File_Check check = _file_check(path, false);
   if (check.kind != File_Kind::PLAIN) return;
   /* a PNG is decoded by libspng on a thread; the view takes it over */
   if (_vimago_image_png_suits(check))
     {
        if (_vimago_image_png_early_start(path)) vimago_startup_mark("decode started");
        return;
     }
   if (!config->best_fit_startup) box_w = box_h = 0;
   /* with the view's options, within the budget */
   int scale = _vimago_image_scale_pick(check, &box_w, &box_h);

   _early_ee = ecore_evas_buffer_new(1, 1);
   if (!_early_ee) return;
   Evas_Object *img = evas_object_image_filled_add(ecore_evas_get(_early_ee));
   _vimago_image_load_options_set(img, config, box_w, box_h, scale);
   evas_object_image_file_set(img, path, nullptr);
   if (evas_object_image_load_error_get(img) != EVAS_LOAD_ERROR_NONE)
     {
        vimago_image_early_stop();
        return;
     }
   vimago_startup_mark("decode started");
   evas_object_image_preload(img, EINA_FALSE);
}

void
vimago_image_early_stop(void)
{
   _vimago_image_png_early_stop();
   if (!_early_ee) return;
   ecore_evas_free(_early_ee);
   _early_ee = nullptr;
}
