#ifndef VIMAGO_FOCUS_H
#define VIMAGO_FOCUS_H

#include <Elementary.h>

#include "vimago_win.h"

/* The focus return of the side panels: a one-shot timer of 0.1 seconds
 * after every key pressed in a panel gives the keyboard focus back to the
 * window's key receiver, unless a text widget of a panel holds it then.
 * An earlier key's timer still fires; the record's field holds the latest
 * one. */

/* Follows the button releases of every window, for the returns armed at
 * a click (below); called before the first click in a panel. */
void vimago_focus_init(void);
/* Arms a return for the window; cb is the panel's timer callback, which
 * passes its data on to vimago_focus_return_fire. A delay of 0 gives it
 * back once the toolkit is done with the event at hand: at the end of a
 * button's release, before the next event, else on the next turn of the
 * main loop. */
void vimago_focus_return_arm(Evas_Object *win, Ecore_Timer *Vimago::*slot, Ecore_Task_Cb cb, double delay = 0.1);
/* Gives the focus back, clears the field when it names this timer; the
 * timer ends. */
Eina_Bool vimago_focus_return_fire(void *data);
/* Cancels every pending return of the window. */
void vimago_focus_returns_cancel(Evas_Object *win);

#endif
