#ifndef VIMAGO_SLIDESHOW_H
#define VIMAGO_SLIDESHOW_H

#include <Elementary.h>

/* The slideshow: the next picture every slideshow_delay seconds, counted
 * from when a picture is on screen, an animation played whole at least
 * once; it stops after the last picture unless slideshow_loop starts it
 * over. While it runs the controls and the pointer hide as in fullscreen
 * and the screen does not blank. */
void vimago_slideshow_toggle(Evas_Object *win);
void vimago_slideshow_stop(Evas_Object *win);
bool vimago_slideshow_running(Evas_Object *win);

/* The wait before the next picture: the delay, or the rest of the
 * animation's first round when that is longer. */
double vimago_slideshow_wait(double delay, double anim_length, double shown_for);

#endif
