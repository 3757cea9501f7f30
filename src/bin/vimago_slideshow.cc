/*
 * Moves a window from picture to picture at the configured pace. The image's events drive it: a
 * picture shown, or failed, starts the count, a change of file stops it, and the timer's end moves
 * on, which brings the next events. A record kept on the window holds the single timer and the
 * running flag. It is made at the first toggle and stays, stopped or running, until the window is
 * deleted.
 */
#include <algorithm>

#include "vimago_controls.h"
#include "vimago_image.h"
#include "vimago_private.h"
#include "vimago_slideshow.h"
#include "vimago_win.h"

namespace
{

struct Slideshow
{
   Evas_Object *win = nullptr;
   // Null whenever no count is pending.
   Ecore_Timer *timer = nullptr;
   bool running = false;
   double shown_at = 0.0; /* when the picture came on screen */
};

Slideshow *
_slideshow_get(Evas_Object *win)
{
   return win ? static_cast<Slideshow *>(evas_object_data_get(win, "vimago.slideshow")) : nullptr;
}

void
_timer_stop(Slideshow *s)
{
   if (s->timer) ecore_timer_del(s->timer);
   s->timer = nullptr;
}

// Held between 1 and 60 whatever the configuration says: a stored 0 gives 1, and without a
// configuration it is 5.
int
_delay_get(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   int delay = vimago && vimago->config ? vimago->config->slideshow_delay : 5;
   return std::clamp(delay, 1, 60);
}

Eina_Bool _cb_slideshow_timer(void *data);

void
_timer_arm(Slideshow *s, double seconds)
{
   // An earlier count is dropped first, so two can never run side by side and skip a picture.
   _timer_stop(s);
   s->timer = ecore_timer_add(seconds, _cb_slideshow_timer, s);
}

Eina_Bool
_cb_slideshow_timer(void *data)
{
   Slideshow *s = static_cast<Slideshow *>(data);
   // The timer ends by the cancel returned below; the handle goes first, or arming anew would
   // delete the timer that is being run.
   s->timer = nullptr;
   Vimago *vimago = vimago_win_record(s->win);
   if (!vimago || !s->running) return ECORE_CALLBACK_CANCEL;
   /* an animation plays its first round whole */
   double wait = vimago_slideshow_wait(_delay_get(s->win), vimago_image_anim_length_get(vimago->image),
                                       ecore_time_get() - s->shown_at);
   // With a delay of 5 s and an animation of 12 s, the timer fires after 5 s, finds 7 s left and
   // is armed for those.
   if (wait > 0.0)
     {
        _timer_arm(s, wait);
        return ECORE_CALLBACK_CANCEL;
     }
   vimago_win_images_wait(s->win);
   // No timer is armed after a move; the next picture's event does that. At the last picture,
   // looping goes back to the first, but a list of one picture has nowhere to go and the show
   // stops.
   if (vimago->image_current && eina_list_next(vimago->image_current))
     vimago_win_move(s->win, Vimago_Move::NEXT);
   else if (vimago->config && vimago->config->slideshow_loop && vimago->images &&
            vimago->images != vimago->image_current)
     vimago_win_move(s->win, Vimago_Move::FIRST);
   else
     vimago_slideshow_stop(s->win);
   return ECORE_CALLBACK_CANCEL;
}

/* A picture on screen, or one that failed: the count starts. */
void
_cb_image_shown(void *data, Evas_Object *image EINA_UNUSED, void *event EINA_UNUSED)
{
   Slideshow *s = static_cast<Slideshow *>(data);
   // The handlers stay connected between shows, so these events also come while none runs.
   if (!s->running) return;
   s->shown_at = ecore_time_get();
   _timer_arm(s, _delay_get(s->win));
}

/* Another picture is on its way: the count waits for it. */
void
_cb_image_file_changed(void *data, Evas_Object *image EINA_UNUSED, void *event EINA_UNUSED)
{
   _timer_stop(static_cast<Slideshow *>(data));
}

void
_cb_win_del(void *data, Evas *e EINA_UNUSED, Evas_Object *win EINA_UNUSED, void *event EINA_UNUSED)
{
   Slideshow *s = static_cast<Slideshow *>(data);
   _timer_stop(s);
   delete s;
}

Slideshow *
_slideshow_make(Evas_Object *win, Vimago *vimago)
{
   Slideshow *s = _slideshow_get(win);
   // Returning the existing record keeps the callbacks below connected once; a second set would
   // handle each event twice.
   if (s) return s;
   s = new (std::nothrow) Slideshow;
   if (!s) return nullptr;
   s->win = win;
   evas_object_data_set(win, "vimago.slideshow", s);
   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, s);
   evas_object_smart_callback_add(vimago->image, "loaded", _cb_image_shown, s);
   evas_object_smart_callback_add(vimago->image, "load,error", _cb_image_shown, s);
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_image_file_changed, s);
   return s;
}

void
_slideshow_start(Evas_Object *win, Vimago *vimago, Slideshow *s)
{
   s->running = true;
   INF("Slideshow started, every %d s", _delay_get(win));
   elm_win_noblank_set(win, EINA_TRUE);
   /* the controls and the pointer go at once, as in fullscreen after the
    * controls' delay; a move of the pointer brings them back a while */
   vimago_controls_hide(win);
   s->shown_at = ecore_time_get();
   // A picture still loading gets no timer here: its own event starts the count. One already on
   // screen is counted from now, however long it has been up.
   if (vimago_image_shown_get(vimago->image)) _timer_arm(s, _delay_get(win));
}

} // namespace

// Seconds still to wait; zero or less means that the picture has had its time.
double
vimago_slideshow_wait(double delay, double anim_length, double shown_for)
{
   return std::max(delay, anim_length) - shown_for;
}

void
vimago_slideshow_toggle(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   Slideshow *s = _slideshow_make(win, vimago);
   if (!s) return;
   if (s->running)
     vimago_slideshow_stop(win);
   else
     _slideshow_start(win, vimago, s);
}

void
vimago_slideshow_stop(Evas_Object *win)
{
   Slideshow *s = _slideshow_get(win);
   if (!s || !s->running) return;
   s->running = false;
   _timer_stop(s);
   INF("Slideshow stopped");
   // In fullscreen the screen is still kept from blanking after the show ends.
   elm_win_noblank_set(win, elm_win_fullscreen_get(win));
   Vimago *vimago = vimago_win_record(win);
   if (vimago && !elm_win_fullscreen_get(win)) evas_object_hide(vimago->event_blank);
}

bool
vimago_slideshow_running(Evas_Object *win)
{
   Slideshow *s = _slideshow_get(win);
   return s && s->running;
}
