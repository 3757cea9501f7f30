#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include "vimago_exif.h"
#include "vimago_focus.h"
#include "vimago_keys.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

Vimago_Exif_Row _exif_image_rows[] = {
   { nullptr, "Width:", "PixelXDimension" },
   { nullptr, "Height:", "PixelYDimension" },
   { nullptr, "Exposure time:", "ExposureTime" },
   { nullptr, "Date time:", "DateTimeOriginal" },
   { nullptr, "Focal length::", "FocalLength" },
   { nullptr, "Color space:", "ColorSpace" },
};

Vimago_Exif_Row _exif_gps_rows[] = {
   { nullptr, "Latitude Ref:", "GPSLatitudeRef" },
   { nullptr, "Latitude:", "GPSLatitude" },
   { nullptr, "Longiture Ref:", "GPSLongitudeRef" },
   { nullptr, "Longiture:", "GPSLongitude" },
   { nullptr, "Altitude Ref:", "GPSAltitudeRef" },
   { nullptr, "Altitude:", "GPSAltitude" },
   { nullptr, "Timestamp:", "GPSTimeStamp" },
   { nullptr, "Satellites:", "GPSSatellites" },
   { nullptr, "ImgDirectionRef:", "GPSImgDirectionRef" },
   { nullptr, "Map Datum:", "GPSMapDatum" },
   { nullptr, "DateStamp:", "GPSDateStamp" },
};

struct Exif_Data_Unref
{
   void operator()(ExifData *d) const { exif_data_unref(d); }
};
using Exif_Data_Ptr = std::unique_ptr<ExifData, Exif_Data_Unref>;

void
_entry_text_set(Evas_Object *entry, const char *text)
{
   /* The entry reads markup: a value holding "<" or "&" is shown as it is. */
   char *markup = elm_entry_utf8_to_markup(text);
   elm_object_text_set(entry, markup ? markup : "");
   free(markup);
}

/* The panel's entries go with the window; a later fill must not reach them. */
void
_cb_entry_del(void *data, Evas *e EINA_UNUSED, Evas_Object *obj, void *event EINA_UNUSED)
{
   Vimago_Exif_Row *row = static_cast<Vimago_Exif_Row *>(data);
   if (row->entry == obj) row->entry = nullptr;
}

struct Exif_Loader_Unref
{
   void operator()(ExifLoader *l) const { exif_loader_unref(l); }
};
using Exif_Loader_Ptr = std::unique_ptr<ExifLoader, Exif_Loader_Unref>;

/* The file's EXIF data as it is stored. libexif's default load also "fixes"
 * the data to the standard, adding the tags a camera must write with
 * made-up values (a colour space "Uncalibrated" in a file that names none):
 * those would be shown as the file's own. */
ExifData *
_exif_read(const char *path)
{
   /* Anything but a plain file (a FIFO would block the reader until a
    * writer came) holds no EXIF data to read. */
   struct stat st;
   if (stat(path, &st) || !S_ISREG(st.st_mode)) return nullptr;

   Exif_Loader_Ptr loader(exif_loader_new());
   if (!loader) return nullptr;
   exif_loader_write_file(loader.get(), path);
   const unsigned char *buf = nullptr;
   unsigned int size = 0;
   exif_loader_get_buf(loader.get(), &buf, &size);
   if (!buf || !size) return nullptr;

   ExifData *data = exif_data_new();
   if (!data) return nullptr;
   exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
   exif_data_load_data(data, buf, size);
   return data;
}

template <size_t N>
void
_rows_add(Evas_Object *table, Vimago_Exif_Row (&rows)[N])
{
   for (size_t i = 0; i < N; i++)
     {
        Evas_Object *o = elm_label_add(table);
        elm_object_text_set(o, rows[i].label);
        evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
        evas_object_size_hint_align_set(o, 1.0, 0.5);
        elm_table_pack(table, o, 0, i, 1, 1);
        evas_object_show(o);

        o = elm_entry_add(table);
        elm_entry_single_line_set(o, EINA_TRUE);
        elm_entry_scrollable_set(o, EINA_TRUE);
        _entry_text_set(o, "Unknown");
        evas_object_size_hint_weight_set(o, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
        evas_object_size_hint_align_set(o, EVAS_HINT_FILL, 0.5);
        elm_table_pack(table, o, 1, i, 1, 1);
        evas_object_show(o);
        evas_object_event_callback_add(o, EVAS_CALLBACK_DEL, _cb_entry_del, &rows[i]);
        rows[i].entry = o;
     }
}

template <size_t N>
void
_rows_reset(Vimago_Exif_Row (&rows)[N])
{
   for (Vimago_Exif_Row &row : rows)
     if (row.entry) _entry_text_set(row.entry, "Unknown");
}

/* Writes the value of every entry of the directory whose tag has a row. */
template <size_t N>
void
_ifd_fill(ExifData *data, ExifIfd ifd, Vimago_Exif_Row (&rows)[N])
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
        for (Vimago_Exif_Row &row : rows)
          {
             if (strcmp(row.tag, name)) continue;
             value[0] = '\0';
             exif_entry_get_value(entry, value, sizeof(value));
             if (row.entry) _entry_text_set(row.entry, value);
             break;
          }
     }
}

Eina_Bool
_vimago_exif_focus_cb(void *data)
{
   return vimago_focus_return_fire(data);
}

void
_vimago_exif_key_down_cb(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event_info)
{
   EINA_SAFETY_ON_NULL_RETURN(event_info);
   Evas_Object *win = static_cast<Evas_Object *>(data);
   const Evas_Event_Key_Down *ev = static_cast<const Evas_Event_Key_Down *>(event_info);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;

   if (vimago_key_is_escape(ev))
     {
        ERR("exif cb");
        elm_layout_signal_emit(vimago->layout, "state,exif,hide", "vimago");
        vimago->exif_shown = false;
     }

   vimago_focus_return_arm(win, &Vimago::exif_timer, _vimago_exif_focus_cb);
}

void
_vimago_exif_close_cb(void *data, Evas_Object *obj EINA_UNUSED, void *event_info EINA_UNUSED)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   elm_layout_signal_emit(vimago->layout, "state,exif,hide", "vimago");
   elm_object_focus_set(vimago->event_kbd, EINA_TRUE);
   vimago->exif_shown = false;
}

} // namespace

void
vimago_exif_init(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = vimago_win_record(win);
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   if (vimago->exif_created) return;

   Evas_Object *frame = elm_frame_add(win);
   elm_object_style_set(frame, "border");
   evas_object_size_hint_weight_set(frame, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(frame, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_text_set(frame, "EXIF");
   evas_object_show(frame);
   vimago->exif_panel = frame;
   evas_object_smart_callback_add(frame, "close", _vimago_exif_close_cb, win);
   evas_object_event_callback_add(frame, EVAS_CALLBACK_KEY_DOWN, _vimago_exif_key_down_cb, win);

   Evas_Object *scroller = elm_scroller_add(win);
   elm_scroller_content_min_limit(scroller, EINA_TRUE, EINA_FALSE);
   evas_object_size_hint_weight_set(scroller, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(scroller, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_content_set(frame, scroller);
   evas_object_show(scroller);

   Evas_Object *box = elm_box_add(scroller);
   evas_object_size_hint_weight_set(box, EVAS_HINT_EXPAND, 0.0);
   evas_object_size_hint_align_set(box, EVAS_HINT_FILL, 0.0);
   elm_object_content_set(scroller, box);
   evas_object_show(box);

   Evas_Object *table = elm_table_add(box);
   evas_object_size_hint_weight_set(table, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(table, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_box_pack_end(box, table);
   evas_object_show(table);
   _rows_add(table, _exif_image_rows);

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
   _rows_add(table, _exif_gps_rows);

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
   if (!vimago->image_current) return;
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current));
   if (!file || !file->path) return;

   /* No row keeps a value read from an earlier file. */
   _rows_reset(_exif_image_rows);
   _rows_reset(_exif_gps_rows);

   Exif_Data_Ptr data(_exif_read(file->path));
   if (!data)
     {
        WRN("can not get exif data from %s", file->path);
        return;
     }
   _ifd_fill(data.get(), EXIF_IFD_EXIF, _exif_image_rows);
   _ifd_fill(data.get(), EXIF_IFD_GPS, _exif_gps_rows);
}
