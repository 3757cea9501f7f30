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
};
Eina_List *_pending = nullptr; /* of Pending_Return */

} // namespace

void
vimago_focus_return_arm(Evas_Object *win, Ecore_Timer *Vimago::*slot, Ecore_Task_Cb cb, double delay)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   Pending_Return *p = static_cast<Pending_Return *>(calloc(1, sizeof(Pending_Return)));
   if (!p) return;
   p->win = win;
   p->slot = slot;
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
