#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vimago_controls.h"
#include "vimago_image.h"
#include "vimago_openwith.h"
#include "vimago_panels.h"
#include "vimago_private.h"
#include "vimago_settings.h"
#include "vimago_slideshow.h"
#include "vimago_trash.h"
#include "vimago_win.h"

namespace
{

/* The record of a handler that was given the window; none once the window
 * is being torn down. */
Vimago *
_vimago_from(void *data)
{
   return data ? vimago_win_record(static_cast<Evas_Object *>(data)) : nullptr;
}

void
_line_print(const char *line)
{
   puts(line);
   fflush(stdout);
}

/* Control buttons. */

void
_vimago_ctrl_zoomout_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   INF(" * %s", __func__);
   vimago_image_zoom_decrease(vimago->image);
   vimago_image_update(vimago->image);
}

void
_vimago_ctrl_zoomin_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   INF(" * %s", __func__);
   vimago_image_zoom_increase(vimago->image);
   vimago_image_update(vimago->image);
}

void
_vimago_ctrl_rotleft_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (vimago) vimago_image_rotate(vimago->image, 3);
}

void
_vimago_ctrl_rotright_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (vimago) vimago_image_rotate(vimago->image, 1);
}

void
_vimago_ctrl_prev_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   if (_vimago_from(data)) vimago_win_move(static_cast<Evas_Object *>(data), Vimago_Move::PREVIOUS);
}

void
_vimago_ctrl_next_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   if (_vimago_from(data)) vimago_win_move(static_cast<Evas_Object *>(data), Vimago_Move::NEXT);
}

/* The list opens above the zoom value at its full height where that fits,
 * and scrolls in the height there is where it does not. */
void
_popout_fit(Vimago *vimago)
{
   Evas_Object *list = static_cast<Evas_Object *>(evas_object_data_get(vimago->hover, "vimago.list"));
   Evas_Object *spacer = static_cast<Evas_Object *>(evas_object_data_get(vimago->hover, "vimago.spacer"));
   if (!list || !spacer) return;
   Evas_Coord zy = 0, full = 0;
   /* the zoom value where the window's last layout put it */
   evas_smart_objects_calculate(evas_object_evas_get(list));
   evas_object_geometry_get(vimago->zoomval, nullptr, &zy, nullptr, nullptr);
   elm_list_mode_set(list, ELM_LIST_EXPAND);
   evas_smart_objects_calculate(evas_object_evas_get(list));
   evas_object_size_hint_min_get(list, nullptr, &full);
   /* the card's edges and the gap over the button */
   Evas_Coord room = zy - ELM_SCALE_SIZE(34);
   if (full <= room)
     {
        evas_object_size_hint_min_set(spacer, ELM_SCALE_SIZE(100), ELM_SCALE_SIZE(160));
        return;
     }
   elm_list_mode_set(list, ELM_LIST_SCROLL);
   /* the list keeps the least height of its expanded rows otherwise, and
    * the card runs past the window's top */
   elm_scroller_content_min_limit(list, EINA_FALSE, EINA_FALSE);
   evas_object_size_hint_min_set(spacer, ELM_SCALE_SIZE(100), room > 0 ? room : 0);
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(vimago->zoom_items, l, data)
     {
        Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(data);
        if (zi->item && elm_list_item_selected_get(zi->item)) elm_list_item_show(zi->item);
     }
}

void
_vimago_ctrl_zoomval_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   _line_print(" *** zoomval cb");
   if (!vimago->hover) return;
   _popout_fit(vimago);
   /* over the title and everything else of the window */
   evas_object_raise(vimago->hover);
   evas_object_show(vimago->hover);
}

void
_vimago_ctrl_close_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   if (_vimago_from(data)) evas_object_del(static_cast<Evas_Object *>(data));
}

void
_vimago_ctrl_fullscreen_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   if (_vimago_from(data)) vimago_win_fullscreen_toggle(static_cast<Evas_Object *>(data));
}

/* A motion over the zoom list or the menu holds the hide as one over the
 * picture does. */
void
_cb_popup_motion(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   if (_vimago_from(data)) vimago_controls_timer_start(static_cast<Evas_Object *>(data));
}

/* When the menu was last dismissed: the press on the menu button that
 * dismisses it must not open it again. */
double _menu_dismissed_at = -1.0;

void
_cb_menu_dismissed(void *data EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   _menu_dismissed_at = ecore_loop_time_get();
}

/* The card of an open menu: the union of its items. */
void
_menu_card_get(Evas_Object *menu, Evas_Coord *x, Evas_Coord *y, Evas_Coord *w, Evas_Coord *h)
{
   Evas_Coord x1 = 0, y1 = 0, x2 = 0, y2 = 0;
   bool first = true;
   const Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(elm_menu_items_get(menu), l, data)
     {
        Evas_Object *o = elm_menu_item_object_get(static_cast<Elm_Object_Item *>(data));
        Evas_Coord ox, oy, ow, oh;
        evas_object_geometry_get(o, &ox, &oy, &ow, &oh);
        if (first || ox < x1) x1 = ox;
        if (first || oy < y1) y1 = oy;
        if (first || ox + ow > x2) x2 = ox + ow;
        if (first || oy + oh > y2) y2 = oy + oh;
        first = false;
     }
   *x = x1, *y = y1, *w = x2 - x1, *h = y2 - y1;
}

/* The menu's items at a scale of their own; they are not the menu's
 * members, which the menu's own scale would reach. */
void
_menu_items_scale_set(const Eina_List *items, double scale)
{
   const Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(items, l, data)
     {
        Elm_Object_Item *it = static_cast<Elm_Object_Item *>(data);
        Evas_Object *o = elm_menu_item_object_get(it);
        if (o && elm_object_scale_get(o) != scale) elm_object_scale_set(o, scale);
        _menu_items_scale_set(elm_menu_item_subitems_get(it), scale);
     }
}

/* A menu taller than the window is scaled down to fit it, with a margin:
 * its last items were out of reach, the toolkit's menu does not scroll. */
void
_cb_menu_show(void *data, Evas *e EINA_UNUSED, Evas_Object *menu, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   if (!_vimago_from(data)) return;
   Evas_Coord wh = 0, cx, cy, cw, ch;
   evas_object_geometry_get(win, nullptr, nullptr, nullptr, &wh);
   Evas_Coord margin = ELM_SCALE_SIZE(8), room = wh - 2 * margin;
   if (room <= 0) return;
   double scale = 1.0;
   for (int round = 0; round < 3; round++)
     {
        _menu_items_scale_set(elm_menu_items_get(menu), scale);
        evas_smart_objects_calculate(evas_object_evas_get(menu));
        _menu_card_get(menu, &cx, &cy, &cw, &ch);
        if (ch <= room) break;
        scale = std::max(scale * room / ch * 0.97, 0.1);
        if (round == 2) _menu_items_scale_set(elm_menu_items_get(menu), scale);
     }
   if (scale == 1.0) return;
   /* and moved up to fit, as the toolkit did at its first size */
   evas_smart_objects_calculate(evas_object_evas_get(menu));
   _menu_card_get(menu, &cx, &cy, &cw, &ch);
   if (cy + ch > wh - margin) elm_menu_move(menu, cx, std::max(wh - ch - margin, 0));
}

void
_vimago_ctrl_menu_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago || !vimago->menu) return;
   if (evas_object_visible_get(vimago->menu))
     {
        elm_menu_close(vimago->menu);
        return;
     }
   /* the click that closed it, by a press beside its card */
   if (_menu_dismissed_at >= 0.0 && ecore_loop_time_get() - _menu_dismissed_at < 0.3) return;
   Evas_Coord x = 0, y = 0, h = 0;
   evas_object_geometry_get(vimago->icon_menu, &x, &y, nullptr, &h);
   elm_menu_move(vimago->menu, x, y + h);
   elm_menu_open(vimago->menu);
   /* The toolkit pushes the card up to fit the window, over the button,
    * where a second click would pick an item: above the button instead. */
   evas_smart_objects_calculate(evas_object_evas_get(vimago->menu));
   Evas_Coord cx, cy, cw, ch, bx, by, bw, bh;
   _menu_card_get(vimago->menu, &cx, &cy, &cw, &ch);
   evas_object_geometry_get(obj, &bx, &by, &bw, &bh);
   if (cy < by + bh && cy + ch > by && cx < bx + bw && cx + cw > bx)
     elm_menu_move(vimago->menu, x, by - ch - (cy > y ? 0 : ELM_SCALE_SIZE(8)));
}

/* The pointer entered or left a control: the theme's fade signals. */

void
_vimago_ctrl_fade_start_cb(void *data, Evas_Object *obj EINA_UNUSED, const char *emission EINA_UNUSED,
                           const char *source EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   vimago->controls_hovered = false;
   _line_print("start fade");
   /* The pointer may have left the window straight from the control, and
    * then no motion follows: the hide is armed here. */
   if (vimago->controls_shown) vimago_controls_timer_start(static_cast<Evas_Object *>(data));
}

void
_vimago_ctrl_fade_stop_cb(void *data, Evas_Object *obj EINA_UNUSED, const char *emission EINA_UNUSED,
                          const char *source EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   vimago->controls_hovered = true;
   _line_print("stop fade");
   if (vimago->controls_timer) ecore_timer_del(vimago->controls_timer);
   vimago->controls_timer = nullptr;
}

bool
_pointer_on(Evas_Object *o, Evas_Coord px, Evas_Coord py)
{
   if (!o || !evas_object_visible_get(o)) return false;
   Evas_Coord x, y, w, h;
   evas_object_geometry_get(o, &x, &y, &w, &h);
   return px >= x && px < x + w && py >= y && py < y + h;
}

/* Whether the pointer rests on an item of the menu, of an open submenu
 * too. */
bool
_pointer_on_items(const Eina_List *items, Evas_Coord px, Evas_Coord py)
{
   const Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(items, l, data)
     {
        Elm_Object_Item *it = static_cast<Elm_Object_Item *>(data);
        if (_pointer_on(elm_menu_item_object_get(it), px, py)) return true;
        if (_pointer_on_items(elm_menu_item_subitems_get(it), px, py)) return true;
     }
   return false;
}

/* An open menu or zoom list that the pointer rests on, which the user is
 * reading: the auto-hide must not close it under the pointer. */
bool
_popup_in_use(Vimago *vimago)
{
   Evas_Coord px = 0, py = 0;
   evas_pointer_canvas_xy_get(evas_object_evas_get(vimago->layout), &px, &py);
   if (vimago->menu && evas_object_visible_get(vimago->menu) &&
       _pointer_on_items(elm_menu_items_get(vimago->menu), px, py))
     return true;
   return vimago->hover && evas_object_visible_get(vimago->hover) &&
          _pointer_on(elm_object_part_content_get(vimago->hover, "top"), px, py);
}

void
_controls_hide(Evas_Object *win, Vimago *vimago)
{
   elm_layout_signal_emit(vimago->layout, "state,controls,hide", "vimago");
   vimago->controls_shown = false;
   /* only an open popout: its closing gives the focus back to the keys,
    * which a side panel may hold */
   if (vimago->hover && evas_object_visible_get(vimago->hover)) elm_hover_dismiss(vimago->hover);
   if (vimago->menu) elm_menu_close(vimago->menu);
   if (elm_win_fullscreen_get(win) || vimago_slideshow_running(win)) evas_object_show(vimago->event_blank);
}

Eina_Bool
_vimago_controls_hide_cb(void *data)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return ECORE_CALLBACK_CANCEL;
   /* counted again from here, as a motion would */
   if (vimago->controls_shown && _popup_in_use(vimago)) return ECORE_CALLBACK_RENEW;
   vimago->controls_timer = nullptr;
   if (vimago->controls_shown) _controls_hide(win, vimago);
   return ECORE_CALLBACK_CANCEL;
}

/* The zoom value button and the list take the focus while the popout is
 * open; as it closes, the keys go back to the key receiver. */
void
_popout_close(Vimago *vimago)
{
   /* an entry picked by the selection of an update leaves the focus be */
   if (!evas_object_visible_get(vimago->hover)) return;
   elm_hover_dismiss(vimago->hover);
   elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
}

/* Closed by a click beside it or by the auto-hide. */
void
_vimago_ctrl_hover_dismissed_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (vimago) elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
}

/* The zoom popout's entries; their data is the record itself. */

void
_zoom_pick(void *data, int percent, const char *name)
{
   Vimago *vimago = static_cast<Vimago *>(data);
   INF(" * %s", name);
   vimago_image_zoom_set(vimago->image, percent);
   vimago_image_update(vimago->image);
   _popout_close(vimago);
}

void _vimago_ctrl_zoom_2000_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 2000, __func__); }
void _vimago_ctrl_zoom_1500_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 1500, __func__); }
void _vimago_ctrl_zoom_1000_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 1000, __func__); }
void _vimago_ctrl_zoom_500_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 500, __func__); }
void _vimago_ctrl_zoom_200_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 200, __func__); }
void _vimago_ctrl_zoom_133_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 133, __func__); }
void _vimago_ctrl_zoom_100_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 100, __func__); }
void _vimago_ctrl_zoom_50_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 50, __func__); }
void _vimago_ctrl_zoom_33_cb(void *data, Evas_Object *, void *) { _zoom_pick(data, 33, __func__); }

void
_vimago_ctrl_zoom_best_fit_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = static_cast<Vimago *>(data);
   vimago_image_zoom_mode_set(vimago->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   vimago_image_update(vimago->image);
   _popout_close(vimago);
}

void
_vimago_ctrl_hover_dismiss_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (vimago) _popout_close(vimago);
}

/* The context menu's items. */

void
_vimago_menu_settings_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   vimago_panel_hide(win, Vimago_Panel::EXIF);
   vimago_panel_show(win, Vimago_Panel::SETTINGS);
   elm_menu_close(vimago->menu);
}

void
_vimago_menu_exif_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   vimago_panel_hide(win, Vimago_Panel::SETTINGS);
   vimago_panel_show(win, Vimago_Panel::EXIF);
   elm_menu_close(vimago->menu);
}

void
_vimago_menu_filename_copy_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   vimago_win_filename_copy(static_cast<Evas_Object *>(data));
   elm_menu_close(vimago->menu);
}

void
_vimago_menu_file_copy_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   vimago_win_file_copy(static_cast<Evas_Object *>(data));
   elm_menu_close(vimago->menu);
}

void
_vimago_menu_trash_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   elm_menu_close(vimago->menu);
   vimago_trash_delete(static_cast<Evas_Object *>(data));
}

void
_vimago_menu_slideshow_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   elm_menu_close(vimago->menu);
   vimago_slideshow_toggle(static_cast<Evas_Object *>(data));
}

void
_vimago_controls_menu_add(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   vimago->menu = elm_menu_add(win);
   elm_menu_item_add(vimago->menu, nullptr, nullptr, "Settings", _vimago_menu_settings_cb, win);
   elm_menu_item_add(vimago->menu, nullptr, nullptr, "Exif", _vimago_menu_exif_cb, win);
   elm_menu_item_add(vimago->menu, nullptr, nullptr, "Copy filename", _vimago_menu_filename_copy_cb, win);
   elm_menu_item_add(vimago->menu, nullptr, nullptr, "Copy file", _vimago_menu_file_copy_cb, win);
   elm_menu_item_add(vimago->menu, nullptr, nullptr, "Move to trash", _vimago_menu_trash_cb, win);
   elm_menu_item_add(vimago->menu, nullptr, nullptr, "Slideshow", _vimago_menu_slideshow_cb, win);
   vimago_openwith_menu_add(win, vimago->menu);
   evas_object_smart_callback_add(vimago->menu, "dismissed", _cb_menu_dismissed, nullptr);
   evas_object_event_callback_add(vimago->menu, EVAS_CALLBACK_SHOW, _cb_menu_show, win);
   /* a pointer moving over the menu keeps it, and the controls, up */
   const Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(elm_menu_items_get(vimago->menu), l, data)
     evas_object_event_callback_add(elm_menu_item_object_get(static_cast<Elm_Object_Item *>(data)),
                                    EVAS_CALLBACK_MOUSE_MOVE, _cb_popup_motion, win);
}

/* What builds the controls: the icon buttons in their order of creation,
 * then the popout's entries from top to bottom. */

struct Control
{
   const char *icon;
   Evas_Object *Vimago::*field;
   const char *part;
   Evas_Smart_Cb clicked;
   const char *fade_start;
   const char *fade_stop;
};

const Control _controls_first[] = {
   { "zoom-out", &Vimago::icon_zoomout, "vimago.zoomout", _vimago_ctrl_zoomout_cb,
     "image,startfade,zoomout", "image,stopfade,zoomout" },
   { "zoom-in", &Vimago::icon_zoomin, "vimago.zoomin", _vimago_ctrl_zoomin_cb,
     "image,startfade,zoomin", "image,stopfade,zoomin" },
   { "object-rotate-left", &Vimago::icon_rotleft, "vimago.rotleft", _vimago_ctrl_rotleft_cb,
     "image,startfade,rotleft", "image,stopfade,rotleft" },
   { "object-rotate-right", &Vimago::icon_rotright, "vimago.rotright", _vimago_ctrl_rotright_cb,
     "image,startfade,rotright", "image,stopfade,rotright" },
   { "go-previous", &Vimago::icon_prev, "vimago.prev", _vimago_ctrl_prev_cb,
     "image,startfade,prev", "image,stopfade,prev" },
   { "go-next", &Vimago::icon_next, "vimago.next", _vimago_ctrl_next_cb,
     "image,startfade,next", "image,stopfade,next" },
};

const Control _controls_last[] = {
   { "window-close", &Vimago::icon_close, "vimago.close", _vimago_ctrl_close_cb,
     "image,startfade,close", "image,stopfade,close" },
   { "view-fullscreen", &Vimago::icon_fullscreen, "vimago.fullscreen", _vimago_ctrl_fullscreen_cb,
     "image,startfade,fullscreen", "image,stopfade,fullscreen" },
   { "menu", &Vimago::icon_menu, "vimago.menu", _vimago_ctrl_menu_cb,
     "image,startfade,menu", "image,stopfade,menu" },
};

struct Zoom_Entry
{
   const char *label;
   int percent;
   Evas_Smart_Cb picked;
};

const Zoom_Entry _zoom_entries[] = {
   { "2000%", 2000, _vimago_ctrl_zoom_2000_cb },
   { "1500%", 1500, _vimago_ctrl_zoom_1500_cb },
   { "1000%", 1000, _vimago_ctrl_zoom_1000_cb },
   { "500%", 500, _vimago_ctrl_zoom_500_cb },
   { "200%", 200, _vimago_ctrl_zoom_200_cb },
   { "133%", 133, _vimago_ctrl_zoom_133_cb },
   { "100%", 100, _vimago_ctrl_zoom_100_cb },
   { "50%", 50, _vimago_ctrl_zoom_50_cb },
   { "33%", 33, _vimago_ctrl_zoom_33_cb },
   { "Best fit", 0, _vimago_ctrl_zoom_best_fit_cb },
};

void
_control_add(Evas_Object *win, Vimago *vimago, const Control &c)
{
   Evas_Object *ic = elm_icon_add(win);
   elm_icon_standard_set(ic, c.icon);
   evas_object_show(ic);
   vimago->*c.field = ic;

   Evas_Object *bt = elm_button_add(win);
   elm_object_content_set(bt, ic);
   /* the keys keep going to the key receiver after a click */
   elm_object_focus_allow_set(bt, EINA_FALSE);
   elm_object_style_set(bt, "overlay");
   evas_object_show(bt);
   elm_layout_content_set(vimago->layout, c.part, bt);
   evas_object_smart_callback_add(bt, "clicked", c.clicked, win);
   elm_layout_signal_callback_add(vimago->layout, c.fade_start, "vimago", _vimago_ctrl_fade_start_cb, win);
   elm_layout_signal_callback_add(vimago->layout, c.fade_stop, "vimago", _vimago_ctrl_fade_stop_cb, win);
}

/* An invisible rectangle that gives a table cell its least size. */
Evas_Object *
_spacer_add(Evas_Object *win, Evas_Object *table, int w, int h)
{
   Evas_Object *r = evas_object_rectangle_add(evas_object_evas_get(win));
   evas_object_size_hint_weight_set(r, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_min_set(r, w, h);
   elm_table_pack(table, r, 0, 0, 1, 1);
   return r;
}

void
_zoomval_add(Evas_Object *win, Vimago *vimago)
{
   Evas_Object *tb = elm_table_add(win);
   evas_object_show(tb);
   _spacer_add(win, tb, ELM_SCALE_SIZE(100), 0);

   Evas_Object *bt = elm_button_add(win);
   elm_object_style_set(bt, "overlay");
   evas_object_size_hint_weight_set(bt, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(bt, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_table_pack(tb, bt, 0, 0, 1, 1);
   /* Like the other controls: the keys stay with the bindings while the
    * list is open, and Escape there is the viewer's, not the list's
    * (which would clear the lit entry). */
   elm_object_focus_allow_set(bt, EINA_FALSE);
   evas_object_show(bt);
   vimago->zoomval = bt;
   evas_object_smart_callback_add(bt, "clicked", _vimago_ctrl_zoomval_cb, win);
   /* It looks like a button and holds the controls like one. */
   elm_layout_signal_callback_add(vimago->layout, "image,startfade,zoomval", "vimago", _vimago_ctrl_fade_start_cb, win);
   elm_layout_signal_callback_add(vimago->layout, "image,stopfade,zoomval", "vimago", _vimago_ctrl_fade_stop_cb, win);

   elm_layout_content_set(vimago->layout, "vimago.zoomval", tb);
}

/* The popout over the zoom value; false when an entry could not be made. */
bool
_popout_add(Evas_Object *win, Vimago *vimago)
{
   Evas_Object *hv = elm_hover_add(win);
   elm_hover_parent_set(hv, win);
   elm_hover_target_set(hv, vimago->zoomval);
   elm_object_style_set(hv, "popout");
   evas_object_smart_callback_add(hv, "dismissed", _vimago_ctrl_hover_dismissed_cb, win);
   evas_object_event_callback_add(hv, EVAS_CALLBACK_MOUSE_MOVE, _cb_popup_motion, win);
   vimago->hover = hv;

   Evas_Object *bt = elm_button_add(win);
   elm_object_style_set(bt, "overlay");
   elm_object_focus_allow_set(bt, EINA_FALSE);
   evas_object_smart_callback_add(bt, "clicked", _vimago_ctrl_hover_dismiss_cb, win);
   evas_object_show(bt);
   elm_object_part_content_set(hv, "middle", bt);

   Evas_Object *tb = elm_table_add(win);
   evas_object_size_hint_weight_set(tb, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_show(tb);
   evas_object_data_set(hv, "vimago.spacer", _spacer_add(win, tb, ELM_SCALE_SIZE(100), ELM_SCALE_SIZE(160)));

   Evas_Object *list = elm_list_add(win);
   evas_object_size_hint_weight_set(list, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(list, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_list_mode_set(list, ELM_LIST_EXPAND);
   elm_object_focus_allow_set(list, EINA_FALSE);
   /* a click on the lit entry picks it again, and so closes the list */
   elm_list_select_mode_set(list, ELM_OBJECT_SELECT_MODE_ALWAYS);
   /* rows drawn on the popout's card; without that style, the default rows */
   elm_object_style_set(list, "popout");

   for (const Zoom_Entry &e : _zoom_entries)
     {
        Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(calloc(1, sizeof(Vimago_Zoom_Item)));
        if (!zi)
          {
             ERR("Out of memory");
             return false;
          }
        vimago->zoom_items = eina_list_append(vimago->zoom_items, zi);
        zi->percent = e.percent;
        zi->item = elm_list_item_append(list, e.label, nullptr, nullptr, e.picked, vimago);
     }
   elm_list_go(list);
   evas_object_data_set(hv, "vimago.list", list);

   elm_table_pack(tb, list, 0, 0, 1, 1);
   evas_object_show(list);
   elm_object_part_content_set(hv, "top", tb);
   return true;
}

/* The rows of controls from the whole one down, each narrower row leaving
 * out more of the lesser controls (the theme's "state,controls,size,N"):
 * rotations, then the zoom steps, the zoom value, fullscreen, and last
 * previous and next. Menu and close stay. Widths at scale 1. */
constexpr int _row_widths[] = { 547, 442, 354, 233, 172, 88 };

/* The controls a row leaves out, from the row that first does. They leave
 * their parts too: the theme would still give a part the least size of
 * what it holds. */
struct Droppable
{
   const char *part;
   int from;
};
constexpr Droppable _droppables[] = {
   { "vimago.rotleft", 1 }, { "vimago.rotright", 1 }, { "vimago.zoomout", 2 }, { "vimago.zoomin", 2 },
   { "vimago.zoomval", 3 }, { "vimago.fullscreen", 4 }, { "vimago.prev", 5 }, { "vimago.next", 5 },
};

/* Each droppable control, kept on the layout under its part's name. */
void
_droppables_keep(Evas_Object *layout)
{
   for (const Droppable &d : _droppables) evas_object_data_set(layout, d.part, elm_layout_content_get(layout, d.part));
}

void
_row_set(Evas_Object *layout, int size)
{
   for (const Droppable &d : _droppables)
     {
        Evas_Object *o = static_cast<Evas_Object *>(evas_object_data_get(layout, d.part));
        if (!o) continue;
        bool in = elm_layout_content_get(layout, d.part) == o;
        if (size < d.from && !in)
          {
             elm_layout_content_set(layout, d.part, o);
             evas_object_show(o);
          }
        else if (size >= d.from && in)
          {
             elm_layout_content_unset(layout, d.part);
             evas_object_hide(o);
          }
     }
   char signal[32];
   snprintf(signal, sizeof(signal), "state,controls,size,%d", size);
   elm_layout_signal_emit(layout, signal, "vimago");
}

/* An open zoom list follows the window's size: laid out again over the
 * zoom value, or closed with it when a narrower bar leaves the value out
 * (it stayed drawn over the controls that took its place). After the
 * layout has placed the bar at the new size. */
constexpr const char REFIT_KEY[] = "vimago.refit";

void
_popout_refit_job(void *data)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago || !vimago->hover) return;
   evas_object_data_del(vimago->hover, REFIT_KEY);
   if (!evas_object_visible_get(vimago->hover)) return;
   if (!evas_object_visible_get(vimago->zoomval) || !elm_layout_content_get(vimago->layout, "vimago.zoomval"))
     {
        _popout_close(vimago);
        return;
     }
   _popout_fit(vimago);
   /* the hover places its card from its target's geometry as it is shown */
   evas_object_hide(vimago->hover);
   evas_object_show(vimago->hover);
}

void
_popout_refit(Evas_Object *win, Vimago *vimago)
{
   if (!vimago->hover || !evas_object_visible_get(vimago->hover)) return;
   if (evas_object_data_get(vimago->hover, REFIT_KEY)) return;
   evas_object_data_set(vimago->hover, REFIT_KEY, ecore_job_add(_popout_refit_job, win));
}

void
_cb_layout_resize(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_from(data);
   if (!vimago) return;
   _popout_refit(static_cast<Evas_Object *>(data), vimago);
   Evas_Coord w = 0;
   evas_object_geometry_get(obj, nullptr, nullptr, &w, nullptr);
   int size = 5;
   for (int i = 0; i < 6; i++)
     /* the row, the bar's edges and a margin on each side */
     if (ELM_SCALE_SIZE(_row_widths[i] + 12 + 16) <= w)
       {
          size = i;
          break;
       }
   intptr_t shown = reinterpret_cast<intptr_t>(evas_object_data_get(obj, "vimago.controls.size"));
   if (shown == size + 1) return;
   evas_object_data_set(obj, "vimago.controls.size", reinterpret_cast<void *>(static_cast<intptr_t>(size + 1)));
   _row_set(obj, size);
}

/* The layout's least size is what its contents ask for: the whole bar and
 * the side panels' widgets. The window must not be held to it (the bar
 * leaves out controls, a panel's column scrolls): the layout asks for
 * nothing. Run before the window's own handler, which then reads that. */
void
_cb_layout_hints(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   if (!_vimago_from(data)) return;
   Evas_Coord w = 0, h = 0;
   evas_object_size_hint_min_get(obj, &w, &h);
   if (w || h) evas_object_size_hint_min_set(obj, 0, 0);
}

} // namespace

void
vimago_controls_init(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   vimago->zoom_last = -999;

   for (const Control &c : _controls_first) _control_add(win, vimago, c);
   _zoomval_add(win, vimago);
   if (!_popout_add(win, vimago)) return;
   for (const Control &c : _controls_last) _control_add(win, vimago, c);
   _vimago_controls_menu_add(win);
   _droppables_keep(vimago->layout);
   evas_object_event_callback_add(vimago->layout, EVAS_CALLBACK_RESIZE, _cb_layout_resize, win);
   evas_object_event_callback_priority_add(vimago->layout, EVAS_CALLBACK_CHANGED_SIZE_HINTS,
                                           EVAS_CALLBACK_PRIORITY_BEFORE, _cb_layout_hints, win);
   _cb_layout_hints(win, nullptr, vimago->layout, nullptr);
   _cb_layout_resize(win, nullptr, vimago->layout, nullptr);

   Evas_Object *ic = elm_icon_add(win);
   elm_icon_standard_set(ic, "dialog-error");
   evas_object_show(ic);
   elm_layout_content_set(vimago->layout, "vimago.error", ic);
}

bool
vimago_controls_popups_close(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return false;
   bool closed = vimago_openwith_close(win);
   if (vimago->menu && evas_object_visible_get(vimago->menu))
     {
        elm_menu_close(vimago->menu);
        closed = true;
     }
   if (vimago->hover && evas_object_visible_get(vimago->hover))
     {
        _popout_close(vimago);
        closed = true;
     }
   return closed;
}

void
vimago_controls_update(Evas_Object *win)
{
   char buf[16];

   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   EINA_SAFETY_ON_NULL_RETURN(vimago);

   int z = vimago_image_zoom_get(vimago->image);
   snprintf(buf, sizeof(buf), "%d%%", z);
   if (vimago->zoomval) elm_object_text_set(vimago->zoomval, buf);
   if (vimago->hover)
     {
        Evas_Object *middle = elm_object_part_content_get(vimago->hover, "middle");
        if (middle) elm_object_text_set(middle, buf);
     }

   if (vimago_image_zoom_mode_get(vimago->image) == VIMAGO_ZOOM_MODE_BEST_FIT) z = 0;
   if (z == vimago->zoom_last) return;
   /* Stored before the walk: selecting an entry runs its handler, whose
    * own update then stops above. */
   vimago->zoom_last = z;

   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(vimago->zoom_items, l, data)
     {
        Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(data);
        if (!zi->item) continue;
        bool selected = elm_list_item_selected_get(zi->item);
        if (zi->percent == z && !selected)
          elm_list_item_selected_set(zi->item, EINA_TRUE);
        else if (zi->percent != z && selected)
          elm_list_item_selected_set(zi->item, EINA_FALSE);
     }
}

void
vimago_controls_timer_start(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;

   if (vimago->controls_timer)
     {
        ecore_timer_reset(vimago->controls_timer);
        return;
     }
   if (!vimago->controls_hovered)
     vimago->controls_timer = ecore_timer_add(static_cast<double>(vimago->config->duration_controls),
                                              _vimago_controls_hide_cb, win);
   if (!vimago->controls_shown)
     {
        evas_object_hide(vimago->event_blank);
        elm_layout_signal_emit(vimago->layout, "state,controls,show", "vimago");
        vimago->controls_shown = true;
     }
}

void
vimago_controls_hide(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   if (vimago->controls_timer) ecore_timer_del(vimago->controls_timer);
   vimago->controls_timer = nullptr;
   if (vimago->controls_shown)
     _controls_hide(win, vimago);
   else if (elm_win_fullscreen_get(win) || vimago_slideshow_running(win))
     evas_object_show(vimago->event_blank);
}

void
vimago_controls_del(Evas_Object *win)
{
   Vimago *vimago = win ? vimago_win_record(win) : nullptr;
   if (!vimago) return;

   if (vimago->controls_timer) ecore_timer_del(vimago->controls_timer);
   vimago->controls_timer = nullptr;
   /* nothing of the controls runs on the window once it goes */
   evas_object_event_callback_del_full(vimago->layout, EVAS_CALLBACK_RESIZE, _cb_layout_resize, win);
   evas_object_event_callback_del_full(vimago->layout, EVAS_CALLBACK_CHANGED_SIZE_HINTS, _cb_layout_hints, win);
   if (vimago->menu)
     {
        const Eina_List *l;
        void *item;
        EINA_LIST_FOREACH(elm_menu_items_get(vimago->menu), l, item)
          evas_object_event_callback_del_full(elm_menu_item_object_get(static_cast<Elm_Object_Item *>(item)),
                                              EVAS_CALLBACK_MOUSE_MOVE, _cb_popup_motion, win);
     }

   /* The popout's entries call back with the record: their list goes
    * first, whether or not it made it into the popout. */
   void *data;
   Evas_Object *list = nullptr;
   EINA_LIST_FREE(vimago->zoom_items, data)
     {
        Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(data);
        if (!list && zi->item) list = elm_object_item_widget_get(zi->item);
        free(zi);
     }
   if (list) evas_object_del(list);
   if (vimago->hover)
     {
        Ecore_Job *refit = static_cast<Ecore_Job *>(evas_object_data_del(vimago->hover, REFIT_KEY));
        if (refit) ecore_job_del(refit);
        evas_object_del(vimago->hover);
     }
   vimago->hover = nullptr;
   /* the controls a narrow row left out are the window's no more */
   for (const Droppable &d : _droppables)
     {
        Evas_Object *o = static_cast<Evas_Object *>(evas_object_data_del(vimago->layout, d.part));
        if (o && elm_layout_content_get(vimago->layout, d.part) != o) evas_object_del(o);
     }
}
