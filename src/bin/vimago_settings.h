#ifndef VIMAGO_SETTINGS_H
#define VIMAGO_SETTINGS_H

#include <Elementary.h>

#include "vimago_config.h"

struct Vimago;

/* The settings panel's own record, the data of its widgets' handlers. */
struct Vimago_Settings
{
   Vimago *owner;
   Config *config; /* the window's; the handlers change it in place */
   Evas_Object *width_spinner;
   Evas_Object *height_spinner;
   Evas_Object *current_button;
   Evas_Object *duration_spinner;
   Evas_Object *frame;        /* the panel's card */
   Evas_Object *outer;        /* the scrolled column, then the unsaved line */
   Evas_Object *box;          /* the column of widgets */
   Evas_Object *unsaved;      /* "Not saved: ..." under the column while the last save failed */
   Ecore_Timer *unsaved_check; /* a save still on its way to the disk is looked at again */
   Evas_Object *delay_spinner;
   Evas_Object *order_group;   /* the first of the order's radios */
   Evas_Object *checks[7];     /* in the order of the record's fields the panel lists */
   bool refreshing;            /* the widgets take the record's values: nothing is saved */
};

/* Builds the panel into the layout part "vimago.settings.panel" on the first
 * call; does not show it. */
void vimago_settings_init(Evas_Object *win);
/* The widgets show the window's record again, once it has taken what
 * another window or program saved; nothing is saved for it. */
void vimago_settings_refresh(Evas_Object *win);
/* Takes a value typed into a spinner but not entered yet, as Return
 * would; from a key that leaves the typing, and from the teardown. */
void vimago_settings_typed_commit(Evas_Object *win);
/* Lets the panel's widgets go with the window; from the window's teardown. */
void vimago_settings_shutdown(Evas_Object *win);

#endif
