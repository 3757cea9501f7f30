/* The toolkit's floor: the least a program on this toolkit does to show
 * one picture fitted in a 960x540 window (a window, a background, one
 * image decoded in the background and shown when it is ready), to time
 * the viewer's start-up against in the same run.
 *   vimago-bench-floor FILE */

#include <Elementary.h>

namespace
{

void
_cb_preloaded(void *data, Evas *e EINA_UNUSED, Evas_Object *img, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   int iw = 0, ih = 0, ww = 0, wh = 0;
   evas_object_image_size_get(img, &iw, &ih);
   evas_object_geometry_get(win, nullptr, nullptr, &ww, &wh);
   if (iw <= 0 || ih <= 0) return;
   /* fitted: the whole picture, as large as the window allows, centred */
   int w = ww, h = static_cast<int>(static_cast<long long>(ih) * ww / iw);
   if (h > wh) h = wh, w = static_cast<int>(static_cast<long long>(iw) * wh / ih);
   evas_object_move(img, (ww - w) / 2, (wh - h) / 2);
   evas_object_resize(img, w, h);
   evas_object_show(img);
}

} // namespace

extern "C" int
elm_main(int argc, char **argv)
{
   if (argc < 2) return 2;
   elm_policy_set(ELM_POLICY_QUIT, ELM_POLICY_QUIT_LAST_WINDOW_CLOSED);
   Evas_Object *win = elm_win_util_standard_add("floor", "floor");
   if (!win) return 1;
   elm_win_autodel_set(win, EINA_TRUE);
   evas_object_resize(win, 960, 540);
   Evas_Object *img = evas_object_image_filled_add(evas_object_evas_get(win));
   evas_object_image_load_size_set(img, 960, 540);
   evas_object_event_callback_add(img, EVAS_CALLBACK_IMAGE_PRELOADED, _cb_preloaded, win);
   evas_object_image_file_set(img, argv[1], nullptr);
   evas_object_image_preload(img, EINA_FALSE);
   evas_object_show(win);
   elm_run();
   return 0;
}
ELM_MAIN()
