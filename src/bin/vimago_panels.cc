#include <cstring>
#include <initializer_list>

#include "vimago_controls.h"
#include "vimago_exif.h"
#include "vimago_focus.h"
#include "vimago_keys.h"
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
   if (!vimago_panel_focused(win, nullptr)) return false;
   /* An editable spinner types into an entry of its own, shown while the
    * value is edited. */
   for (Evas_Object *o = _focus_get(win); o; o = evas_object_smart_parent_get(o))
     if (_is(o, "Elm_Entry")) return evas_object_visible_get(o);
   return false;
}

void
vimago_panel_frame_attach(Evas_Object *win, Evas_Object *frame, Vimago_Panel p EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   evas_object_smart_callback_add(frame, "close", _cb_frame_close, win);
   /* The panel keeps its share of the window: held to the width of its
    * widgets, it would reach out of a narrow window (and make the window's
    * least size). Its column scrolls sideways instead. */
   Evas_Object *scroller = _scroller_find(elm_object_content_get(frame));
   if (scroller) elm_scroller_content_min_limit(scroller, EINA_FALSE, EINA_FALSE);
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
   /* what the text widget did with the key it marks as held */
   return vimago_panel_text_focused(win) && (ev->event_flags & EVAS_EVENT_FLAG_ON_HOLD);
}
