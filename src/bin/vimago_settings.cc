#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "vimago_private.h"
#include "vimago_settings.h"
#include "vimago_panels.h"
#include "vimago_win.h"

namespace
{

/* The record lives as long as the panel's frame, whose widgets hold it;
 * the window finds it under its data key "vimago.settings". */
void
_cb_frame_free(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago_Settings *s = static_cast<Vimago_Settings *>(data);
   // The timer holds this record as its data: left running, it would fire on freed memory.
   if (s->unsaved_check) ecore_timer_del(s->unsaved_check);
   free(s);
}

/* The line under the column that tells a failed save, shown while the
 * last save failed; the value stays in memory all the same. Under the
 * scrolled column, not at its end: always in sight, and no widget moves
 * under the pointer. */
void
_unsaved_show(Vimago_Settings *s, const char *why)
{
   if (!s->outer) return;
   if (!why)
     {
        if (!s->unsaved) return;
        elm_box_unpack(s->outer, s->unsaved);
        evas_object_del(s->unsaved);
        s->unsaved = nullptr;
        return;
     }
   if (!s->unsaved)
     {
        s->unsaved = elm_label_add(s->outer);
        elm_label_line_wrap_set(s->unsaved, ELM_WRAP_WORD);
        evas_object_size_hint_weight_set(s->unsaved, EVAS_HINT_EXPAND, 0.0);
        evas_object_size_hint_align_set(s->unsaved, EVAS_HINT_FILL, 1.0);
        elm_box_pack_end(s->outer, s->unsaved);
        evas_object_show(s->unsaved);
     }
   std::string text = "Not saved: ";
   char *markup = elm_entry_utf8_to_markup(why);
   text += markup ? markup : "";
   free(markup);
   elm_object_text_set(s->unsaved, text.c_str());
}

/* The saving thread tells its failures a moment later. */
Eina_Bool
_cb_unsaved_check(void *data)
{
   Vimago_Settings *s = static_cast<Vimago_Settings *>(data);
   // Returning cancel ends the timer, so the handle is dropped first; otherwise _save would reset,
   // or the frame's end delete, a timer that no longer exists.
   s->unsaved_check = nullptr;
   // With no error to report this also takes down a line left by an earlier failure.
   if (s->config) _unsaved_show(s, vimago_config_save_error());
   return ECORE_CALLBACK_CANCEL;
}

/* Every change is written at once; the panel says when it could not be. */
void
_save(Vimago_Settings *s)
{
   // True here does not yet mean written: the line is cleared for now and the timer asks again 0.3
   // s later. Changes that follow closely push that one timer back, so a spinner held down for ten
   // steps leads to one check after the last step, not ten.
   bool saved = vimago_config_save(s->config);
   _unsaved_show(s, saved ? nullptr : vimago_config_save_error());
   if (!saved) return;
   if (s->unsaved_check)
     ecore_timer_reset(s->unsaved_check);
   else
     s->unsaved_check = ecore_timer_add(0.3, _cb_unsaved_check, s);
}

// The spinner holds a double; the cast drops any fraction, so 12.9 becomes 12.
int
_spinner_int(Evas_Object *spinner)
{
   return static_cast<int>(elm_spinner_value_get(spinner));
}

// Keeps the size widgets usable only while the custom size is on. All three must exist by then,
// which is why the builder calls it after the second spinner.
void
_geometry_enable(Vimago_Settings *s)
{
   Eina_Bool off = !s->config->custom_geometry;
   elm_object_disabled_set(s->width_spinner, off);
   elm_object_disabled_set(s->height_spinner, off);
   elm_object_disabled_set(s->current_button, off);
}

/* The handlers' record, or none once the window has let go of it. */
Vimago_Settings *
_settings(void *data)
{
   Vimago_Settings *s = static_cast<Vimago_Settings *>(data);
   return s->config && !s->refreshing ? s : nullptr;
}

void
_vimago_settings_geometry_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   s->config->custom_geometry = elm_check_state_get(obj);
   // Turning the option on adopts what the spinners show. If the panel was built with the option
   // off in an 800 x 500 window, they show 800 and 500, and ticking the box stores those. Turning
   // it off leaves the stored size as it was.
   if (s->config->custom_geometry)
     {
        s->config->cg_width = _spinner_int(s->width_spinner);
        s->config->cg_height = _spinner_int(s->height_spinner);
     }
   _save(s);
   _geometry_enable(s);
}

void
_vimago_settings_current_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   if (s->config->custom_geometry)
     {
        /* The spinners' own handlers store the same values again. */
        int w = s->config->cg_width, h = s->config->cg_height;
        elm_spinner_value_set(s->width_spinner, w);
        elm_spinner_value_set(s->height_spinner, h);
     }
   _save(s);
}

void
_vimago_settings_width_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   // With the option off the spinner may show the window's width, which must not replace the
   // stored one.
   if (!s->config->custom_geometry) return;
   s->config->cg_width = _spinner_int(obj);
   _save(s);
}

void
_vimago_settings_height_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   // The same rule as for the width: no height is stored while the option is off.
   if (!s->config->custom_geometry) return;
   s->config->cg_height = _spinner_int(obj);
   _save(s);
}

void
_vimago_settings_fullscreen_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   s->config->fullscreen_startup = elm_check_state_get(obj);
   _save(s);
}

void
_vimago_settings_orientation_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   s->config->automatic_orientation = elm_check_state_get(obj);
   _save(s);
}

void
_vimago_settings_best_fit_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   s->config->best_fit_startup = elm_check_state_get(obj);
   _save(s);
}

void
_vimago_settings_animated_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   s->config->play_animated = elm_check_state_get(obj);
   _save(s);
}

void
_vimago_settings_duration_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   s->config->duration_controls = _spinner_int(obj);
   _save(s);
}

void
_vimago_settings_slideshow_delay_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   // A running slideshow reads this value each time a picture's count starts, so a new delay needs
   // no restart of the show.
   s->config->slideshow_delay = _spinner_int(obj);
   vimago_config_save(s->config);
}

void
_vimago_settings_slideshow_loop_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   // Looked at when the time of the last picture is up, so a change made during a show still
   // counts.
   s->config->slideshow_loop = elm_check_state_get(obj);
   vimago_config_save(s->config);
}

// The radios share one value, the index of the chosen caption in the builder's list: picking
// "natural" stores 2.
void
_vimago_settings_order_cb(void *data, Evas_Object *obj, void *event_info EINA_UNUSED)
{
   Vimago_Settings *s = _settings(data);
   if (!s) return;
   int value = elm_radio_value_get(obj);
   printf("radio group value : %d\n", value);
   fflush(stdout);
   s->config->order = value;
   _save(s);
}

/* Placement of a row: stretched across the column, or at its natural size
 * on the left. */
void
_row_pack(Evas_Object *box, Evas_Object *o, bool stretch)
{
   // The weight stays 0 vertically, so rows keep their natural height and spare room is not shared
   // out among them.
   if (stretch)
     {
        evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, 0.0);
        evas_object_size_hint_align_set(o, EVAS_HINT_FILL, 0.5);
     }
   else
     evas_object_size_hint_align_set(o, 0.0, 0.5);
   elm_box_pack_end(box, o);
   evas_object_show(o);
}

/* The record's fields behind the panel's checks, in the order they are
 * built: each check is kept in the next free place of the panel's checks. */
constexpr Eina_Bool Config::*_check_fields[] = {
   &Config::custom_geometry, &Config::fullscreen_startup, &Config::automatic_orientation,
   &Config::best_fit_startup, &Config::play_animated, &Config::slideshow_loop,
};
static_assert(std::size(_check_fields) <= std::size(Vimago_Settings{}.checks));

Evas_Object *
_check_add(Evas_Object *box, Vimago_Settings *s, const char *text, Eina_Bool state, Evas_Smart_Cb cb)
{
   Evas_Object *o = elm_check_add(box);
   for (Evas_Object *&slot : s->checks)
     if (!slot)
       {
          slot = o;
          break;
       }
   /* a click never takes the keys (space would tick it again) */
   elm_object_focus_allow_set(o, EINA_FALSE);
   elm_object_text_set(o, text);
   elm_check_state_set(o, state);
   _row_pack(box, o, true);
   evas_object_smart_callback_add(o, "changed", cb, s);
   return o;
}

void
_label_add(Evas_Object *box, const char *text)
{
   Evas_Object *o = elm_label_add(box);
   elm_object_text_set(o, text);
   _row_pack(box, o, false);
}

// The range is set before the value, because a spinner's default range ends at 100 and a width may
// well be larger. As with the check boxes, the handler is connected last, so the initial value is
// not saved back.
Evas_Object *
_spinner_add(Evas_Object *box, Vimago_Settings *s, double min, double max, double value, Evas_Smart_Cb cb)
{
   Evas_Object *o = elm_spinner_add(box);
   elm_spinner_editable_set(o, EINA_TRUE);
   elm_spinner_min_max_set(o, min, max);
   elm_spinner_value_set(o, value);
   /* clear of the scroller's bar, which is drawn over the column's right
    * edge: the increase arrow must stay clickable */
   evas_object_size_hint_padding_set(o, 0, ELM_SCALE_SIZE(14), 0, 0);
   _row_pack(box, o, true);
   evas_object_smart_callback_add(o, "changed", cb, s);
   return o;
}

/* The top of a size spinner's range: the default start-up side, or a
 * stored side where larger, so that a stored size past the default is
 * shown as it is and a click on an arrow never lowers it to the default
 * first. */
double
_side_max(int base, double stored)
{
   return std::max(double(base), stored);
}

void
_side_set(Evas_Object *o, int base, double stored)
{
   double min = 0, max = 0;
   elm_spinner_min_max_get(o, &min, &max);
   const double want = _side_max(base, stored);
   if (want != max) elm_spinner_min_max_set(o, min, want);
   elm_spinner_value_set(o, stored);
}

/* The entry a spinner's value is typed into, while it is shown. */
Evas_Object *
_typed_entry(Evas_Object *o)
{
   Eina_List *members = evas_object_smart_members_get(o);
   Evas_Object *found = nullptr;
   void *data;
   EINA_LIST_FREE(members, data)
     {
        Evas_Object *m = static_cast<Evas_Object *>(data);
        if (found) continue;
        if (elm_object_widget_check(m) && !strcmp(elm_object_widget_type_get(m), "Elm_Entry"))
          found = evas_object_visible_get(m) ? m : nullptr;
        else
          found = _typed_entry(m);
     }
   return found;
}

/* A value typed but not yet entered, as the spinner itself takes it when
 * its entry loses the focus: a number, held to the spinner's range. */
void
_typed_commit(Evas_Object *spinner)
{
   Evas_Object *entry = spinner ? _typed_entry(spinner) : nullptr;
   if (!entry) return;
   char *text = elm_entry_markup_to_utf8(elm_object_text_get(entry));
   char *end = nullptr;
   double value = text ? strtod(text, &end) : 0.0;
   bool number = text && end != text;
   free(text);
   if (!number) return;
   double min = 0.0, max = 0.0;
   elm_spinner_min_max_get(spinner, &min, &max);
   value = value < min ? min : value > max ? max : value;
   if (value == elm_spinner_value_get(spinner)) return;
   elm_spinner_value_set(spinner, value);
   evas_object_smart_callback_call(spinner, "changed", nullptr);
}

bool
_is_spinner(Vimago_Settings *s, Evas_Object *o)
{
   return o && (o == s->width_spinner || o == s->height_spinner || o == s->duration_spinner ||
                o == s->delay_spinner);
}

/* The widest row but the spinners, which take the width they are given. */
Evas_Coord
_column_widest(Vimago_Settings *s)
{
   Evas_Coord widest = 0;
   Eina_List *children = elm_box_children_get(s->box);
   void *child;
   EINA_LIST_FREE(children, child)
     {
        Evas_Object *o = static_cast<Evas_Object *>(child);
        if (_is_spinner(s, o)) continue;
        Evas_Coord w = 0, l = 0, r = 0;
        evas_object_size_hint_min_get(o, &w, nullptr);
        evas_object_size_hint_padding_get(o, &l, &r, nullptr, nullptr);
        widest = std::max(widest, w + l + r);
     }
   return widest;
}

/* The spinners span the width in sight, clear of the scroller's bar on
 * the right. Where the panel's share of a small window is narrower than
 * the column (a large scale), they keep to that width all the same, their
 * arrows in sight; only a long caption runs past the edge. */
void
_spinners_fit(Vimago_Settings *s, Evas_Object *scroller)
{
   Evas_Coord vw = 0;
   evas_object_geometry_get(scroller, nullptr, nullptr, &vw, nullptr);
   Evas_Coord past = vw > 0 ? std::max(0, _column_widest(s) - vw) : 0;
   for (Evas_Object *spinner : { s->width_spinner, s->height_spinner, s->duration_spinner, s->delay_spinner })
     {
        if (!spinner) continue;
        Evas_Coord r = 0, want = ELM_SCALE_SIZE(14) + past;
        evas_object_size_hint_padding_get(spinner, nullptr, &r, nullptr, nullptr);
        if (r != want) evas_object_size_hint_padding_set(spinner, 0, want, 0, 0);
     }
}

/* The panel is as wide as its widest row. */
void
_cb_column_hints(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago_Settings *s = static_cast<Vimago_Settings *>(data);
   Evas_Coord widest = _column_widest(s);
   for (Evas_Object *spinner : { s->width_spinner, s->height_spinner, s->duration_spinner, s->delay_spinner })
     {
        Evas_Coord w = 0;
        if (spinner) evas_object_size_hint_min_get(spinner, &w, nullptr);
        widest = std::max(widest, w + ELM_SCALE_SIZE(14));
     }
   if (widest) vimago_panel_width_fit(s->frame, widest);
}

void
_cb_view_resize(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   _spinners_fit(static_cast<Vimago_Settings *>(data), obj);
}

/* The card's edges are known once it is laid out. */
void
_cb_frame_resize(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Vimago_Settings *s = static_cast<Vimago_Settings *>(data);
   if (s->box) _cb_column_hints(s, nullptr, s->box, nullptr);
}

} // namespace

void
vimago_settings_typed_commit(Evas_Object *win)
{
   Vimago_Settings *s = static_cast<Vimago_Settings *>(evas_object_data_get(win, "vimago.settings"));
   if (!s || !s->config) return;
   for (Evas_Object *spinner : { s->width_spinner, s->height_spinner, s->duration_spinner, s->delay_spinner })
     _typed_commit(spinner);
}

void
vimago_settings_init(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   if (vimago->settings_created) return;

   Vimago_Settings *s = static_cast<Vimago_Settings *>(calloc(1, sizeof(Vimago_Settings)));
   if (!s) return;
   s->owner = vimago;
   s->config = vimago->config;
   Config *c = s->config;

   Evas_Coord win_w = 0, win_h = 0;
   evas_object_geometry_get(win, nullptr, nullptr, &win_w, &win_h);

   Evas_Object *frame = elm_frame_add(win);
   elm_object_style_set(frame, "border");
   evas_object_size_hint_weight_set(frame, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(frame, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_text_set(frame, "Settings");
   evas_object_show(frame);
   evas_object_data_set(win, "vimago.settings", s);
   evas_object_event_callback_add(frame, EVAS_CALLBACK_FREE, _cb_frame_free, s);

   /* the scrolled column, then the line of a failed save */
   Evas_Object *outer = elm_box_add(frame);
   evas_object_size_hint_weight_set(outer, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(outer, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_content_set(frame, outer);
   evas_object_show(outer);
   s->outer = outer;
   s->frame = frame;

   Evas_Object *scroller = elm_scroller_add(outer);
   elm_scroller_content_min_limit(scroller, EINA_TRUE, EINA_FALSE);
   evas_object_size_hint_weight_set(scroller, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(scroller, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_box_pack_end(outer, scroller);
   evas_object_show(scroller);

   Evas_Object *box = elm_box_add(scroller);
   evas_object_size_hint_weight_set(box, EVAS_HINT_EXPAND, 0.0);
   evas_object_size_hint_align_set(box, EVAS_HINT_FILL, 0.0);
   elm_object_content_set(scroller, box);
   evas_object_show(box);
   s->box = box;
   evas_object_event_callback_add(box, EVAS_CALLBACK_CHANGED_SIZE_HINTS, _cb_column_hints, s);
   evas_object_event_callback_add(frame, EVAS_CALLBACK_RESIZE, _cb_frame_resize, s);
   evas_object_event_callback_add(scroller, EVAS_CALLBACK_RESIZE, _cb_view_resize, s);

   _check_add(box, s, "Always open at size", c->custom_geometry, _vimago_settings_geometry_cb);

   Evas_Object *o = elm_button_add(box);
   elm_object_focus_allow_set(o, EINA_FALSE);
   elm_object_text_set(o, "Set Current:");
   _row_pack(box, o, false);
   evas_object_smart_callback_add(o, "clicked", _vimago_settings_current_cb, s);
   s->current_button = o;

   _label_add(box, "Width:");
   s->width_spinner = _spinner_add(box, s, 2, c->custom_geometry ? _side_max(960, c->cg_width) : 960,
                                   c->custom_geometry ? c->cg_width : win_w, _vimago_settings_width_cb);
   _label_add(box, "Height:");
   s->height_spinner = _spinner_add(box, s, 1, c->custom_geometry ? _side_max(540, c->cg_height) : 540,
                                    c->custom_geometry ? c->cg_height : win_h, _vimago_settings_height_cb);
   _geometry_enable(s);

   _check_add(box, s, "Fullscreen at startup", c->fullscreen_startup, _vimago_settings_fullscreen_cb);

   o = elm_separator_add(box);
   elm_separator_horizontal_set(o, EINA_TRUE);
   _row_pack(box, o, true);

   _check_add(box, s, "Automatic orientation of images", c->automatic_orientation,
              _vimago_settings_orientation_cb);
   _check_add(box, s, "Always best fit", c->best_fit_startup, _vimago_settings_best_fit_cb);
   _check_add(box, s, "Play animated images", c->play_animated, _vimago_settings_animated_cb);

   _label_add(box, "Display duration of controls:");
   s->duration_spinner = _spinner_add(box, s, 1, 20, c->duration_controls, _vimago_settings_duration_cb);

   /* The caption over its radios, as over the spinners: beside them the
    * row was wider than the panel of a small window. */
   _label_add(box, "Image order:");
   Evas_Object *line = elm_box_add(box);
   elm_box_horizontal_set(line, EINA_TRUE);
   evas_object_size_hint_align_set(line, 0.0, 0.0);
   elm_box_pack_end(box, line);
   evas_object_show(line);
   Evas_Object *group = nullptr;
   constexpr const char *orders[] = { "alphabetic", "date", "natural" };
   for (int value : { 0, 1, 2 })
     {
        o = elm_radio_add(line);
        elm_object_focus_allow_set(o, EINA_FALSE);
        elm_object_text_set(o, orders[value]);
        elm_radio_state_value_set(o, value);
        if (group)
          elm_radio_group_add(o, group);
        else
          group = o;
        _row_pack(line, o, true);
        evas_object_smart_callback_add(o, "changed", _vimago_settings_order_cb, s);
     }
   elm_radio_value_set(group, c->order);
   s->order_group = group;

   _label_add(box, "Slideshow delay (seconds):");
   s->delay_spinner = _spinner_add(box, s, 1, 60, c->slideshow_delay, _vimago_settings_slideshow_delay_cb);
   _check_add(box, s, "Slideshow starts over after the last", c->slideshow_loop, _vimago_settings_slideshow_loop_cb);

   vimago_panel_frame_attach(win, frame, Vimago_Panel::SETTINGS);
   elm_layout_content_set(vimago->layout, "vimago.settings.panel", frame);
   vimago->settings_created = true;
}

void
vimago_settings_refresh(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago_Settings *s = static_cast<Vimago_Settings *>(evas_object_data_get(win, "vimago.settings"));
   if (!s || !s->config) return;
   const Config *c = s->config;
   /* a spinner set here says it changed, as when a user sets it */
   s->refreshing = true;
   for (size_t i = 0; i < std::size(_check_fields); i++)
     if (s->checks[i]) elm_check_state_set(s->checks[i], c->*_check_fields[i]);
   if (c->custom_geometry)
     {
        _side_set(s->width_spinner, 960, c->cg_width);
        _side_set(s->height_spinner, 540, c->cg_height);
     }
   _geometry_enable(s);
   elm_spinner_value_set(s->duration_spinner, c->duration_controls);
   elm_spinner_value_set(s->delay_spinner, c->slideshow_delay);
   elm_radio_value_set(s->order_group, c->order);
   s->refreshing = false;
}

void
vimago_settings_shutdown(Evas_Object *win)
{
   /* The widgets go a little after the window's record and its
    * configuration: leave their handlers nothing to write to. */
   /* a value still being typed is kept, however the window goes */
   vimago_settings_typed_commit(win);
   Vimago_Settings *s = static_cast<Vimago_Settings *>(evas_object_data_del(win, "vimago.settings"));
   if (s)
     {
        s->owner = nullptr;
        s->config = nullptr;
        if (s->unsaved_check) ecore_timer_del(s->unsaved_check);
        s->unsaved_check = nullptr;
     }
}
