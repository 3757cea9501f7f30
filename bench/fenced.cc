/* The fenced decode's cost: one picture decoded whole, again and again,
 * by the toolkit in this process (an image preloaded in a buffer canvas,
 * then its pixels read) and by vimago-decode in its fenced process (its
 * pixels shown in an image of the same canvas). Prints the median of
 * each in milliseconds and their ratio.
 *   vimago-bench-fenced DECODER FILE [ROUNDS] */

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <Ecore.h>
#include <Ecore_Evas.h>

#include "vimago_image_fenced.h"

namespace
{

bool _done;

void
_preloaded_cb(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *img EINA_UNUSED, void *event EINA_UNUSED)
{
   _done = true;
   ecore_main_loop_quit();
}

Evas_Object *_shown;

void
_fenced_cb(void *data EINA_UNUSED, const Vimago_Fenced_Picture *picture, const char *why)
{
   if (!picture || !vimago_fenced_picture_show(picture, _shown)) fprintf(stderr, "fenced: %s\n", why ? why : "?");
   _done = true;
   ecore_main_loop_quit();
}

double
_median(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   return v[v.size() / 2];
}

} // namespace

int
main(int argc, char **argv)
{
   if (argc < 3) return 2;
   const int rounds = argc > 3 ? atoi(argv[3]) : 9;
   ecore_evas_init();
   Ecore_Evas *ee = ecore_evas_buffer_new(64, 64);
   Evas *evas = ecore_evas_get(ee);
   vimago_fenced_decoder_set(argv[1]);
   std::vector<double> inside, fenced;
   for (int r = 0; r < rounds; r++)
     {
        Evas_Object *img = evas_object_image_add(evas);
        evas_object_event_callback_add(img, EVAS_CALLBACK_IMAGE_PRELOADED, _preloaded_cb, nullptr);
        double t0 = ecore_time_get();
        evas_object_image_load_orientation_set(img, EINA_TRUE);
        evas_object_image_file_set(img, argv[2], nullptr);
        _done = false;
        evas_object_image_preload(img, EINA_FALSE);
        if (!_done) ecore_main_loop_begin();
        if (!evas_object_image_data_get(img, EINA_FALSE)) return 1;
        inside.push_back((ecore_time_get() - t0) * 1000);
        evas_object_del(img);
        evas_image_cache_flush(evas);

        _shown = evas_object_image_add(evas);
        t0 = ecore_time_get();
        Vimago_Fenced_Options options;
        options.colour = false;
        _done = false;
        if (!vimago_fenced_decode(argv[2], options, _fenced_cb, nullptr)) return 1;
        if (!_done) ecore_main_loop_begin();
        fenced.push_back((ecore_time_get() - t0) * 1000);
        evas_object_del(_shown);
        evas_image_cache_flush(evas);
     }
   const double a = _median(inside), b = _median(fenced);
   printf("in process %.1f ms, fenced %.1f ms, ratio %.3f\n", a, b, b / a);
   return 0;
}
