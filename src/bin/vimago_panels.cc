#include <cstring>
#include <initializer_list>

#include "vimago_controls.h"
#include "vimago_exif.h"
#include "vimago_focus.h"
#include "vimago_keys.h"
#include "vimago_keysheet.h"
#include "vimago_panels.h"
#include "vimago_private.h"
#include "vimago_settings.h"
#include "vimago_win.h"

namespace
{

/* What tells one panel from the other. */
struct Panel_Info
{
   const char *show;
   const char *hide;
   bool Vimago::*shown;
   Ecore_Timer *Vimago::*timer;
};

constexpr Panel_Info _settings_info = { "state,settings,show", "state,settings,hide", &Vimago::settings_shown,
                                        &Vimago::settings_timer };
constexpr Panel_Info _exif_info = { "state,exif,show", "state,exif,hide", &Vimago::exif_shown,
                                    &Vimago::exif_timer };

const Panel_Info &
_info(Vimago_Panel p)
{
   return p == Vimago_Panel::SETTINGS ? _settings_info : _exif_info;
}

/* The panel's frame; none before it is built. */
Evas_Object *
_frame(Vimago *vimago, Vimago_Panel p)
{
   if (p == Vimago_Panel::EXIF) return vimago->exif_panel;
   return vimago->settings_created ? elm_layout_content_get(vimago->layout, "vimago.settings.panel") : nullptr;
}

/* The object that holds the canvas's keyboard focus. */
Evas_Object *
_focus_get(Evas_Object *win)
{
   return evas_focus_get(evas_object_evas_get(win));
}

bool
_inside(Evas_Object *o, Evas_Object *frame)
{
   if (!frame) return false;
   for (; o; o = evas_object_smart_parent_get(o))
     if (o == frame) return true;
   return false;
}

void
_cb_frame_close(void *data, Evas_Object *obj, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   vimago_panel_hide(win, obj == vimago->exif_panel ? Vimago_Panel::EXIF : Vimago_Panel::SETTINGS);
   /* a click on the close button may have put the focus on the frame */
   elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
}

bool
_is(Evas_Object *o, const char *type)
{
   const char *t = o && elm_object_widget_check(o) ? elm_object_widget_type_get(o) : nullptr;
   return t && !strcmp(t, type);
}

/* The column's scroller: the frame's content, or in the box that is. */
Evas_Object *
_scroller_find(Evas_Object *content)
{
   if (_is(content, "Elm_Scroller")) return content;
   if (!_is(content, "Elm_Box")) return nullptr;
   Evas_Object *found = nullptr;
   Eina_List *children = elm_box_children_get(content);
   void *data;
   EINA_LIST_FREE(children, data)
     if (!found && _is(static_cast<Evas_Object *>(data), "Elm_Scroller")) found = static_cast<Evas_Object *>(data);
   return found;
}

Eina_Bool
_cb_focus_return(void *data)
{
   return vimago_focus_return_fire(data);
}

/* Who keeps the keys in a shown panel: nobody, a spinner's value being
 * typed, or a read-only value of the EXIF panel, which keeps only the keys
 * that select and copy. */
enum class Holder { NONE, TYPING, VALUE };

/* The text entry of a shown panel that holds the focus, if one does; an
 * editable spinner types into an entry of its own, shown while the value
 * is edited. */
Evas_Object *
_entry_focused(Evas_Object *win, Holder *holder)
{
   if (!vimago_panel_focused(win, nullptr)) return nullptr;
   Evas_Object *o = _focus_get(win);
   for (; o; o = evas_object_smart_parent_get(o))
     if (_is(o, "Elm_Entry")) break;
   if (!o || !evas_object_visible_get(o)) return nullptr;
   if (holder)
     {
        *holder = Holder::VALUE;
        for (Evas_Object *p = elm_object_parent_widget_get(o); p; p = elm_object_parent_widget_get(p))
          if (_is(p, "Elm_Spinner")) *holder = Holder::TYPING;
     }
   return o;
}

Holder
_holder(Evas_Object *win)
{
   Holder h = Holder::NONE;
   return _entry_focused(win, &h) ? h : Holder::NONE;
}

/* The keys a read-only value keeps: those that select, and select all and
 * copy; the modifiers alone, which come before them. Plain moves (arrows,
 * Home, End, Page Up and Down) have nothing to do in a value that is not
 * typed into: they, and every other key, are the viewer's. */
struct Value_Keys
{
   unsigned groups;
   const char *names[7]; /* key or keyname, then nullptr */
};
constexpr Value_Keys _value_keys[] = {
   { VIMAGO_KEY_SHIFT, { "Left", "Right", "Up", "Down", "Home", "End" } },
   { VIMAGO_KEY_CONTROL | VIMAGO_KEY_SHIFT, { "Left", "Right", "Home", "End" } },
   { VIMAGO_KEY_CONTROL, { "a", "c", "Insert" } },
};

bool
_value_key(const Evas_Event_Key_Down *ev)
{
   if (ev->key && vimago_keysheet_modifier_only(ev->key)) return true;
   unsigned groups = vimago_key_groups_get(ev->modifiers);
   for (const Value_Keys &row : _value_keys)
     {
        if (row.groups != groups) continue;
        for (const char *const *n = row.names; *n; n++)
          if ((ev->key && !strcmp(ev->key, *n)) || (ev->keyname && !strcmp(ev->keyname, *n))) return true;
     }
   return false;
}

bool
_is_select_all(const Evas_Event_Key_Down *ev)
{
   return vimago_key_groups_get(ev->modifiers) == VIMAGO_KEY_CONTROL && ev->keyname && !strcmp(ev->keyname, "a");
}

/* Control+a in a spinner's value: the spinner's entry drops a selection
 * made by a key before the key is over, and the next key typed would add
 * to the value. The selection is made again as the keys come up, and the
 * next key that types or deletes takes the whole value with it, before the
 * entry sees the key. */
constexpr const char SELECT_ALL_KEY[] = "vimago.select_all";

void
_cb_typed_key_before(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   const Evas_Event_Key_Down *ev = static_cast<const Evas_Event_Key_Down *>(event);
   if (!vimago_win_record(win) || !ev || (ev->key && vimago_keysheet_modifier_only(ev->key))) return;
   evas_object_event_callback_del_full(obj, EVAS_CALLBACK_KEY_DOWN, _cb_typed_key_before, win);
   Holder holder = Holder::NONE;
   Evas_Object *entry = _entry_focused(win, &holder);
   if (holder != Holder::TYPING || !evas_object_data_del(entry, SELECT_ALL_KEY)) return;
   if (_is_select_all(ev)) return;
   bool types = ev->string && static_cast<unsigned char>(ev->string[0]) >= 0x20 && ev->string[0] != 0x7f;
   bool deletes = ev->key && (!strcmp(ev->key, "BackSpace") || !strcmp(ev->key, "Delete"));
   if (types || deletes)
     elm_object_text_set(entry, "");
   else
     elm_entry_select_none(entry);
}

void
_select_all(Evas_Object *win, Evas_Object *entry)
{
   elm_entry_select_all(entry);
   evas_object_data_set(entry, SELECT_ALL_KEY, entry);
   Evas_Object *focus = _focus_get(win);
   evas_object_event_callback_del_full(focus, EVAS_CALLBACK_KEY_DOWN, _cb_typed_key_before, win);
   evas_object_event_callback_priority_add(focus, EVAS_CALLBACK_KEY_DOWN, EVAS_CALLBACK_PRIORITY_BEFORE,
                                           _cb_typed_key_before, win);
}

void
_cb_layout_key_up(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   if (!vimago_win_record(win)) return;
   Holder holder = Holder::NONE;
   Evas_Object *entry = _entry_focused(win, &holder);
   if (holder == Holder::TYPING && evas_object_data_get(entry, SELECT_ALL_KEY)) elm_entry_select_all(entry);
}

bool
_point_in(Evas_Object *o, Evas_Coord x, Evas_Coord y)
{
   Evas_Coord ox, oy, ow, oh;
   evas_object_geometry_get(o, &ox, &oy, &ow, &oh);
   return x >= ox && y >= oy && x < ox + ow && y < oy + oh;
}

/* A press anywhere but in the text the user is in (on the picture, on a
 * check of a panel, on a spinner's arrow) ends the typing there: the keys
 * are the viewer's again. (A spinner keeps a value it loses the focus
 * with.) */
void
_cb_layout_mouse_down(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   const Evas_Event_Mouse_Down *ev = static_cast<const Evas_Event_Mouse_Down *>(event);
   if (!vimago || !ev) return;
   Evas_Object *entry = _entry_focused(win, nullptr);
   if (entry && !_point_in(entry, ev->canvas.x, ev->canvas.y)) elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
}

/* Once the toolkit has handled a click, only a text field keeps the focus
 * it gave: a spinner's arrow, a check or a radio that took it would take
 * the next key too (space pressing the arrow again, Left spinning the
 * value). The toolkit hands the focus over after the click's own
 * handlers: the return comes right after. */
void
_cb_layout_mouse_up(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !(vimago->settings_shown || vimago->exif_shown)) return;
   vimago_focus_return_arm(win, _info(vimago->settings_shown ? Vimago_Panel::SETTINGS : Vimago_Panel::EXIF).timer,
                           _cb_focus_return, 0.0);
}

} // namespace

void
vimago_panel_show(Evas_Object *win, Vimago_Panel p)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   if (p == Vimago_Panel::SETTINGS)
     vimago_settings_init(win);
   else
     vimago_exif_fill(win);
   const Panel_Info &info = _info(p);
   if (vimago->*info.shown) return;
   elm_layout_signal_emit(vimago->layout, info.show, "vimago");
   vimago->*info.shown = true;
}

void
vimago_panel_hide(Evas_Object *win, Vimago_Panel p)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   const Panel_Info &info = _info(p);
   if (!(vimago->*info.shown)) return;
   elm_layout_signal_emit(vimago->layout, info.hide, "vimago");
   vimago->*info.shown = false;
   /* A hidden widget keeping the focus would take every key. */
   if (_inside(_focus_get(win), _frame(vimago, p))) elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
}

void
vimago_panel_toggle(Evas_Object *win, Vimago_Panel p)
{
   if (vimago_panel_shown(win, p))
     vimago_panel_hide(win, p);
   else
     vimago_panel_show(win, p);
}

bool
vimago_panel_shown(Evas_Object *win, Vimago_Panel p)
{
   Vimago *vimago = vimago_win_record(win);
   return vimago && vimago->*_info(p).shown;
}

bool
vimago_panel_focused(Evas_Object *win, Vimago_Panel *p)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return false;
   Evas_Object *focus = _focus_get(win);
   for (Vimago_Panel which : { Vimago_Panel::SETTINGS, Vimago_Panel::EXIF })
     if (vimago->*_info(which).shown && _inside(focus, _frame(vimago, which)))
       {
          if (p) *p = which;
          return true;
       }
   return false;
}

bool
vimago_panel_text_focused(Evas_Object *win)
{
   return _holder(win) != Holder::NONE;
}

void
vimago_panel_frame_attach(Evas_Object *win, Evas_Object *frame, Vimago_Panel p EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   evas_object_smart_callback_add(frame, "close", _cb_frame_close, win);
   vimago_focus_init();
   /* once for the window, whichever panel is built first */
   evas_object_event_callback_del_full(vimago->layout, EVAS_CALLBACK_MOUSE_DOWN, _cb_layout_mouse_down, win);
   evas_object_event_callback_del_full(vimago->layout, EVAS_CALLBACK_MOUSE_UP, _cb_layout_mouse_up, win);
   evas_object_event_callback_del_full(vimago->layout, EVAS_CALLBACK_KEY_UP, _cb_layout_key_up, win);
   evas_object_event_callback_add(vimago->layout, EVAS_CALLBACK_MOUSE_DOWN, _cb_layout_mouse_down, win);
   evas_object_event_callback_add(vimago->layout, EVAS_CALLBACK_MOUSE_UP, _cb_layout_mouse_up, win);
   evas_object_event_callback_add(vimago->layout, EVAS_CALLBACK_KEY_UP, _cb_layout_key_up, win);
   /* The panel keeps its share of the window: held to the width of its
    * widgets, it would reach out of a narrow window (and make the window's
    * least size). Its column scrolls sideways instead. */
   Evas_Object *scroller = _scroller_find(elm_object_content_get(frame));
   if (scroller) elm_scroller_content_min_limit(scroller, EINA_FALSE, EINA_FALSE);
}

void
vimago_panel_width_fit(Evas_Object *frame, Evas_Coord content_w)
{
   if (!frame) return;
   Evas_Object *content = elm_object_content_get(frame);
   Evas_Coord fw = 0, cw = 0;
   evas_object_geometry_get(frame, nullptr, nullptr, &fw, nullptr);
   if (content) evas_object_geometry_get(content, nullptr, nullptr, &cw, nullptr);
   /* the card's edges around its content, as the theme draws them */
   Evas_Coord edges = fw > 0 && cw > 0 && fw > cw ? fw - cw : ELM_SCALE_SIZE(21);
   /* and the column's scrollbar, drawn over its right edge */
   Evas_Coord w = content_w + edges + ELM_SCALE_SIZE(14);
   Evas_Coord mw = 0;
   evas_object_size_hint_max_get(frame, &mw, nullptr);
   if (mw != w) evas_object_size_hint_max_set(frame, w, -1);
}

bool
vimago_panel_key(Evas_Object *win, Vimago_Panel p, const Evas_Event_Key_Down *ev)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !ev) return false;
   /* The focus comes back a little later, unless the user is still typing
    * into a text widget then. */
   vimago_focus_return_arm(win, _info(p).timer, _cb_focus_return);
   if (vimago_key_is_escape(ev))
     {
        /* an open menu or zoom list closes first */
        if (vimago_controls_popups_close(win)) return true;
        if (p == Vimago_Panel::EXIF) ERR("exif cb");
        vimago_panel_hide(win, p);
        return true;
     }
   Holder holder = Holder::NONE;
   Evas_Object *entry = _entry_focused(win, &holder);
   switch (holder)
     {
      case Holder::TYPING:
        /* as in any text field (the spinner's own entry leaves it out) */
        if (_is_select_all(ev))
          {
             _select_all(win, entry);
             return true;
          }
        /* what the text widget did with the key it marks as held */
        return ev->event_flags & EVAS_EVENT_FLAG_ON_HOLD;
      case Holder::VALUE:
        if (_value_key(ev)) return true;
        break;
      case Holder::NONE:
        break;
     }
   /* the key is the viewer's, and so are the next ones; what was typed
    * is kept first (Control+q closes the window at once) */
   if (holder == Holder::TYPING) vimago_settings_typed_commit(win);
   elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
   return false;
}
