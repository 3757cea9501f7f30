#include <Ecore_Input.h>

#include "vimago_focus.h"
#include "vimago_panels.h"

namespace
{

/* A return still to come, with the window and the field it belongs to:
 * the record's field alone cannot tell which are pending when the window
 * goes. */
struct Pending_Return
{
   Evas_Object *win;
   Ecore_Timer *timer;
   Ecore_Timer *Vimago::*slot;
   bool after_event; /* armed for the end of the event at hand */
};
Eina_List *_pending = nullptr; /* of Pending_Return */
Ecore_Event_Handler *_button_up_handler = nullptr;

/* A button's release has gone through the canvas, and the toolkit has
 * given the focus to what was clicked: the returns armed for it run now,
 * before the next event (a key pressed right after the click) reaches
 * that widget. Their timers stay for releases that never pass here. */
Eina_Bool
_cb_button_up_done(void *data EINA_UNUSED, int type EINA_UNUSED, void *event EINA_UNUSED)
{
   Eina_List *l, *next;
   void *d;
   EINA_LIST_FOREACH_SAFE(_pending, l, next, d)
     {
        Pending_Return *p = static_cast<Pending_Return *>(d);
        if (!p->after_event) continue;
        ecore_timer_del(p->timer);
        vimago_focus_return_fire(p);
     }
   return ECORE_CALLBACK_PASS_ON;
}

} // namespace

void
vimago_focus_init(void)
{
   /* after the canvas's own handler, which was there first; not from the
    * handling of a release, which would not reach a handler added then */
   if (!_button_up_handler)
     _button_up_handler = ecore_event_handler_add(ECORE_EVENT_MOUSE_BUTTON_UP, _cb_button_up_done, nullptr);
}

void
vimago_focus_return_arm(Evas_Object *win, Ecore_Timer *Vimago::*slot, Ecore_Task_Cb cb, double delay)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   Pending_Return *p = static_cast<Pending_Return *>(calloc(1, sizeof(Pending_Return)));
   if (!p) return;
   p->win = win;
   p->slot = slot;
   p->after_event = delay <= 0.0;
   p->timer = ecore_timer_add(delay, cb, p);
   if (!p->timer)
     {
        free(p);
        return;
     }
   _pending = eina_list_append(_pending, p);
   vimago->*slot = p->timer;
}

Eina_Bool
vimago_focus_return_fire(void *data)
{
   Pending_Return *p = static_cast<Pending_Return *>(data);
   Evas_Object *win = p->win;
   Ecore_Timer *self = p->timer;
   Ecore_Timer *Vimago::*slot = p->slot;
   _pending = eina_list_remove(_pending, p);
   free(p);

   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return ECORE_CALLBACK_CANCEL;
   /* A later key's timer is still to come: keep its handle. */
   if (vimago->*slot == self) vimago->*slot = nullptr;
   /* never from a widget the user is typing into */
   if (!vimago_panel_text_focused(win)) elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
   return ECORE_CALLBACK_CANCEL;
}

void
vimago_focus_returns_cancel(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   Eina_List *l, *next;
   void *data;
   EINA_LIST_FOREACH_SAFE(_pending, l, next, data)
     {
        Pending_Return *p = static_cast<Pending_Return *>(data);
        if (p->win != win) continue;
        if (vimago && vimago->*(p->slot) == p->timer) vimago->*(p->slot) = nullptr;
        ecore_timer_del(p->timer);
        _pending = eina_list_remove_list(_pending, l);
        free(p);
     }
}
