#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vimago_controls.h"
#include "vimago_dnd.h"
#include "vimago_image.h"
#include "vimago_keys.h"
#include "vimago_keysheet.h"
#include "vimago_private.h"
#include "vimago_panels.h"
#include "vimago_settings.h"
#include "vimago_slideshow.h"
#include "vimago_trash.h"
#include "vimago_win.h"

namespace
{

using Action = Vimago_Key_Action;

// Says which of the event's two strings a row is compared with.
enum class Field
{
   KEY,    /* the key symbol after the modifiers: "F11", "Right", "KP_0" */
   KEYNAME /* the physical key, the same with or without Shift: "c", "r" */
};

struct Key_Binding
{
   Field field;
   // The unused slots are zero-initialised, and the lookup walks until it meets that null, so a
   // fifth name would run it past the array.
   const char *names[5]; /* up to four names, then nullptr */
   Action action;
};

constexpr Key_Binding _keys_none[] = {
   { Field::KEY, { "F11" }, Action::FULLSCREEN },
   { Field::KEYNAME, { "f" }, Action::FULLSCREEN },
   { Field::KEY, { "space", "Right", "Down", "Next" }, Action::NEXT },
   { Field::KEY, { "BackSpace", "Left", "Up", "Prior" }, Action::PREVIOUS },
   { Field::KEY, { "Home" }, Action::FIRST },
   { Field::KEY, { "End" }, Action::LAST },
   { Field::KEY, { "plus", "equal", "KP_Add" }, Action::ZOOM_IN },
   { Field::KEY, { "minus", "KP_Subtract" }, Action::ZOOM_OUT },
   { Field::KEYNAME, { "b" }, Action::BEST_FIT },
   { Field::KEYNAME, { "s" }, Action::SETTINGS },
   { Field::KEYNAME, { "e" }, Action::EXIF },
   { Field::KEYNAME, { "q" }, Action::CLOSE },
   { Field::KEYNAME, { "n" }, Action::NATURAL_SIZE },
   { Field::KEY, { "Escape" }, Action::ESCAPE },
   { Field::KEY, { "Delete", "KP_Delete" }, Action::TRASH },
   { Field::KEY, { "F5" }, Action::SLIDESHOW },
   { Field::KEY, { "F1", "question" }, Action::KEY_SHEET },
};

/* "?" is Shift with the slash key on most layouts, "+" Shift with the
 * equal key; where a key gives them without Shift, the rows above take
 * them. */
constexpr Key_Binding _keys_shift[] = {
   { Field::KEY, { "plus" }, Action::ZOOM_IN },
   { Field::KEY, { "question" }, Action::KEY_SHEET },
};

constexpr Key_Binding _keys_control[] = {
   { Field::KEYNAME, { "c" }, Action::COPY_FILE },
   { Field::KEYNAME, { "r" }, Action::ROTATE_RIGHT },
   { Field::KEYNAME, { "q" }, Action::CLOSE },
   { Field::KEY, { "KP_0", "0" }, Action::ZOOM_ACTUAL },
   { Field::KEY, { "plus" }, Action::ZOOM_IN },
   { Field::KEY, { "minus" }, Action::ZOOM_OUT },
   { Field::KEYNAME, { "z" }, Action::UNDO },
};

constexpr Key_Binding _keys_control_shift[] = {
   { Field::KEY, { "plus" }, Action::ZOOM_IN },
   { Field::KEYNAME, { "c" }, Action::COPY_FILE_NAME },
   { Field::KEYNAME, { "r" }, Action::ROTATE_LEFT },
};

constexpr Key_Binding _keys_alt[] = {
   { Field::KEY, { "Home" }, Action::FIRST },
   { Field::KEY, { "End" }, Action::LAST },
};

struct Key_Table
{
   unsigned groups;
   const Key_Binding *rows;
   size_t count;
};

// Takes the row count from the array's type, so adding a row needs no second edit.
template <size_t N>
constexpr Key_Table
_table(unsigned groups, const Key_Binding (&rows)[N])
{
   return { groups, rows, N };
}

// One table for each exact combination of modifiers. The lookup stops after the first table whose
// groups match, so a second table for the same combination would never be reached.
constexpr Key_Table _key_tables[] = {
   _table(0, _keys_none),
   _table(VIMAGO_KEY_CONTROL, _keys_control),
   _table(VIMAGO_KEY_CONTROL | VIMAGO_KEY_SHIFT, _keys_control_shift),
   _table(VIMAGO_KEY_ALT, _keys_alt),
   _table(VIMAGO_KEY_SHIFT, _keys_shift),
};

struct Modifier_Group
{
   const char *name;
   unsigned group;
};

// Several names may share a group: Meta, AltGr and ISO_Level3_Shift all count as META. Super, Meta
// and Hyper have no table of their own; they are gathered so that Super with Right, say, matches
// nothing instead of acting as plain Right.
constexpr Modifier_Group _modifier_groups[] = {
   { "Control", VIMAGO_KEY_CONTROL },
   { "Alt", VIMAGO_KEY_ALT },
   { "Shift", VIMAGO_KEY_SHIFT },
   { "Super", VIMAGO_KEY_SUPER },
   { "Meta", VIMAGO_KEY_META },
   { "AltGr", VIMAGO_KEY_META },
   { "ISO_Level3_Shift", VIMAGO_KEY_META },
   { "Hyper", VIMAGO_KEY_HYPER },
};

void
_natural_size(Evas_Object *win, Vimago *vimago)
{
   int w = 0, h = 0, sw = 0, sh = 0;
   vimago_image_size_get(vimago->image, &w, &h);
   // Without a usable picture size the window keeps its size and the zoom is left alone.
   if (w < 2 || h < 2) return;
   vimago_image_zoom_set(vimago->image, 100);
   vimago_image_update(vimago->image);
   elm_win_screen_size_get(win, nullptr, nullptr, &sw, &sh);
   // Each axis is capped by itself: a 3000 x 1000 picture on a 1920 x 1080 screen asks for a 1920
   // x 1000 window.
   evas_object_resize(win, std::min(w, sw), std::min(h, sh));
}

/* 100 %, with the point of the picture in the middle of the window kept
 * there, rather than the picture's top left corner shown. */
void
_zoom_actual(Vimago *vimago)
{
   Evas_Object *image = vimago->image;
   Evas_Coord x, y, vw, vh, old_w, old_h;
   elm_scroller_region_get(vimago->scroller, &x, &y, &vw, &vh);
   evas_object_geometry_get(image, nullptr, nullptr, &old_w, &old_h);
   vimago_image_zoom_set(image, 100);
   vimago_image_update(image);
   /* the scroller takes the new size, and its scrollbars, only once laid
    * out */
   evas_smart_objects_calculate(evas_object_evas_get(image));
   Evas_Coord new_w, new_h, nvw, nvh;
   evas_object_geometry_get(image, nullptr, nullptr, &new_w, &new_h);
   elm_scroller_region_get(vimago->scroller, nullptr, nullptr, &nvw, &nvh);
   elm_scroller_region_show(vimago->scroller, vimago_image_zoom_scroll_keep(x, vw, old_w, new_w, nvw),
                            vimago_image_zoom_scroll_keep(y, vh, old_h, new_h, nvh), nvw, nvh);
}

// Each press undoes one level and returns. Only when nothing is open or running does it delete the
// window, after which win must not be used.
void
_escape(Evas_Object *win, Vimago *vimago)
{
   fputs("Esc !!!!\n", stderr);
   fflush(stderr);
   /* the nearest thing first: an open menu or zoom list, a slideshow,
    * then the panels */
   if (vimago_controls_popups_close(win)) return;
   if (vimago_slideshow_running(win))
     {
        vimago_slideshow_stop(win);
        return;
     }
   if (vimago->settings_shown || vimago->exif_shown)
     {
        vimago_panel_hide(win, Vimago_Panel::SETTINGS);
        vimago_panel_hide(win, Vimago_Panel::EXIF);
        return;
     }
   evas_object_del(win);
}

/* A press of the first button in the picture's view starts a drag, which
 * moves the picture with the pointer until the button is released. */
struct Drag
{
   Evas_Object *win = nullptr; /* none when no drag is on */
   Evas_Coord from_x = 0, from_y = 0;     /* the pointer at the press */
   Evas_Coord region_x = 0, region_y = 0; /* the view's region then */
};
// Shared by all windows, so the move handler compares win with its own window before it scrolls.
Drag _drag;

/* Whether the point is in the scroller's view of the picture, rather than
 * on one of its scrollbars. */
bool
_in_view(const Vimago *vimago, Evas_Coord x, Evas_Coord y)
{
   // The origin comes from the scroller object but the size from its visible region, which leaves
   // the scrollbars out. The far edges are exclusive: a view 800 wide at 0 takes x 799 and refuses
   // 800.
   Evas_Coord sx, sy, vw, vh;
   evas_object_geometry_get(vimago->scroller, &sx, &sy, nullptr, nullptr);
   elm_scroller_region_get(vimago->scroller, nullptr, nullptr, &vw, &vh);
   return x >= sx && y >= sy && x < sx + vw && y < sy + vh;
}

} // namespace

unsigned
vimago_key_groups_get(const Evas_Modifier *modifiers)
{
   unsigned groups = 0;
   for (const Modifier_Group &m : _modifier_groups)
     if (evas_key_modifier_is_set(modifiers, m.name)) groups |= m.group;
   return groups;
}

// The groups must be equal, not merely contain the table's. Control+Shift+C arrives with keyname
// "c", passes over the plain Control table and finds COPY_FILE_NAME in the Control and Shift one.
// A null string skips the rows that need it, and no match gives NONE.
Vimago_Key_Action
vimago_key_action_find(unsigned groups, const char *keyname, const char *key)
{
   for (const Key_Table &table : _key_tables)
     {
        if (table.groups != groups) continue;
        for (size_t i = 0; i < table.count; i++)
          {
             const Key_Binding &row = table.rows[i];
             const char *name = (row.field == Field::KEY) ? key : keyname;
             if (!name) continue;
             for (const char *const *n = row.names; *n; n++)
               if (!strcmp(name, *n)) return row.action;
          }
        break;
     }
   return Action::NONE;
}

void
vimago_key_action_do(Evas_Object *win, Vimago_Key_Action action)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   Evas_Object *image = vimago->image;

   switch (action)
     {
      case Action::NONE:
        break;
      case Action::FULLSCREEN:
        vimago_win_fullscreen_toggle(win);
        break;
      case Action::NEXT:
        vimago_win_move(win, Vimago_Move::NEXT);
        break;
      case Action::PREVIOUS:
        vimago_win_move(win, Vimago_Move::PREVIOUS);
        break;
      case Action::FIRST:
        vimago_win_move(win, Vimago_Move::FIRST);
        break;
      case Action::LAST:
        vimago_win_move(win, Vimago_Move::LAST);
        break;
      case Action::ZOOM_IN:
        vimago_image_zoom_increase(image);
        vimago_image_update(image);
        break;
      case Action::ZOOM_OUT:
        vimago_image_zoom_decrease(image);
        vimago_image_update(image);
        break;
      case Action::BEST_FIT:
        vimago_image_zoom_mode_set(image, VIMAGO_ZOOM_MODE_BEST_FIT);
        vimago_image_update(image);
        break;
      case Action::SETTINGS:
        vimago_panel_show(win, Vimago_Panel::SETTINGS);
        break;
      case Action::EXIF:
        vimago_panel_show(win, Vimago_Panel::EXIF);
        break;
      case Action::CLOSE:
        evas_object_del(win);
        break;
      case Action::NATURAL_SIZE:
        _natural_size(win, vimago);
        break;
      case Action::ESCAPE:
        _escape(win, vimago);
        break;
      case Action::COPY_FILE:
        vimago_win_file_copy(win);
        break;
      case Action::COPY_FILE_NAME:
        vimago_win_filename_copy(win);
        break;
      case Action::ROTATE_RIGHT:
        vimago_image_rotate(image, 1);
        break;
      case Action::ROTATE_LEFT:
        vimago_image_rotate(image, 3);
        break;
      case Action::ZOOM_ACTUAL:
        _zoom_actual(vimago);
        break;
      case Action::TRASH:
        vimago_trash_delete(win);
        break;
      case Action::UNDO:
        vimago_trash_undo(win);
        break;
      case Action::SLIDESHOW:
        vimago_slideshow_toggle(win);
        break;
      case Action::KEY_SHEET:
        vimago_keysheet_show(win);
        break;
     }
}

// Calls back in table order, once for each row, so an action bound in two rows, such as
// FULLSCREEN, is reported twice. The row passed is a temporary that ends with the call; the
// callback must not keep its address.
void
vimago_key_rows_foreach(void (*cb)(const Vimago_Key_Row &row, void *data), void *data)
{
   for (const Key_Table &table : _key_tables)
     for (size_t i = 0; i < table.count; i++)
       cb({ table.groups, table.rows[i].names, table.rows[i].action }, data);
}

int
vimago_key_wheel_zoom(unsigned groups, int direction, int z)
{
   /* the toolkit's z is negative for the wheel turned up, away from the
    * user: that zooms in, as on every desktop */
   if (groups != VIMAGO_KEY_CONTROL || direction != 0 || z == 0) return 0;
   return z < 0 ? 1 : -1;
}

void
vimago_key_handle(Evas_Object *win, const Evas_Event_Key_Down *ev)
{
   /* a key hides the sheet and does nothing else */
   if (vimago_keysheet_shown(win))
     {
        // A modifier pressed alone leaves the sheet up.
        if (!vimago_keysheet_modifier_only(ev->key)) vimago_keysheet_hide(win);
        return;
     }
   unsigned groups = vimago_key_groups_get(ev->modifiers);
   vimago_key_action_do(win, vimago_key_action_find(groups, ev->keyname, ev->key));
}

// Asks the tables instead of comparing names, so it follows the binding. Escape with Shift held is
// not an escape here, as the Shift table has no such row.
bool
vimago_key_is_escape(const Evas_Event_Key_Down *ev)
{
   return vimago_key_action_find(vimago_key_groups_get(ev->modifiers), ev->keyname, ev->key) == Action::ESCAPE;
}

void
_cb_key_down(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event_info)
{
   EINA_SAFETY_ON_NULL_RETURN(event_info);
   Evas_Object *win = static_cast<Evas_Object *>(data);
   const Evas_Event_Key_Down *ev = static_cast<const Evas_Event_Key_Down *>(event_info);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;

   /* The keys of the key receiver and of the layout with the side panels
    * pass here: a key that a panel's text widget takes is its own; any
    * other reaches the bindings, and a focus left on some other widget
    * comes home. */
   Vimago_Panel panel;
   if (vimago_panel_focused(win, &panel))
     {
        if (vimago_panel_key(win, panel, ev)) return;
     }
   else if (evas_focus_get(evas_object_evas_get(win)) != vimago->event_kbd)
     elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
   vimago_key_handle(win, ev);
   /* A key the bindings act on is theirs alone: the toolkit would move its
    * focus on an arrow too, into a shown panel, whose widget then takes
    * the next key. */
   if (vimago_key_action_find(vimago_key_groups_get(ev->modifiers), ev->keyname, ev->key) != Action::NONE)
     static_cast<Evas_Event_Key_Down *>(event_info)->event_flags =
       Evas_Event_Flags(ev->event_flags | EVAS_EVENT_FLAG_ON_HOLD);
}

void
_cb_mouse_move(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event_info)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   // Any motion calls for the controls and starts their timer, even when drag and drop then takes
   // the event.
   vimago_win_controls_need(win);
   vimago_controls_timer_start(win);
   const Evas_Event_Mouse_Move *ev = static_cast<const Evas_Event_Mouse_Move *>(event_info);
   if (vimago_dnd_motion(win, ev)) return;
   if (!ev || _drag.win != win) return;
   Vimago *vimago = vimago_win_record(win);
   /* a release that never reached the view ends the drag too */
   if (!vimago || !(ev->buttons & 1))
     {
        _drag.win = nullptr;
        return;
     }
   Evas_Coord vw, vh;
   elm_scroller_region_get(vimago->scroller, nullptr, nullptr, &vw, &vh);
   // The region is reckoned from the press, not from the previous move, so rounding or a stop at
   // the picture's edge does not add up. With a press at 400, 300 over region 100, 50, a pointer
   // at 380, 310 asks for region 120, 40.
   elm_scroller_region_show(vimago->scroller, _drag.region_x - (ev->cur.canvas.x - _drag.from_x),
                            _drag.region_y - (ev->cur.canvas.y - _drag.from_y), vw, vh);
}

void
_cb_mouse_up(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event_info)
{
   const Evas_Event_Mouse_Up *ev = static_cast<const Evas_Event_Mouse_Up *>(event_info);
   if (!ev || ev->button != 1) return;
   // Cleared whichever window gets the release, since there is only one drag at a time.
   _drag.win = nullptr;
   vimago_dnd_release();
}

// The order of the branches decides who gets the press: the menu, then the double click, then drag
// and drop, and last the picture drag. A third-button press in a window without a menu falls
// through and is still offered to drag and drop.
void
_cb_mouse_down(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event_info)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   const Evas_Event_Mouse_Down *ev = static_cast<const Evas_Event_Mouse_Down *>(event_info);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !ev) return;

   if (ev->button == 3) vimago_win_controls_need(win);
   if (ev->button == 3 && vimago->menu)
     {
        elm_menu_move(vimago->menu, ev->canvas.x, ev->canvas.y);
        if (evas_object_visible_get(vimago->menu))
          elm_menu_close(vimago->menu);
        else
          elm_menu_open(vimago->menu);
     }
   else if (ev->button == 1 && (ev->flags & EVAS_BUTTON_DOUBLE_CLICK))
     vimago_win_fullscreen_toggle(win);
   else if (vimago_dnd_press(win, ev, _in_view(vimago, ev->canvas.x, ev->canvas.y)))
     _drag.win = nullptr;
   else if (ev->button == 1 && _in_view(vimago, ev->canvas.x, ev->canvas.y))
     {
        _drag.win = win;
        _drag.from_x = ev->canvas.x;
        _drag.from_y = ev->canvas.y;
        // Remembers the view's corner at the press, the base for each later move of this drag.
        elm_scroller_region_get(vimago->scroller, &_drag.region_x, &_drag.region_y, nullptr, nullptr);
     }
}

void
_cb_mouse_wheel(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event_info)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   const Evas_Event_Mouse_Wheel *ev = static_cast<const Evas_Event_Mouse_Wheel *>(event_info);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !ev) return;
   const int step = vimago_key_wheel_zoom(vimago_key_groups_get(ev->modifiers), ev->direction, ev->z);
   if (!step) return;
   if (step > 0)
     vimago_image_zoom_increase(vimago->image);
   else
     vimago_image_zoom_decrease(vimago->image);
   vimago_image_update(vimago->image);
}
