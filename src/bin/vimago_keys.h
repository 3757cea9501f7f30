#ifndef VIMAGO_KEYS_H
#define VIMAGO_KEYS_H

#include <Elementary.h>

/* Modifier groups; a binding applies only when exactly its groups are held. */
enum : unsigned
{
   VIMAGO_KEY_CONTROL = 1 << 0,
   VIMAGO_KEY_ALT = 1 << 1,
   VIMAGO_KEY_SHIFT = 1 << 2,
   VIMAGO_KEY_SUPER = 1 << 3,
   VIMAGO_KEY_META = 1 << 4, /* "Meta", "AltGr" or "ISO_Level3_Shift" */
   VIMAGO_KEY_HYPER = 1 << 5
};

enum class Vimago_Key_Action
{
   NONE,
   FULLSCREEN,
   NEXT,
   PREVIOUS,
   FIRST,
   LAST,
   ZOOM_IN,
   ZOOM_OUT,
   BEST_FIT,
   SETTINGS,
   EXIF,
   CLOSE,
   NATURAL_SIZE,
   ESCAPE,
   COPY_FILE,
   COPY_FILE_NAME,
   ROTATE_RIGHT,
   ROTATE_LEFT,
   ZOOM_ACTUAL,
   TRASH,
   UNDO,
   SLIDESHOW,
   KEY_SHEET
};

unsigned vimago_key_groups_get(const Evas_Modifier *modifiers);

/* One row of the binding tables, as the key sheet lists it. */
struct Vimago_Key_Row
{
   unsigned groups;
   const char *const *names; /* ends with nullptr */
   Vimago_Key_Action action;
};
/* Calls back for every row of every table, in the order of the tables. */
void vimago_key_rows_foreach(void (*cb)(const Vimago_Key_Row &row, void *data), void *data);
/* The first row of the table for exactly these groups that matches. */
Vimago_Key_Action vimago_key_action_find(unsigned groups, const char *keyname, const char *key);
void vimago_key_action_do(Evas_Object *win, Vimago_Key_Action action);

/* The zoom step a wheel event asks for: 1 in, -1 out, 0 none (the wheel
 * without Control alone scrolls). direction and z are the toolkit's. */
int vimago_key_wheel_zoom(unsigned groups, int direction, int z);

void vimago_key_handle(Evas_Object *win, const Evas_Event_Key_Down *ev);
/* Whether the key is Escape with no modifier: the bindings' escape. */
bool vimago_key_is_escape(const Evas_Event_Key_Down *ev);

/* Input handlers, attached by the window with the window as their data. */
void _cb_key_down(void *data, Evas *e, Evas_Object *obj, void *event_info);
void _cb_mouse_move(void *data, Evas *e, Evas_Object *obj, void *event_info);
void _cb_mouse_down(void *data, Evas *e, Evas_Object *obj, void *event_info);
void _cb_mouse_up(void *data, Evas *e, Evas_Object *obj, void *event_info);
void _cb_mouse_wheel(void *data, Evas *e, Evas_Object *obj, void *event_info);

#endif
