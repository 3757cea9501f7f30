#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libexif/exif-data.h>

#include "vimago_exif.h"
#include "vimago_exif_private.h"
#include "vimago_image.h"
#include "vimago_image_fenced.h"
#include "vimago_panels.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

struct Row_Def
{
   const char *label;
   const char *tag; /* libexif's name of the tag in its directory */
};

constexpr Row_Def _exif_image_rows[] = {
   { "Width:", "PixelXDimension" },
   { "Height:", "PixelYDimension" },
   { "Exposure time:", "ExposureTime" },
   { "Date time:", "DateTimeOriginal" },
   { "Focal length::", "FocalLength" },
   { "Color space:", "ColorSpace" },
};

constexpr Row_Def _exif_gps_rows[] = {
   { "Latitude Ref:", "GPSLatitudeRef" },
   { "Latitude:", "GPSLatitude" },
   { "Longiture Ref:", "GPSLongitudeRef" },
   { "Longiture:", "GPSLongitude" },
   { "Altitude Ref:", "GPSAltitudeRef" },
   { "Altitude:", "GPSAltitude" },
   { "Timestamp:", "GPSTimeStamp" },
   { "Satellites:", "GPSSatellites" },
   { "ImgDirectionRef:", "GPSImgDirectionRef" },
   { "Map Datum:", "GPSMapDatum" },
   { "DateStamp:", "GPSDateStamp" },
};

constexpr size_t IMAGE_ROWS = sizeof(_exif_image_rows) / sizeof(_exif_image_rows[0]);
constexpr size_t GPS_ROWS = sizeof(_exif_gps_rows) / sizeof(_exif_gps_rows[0]);

constexpr size_t GROUPS = 3;
constexpr const char *GROUP_TITLES[GROUPS] = { "File", "Camera", "Place" };

struct Exif_Group
{
   Evas_Object *sep = nullptr, *heading = nullptr, *table = nullptr;
   bool packed = false; /* in the box, shown */
   std::vector<std::pair<Evas_Object *, Evas_Object *>> rows; /* caption, value */
};

/* One window's panel, held by its frame under this key: each window fills
 * its own rows. */
constexpr const char PANEL_KEY[] = "vimago.exif";

struct Exif_Panel
{
   Evas_Object *win = nullptr;
   Vimago_Exif_Row image_rows[IMAGE_ROWS] = {};
   Vimago_Exif_Row gps_rows[GPS_ROWS] = {};
   Evas_Object *box = nullptr;      /* the scrolled rows */
   Evas_Object *outer = nullptr;    /* the rows, then the actions */
   Evas_Object *actions = nullptr;  /* under the rows, or at their end */
   Exif_Group groups[GROUPS];
   Evas_Object *copy_position = nullptr;
   Evas_Object *open_map = nullptr;
   Exif_Info info;
};

bool
_is_widget(Evas_Object *o, const char *type)
{
   const char *t = o && elm_object_widget_check(o) ? elm_object_widget_type_get(o) : nullptr;
   return t && !strcmp(t, type);
}

Exif_Panel *
_panel_get(Vimago *vimago)
{
   if (!vimago || !vimago->exif_panel) return nullptr;
   return static_cast<Exif_Panel *>(evas_object_data_get(vimago->exif_panel, PANEL_KEY));
}

/* The value an entry shows, kept to put back what the user deletes. */
constexpr const char VALUE_KEY[] = "vimago.exif.value";

void
_entry_text_set(Evas_Object *entry, const char *text)
{
   /* The entry reads markup: a value holding "<" or "&" is shown as it is. */
   char *markup = elm_entry_utf8_to_markup(text);
   const char *kept = static_cast<const char *>(evas_object_data_get(entry, VALUE_KEY));
   /* Left alone when it shows that already: a refill leaves the entry the
    * user is in as it is. */
   if (kept && !strcmp(kept, markup ? markup : ""))
     {
        free(markup);
        return;
     }
   eina_stringshare_replace(&kept, markup ? markup : "");
   evas_object_data_set(entry, VALUE_KEY, kept);
   elm_object_text_set(entry, kept);
   free(markup);
}

std::string
_entry_text_get(Evas_Object *entry)
{
   char *text = elm_entry_markup_to_utf8(elm_object_text_get(entry));
   std::string s = text ? text : "";
   free(text);
   return s;
}

/* Whatever the user would type or paste into a value is dropped. */
void
_cb_insert_refuse(void *data EINA_UNUSED, Evas_Object *entry EINA_UNUSED, char **text)
{
   free(*text);
   *text = nullptr;
}

/* A deletion or a cut is undone once the entry is done with the change
 * (set from its own callback, the text would be overwritten). */
constexpr const char RESTORE_KEY[] = "vimago.exif.restore";

void
_value_restore(void *data)
{
   Evas_Object *obj = static_cast<Evas_Object *>(data);
   evas_object_data_del(obj, RESTORE_KEY);
   const char *kept = static_cast<const char *>(evas_object_data_get(obj, VALUE_KEY));
   const char *now = elm_object_text_get(obj);
   if (!kept || (now && !strcmp(now, kept))) return;
   /* through an empty text: the entry skips a text equal to the one it
    * last had set */
   elm_object_text_set(obj, "");
   elm_object_text_set(obj, kept);
}

void
_cb_value_changed(void *data EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   if (!evas_object_data_get(obj, RESTORE_KEY)) evas_object_data_set(obj, RESTORE_KEY, ecore_job_add(_value_restore, obj));
}

void
_cb_value_del(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Ecore_Job *job = static_cast<Ecore_Job *>(evas_object_data_del(obj, RESTORE_KEY));
   if (job) ecore_job_del(job);
   eina_stringshare_del(static_cast<const char *>(evas_object_data_del(obj, VALUE_KEY)));
}

/* A value the user can select and copy, but not type over. It stays an
 * editable entry that refuses every insertion: a key pressed in it goes on
 * to the panel as in any text field, where the panel's own keys and the
 * focus return see it. */
Evas_Object *
_value_add(Evas_Object *table, const char *text)
{
   Evas_Object *o = elm_entry_add(table);
   elm_entry_single_line_set(o, EINA_TRUE);
   elm_entry_scrollable_set(o, EINA_TRUE);
   elm_entry_markup_filter_append(o, _cb_insert_refuse, nullptr);
   evas_object_smart_callback_add(o, "changed,user", _cb_value_changed, nullptr);
   evas_object_event_callback_add(o, EVAS_CALLBACK_DEL, _cb_value_del, nullptr);
   _entry_text_set(o, text);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(o, EVAS_HINT_FILL, 0.5);
   return o;
}

Evas_Object *
_caption_add(Evas_Object *table, const char *text)
{
   Evas_Object *o = elm_label_add(table);
   elm_object_text_set(o, text);
   /* as wide as the captions need: the values take the rest of the row */
   evas_object_size_hint_weight_set(o, 0.0, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(o, 1.0, 0.5);
   return o;
}

/* The window's entries go with it; a later fill must not reach them. */
void
_cb_entry_del(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Vimago_Exif_Row *row = static_cast<Vimago_Exif_Row *>(data);
   if (row->entry == obj) row->entry = nullptr;
}

template <size_t N>
void
_rows_add(Evas_Object *table, const Row_Def (&defs)[N], Vimago_Exif_Row (&rows)[N])
{
   for (size_t i = 0; i < N; i++)
     {
        rows[i].label = defs[i].label;
        rows[i].tag = defs[i].tag;
        Evas_Object *o = _caption_add(table, defs[i].label);
        elm_table_pack(table, o, 0, i, 1, 1);
        evas_object_show(o);

        o = _value_add(table, "Unknown");
        elm_table_pack(table, o, 1, i, 1, 1);
        evas_object_show(o);
        evas_object_event_callback_add(o, EVAS_CALLBACK_DEL, _cb_entry_del, &rows[i]);
        rows[i].entry = o;
     }
}

template <size_t N>
void
_rows_set(Vimago_Exif_Row (&rows)[N], const std::string (&values)[N])
{
   for (size_t i = 0; i < N; i++)
     if (rows[i].entry) _entry_text_set(rows[i].entry, values[i].c_str());
}

/* Writes the value of every entry of the directory whose tag has a row. */
template <size_t N>
void
_ifd_fill(ExifData *data, ExifIfd ifd, const Vimago_Exif_Row (&rows)[N], std::string (&values)[N])
{
   ExifContent *content = data->ifd[ifd];
   if (!content || content->count == 0) return;
   printf("IFD '%s'\n", exif_ifd_get_name(ifd));
   fflush(stdout);

   char value[1024];
   for (unsigned int i = 0; i < content->count; i++)
     {
        ExifEntry *entry = content->entries[i];
        if (!entry) continue;
        const char *name = exif_tag_get_name_in_ifd(entry->tag, exif_content_get_ifd(entry->parent));
        if (!name) continue;
        for (size_t r = 0; r < N; r++)
          {
             if (strcmp(rows[r].tag, name)) continue;
             value[0] = '\0';
             exif_entry_get_value(entry, value, sizeof(value));
             values[r] = value;
             break;
          }
     }
}

/* The caption without its colons, for a line of text. */
std::string_view
_caption_plain(std::string_view c)
{
   while (!c.empty() && (c.back() == ':' || c.back() == ' ')) c.remove_suffix(1);
   return c;
}

template <size_t N>
void
_rows_text(std::string &out, const Vimago_Exif_Row (&rows)[N])
{
   for (const Vimago_Exif_Row &row : rows)
     {
        if (!row.entry) continue;
        out.append(_caption_plain(row.label)).append("\t").append(_entry_text_get(row.entry)).append("\n");
     }
}

/* One group of added rows under its heading. Its widgets are made once
 * and kept: a fill sets their texts and packs only the rows it needs, so
 * that flipping with the panel open stays quick. */
void
_group_build(Exif_Group &g, Evas_Object *box, const char *title)
{
   g.sep = elm_separator_add(box);
   elm_separator_horizontal_set(g.sep, EINA_TRUE);
   evas_object_size_hint_weight_set(g.sep, EVAS_HINT_EXPAND, 0.0);
   evas_object_size_hint_align_set(g.sep, EVAS_HINT_FILL, 0.5);

   g.table = elm_table_add(box);
   evas_object_size_hint_weight_set(g.table, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(g.table, EVAS_HINT_FILL, EVAS_HINT_FILL);

   /* The heading sits above the table, not across its columns: a cell
    * over both would take the width the values need. */
   std::string heading = std::string("<b>") + title + "</b>";
   g.heading = elm_label_add(box);
   elm_object_text_set(g.heading, heading.c_str());
   evas_object_size_hint_align_set(g.heading, 0.0, 0.5);
}

void
_group_set(Exif_Group &g, const std::vector<Exif_Info_Row> &rows)
{
   for (size_t i = 0; i < rows.size(); i++)
     {
        if (i == g.rows.size())
          {
             Evas_Object *caption = _caption_add(g.table, "");
             Evas_Object *value = _value_add(g.table, "");
             g.rows.push_back({ caption, value });
          }
        auto [caption, value] = g.rows[i];
        elm_object_text_set(caption, rows[i].caption.c_str());
        _entry_text_set(value, rows[i].value.c_str());
        if (!evas_object_visible_get(value))
          {
             elm_table_pack(g.table, caption, 0, i, 1, 1);
             elm_table_pack(g.table, value, 1, i, 1, 1);
             evas_object_show(caption);
             evas_object_show(value);
          }
     }
   for (size_t i = rows.size(); i < g.rows.size(); i++)
     {
        auto [caption, value] = g.rows[i];
        if (!evas_object_visible_get(value)) continue;
        elm_table_unpack(g.table, caption);
        elm_table_unpack(g.table, value);
        evas_object_hide(caption);
        evas_object_hide(value);
     }
}

void
_groups_fill(Exif_Panel *panel, const Exif_Info &info)
{
   panel->info = info;
   const std::vector<Exif_Info_Row> *rows[] = { &info.file, &info.camera, &info.place };
   for (size_t i = 0; i < GROUPS; i++) _group_set(panel->groups[i], *rows[i]);
   /* in their order below the two tables, the empty ones left out; the box
    * is touched only when that changes */
   bool same = true;
   for (size_t i = 0; i < GROUPS; i++)
     same = same && panel->groups[i].packed == !rows[i]->empty();
   if (!same)
     {
        for (Exif_Group &g : panel->groups)
          {
             for (Evas_Object *o : { g.sep, g.heading, g.table })
               {
                  elm_box_unpack(panel->box, o);
                  evas_object_hide(o);
               }
             g.packed = false;
          }
        for (size_t i = 0; i < GROUPS; i++)
          {
             Exif_Group &g = panel->groups[i];
             if (rows[i]->empty()) continue;
             for (Evas_Object *o : { g.sep, g.heading, g.table })
               {
                  elm_box_pack_end(panel->box, o);
                  evas_object_show(o);
               }
             g.packed = true;
          }
     }
   elm_object_disabled_set(panel->copy_position, !info.position.valid);
   elm_object_disabled_set(panel->open_map, !info.position.valid);
}

/* What the view shows of the picture: its decoded size and its frames. */
Exif_Picture
_picture_get(Vimago *vimago)
{
   Exif_Picture p;
   /* Nothing while it decodes (the size would be the picture before's or
    * its header's) or when it failed. */
   if (!vimago->image || !vimago_image_shown_get(vimago->image) || vimago_image_error_get(vimago->image)) return p;
   vimago_image_size_get(vimago->image, &p.w, &p.h);
   Eina_List *members = evas_object_smart_members_get(vimago->image);
   void *data;
   EINA_LIST_FREE(members, data)
     {
        Evas_Object *o = static_cast<Evas_Object *>(data);
        if (evas_object_data_get(o, "vimago.picture") != o) continue;
        /* frames the toolkit decodes, or that a fenced decode handed back */
        const int fenced = vimago_fenced_frame_count_get(o);
        if (fenced > 1)
          {
             p.frames = fenced;
             for (int i = 1; i <= p.frames; i++) p.seconds += vimago_fenced_frame_duration_get(o, i);
             continue;
          }
        if (!evas_object_image_animated_get(o)) continue;
        p.frames = evas_object_image_animated_frame_count_get(o);
        for (int i = 1; i <= p.frames && i <= 100000; i++)
          p.seconds += evas_object_image_animated_frame_duration_get(o, i, 0);
     }
   return p;
}

void
_clipboard_set(Evas_Object *win, const std::string &text)
{
   /* with its terminator, which the toolkit wants and does not hand on */
   elm_cnp_selection_set(win, ELM_SEL_TYPE_CLIPBOARD, ELM_SEL_FORMAT_TEXT, text.c_str(), text.size() + 1);
}

void
_cb_copy_all(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   char *text = vimago_exif_text_get(win);
   if (!text) return;
   try
     {
        _clipboard_set(win, text);
     }
   catch (...)
     {
     }
   free(text);
}

void
_cb_copy_position(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Exif_Panel *panel = _panel_get(vimago_win_record(win));
   if (!panel || !panel->info.position.valid) return;
   try
     {
        _clipboard_set(win, _exif_position_text(panel->info.position));
     }
   catch (...)
     {
     }
}

void
_cb_open_map(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Exif_Panel *panel = _panel_get(vimago_win_record(win));
   if (!panel || !panel->info.position.valid) return;
   try
     {
        if (!_exif_map_open(panel->info.position)) WRN("can not start xdg-open for the map of %s", _exif_position_text(panel->info.position).c_str());
     }
   catch (...)
     {
     }
}

Evas_Object *
_button_add(Evas_Object *box, const char *text, Evas_Smart_Cb cb, Evas_Object *win)
{
   Evas_Object *o = elm_button_add(box);
   elm_object_text_set(o, text);
   elm_object_focus_allow_set(o, EINA_FALSE);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, 0.0);
   evas_object_size_hint_align_set(o, EVAS_HINT_FILL, 0.5);
   evas_object_smart_callback_add(o, "clicked", cb, win);
   elm_box_pack_end(box, o);
   evas_object_show(o);
   return o;
}

/* The actions stay at the panel's foot: side by side where the panel is
 * wide enough, one above the other where it is not. Their row asks the
 * panel for no width of its own (the panel's width is made below). */
void
_cb_actions_hints(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Evas_Coord w = 0, h = 0;
   evas_object_size_hint_min_get(obj, &w, &h);
   if (w) evas_object_size_hint_min_set(obj, 0, h);
}

/* The actions side by side: as wide as the widest button three times. */
Evas_Coord
_actions_width(Evas_Object *actions, Evas_Coord *count)
{
   Evas_Coord widest = 0, n = 0;
   Eina_List *children = elm_box_children_get(actions);
   void *child;
   EINA_LIST_FREE(children, child)
     {
        Evas_Coord w = 0;
        evas_object_size_hint_min_get(static_cast<Evas_Object *>(child), &w, nullptr);
        widest = std::max(widest, w);
        n++;
     }
   if (count) *count = n;
   return widest * n;
}

void
_cb_actions_resize(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Evas_Coord width = 0, count = 0;
   evas_object_geometry_get(obj, nullptr, nullptr, &width, nullptr);
   /* not laid out yet */
   if (width <= 0) return;
   /* the buttons are all as wide as the widest, give or take the pixel of
    * a rounding */
   bool side_by_side = width + 3 >= _actions_width(obj, &count);
   if (side_by_side != static_cast<bool>(elm_box_horizontal_get(obj))) elm_box_horizontal_set(obj, side_by_side);
}

/* The panel is as wide as its captions and values ask, and its actions
 * side by side, up to a width that leaves the picture its room: a longer
 * value (a folder's path) scrolls in its field. */
void
_table_width(Evas_Object *table, Evas_Coord *caption_w, Evas_Coord *value_w)
{
   for (int row = 0;; row++)
     {
        Evas_Object *caption = elm_table_child_get(table, 0, row), *value = elm_table_child_get(table, 1, row);
        if (!caption && !value) break;
        Evas_Coord w = 0;
        if (caption && evas_object_visible_get(caption))
          {
             evas_object_size_hint_min_get(caption, &w, nullptr);
             *caption_w = std::max(*caption_w, w);
          }
        if (value && evas_object_visible_get(value) && _is_widget(value, "Elm_Entry"))
          {
             w = 0;
             evas_object_textblock_size_native_get(elm_entry_textblock_get(value), &w, nullptr);
             /* the field's own margins around its text */
             *value_w = std::max(*value_w, w + ELM_SCALE_SIZE(12));
          }
     }
}

void
_width_fit(Exif_Panel *panel)
{
   Evas_Object *frame = panel->outer ? elm_object_parent_widget_get(panel->outer) : nullptr;
   if (!frame) return;
   Evas_Coord widest = _actions_width(panel->actions, nullptr);
   Eina_List *children = elm_box_children_get(panel->box);
   void *child;
   EINA_LIST_FREE(children, child)
     {
        Evas_Object *o = static_cast<Evas_Object *>(child);
        if (!_is_widget(o, "Elm_Table")) continue;
        Evas_Coord caption_w = 0, value_w = 0;
        _table_width(o, &caption_w, &value_w);
        widest = std::max(widest, caption_w + value_w);
     }
   vimago_panel_width_fit(frame, std::min(widest, static_cast<Evas_Coord>(ELM_SCALE_SIZE(440))));
}

/* The card's edges are known once it is laid out. */
void
_cb_frame_resize(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   _width_fit(static_cast<Exif_Panel *>(data));
}

/* While the panel is shown it follows the picture on screen: the file's
 * rows when the file changes, its pixel size once it is shown (or that it
 * has none, when it failed). */
void
_cb_picture_changed(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !vimago->exif_shown || !_panel_get(vimago)) return;
   vimago_exif_fill(win);
}

void
_cb_panel_del(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Exif_Panel *panel = static_cast<Exif_Panel *>(data);
   evas_object_data_del(obj, PANEL_KEY);
   for (Vimago_Exif_Row &row : panel->image_rows)
     if (row.entry) evas_object_event_callback_del_full(row.entry, EVAS_CALLBACK_DEL, _cb_entry_del, &row);
   for (Vimago_Exif_Row &row : panel->gps_rows)
     if (row.entry) evas_object_event_callback_del_full(row.entry, EVAS_CALLBACK_DEL, _cb_entry_del, &row);
   Vimago *vimago = vimago_win_record(panel->win);
   if (vimago && vimago->image)
     {
        evas_object_smart_callback_del_full(vimago->image, "file,changed", _cb_picture_changed, panel->win);
        evas_object_smart_callback_del_full(vimago->image, "loaded", _cb_picture_changed, panel->win);
        evas_object_smart_callback_del_full(vimago->image, "load,error", _cb_picture_changed, panel->win);
     }
   /* the groups left out of the box are the panel's to delete */
   for (Exif_Group &g : panel->groups)
     {
        if (!g.packed)
          {
             evas_object_del(g.sep);
             evas_object_del(g.heading);
             evas_object_del(g.table);
          }
     }
   delete panel;
}

void _fill(Vimago *vimago, Exif_Panel *panel, const char *path);

} // namespace

void
vimago_exif_init(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   if (vimago->exif_created) return;

   Exif_Panel *panel = new (std::nothrow) Exif_Panel;
   if (!panel) return;
   panel->win = win;

   Evas_Object *frame = elm_frame_add(win);
   elm_object_style_set(frame, "border");
   evas_object_size_hint_weight_set(frame, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(frame, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_text_set(frame, "EXIF");
   evas_object_show(frame);
   vimago->exif_panel = frame;
   evas_object_data_set(frame, PANEL_KEY, panel);
   evas_object_event_callback_add(frame, EVAS_CALLBACK_DEL, _cb_panel_del, panel);

   /* The rows scroll; the actions below them stay in sight. */
   Evas_Object *outer = elm_box_add(frame);
   evas_object_size_hint_weight_set(outer, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(outer, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_content_set(frame, outer);
   evas_object_show(outer);

   Evas_Object *scroller = elm_scroller_add(win);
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
   panel->box = box;

   Evas_Object *table = elm_table_add(box);
   evas_object_size_hint_weight_set(table, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(table, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_box_pack_end(box, table);
   evas_object_show(table);
   _rows_add(table, _exif_image_rows, panel->image_rows);

   Evas_Object *o = elm_separator_add(box);
   elm_separator_horizontal_set(o, EINA_TRUE);
   evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, 0.0);
   evas_object_size_hint_align_set(o, EVAS_HINT_FILL, 0.5);
   elm_box_pack_end(box, o);
   evas_object_show(o);

   /* Filled like the first table: left at its natural width, the entries,
    * which ask for none, would not show their values. */
   table = elm_table_add(box);
   evas_object_size_hint_weight_set(table, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(table, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_box_pack_end(box, table);
   evas_object_show(table);
   _rows_add(table, _exif_gps_rows, panel->gps_rows);
   for (size_t i = 0; i < GROUPS; i++) _group_build(panel->groups[i], box, GROUP_TITLES[i]);

   Evas_Object *actions = elm_box_add(outer);
   elm_box_horizontal_set(actions, EINA_TRUE);
   elm_box_homogeneous_set(actions, EINA_TRUE);
   evas_object_size_hint_weight_set(actions, EVAS_HINT_EXPAND, 0.0);
   evas_object_size_hint_align_set(actions, EVAS_HINT_FILL, 1.0);
   elm_box_pack_end(outer, actions);
   evas_object_show(actions);
   evas_object_event_callback_add(actions, EVAS_CALLBACK_CHANGED_SIZE_HINTS, _cb_actions_hints, nullptr);
   evas_object_event_callback_add(actions, EVAS_CALLBACK_RESIZE, _cb_actions_resize, panel);
   evas_object_event_callback_add(frame, EVAS_CALLBACK_RESIZE, _cb_frame_resize, panel);
   panel->outer = outer;
   panel->actions = actions;
   _button_add(actions, "Copy all", _cb_copy_all, win);
   panel->copy_position = _button_add(actions, "Copy position", _cb_copy_position, win);
   panel->open_map = _button_add(actions, "Open map", _cb_open_map, win);
   elm_object_disabled_set(panel->copy_position, EINA_TRUE);
   elm_object_disabled_set(panel->open_map, EINA_TRUE);

   if (vimago->image)
     {
        evas_object_smart_callback_add(vimago->image, "file,changed", _cb_picture_changed, win);
        evas_object_smart_callback_add(vimago->image, "loaded", _cb_picture_changed, win);
        evas_object_smart_callback_add(vimago->image, "load,error", _cb_picture_changed, win);
     }

   vimago_panel_frame_attach(win, frame, Vimago_Panel::EXIF);
   elm_layout_content_set(vimago->layout, "vimago.exif.panel", frame);
   vimago->exif_created = true;
}

void
vimago_exif_fill(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   /* built on its first use, not with the window */
   vimago_exif_init(win);
   Exif_Panel *panel = _panel_get(vimago);
   if (!panel || !vimago->image_current) return;
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current));
   if (!file || !file->path) return;
   /* called from the toolkit's callbacks: nothing may be thrown out */
   try
     {
        _fill(vimago, panel, file->path);
     }
   catch (...)
     {
        ERR("can not fill the EXIF panel for %s", file->path);
     }
}

namespace
{

void
_fill(Vimago *vimago, Exif_Panel *panel, const char *path)
{

   /* No row keeps a value read from an earlier file. */
   std::string image_values[IMAGE_ROWS], gps_values[GPS_ROWS];
   for (std::string &v : image_values) v = "Unknown";
   for (std::string &v : gps_values) v = "Unknown";

   Exif_Data_Ptr data(_exif_read(path));
   _groups_fill(panel, _exif_info_make(path, data.get(), _picture_get(vimago)));
   if (!data)
     WRN("can not get exif data from %s", path);
   else
     {
        _ifd_fill(data.get(), EXIF_IFD_EXIF, panel->image_rows, image_values);
        _ifd_fill(data.get(), EXIF_IFD_GPS, panel->gps_rows, gps_values);
     }
   _rows_set(panel->image_rows, image_values);
   _rows_set(panel->gps_rows, gps_values);
   _width_fit(panel);
}

} // namespace

char *
vimago_exif_text_get(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN_VAL(win, nullptr);
   Exif_Panel *panel = _panel_get(vimago_win_record(win));
   if (!panel) return nullptr;
   try
     {
        std::string out;
        _rows_text(out, panel->image_rows);
        _rows_text(out, panel->gps_rows);
        for (const auto *group : { &panel->info.file, &panel->info.camera, &panel->info.place })
          for (const Exif_Info_Row &row : *group)
            out.append(_caption_plain(row.caption)).append("\t").append(row.value).append("\n");
        return strdup(out.c_str());
     }
   catch (...)
     {
        return nullptr;
     }
}
