#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <Ecore_Evas.h>
#include <Ecore_File.h>

#include "vimago_controls.h"
#include "vimago_dnd.h"
#include "vimago_exif.h"
#include "vimago_focus.h"
#include "vimago_panels.h"
#include "vimago_frames.h"
#include "vimago_image.h"
#include "vimago_keys.h"
#include "vimago_private.h"
#include "vimago_settings.h"
#include "vimago_startup.h"
#include "vimago_theme.h"
#include "vimago_win.h"

namespace
{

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
   _timer_cancel(&vimago->controls_build_timer);
   _timer_cancel(&vimago->settings_timer);
   _timer_cancel(&vimago->exif_timer);
   if (vimago->focus_job) ecore_job_del(vimago->focus_job);
   vimago->focus_job = nullptr;
   if (vimago->title_job) ecore_job_del(vimago->title_job);
   vimago->title_job = nullptr;
   vimago_config_free(vimago->config);
   free(vimago->theme_file);
   vimago_file_list_free(vimago->images);
   evas_object_data_del(win, "vimago");
   free(vimago);
}

/* The picture's title (the caller frees it), or none for the bare name. */
char *
_title_text(Vimago *vimago)
{
   char *title = vimago_image_title_get(vimago->image);
   if (title) return title;
   /* a picture that failed is named, with no size or zoom of another */
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(vimago_image_node_get(vimago->image)));
   if (!file || !vimago_image_error_get(vimago->image)) return nullptr;
   return strdup(ecore_file_file_get(file->path));
}

void
_title_job_cb(void *data)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   vimago->title_job = nullptr;
   char *title = _title_text(vimago);
   if (!title) return;
   const char *shown = elm_layout_text_get(vimago->layout, "vimago.title");
   if (!shown || strcmp(shown, title)) elm_layout_text_set(vimago->layout, "vimago.title", title);
   free(title);
}

Eina_Bool
_controls_build_cb(void *data)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (vimago) vimago->controls_build_timer = nullptr;
   vimago_win_controls_need(win);
   return ECORE_CALLBACK_CANCEL;
}

/* The first picture is on screen (or failed): the controls are built a
 * little later, out of its frame's way. */
void
_cb_controls_after_picture(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   if (!vimago->controls_built && !vimago->controls_build_timer)
     vimago->controls_build_timer = ecore_timer_add(0.1, _controls_build_cb, win);
   if (!vimago->picture_seen)
     {
        vimago->picture_seen = true;
        if (!vimago->title_job) vimago->title_job = ecore_job_add(_title_job_cb, win);
     }
}

/* The application icon for the task bar and the window decoration: the
 * installed 128-pixel render; without it the toolkit's own stays. Its
 * decode and its hand-over to the window manager wait for the frame after
 * the first picture (or its failure): they held that frame back. */
void
_cb_icon_after_picture(void *data, Evas *e, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (vimago && !vimago->picture_seen) return;
   evas_event_callback_del_full(e, EVAS_CALLBACK_RENDER_POST, _cb_icon_after_picture, win);
   if (!vimago) return;
   const char *data_dir = elm_app_data_dir_get();
   char icon_path[1024];
   snprintf(icon_path, sizeof(icon_path), "%s/icons/hicolor/128x128/apps/org.vimago.Vimago.png",
            data_dir ? data_dir : "");
   Evas_Object *icon = evas_object_image_add(e);
   evas_object_image_file_set(icon, icon_path, nullptr);
   if (evas_object_image_load_error_get(icon) == EVAS_LOAD_ERROR_NONE) elm_win_icon_object_set(win, icon);
   else evas_object_del(icon);
}

/* Another window or program saved settings, now in the window's record:
 * the rest reads them as it goes, the settings panel shows them. */
void
_cb_config_changed(void *data, Config *config EINA_UNUSED)
{
   vimago_settings_refresh(static_cast<Evas_Object *>(data));
}

void
_cb_win_del(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   evas_object_event_callback_del_full(vimago->event_mouse, EVAS_CALLBACK_MOUSE_DOWN, _cb_mouse_down, win);
   evas_object_event_callback_del_full(vimago->event_mouse, EVAS_CALLBACK_MOUSE_UP, _cb_mouse_up, win);
   evas_object_event_callback_del_full(vimago->event_mouse, EVAS_CALLBACK_MOUSE_MOVE, _cb_mouse_move, win);
   vimago_controls_del(win);
   /* The image view goes after the window's own delete callback: leave it
    * without a record to look at. */
   if (vimago->image)
     {
        vimago_image_config_set(vimago->image, nullptr);
        evas_object_data_del(vimago->image, "vimago");
        evas_object_data_del(vimago->image, "win");
     }
   vimago_settings_shutdown(win);
   vimago_focus_returns_cancel(win);
   _vimago_release(win, vimago);
}

void
_vimago_focus_job(void *data)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   vimago->focus_job = nullptr;
   if (elm_object_focus_get(vimago->event_kbd)) return;
   if (vimago_panel_focused(win, nullptr)) return;
   elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
}

/* The toolkit's focus moves (Tab, a click on a widget that takes the
 * focus) would leave the key bindings dead: unless a shown side panel
 * took it, the focus comes back once the move is over. (The keys reach
 * the bindings from anywhere else as well: see _cb_key_down.) */
void
_cb_kbd_unfocused(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || vimago->focus_job) return;
   vimago->focus_job = ecore_job_add(_vimago_focus_job, win);
}

void
_cb_win_resize(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   INF("win resize");
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !vimago->image) return;
   vimago_image_update(vimago->image);
   INF("win fin resize");
}

void
_cb_win_fullscreen(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   elm_layout_signal_emit(vimago->layout, "state,win,fullscreen", "vimago");
   elm_win_noblank_set(win, EINA_TRUE);
}

void
_cb_win_unfullscreen(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   if (elm_win_fullscreen_get(win)) return;
   elm_layout_signal_emit(vimago->layout, "state,win,normal", "vimago");
   elm_win_noblank_set(win, EINA_FALSE);
   /* a normal window never hides the pointer */
   evas_object_hide(vimago->event_blank);
}

void
_cb_win_focused(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (vimago) elm_object_style_set(vimago->bg, "grad_vert_focus_title_match");
}

void
_cb_win_unfocused(void *data EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(win);
   if (vimago) elm_object_style_set(vimago->bg, "default");
}

/* The view laid its picture out anew: the scrollbars, the title and the
 * zoom controls follow it. */
void
_cb_image_changed(void *data, Evas_Object *image, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   const Elm_Scroller_Policy policy = vimago_image_zoom_mode_get(image) == VIMAGO_ZOOM_MODE_BEST_FIT
                                        ? ELM_SCROLLER_POLICY_OFF
                                        : ELM_SCROLLER_POLICY_AUTO;
   elm_scroller_policy_set(vimago->scroller, policy, policy);
   vimago_win_title_update(win);
   vimago_controls_update(win);
}

void
_cb_image_file_changed(void *data, Evas_Object *image, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(static_cast<Evas_Object *>(data));
   if (vimago) vimago->image_current = vimago_image_node_get(image);
}

/* A picture that failed shows the error state with its name, and the
 * title names it; given no file at all, there is nothing to show. */
void
_cb_image_load_error(void *data, Evas_Object *image, void *event)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(vimago_image_node_get(image)));
   char text[1024];
   if (event && file)
     snprintf(text, sizeof(text), "Can not show %s", ecore_file_file_get(file->path));
   else
     snprintf(text, sizeof(text), "Nothing to show");
   elm_layout_text_set(vimago->layout, "error_text", text);
   /* and why, in a line of its own */
   char reason[256] = "";
   if (event && file) vimago_image_reason_format(static_cast<const char *>(event), reason, sizeof(reason));
   elm_layout_text_set(vimago->layout, "error_reason", reason);
   elm_layout_signal_emit(vimago->layout, "state,error,show", "vimago");
   vimago->error_shown = true;
   if (event)
     vimago_win_title_update(win);
   else
     elm_win_title_set(win, "Vimago");
}

/* A picture on screen: no error state over it. */
void
_cb_image_loaded(void *data, Evas_Object *image EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago *vimago = vimago_win_record(static_cast<Evas_Object *>(data));
   if (!vimago || !vimago->error_shown) return;
   elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
   vimago->error_shown = false;
}

/* The image type a file's first bytes name, for the types the toolkit's
 * X11 clipboard can hand over; nullptr for any other file. */
const char *
_image_mime_get(const unsigned char *d, size_t len)
{
   struct Magic { size_t offset; std::string_view bytes; const char *mime; };
   static constexpr Magic magics[] = {
      { 0, "\x89PNG\r\n\x1a\n", "image/png" },
      { 0, "\xff\xd8\xff", "image/jpeg" },
      { 0, "GIF87a", "image/gif" },
      { 0, "GIF89a", "image/gif" },
      { 0, "II*\0", "image/tiff" },
      { 0, "MM\0*", "image/tiff" },
      { 0, "BM", "image/x-ms-bmp" },
      { 0, "/* XPM */", "image/x-xpixmap" },
      { 0, "P6", "image/x-portable-pixmap" },
      { 0, "<svg", "image/svg+xml" },
      { 0, "<?xml", "image/svg+xml" },
   };
   for (const Magic &m : magics)
     if (len >= m.offset + m.bytes.size() && !memcmp(d + m.offset, m.bytes.data(), m.bytes.size()))
       return m.mime;
   return nullptr;
}

/* Plain text needs no conversion to the older names of its type. (The
 * X11 backend lists STRING when asked to offer it, then refuses to hand
 * it over: it is not offered.) */
Eina_Content *
_text_convert(Eina_Content *from, const char *to)
{
   return eina_content_new(eina_content_data_get(from), to);
}

void
_text_conversions_register(void)
{
   static bool done = false;
   if (done) return;
   done = true;
   for (const char *to : { "text/plain", "TEXT" })
     if (!eina_content_converter_convert_can("text/plain;charset=utf-8", to))
       eina_content_converter_conversion_register("text/plain;charset=utf-8", to, _text_convert);
}

/* The file whose bytes (or whose name alone) are on the clipboard, as a
 * text/uri-list: offered beside the bytes, so that the copy pastes into
 * a file manager as the file. */
std::string _clip_uri_list;

/* The toolkit lists a type among the clipboard's targets when it knows
 * a conversion to it; the X server's requests for these are answered by
 * vimago_dnd_clipboard_offer's. */
Eina_Content *
_file_convert(Eina_Content *from EINA_UNUSED, const char *to)
{
   if (_clip_uri_list.size() < 2) return nullptr;
   std::string text = _clip_uri_list;
   if (!strcmp(to, "x-special/gnome-copied-files")) text = "copy\n" + text.substr(0, text.size() - 2);
   return eina_content_new(Eina_Slice { { text.size() }, { text.data() } }, to);
}

/* The file offered beside each type a copy may put on the clipboard. */
void
_file_conversions_register(void)
{
   static bool done = false;
   if (done) return;
   done = true;
   static constexpr const char *froms[] = { "image/png", "image/jpeg", "image/gif", "image/tiff", "image/x-ms-bmp",
                                            "image/x-xpixmap", "image/x-portable-pixmap", "image/svg+xml",
                                            "text/uri-list" };
   for (const char *from : froms)
     for (const char *to : { "text/uri-list", "x-special/gnome-copied-files" })
       if (strcmp(from, to) && !eina_content_converter_convert_can(from, to))
         eina_content_converter_conversion_register(from, to, _file_convert);
}

/* Offers bytes on the clipboard under one type, and under the types the
 * toolkit knows to convert that one to. */
bool
_clipboard_set(Evas_Object *win, const void *data, size_t len, const char *mime)
{
   Evas *evas = evas_object_evas_get(win);
   Ecore_Evas *ee = ecore_evas_ecore_evas_get(evas);
   if (!ee) return false;
   Evas_Device *seat = evas_default_device_get(evas, EVAS_DEVICE_CLASS_SEAT);
   Eina_Content *content = eina_content_new(Eina_Slice { { len }, { data } }, mime);
   if (!content) return false;
   return ecore_evas_selection_set(ee, seat ? evas_device_seat_id_get(seat) : 1,
                                   ECORE_EVAS_SELECTION_BUFFER_COPY_AND_PASTE_BUFFER, content);
}

/* Adds a theme overlay unless the path names something other than a
 * regular file: the toolkit opens it without a timeout, and a FIFO there
 * would hold the start for good. A missing file is handed over as it is:
 * the toolkit skips it. */
void
_theme_overlay_add(const char *path)
{
   if (!path) return;
   struct stat st;
   if (stat(path, &st) == 0 && !S_ISREG(st.st_mode))
     {
        WRN("The theme %s is not a file: not used.", path);
        return;
     }
   elm_theme_overlay_add(nullptr, path);
}

} // namespace

void
vimago_file_list_free(Eina_List *images)
{
   void *data;
   EINA_LIST_FREE(images, data)
     {
        Vimago_File *file = static_cast<Vimago_File *>(data);
        eina_stringshare_del(file->path);
        free(file);
     }
}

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

   _theme_overlay_add(vimago_config_theme_path_default_get(vimago->config));
   _theme_overlay_add(vimago_config_theme_path_get(vimago->config));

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
   vimago_config_watch(vimago->config, _cb_config_changed, win);
   evas_event_callback_add(evas_object_evas_get(win), EVAS_CALLBACK_RENDER_POST, _cb_icon_after_picture, win);

   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, nullptr);

   vimago_frames_watch(evas_object_evas_get(win));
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
   /* The keys of everything in the layout (the side panels) pass here, as
    * those of the key receiver do: see _cb_key_down. */
   evas_object_event_callback_add(o, EVAS_CALLBACK_KEY_DOWN, _cb_key_down, win);

   if (!vimago_theme_apply(win, "vimago/core"))
     {
        ERR("could not apply the theme.");
        _vimago_release(win, vimago);
        return nullptr;
     }

   vimago_startup_mark("theme loaded");
   vimago->image = vimago_image_add(win);
   vimago_image_config_set(vimago->image, vimago->config);
   evas_object_smart_callback_add(vimago->image, "changed", _cb_image_changed, win);
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_image_file_changed, win);
   evas_object_smart_callback_add(vimago->image, "load,error", _cb_image_load_error, win);
   evas_object_smart_callback_add(vimago->image, "loaded", _cb_image_loaded, win);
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
   evas_object_event_callback_add(o, EVAS_CALLBACK_MOUSE_MOVE, _cb_mouse_move, win);
   evas_object_event_callback_add(o, EVAS_CALLBACK_MOUSE_DOWN, _cb_mouse_down, win);
   evas_object_event_callback_add(o, EVAS_CALLBACK_MOUSE_UP, _cb_mouse_up, win);
   evas_object_event_callback_add(o, EVAS_CALLBACK_MOUSE_WHEEL, _cb_mouse_wheel, win);
   vimago->event_mouse = o;

   o = elm_button_add(win);
   /* a click on the blanked picture must not take the keys away */
   elm_object_focus_allow_set(o, EINA_FALSE);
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
   evas_object_smart_callback_add(o, "unfocused", _cb_kbd_unfocused, win);
   vimago->event_kbd = o;
   vimago_startup_mark("window built");

   /* The controls wait for the first picture (vimago_win_controls_need):
    * built with the window they held its first frame back by some 40 ms. */
   evas_object_smart_callback_add(vimago->image, "loaded", _cb_controls_after_picture, win);
   evas_object_smart_callback_add(vimago->image, "load,error", _cb_controls_after_picture, win);
   /* The EXIF panel, like the settings panel, is built on its first use
    * (vimago_exif_fill): building it here cost the first picture more
    * than the rest of the window did. */
   return win;
}

void
vimago_win_title_update(Evas_Object *win)
{
   char buf[1024];

   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;

   char *title = _title_text(vimago);
   if (!title)
     {
        elm_win_title_set(win, "Vimago");
        return;
     }
   snprintf(buf, sizeof(buf), "Vimago - %s", title);
   /* the window manager reads the title as UTF-8: a file name's bytes
    * that are not go as U+FFFD */
   elm_win_title_set(win, vimago_win_title_utf8(buf).c_str());
   free(title);
   /* The title over the picture costs its layout a recalculation of
    * several milliseconds: set after the frame that shows a new picture,
    * which a picture ready at once is painted in right away, and not
    * before the first picture is on screen. */
   if (vimago->picture_seen && !vimago->title_job) vimago->title_job = ecore_job_add(_title_job_cb, win);
}

std::string
vimago_win_title_utf8(std::string_view text)
{
   std::string out;
   out.reserve(text.size());
   size_t i = 0;
   while (i < text.size())
     {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        /* the length of a well-formed sequence starting here, or 0 */
        size_t len = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3
                   : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
        if (len > 1 && i + len <= text.size())
          {
             const unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
             /* no overlong forms, no surrogates, nothing past U+10FFFF */
             const unsigned char lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
             const unsigned char hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
             bool ok = c1 >= lo && c1 <= hi;
             for (size_t k = 2; ok && k < len; k++)
               ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
             if (!ok) len = 0;
          }
        else if (len > 1)
          len = 0;
        if (len)
          {
             out.append(text.substr(i, len));
             i += len;
          }
        else
          {
             out += "\xef\xbf\xbd";
             i++;
          }
     }
   return out;
}

void
vimago_win_images_set(Evas_Object *win, Eina_List *images, Eina_List *first)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   /* Nothing to show: the view's error state says so from the start. */
   if (!images)
     {
        vimago_image_file_set(vimago->image, nullptr);
        return;
     }
   vimago->images = images;
   vimago_image_file_set(vimago->image, first);
}

void
vimago_win_move(Evas_Object *win, Vimago_Move where, Eina_List *node)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   /* The node is of the list as it is now; once a list still being read
    * is in, it is the node of the same file in that one. */
   const char *path = nullptr;
   if (where == Vimago_Move::NODE && node)
     path = eina_stringshare_ref(static_cast<const Vimago_File *>(eina_list_data_get(node))->path);
   Eina_List *before = vimago->images;
   vimago_win_images_wait(win);
   if (path && vimago->images != before)
     {
        node = nullptr;
        Eina_List *l;
        void *data;
        EINA_LIST_FOREACH(vimago->images, l, data)
          if (static_cast<const Vimago_File *>(data)->path == path)
            {
               node = l;
               break;
            }
     }
   eina_stringshare_del(path);

   Eina_List *current = vimago->image_current;
   Eina_List *to = nullptr;
   switch (where)
     {
      case Vimago_Move::FIRST: to = vimago->images; break;
      case Vimago_Move::PREVIOUS: to = current ? eina_list_prev(current) : nullptr; break;
      case Vimago_Move::NEXT: to = current ? eina_list_next(current) : nullptr; break;
      case Vimago_Move::LAST: to = eina_list_last(vimago->images); break;
      case Vimago_Move::NODE: to = node; break;
     }
   if (to) vimago_image_file_set(vimago->image, to);
}

void
vimago_win_images_pending_set(Evas_Object *win, void (*complete)(Evas_Object *win))
{
   Vimago *vimago = vimago_win_record(win);
   if (vimago) vimago->images_complete = complete;
}

void
vimago_win_images_wait(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !vimago->images_complete) return;
   void (*complete)(Evas_Object *) = vimago->images_complete;
   vimago->images_complete = nullptr;
   complete(win);
}

void
vimago_win_images_replace(Evas_Object *win, Eina_List *images, Eina_List *current)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !images || !current)
     {
        /* the first list stays: the node on screen is in it */
        vimago_file_list_free(images);
        return;
     }
   vimago->images_complete = nullptr;
   Eina_List *first = vimago->images;
   vimago->images = images;
   const Vimago_File *shown = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current));
   const Vimago_File *next = static_cast<const Vimago_File *>(eina_list_data_get(current));
   if (shown && !strcmp(shown->path, next->path))
     {
        vimago->image_current = current;
        vimago_image_current_replace(vimago->image, current);
     }
   else
     {
        vimago->image_current = nullptr;
        vimago_image_file_set(vimago->image, current);
     }
   vimago_file_list_free(first);
}

void
vimago_win_controls_need(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || vimago->controls_built) return;
   vimago->controls_built = true;
   _timer_cancel(&vimago->controls_build_timer);
   vimago_controls_init(win);
   vimago_controls_update(win);
}

void
vimago_win_fullscreen_toggle(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;

   /* The window manager answers later: the getter keeps the old state
    * until the "fullscreen" event, so go by the state asked for. */
   Eina_Bool fullscreen = !elm_win_fullscreen_get(win);
   elm_win_fullscreen_set(win, fullscreen);

   if (vimago->icon_fullscreen)
     elm_icon_standard_set(vimago->icon_fullscreen, fullscreen ? "view-restore" : "view-fullscreen");
   elm_object_signal_emit(vimago->layout, fullscreen ? "state,title,hide" : "state,title,show", "vimago");
}

namespace
{

/* Only the latest copy asked for reaches the clipboard: a large file read
 * meanwhile does not take the place of a later copy. */
unsigned int _copy_serial = 0;

/* A file read for the clipboard on a thread: a file cut short meanwhile
 * reads short (a map of it would end the program), and the main loop
 * never waits for the disk. */
struct File_Copy
{
   Efl_Object *win; /* NULL once the window is gone */
   unsigned int serial;
   Eina_Stringshare *path;
   unsigned char *data;
   size_t size;
   bool too_large;
};

void
_file_copy_free(File_Copy *copy)
{
   if (copy->win) efl_wref_del(copy->win, &copy->win);
   eina_stringshare_del(copy->path);
   free(copy->data);
   free(copy);
}

/* Reading and offering a huge file would take its size in memory again. */
constexpr size_t _copy_max = 256u << 20;

void
_file_copy_read(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   File_Copy *copy = static_cast<File_Copy *>(data);
   int fd = open(copy->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return;
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode))
     {
        close(fd);
        return;
     }
   if (static_cast<uint64_t>(st.st_size) > _copy_max)
     {
        copy->too_large = true;
        copy->size = static_cast<size_t>(st.st_size);
        close(fd);
        return;
     }
   const size_t want = static_cast<size_t>(st.st_size);
   copy->data = static_cast<unsigned char *>(malloc(want ? want : 1));
   size_t got = 0;
   while (copy->data && got < want)
     {
        ssize_t n = read(fd, copy->data + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
     }
   copy->size = got;
   close(fd);
}

void
_file_copy_done(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   File_Copy *copy = static_cast<File_Copy *>(data);
   Evas_Object *win = copy->win;
   if (win && copy->serial == _copy_serial)
     {
        /* Under the file's own image type: the toolkit's guess from the
         * bytes names WebP and TIFF files "image/gif". A type that its X11
         * clipboard cannot hand over (WebP, HEIC, JPEG 2000, ...) is not
         * offered under another type's name. The file itself is offered
         * in every case, as a file manager copies it. */
        const char *mime = nullptr;
        if (copy->too_large)
          WRN("Can not copy %s: it is %zu MiB, more than the %zu MiB the clipboard takes.", copy->path,
              copy->size >> 20, _copy_max >> 20);
        else if (copy->data && copy->size && !(mime = _image_mime_get(copy->data, copy->size)))
          WRN("Can not copy %s: the clipboard can not offer its image type.", copy->path);
        try
          {
             _clip_uri_list = vimago_dnd_uri_list(copy->path);
          }
        catch (...)
          {
             _clip_uri_list.clear();
          }
        _file_conversions_register();
        bool set = false;
        if (mime)
          set = _clipboard_set(win, copy->data, copy->size, mime);
        else if (!_clip_uri_list.empty())
          set = _clipboard_set(win, _clip_uri_list.data(), _clip_uri_list.size(), "text/uri-list");
        if (set) vimago_dnd_clipboard_offer(_clip_uri_list);
     }
   _file_copy_free(copy);
}

void
_file_copy_cancel(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   _file_copy_free(static_cast<File_Copy *>(data));
}

} // namespace

void
vimago_win_filename_copy(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   const char *shown = vimago_image_file_get(vimago->image);
   if (!shown) return;
   /* the path whole, as another program in another folder reads it */
   std::string absolute;
   try
     {
        absolute = vimago_dnd_absolute(shown);
     }
   catch (...)
     {
        return;
     }
   const char *path = absolute.c_str();
   _copy_serial++;
   /* under the usual plain-text targets as well as UTF8_STRING; text is
    * handed to the toolkit with its terminator, which the reader does not
    * get */
   _text_conversions_register();
   if (!_clipboard_set(win, path, strlen(path) + 1, "text/plain;charset=utf-8"))
     elm_cnp_selection_set(win, ELM_SEL_TYPE_CLIPBOARD, ELM_SEL_FORMAT_TEXT, path, strlen(path));
}

void
vimago_win_file_copy(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   const char *path = vimago_image_file_get(vimago->image);
   if (!path) return;
   File_Copy *copy = static_cast<File_Copy *>(calloc(1, sizeof(File_Copy)));
   if (!copy) return;
   copy->serial = ++_copy_serial;
   copy->path = eina_stringshare_add(path);
   copy->win = win;
   efl_wref_add(win, &copy->win);
   if (!ecore_thread_run(_file_copy_read, _file_copy_done, _file_copy_cancel, copy))
     ERR("Can not copy %s: no thread to read it", path);
}
