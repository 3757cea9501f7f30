#include "vimago_image_private.h"
#include "vimago_private.h"

namespace
{

Eina_Bool
_vimago_image_anim_timer_cb(void *data)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);

   sd->frame++;
   int n = (sd->frame % sd->frame_count) + 1;
   evas_object_image_animated_frame_set(sd->img, n);
   double d = evas_object_image_animated_frame_duration_get(sd->img, n, 0);
   sd->anim_timer = ecore_timer_loop_add(d, _vimago_image_anim_timer_cb, sd);
   return ECORE_CALLBACK_CANCEL;
}

} // namespace

void
_vimago_image_anim_stop(Smart_Data *sd)
{
   if (sd->anim_timer) ecore_timer_del(sd->anim_timer);
   sd->anim_timer = nullptr;
   sd->frame = 0;
   sd->frame_count = 0;
}

void
_vimago_image_anim_handle(Smart_Data *sd)
{
   _vimago_image_anim_stop(sd);
   if (!evas_object_image_animated_get(sd->img)) return;
   sd->frame_count = evas_object_image_animated_frame_count_get(sd->img);
   if (sd->frame_count < 2) return;
   double d = evas_object_image_animated_frame_duration_get(sd->img, 1, 0);
   sd->anim_timer = ecore_timer_add(d, _vimago_image_anim_timer_cb, sd);
   ERR("timer duration : %f", d);
}
