#ifndef VIMAGO_CONTROLS_H
#define VIMAGO_CONTROLS_H

#include <Elementary.h>

/* One entry of the zoom popout's list; kept in the record's zoom_items. */
struct Vimago_Zoom_Item
{
   Elm_Object_Item *item; /* owned by the list */
   int percent;           /* 0 stands for "Best fit" */
};

/* Builds the control buttons, the zoom popout, the context menu and the
 * error icon of a main window. */
void vimago_controls_init(Evas_Object *win);
/* The zoom label and the popout's selection, after each layout pass. */
void vimago_controls_update(Evas_Object *win);
/* Shows the controls and (re)arms their auto-hide; on every pointer move. */
void vimago_controls_timer_start(Evas_Object *win);
/* Closes the context menu, the zoom list and the list of applications;
 * whether one was open. */
bool vimago_controls_popups_close(Evas_Object *win);
/* Releases what the controls keep in the record, while the window's
 * objects still exist: no callback runs on the record afterwards. */
/* Hides the controls now (and the pointer where they take it along). */
void vimago_controls_hide(Evas_Object *win);
void vimago_controls_del(Evas_Object *win);

#endif
