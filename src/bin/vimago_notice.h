#ifndef VIMAGO_NOTICE_H
#define VIMAGO_NOTICE_H

#include <Elementary.h>

/* A short line over the picture, gone after a few seconds; a new notice
 * takes the place of the one shown. */
void vimago_notice_show(Evas_Object *win, const char *text);
/* The text on screen, or nullptr. */
const char *vimago_notice_text_get(Evas_Object *win);

#endif
