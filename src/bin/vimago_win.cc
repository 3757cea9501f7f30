#include <cstdio>
#include <cstring>
#include <memory>

#include "vimago_image.h"
#include "vimago_keys.h"
#include "vimago_private.h"
#include "vimago_startup.h"
#include "vimago_theme.h"
#include "vimago_win.h"

namespace
{

struct Eina_File_Closer
{
   void operator()(Eina_File *f) const { eina_file_close(f); }
};
using Eina_File_Ptr = std::unique_ptr<Eina_File, Eina_File_Closer>;

Vimago *
_vimago_get(Evas_Object *win)
{
   return static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
}

void
_file_list_free(Eina_List *images)
{
   void *data;
   EINA_LIST_FREE(images, data)
     {
        Vimago_File *file = static_cast<Vimago_File *>(data);
        eina_stringshare_del(file->path);
        free(file);
     }
}

void
_timer_cancel(Ecore_Timer **timer)
{
   if (*timer) ecore_timer_del(*timer);
   *timer = nullptr;
}

/* Releases what the record owns; the window's objects stay with it. */
void
_vimago_release(Evas_Object *win, Vimago *vimago)
{
   _timer_cancel(&vimago->controls_timer);
   _timer_cancel(&vimago->settings_timer);
   _timer_cancel(&vimago->exif_timer);
   vimago_config_free(vimago->config);
   free(vimago->theme_file);
   _file_list_free(vimago->images);
   evas_object_data_del(win, "vimago");
   free(vimago);
}

void
_cb_win_del(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;
   evas_object_event_callback_del_full(vimago->event_mouse, EVAS_CALLBACK_MOUSE_DOWN, _cb_mouse_down, win);
   /* The image view goes after the window's own delete callback: leave it
    * without a record to look at. */
   if (vimago->image)
     {
        evas_object_data_del(vimago->image, "vimago");
        evas_object_data_del(vimago->image, "win");
     }
   _vimago_release(win, vimago);
}

void
_cb_win_resize(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   INF("win resize");
   Vimago *vimago = _vimago_get(win);
   if (!vimago || !vimago->image) return;
   vimago_image_update(vimago->image);
   INF("win fin resize");
}

void
_cb_win_fullscreen(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;
   elm_layout_signal_emit(vimago->layout, "state,win,fullscreen", "vimago");
   elm_win_noblank_set(win, EINA_TRUE);
}

void
_cb_win_unfullscreen(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;
   if (elm_win_fullscreen_get(win)) return;
   elm_layout_signal_emit(vimago->layout, "state,win,normal", "vimago");
   elm_win_noblank_set(win, EINA_FALSE);
}

void
_cb_win_focused(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_get(win);
   if (vimago) elm_object_style_set(vimago->bg, "grad_vert_focus_title_match");
}

void
_cb_win_unfocused(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = _vimago_get(win);
   if (vimago) elm_object_style_set(vimago->bg, "default");
}

} // namespace

Evas_Object *
vimago_win_add(void)
{
   Vimago *vimago = static_cast<Vimago *>(calloc(1, sizeof(Vimago)));
   if (!vimago)
     {
        ERR("could not allocate memory for Vimago struct");
        return nullptr;
     }

   vimago->config = vimago_config_load();
   if (!vimago->config)
     {
        ERR("could not load \"config\" configuration.");
        free(vimago);
        return nullptr;
     }

   const char *overlay = vimago_config_theme_path_default_get(vimago->config);
   if (overlay) elm_theme_overlay_add(nullptr, overlay);
   overlay = vimago_config_theme_path_get(vimago->config);
   if (overlay) elm_theme_overlay_add(nullptr, overlay);

   Evas_Object *win = elm_win_add(nullptr, "Vimago", ELM_WIN_BASIC);
   if (!win)
     {
        ERR("could not create elm window.");
        vimago_config_free(vimago->config);
        free(vimago);
        return nullptr;
     }
   vimago_startup_mark("window created");
   elm_win_title_set(win, "Vimago");
   elm_win_autodel_set(win, EINA_TRUE);
   elm_win_focus_highlight_enabled_set(win, EINA_TRUE);

   evas_object_data_set(win, "vimago", vimago);

   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, nullptr);
   evas_object_event_callback_add(win, EVAS_CALLBACK_RESIZE, _cb_win_resize, nullptr);
   evas_object_smart_callback_add(win, "fullscreen", _cb_win_fullscreen, nullptr);
   evas_object_smart_callback_add(win, "unfullscreen", _cb_win_unfullscreen, nullptr);
   evas_object_smart_callback_add(win, "focused", _cb_win_focused, nullptr);
   evas_object_smart_callback_add(win, "unfocused", _cb_win_unfocused, nullptr);

   Evas_Object *o = elm_bg_add(win);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   elm_object_style_set(o, "grad_vert_focus_title_match");
   elm_win_resize_object_add(win, o);
   evas_object_show(o);
   vimago->bg = o;

   o = elm_scroller_add(win);
   elm_scroller_policy_set(o, ELM_SCROLLER_POLICY_AUTO, ELM_SCROLLER_POLICY_AUTO);
   elm_scroller_bounce_set(o, EINA_TRUE, EINA_TRUE);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(o, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_win_resize_object_add(win, o);
   evas_object_show(o);
   vimago->scroller = o;

   o = elm_layout_add(win);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(o, EVAS_HINT_FILL, EVAS_HINT_FILL);
   evas_object_repeat_events_set(o, EINA_FALSE);
   elm_win_resize_object_add(win, o);
   evas_object_show(o);
   vimago->layout = o;

   if (!vimago_theme_apply(win, "vimago/core"))
     {
        ERR("could not apply the theme.");
        _vimago_release(win, vimago);
        return nullptr;
     }

   vimago_startup_mark("theme loaded");
   vimago->image = vimago_image_add(win);
   elm_object_content_set(vimago->scroller, vimago->image);
   elm_layout_content_set(vimago->layout, "vimago.image", vimago->scroller);

   o = elm_button_add(win);
   elm_object_focus_allow_set(o, EINA_FALSE);
   elm_object_focus_move_policy_set(o, ELM_FOCUS_MOVE_POLICY_CLICK);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   elm_layout_content_set(vimago->layout, "vimago.events", o);
   evas_object_color_set(o, 0, 0, 0, 0);
   evas_object_repeat_events_set(o, EINA_TRUE);
   evas_object_show(o);
   evas_object_event_callback_add(o, EVAS_CALLBACK_MOUSE_DOWN, _cb_mouse_down, win);
   evas_object_event_callback_add(o, EVAS_CALLBACK_MOUSE_WHEEL, _cb_mouse_wheel, win);
   vimago->event_mouse = o;

   o = elm_button_add(win);
   elm_object_focus_move_policy_set(o, ELM_FOCUS_MOVE_POLICY_CLICK);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   elm_win_resize_object_add(win, o);
   evas_object_color_set(o, 0, 0, 0, 0);
   evas_object_repeat_events_set(o, EINA_TRUE);
   elm_object_cursor_set(o, "blank");
   elm_object_cursor_theme_search_enabled_set(o, EINA_TRUE);
   vimago->event_blank = o;

   o = elm_button_add(win);
   elm_object_focus_highlight_style_set(o, "blank");
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   elm_win_resize_object_add(win, o);
   evas_object_lower(o);
   evas_object_show(o);
   elm_object_focus_set(o, EINA_TRUE);
   evas_object_event_callback_add(o, EVAS_CALLBACK_KEY_DOWN, _cb_key_down, win);
   vimago->event_kbd = o;
   vimago_startup_mark("window built");

   return win;
}

void
vimago_win_title_update(Evas_Object *win)
{
   char buf[1024];

   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;

   char *title = vimago_image_title_get(vimago->image);
   if (!title)
     {
        elm_win_title_set(win, "Vimago");
        return;
     }
   snprintf(buf, sizeof(buf), "Vimago - %s", title);
   elm_win_title_set(win, buf);
   elm_layout_text_set(vimago->layout, "vimago.title", title);
   free(title);
}

void
vimago_win_images_set(Evas_Object *win, Eina_List *images, Eina_List *first)
{
   if (!images) return;
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;
   vimago->images = images;
   vimago_image_file_set(vimago->image, first);
}

void
vimago_win_images_pending_set(Evas_Object *win, void (*complete)(Evas_Object *win))
{
   Vimago *vimago = _vimago_get(win);
   if (vimago) vimago->images_complete = complete;
}

void
vimago_win_images_wait(Evas_Object *win)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago || !vimago->images_complete) return;
   void (*complete)(Evas_Object *) = vimago->images_complete;
   vimago->images_complete = nullptr;
   complete(win);
}

void
vimago_win_images_replace(Evas_Object *win, Eina_List *images, Eina_List *current)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago || !images || !current)
     {
        /* the stand-in stays: the node on screen is in it */
        _file_list_free(images);
        return;
     }
   vimago->images_complete = nullptr;
   Eina_List *stand_in = vimago->images;
   vimago->images = images;
   const Vimago_File *shown = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current));
   const Vimago_File *next = static_cast<const Vimago_File *>(eina_list_data_get(current));
   if (shown && !strcmp(shown->path, next->path))
     vimago_image_current_replace(vimago->image, current);
   else
     {
        vimago->image_current = nullptr;
        vimago_image_file_set(vimago->image, current);
     }
   _file_list_free(stand_in);
}

void
vimago_win_fullscreen_toggle(Evas_Object *win)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;

   /* The window manager answers later: the getter keeps the old state
    * until the "fullscreen" event, so go by the state asked for. */
   Eina_Bool fullscreen = !elm_win_fullscreen_get(win);
   elm_win_fullscreen_set(win, fullscreen);

   if (vimago->icon_fullscreen)
     elm_icon_standard_set(vimago->icon_fullscreen, fullscreen ? "view-restore" : "view-fullscreen");
   elm_object_signal_emit(vimago->layout, fullscreen ? "state,title,hide" : "state,title,show", "vimago");
}

void
vimago_win_filename_copy(Evas_Object *win)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;
   const char *path = vimago_image_file_get(vimago->image);
   if (!path) return;
   elm_cnp_selection_set(win, ELM_SEL_TYPE_CLIPBOARD, ELM_SEL_FORMAT_TEXT, path, strlen(path));
}

void
vimago_win_file_copy(Evas_Object *win)
{
   Vimago *vimago = _vimago_get(win);
   if (!vimago) return;
   const char *path = vimago_image_file_get(vimago->image);
   if (!path) return;

   Eina_File_Ptr file(eina_file_open(path, EINA_FALSE));
   if (!file) return;
   void *data = eina_file_map_all(file.get(), EINA_FILE_POPULATE);
   if (!data) return;
   elm_cnp_selection_set(win, ELM_SEL_TYPE_CLIPBOARD, ELM_SEL_FORMAT_IMAGE, data,
                         eina_file_size_get(file.get()));
   eina_file_map_free(file.get(), data);
}
