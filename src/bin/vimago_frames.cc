/*
 * The callback before a render stores the time, and the one after it logs the difference and
 * clears it.
 */
#include <Ecore.h>
#include <Eina.h>

#include "vimago_frames.h"

namespace
{

int _frames_log_dom = -1;
double _frame_start = 0;

void
_frames_render_pre(void *data EINA_UNUSED, Evas *evas EINA_UNUSED, void *event EINA_UNUSED)
{
   _frame_start = ecore_time_get();
}

void
_frames_render_post(void *data EINA_UNUSED, Evas *evas EINA_UNUSED, void *event EINA_UNUSED)
{
   // Zero means no start is pending; a start at 12.000 s and an end at 12.016 s log 16.00 ms.
   if (_frame_start > 0)
     EINA_LOG_DOM_INFO(_frames_log_dom, "frame %.2f ms", (ecore_time_get() - _frame_start) * 1000.0);
   _frame_start = 0;
}

} // namespace

void
vimago_frames_watch(Evas *evas)
{
   // A negative domain is unregistered, so later canvases reuse the first one's.
   if (_frames_log_dom < 0) _frames_log_dom = eina_log_domain_register("vimago-frames", nullptr);
   if (_frames_log_dom < 0 || !eina_log_domain_level_check(_frames_log_dom, EINA_LOG_LEVEL_INFO)) return;
   evas_event_callback_add(evas, EVAS_CALLBACK_RENDER_PRE, _frames_render_pre, nullptr);
   evas_event_callback_add(evas, EVAS_CALLBACK_RENDER_POST, _frames_render_post, nullptr);
}
