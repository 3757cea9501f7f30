#include <sys/stat.h>

#include <cstring>
#include <string>

#include <Ecore_Evas.h>
#include <Ecore_File.h>

#include "vimago_config.h"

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
/* what the early decode was asked for, to tell whether the view asks the same */
std::string _early_path;
int _early_box_w = 0, _early_box_h = 0;
bool _early_orient = false;
bool _early_started = false;
/* the canvas library brought up before the toolkit, for the early decode */
bool _early_evas_up = false;

/* Ends the decode; the canvas library stays up. */
void
_early_decode_stop(void)
{
   _vimago_image_png_early_stop();
   _early_started = false;
   if (_early_ee) ecore_evas_free(_early_ee);
   _early_ee = nullptr;
}

} // namespace

void
vimago_image_early_start(const char *path, const Config *config, int box_w, int box_h)
{
   if (!path || !config) return;
   /* started from main already, with the same options: it goes on */
   if (_early_started && _early_path == path && _early_box_w == box_w && _early_box_h == box_h &&
       _early_orient == bool(config->automatic_orientation))
     return;
   _early_decode_stop();
   /* Only what the view would decode as a plain picture: a file that is
    * no regular one could block the loader, one that is refused must not
    * reach it, and an animation is not shared (_vimago_image_file_clear). */
   struct stat st;
   if (stat(path, &st) || !S_ISREG(st.st_mode)) return;
   const File_Check check = _file_check(path, false);
   if (check.kind != File_Kind::PLAIN || _vimago_image_fenced_colour(config, path, check)) return;
   try
     {
        _early_path = path;
     }
   catch (...)
     {
        return;
     }
   _early_box_w = box_w;
   _early_box_h = box_h;
   _early_orient = config->automatic_orientation;
   _early_started = true;
   if (!config->best_fit_startup) box_w = box_h = 0;
   /* with the view's options, within the budget */
   int scale = _vimago_image_scale_pick(check, &box_w, &box_h);
   /* a PNG is decoded by libspng on a thread; the view takes it over */
   if (_vimago_image_png_suits(check))
     {
        if (_vimago_image_png_early_start(path, check, box_w, box_h)) vimago_startup_mark("decode started");
        else _early_decode_stop();
        return;
     }

   _early_ee = ecore_evas_buffer_new(1, 1);
   if (!_early_ee)
     {
        _early_decode_stop();
        return;
     }
   Evas_Object *img = evas_object_image_filled_add(ecore_evas_get(_early_ee));
   _vimago_image_load_options_set(img, config, box_w, box_h, scale, check.misnamed);
   evas_object_image_file_set(img, path, nullptr);
   if (evas_object_image_load_error_get(img) != EVAS_LOAD_ERROR_NONE)
     {
        _early_decode_stop();
        return;
     }
   vimago_startup_mark("decode started");
   evas_object_image_preload(img, EINA_FALSE);
}

void
vimago_image_early_stop(void)
{
   _early_decode_stop();
   if (_early_evas_up) ecore_evas_shutdown();
   _early_evas_up = false;
}

void
vimago_image_early_main(int argc, char **argv)
{
   /* One file given, and no option: the window's size and the file's
    * path are then known here as the window will know them. */
   if (argc != 2 || !argv[1] || argv[1][0] == '-' || !strncasecmp(argv[1], "file:", 5)) return;
   struct stat st;
   if (stat(argv[1], &st) || !S_ISREG(st.st_mode)) return;
   if (!ecore_evas_init()) return;
   _early_evas_up = true;
   vimago_startup_init();
   /* the path as the folder's listing gives it */
   char *dir = ecore_file_dir_get(argv[1]);
   const char *name = ecore_file_file_get(argv[1]);
   std::string path;
   try
     {
        if (dir && *dir && name && *name)
          {
             path = dir;
             if (path.back() != '/') path += '/';
             path += name;
          }
     }
   catch (...)
     {
        path.clear();
     }
   free(dir);
   vimago_config_init();
   Config *config = vimago_config_load();
   /* the toolkit's scale is not known before its start: at 1 the box is
    * the window's, and another scale starts the decode again */
   if (config && !path.empty())
     vimago_image_early_start(path.c_str(), config,
                              config->cg_width > 0 ? config->cg_width : 960,
                              config->cg_height > 0 ? config->cg_height : 540);
   vimago_config_free(config);
   vimago_config_shutdown();
   /* Nothing started: the libraries go down again, the log domain
    * first, whose number the toolkit's own may take next. */
   if (!_early_started)
     {
        vimago_startup_shutdown();
        vimago_image_early_stop();
     }
}
