#ifndef VIMAGO_THEME_H
#define VIMAGO_THEME_H

#include <Elementary.h>

/* Loads group from the layout's theme file into the window's layout. */
bool vimago_theme_apply(Evas_Object *win, const char *group);

#endif
