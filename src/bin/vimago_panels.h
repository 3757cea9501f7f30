#ifndef VIMAGO_PANELS_H
#define VIMAGO_PANELS_H

#include <Elementary.h>

/* The two side panels: the settings on the left, the picture's EXIF data
 * on the right. Every show and hide goes through here, so that the record's
 * flags, the theme's state and the keyboard focus stay in step. */
enum class Vimago_Panel { SETTINGS, EXIF };

/* Builds the panel on its first use and shows it; the EXIF panel is filled
 * from the picture on screen at each call. */
void vimago_panel_show(Evas_Object *win, Vimago_Panel p);
/* Hides it; a focus inside it goes back to the window's key receiver. */
void vimago_panel_hide(Evas_Object *win, Vimago_Panel p);
void vimago_panel_toggle(Evas_Object *win, Vimago_Panel p);
bool vimago_panel_shown(Evas_Object *win, Vimago_Panel p);

/* The shown panel that holds the keyboard focus, if one does. */
bool vimago_panel_focused(Evas_Object *win, Vimago_Panel *p);
/* Whether a text widget of a shown panel (an entry, a spinner's value
 * being typed) holds the keyboard focus: the keys are then its own. */
bool vimago_panel_text_focused(Evas_Object *win);

/* From a panel's builder: the frame's close button hides the panel. */
void vimago_panel_frame_attach(Evas_Object *win, Evas_Object *frame, Vimago_Panel p);
/* Gives the panel the width its widgets need, content_w for what its
 * frame holds: the theme holds it to its share of the window. */
void vimago_panel_width_fit(Evas_Object *frame, Evas_Coord content_w);
/* A key pressed while the focus is in a shown panel. Every such key arms
 * the focus return; Escape closes an open menu or zoom list, else hides
 * the panel. Returns true when the key is the panel's own (Escape, or a
 * key a text widget took) and the bindings must not see it. */
bool vimago_panel_key(Evas_Object *win, Vimago_Panel p, const Evas_Event_Key_Down *ev);

#endif
