#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libexif/exif-data.h>

#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_private.h"

namespace
{

/* Which way a file of a format goes: the common photograph formats are
 * decoded in the viewer, the fragile ones (HEIF and TIFF among them, whose
 * decoders crash or take twice the memory; and bytes of no known format,
 * which any loader or helper program may be tried on) in a fenced process. */
File_Kind
_file_route(Image_Format format)
{
   switch (format)
     {
      case Image_Format::GIF:
      case Image_Format::WEBP:
        return File_Kind::ANIMATED;
      case Image_Format::PNG:
      case Image_Format::JPEG:
      case Image_Format::BMP:
        return File_Kind::PLAIN;
      default:
        return File_Kind::TO_CHECK;
     }
}

File_Id
_file_id_of(const struct stat &st)
{
   File_Id id;
   id.dev = st.st_dev;
   id.ino = st.st_ino;
   id.size = static_cast<uint64_t>(st.st_size);
   id.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
   return id;
}

/* The toolkit's JPEG loader reads the orientation only from an Exif
 * segment that follows the start of the file through JFIF and other APP1
 * segments (XMP); after any other segment (an ICC profile's APP2, a
 * comment, a table) it sees none. */
bool
_jpeg_orientation_seen(const unsigned char *p, size_t n)
{
   size_t pos = 2;
   while (pos + 4 <= n && p[pos] == 0xff && (p[pos + 1] == 0xe0 || p[pos + 1] == 0xe1))
     {
        if (p[pos + 1] == 0xe1 && pos + 10 <= n && !memcmp(p + pos + 4, "Exif\0\0", 6)) return true;
        pos += 2 + ((static_cast<size_t>(p[pos + 2]) << 8) | p[pos + 3]);
     }
   return false;
}

/* The extensions of the formats the toolkit's decoders are picked by. */
struct Named_Format
{
   std::string_view ext;
   Image_Format format;
};

constexpr Named_Format _named_formats[] = {
   { "png", Image_Format::PNG },   { "jpg", Image_Format::JPEG },  { "jpeg", Image_Format::JPEG },
   { "jpe", Image_Format::JPEG },  { "jfif", Image_Format::JPEG }, { "gif", Image_Format::GIF },
   { "webp", Image_Format::WEBP }, { "tif", Image_Format::TIFF },  { "tiff", Image_Format::TIFF },
   { "bmp", Image_Format::BMP },   { "pbm", Image_Format::PNM },   { "pgm", Image_Format::PNM },
   { "ppm", Image_Format::PNM },   { "pnm", Image_Format::PNM },   { "ico", Image_Format::ICO },
   { "cur", Image_Format::ICO },   { "tga", Image_Format::TGA },   { "psd", Image_Format::PSD },
   { "jp2", Image_Format::JP2 },   { "j2k", Image_Format::JP2 },   { "jpf", Image_Format::JP2 },
   { "jpx", Image_Format::JP2 },   { "xpm", Image_Format::XPM },   { "svg", Image_Format::SVG },
   { "svgz", Image_Format::SVG },  { "heic", Image_Format::HEIF }, { "heif", Image_Format::HEIF },
   { "avif", Image_Format::HEIF },
};

struct Exif_Data_Free
{
   void operator()(ExifData *d) const { exif_data_unref(d); }
};


} // namespace

int
_image_orientation_missed(const unsigned char *p, size_t n)
{
   if (_jpeg_orientation_seen(p, n)) return 0;
   /* the Exif segment wherever it is before the picture (libexif itself
    * stops at a comment) */
   size_t pos = 2, len = 0;
   while (pos + 4 <= n && p[pos] == 0xff && p[pos + 1] != 0xda)
     {
        len = (static_cast<size_t>(p[pos + 2]) << 8) | p[pos + 3];
        if (p[pos + 1] == 0xe1 && len >= 8 && pos + 2 + len <= n && !memcmp(p + pos + 4, "Exif\0\0", 6)) break;
        pos += 2 + len;
        len = 0;
     }
   if (!len) return 0;
   std::unique_ptr<ExifData, Exif_Data_Free> exif(exif_data_new_from_data(p + pos + 4, static_cast<unsigned int>(len - 2)));
   if (!exif) return 0;
   ExifEntry *e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
   if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || !e->data || e->size < 2) return 0;
   int o = exif_get_short(e->data, exif_data_get_byte_order(exif.get()));
   return o >= 1 && o <= 8 ? o : 0;
}

/* What the bytes of a file say about it, before a decoder sees it: some
 * decoders take the whole process down, or take gigabytes, on files that
 * they claim. What the header shows would do either is refused. Only the
 * first VIMAGO_HEADER_READ bytes are read (and a few more where a header
 * points past them), with reads: a file cut short meanwhile reads short. */
File_Check
_file_check(const char *path, bool frames)
{
   File_Check check;
   /* Never blocking: a FIFO would hold the main loop until a writer came.
    * Anything but a regular file (a FIFO, a device, a socket, a folder
    * named like a picture) is refused before a loader opens it. */
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return check; /* the loader reports why */
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode))
     {
        close(fd);
        check.kind = File_Kind::NOT_A_FILE;
        return check;
     }
   check.id = _file_id_of(st);
   const uint64_t size = static_cast<uint64_t>(st.st_size);
   const size_t want = size < VIMAGO_HEADER_READ ? static_cast<size_t>(size) : VIMAGO_HEADER_READ;
   std::unique_ptr<unsigned char[]> data(want ? new (std::nothrow) unsigned char[want] : nullptr);
   ssize_t got = data ? pread(fd, data.get(), want, 0) : -1;
   if (!size || got == 0)
     {
        close(fd);
        check.kind = File_Kind::REFUSED;
        check.verdict.refused = true;
        strcpy(check.verdict.why, "it is empty");
        return check;
     }
   if (got < 0)
     {
        close(fd);
        return check;
     }
   const size_t len = static_cast<size_t>(got);
   check.header = _image_header_read(fd, size, data.get(), len, path, frames);
   close(fd);
   if (check.header.format == Image_Format::JPEG)
     check.header.orientation_missed = _image_orientation_missed(data.get(), len);
   check.verdict = _image_verdict(check.header, _image_budget());
   const Image_Format named = _image_format_named(path);
   check.misnamed = check.header.format != Image_Format::UNKNOWN && named != check.header.format;
   if (check.verdict.refused)
     check.kind = File_Kind::REFUSED;
   else
     check.kind = _file_route(check.header.format);
   return check;
}

Image_Format
_image_format_named(const char *path)
{
   const char *dot = path ? strrchr(path, '.') : nullptr;
   const char *slash = path ? strrchr(path, '/') : nullptr;
   if (!dot || (slash && dot < slash)) return Image_Format::UNKNOWN;
   char ext[8];
   size_t n = 0;
   for (const char *c = dot + 1; *c; c++)
     {
        if (n + 1 >= sizeof(ext)) return Image_Format::UNKNOWN;
        ext[n++] = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
     }
   const std::string_view e(ext, n);
   for (const Named_Format &f : _named_formats)
     if (f.ext == e) return f.format;
   return Image_Format::UNKNOWN;
}

File_Kind
_file_kind(const char *path)
{
   return _file_check(path).kind;
}

File_Id
_file_id(const char *path)
{
   struct stat st;
   if (stat(path, &st)) return {};
   return _file_id_of(st);
}

uint64_t
_image_decode_bytes(const File_Check &check, int box_w, int box_h, int scale)
{
   const Image_Header &h = check.header;
   if (!h.sized || h.w <= 0 || h.h <= 0) return 0;
   int64_t s = scale > 1 ? scale : 1;
   /* the JPEG decoder scales to the largest of 1/2, 1/4, 1/8 that still
    * covers the box */
   if (h.scalable && box_w > 0 && box_h > 0)
     {
        int64_t r = std::min(h.w / box_w, h.h / box_h);
        int64_t by_box = r >= 8 ? 8 : r >= 4 ? 4 : r >= 2 ? 2 : 1;
        if (by_box > s) s = by_box;
     }
   const double w = static_cast<double>((h.w + s - 1) / s), hh = static_cast<double>((h.h + s - 1) / s);
   const double bytes = w * hh * 4 * static_cast<double>(h.frames) + h.extra;
   return bytes < 1.8e19 ? static_cast<uint64_t>(bytes) : UINT64_MAX;
}

namespace
{

/* The bytes a decode of an image of the view takes at its peak while it
 * runs; absent once it has ended. */
constexpr const char *_flight_key = "vimago.flight";

uint64_t
_flight_of(Evas_Object *o)
{
   return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(evas_object_data_get(o, _flight_key)));
}

bool
_same(const char *a, const char *b)
{
   return a && b && !strcmp(a, b);
}

/* Whether two images share one decode in the toolkit's cache: the same
 * file with the same options. */
bool
_same_decode(Evas_Object *a, Evas_Object *b)
{
   if (!_same(_vimago_image_path_get(a), _vimago_image_path_get(b))) return false;
   int aw = 0, ah = 0, bw = 0, bh = 0;
   evas_object_image_load_size_get(a, &aw, &ah);
   evas_object_image_load_size_get(b, &bw, &bh);
   return aw == bw && ah == bh &&
          evas_object_image_load_scale_down_get(a) == evas_object_image_load_scale_down_get(b) &&
          evas_object_image_load_orientation_get(a) == evas_object_image_load_orientation_get(b);
}

/* What an image holds: the peak of its decode while that runs, its
 * pixels (every frame of an animation a fenced decode handed back) once
 * decoded. */
uint64_t
_object_bytes(Evas_Object *o)
{
   if (const uint64_t flight = _flight_of(o)) return flight;
   /* a fenced decode's pixels come from no file */
   const int fenced = vimago_fenced_frame_count_get(o);
   if (!fenced && !_vimago_image_path_get(o)) return 0;
   int w = 0, h = 0;
   evas_object_image_size_get(o, &w, &h);
   if (w <= 0 || h <= 0) return 0;
   return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 * static_cast<uint64_t>(std::max(fenced, 1));
}

/* Every image of the view that may hold or decode a picture, the
 * keepers last. */
template <typename F>
void
_images_each(Smart_Data *sd, F f)
{
   f(sd->img);
   f(sd->hires);
   for (Evas_Object *o : sd->prefetch) f(o);
   Eina_List *l;
   void *k;
   EINA_LIST_FOREACH(sd->keepers, l, k) f(static_cast<Evas_Object *>(k));
}

/* What the images but except hold and decode, each shared decode (the
 * view's picture and the prefetch's copy of it) counted once; with
 * flight_only, the decodes in flight alone. */
uint64_t
_held_bytes(Smart_Data *sd, Evas_Object *except, bool flight_only = false)
{
   Evas_Object *counted[8];
   size_t n = 0;
   uint64_t held = 0;
   _images_each(sd, [&](Evas_Object *o) {
      if (!o || o == except || (flight_only && !_flight_of(o))) return;
      const uint64_t bytes = _object_bytes(o);
      if (!bytes) return;
      for (size_t i = 0; i < n; i++)
        if (_same_decode(counted[i], o)) return;
      if (n < sizeof(counted) / sizeof(counted[0])) counted[n++] = o;
      held += bytes;
   });
   return held;
}

/* Whether an image but except holds or decodes the picture of path. */
bool
_held_path(Smart_Data *sd, Evas_Object *except, const char *path)
{
   bool held = false;
   _images_each(sd, [&](Evas_Object *o) {
      if (o && o != except && _same(_vimago_image_path_get(o), path) && _object_bytes(o)) held = true;
   });
   return held;
}

void _keeper_done(void *data, Evas *e, Evas_Object *keeper, void *event);

void
_keepers_spent_del(void *data)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);
   sd->keeper_job = nullptr;
   void *k;
   EINA_LIST_FREE(sd->spent, k) evas_object_del(static_cast<Evas_Object *>(k));
}

/* A keeper's decode has ended: its memory goes with it, once the
 * toolkit is done telling every image of that decode. */
void
_keeper_done(void *data, Evas *e EINA_UNUSED, Evas_Object *keeper, void *event EINA_UNUSED)
{
   Evas_Object *obj = static_cast<Evas_Object *>(data);
   Smart_Data *sd = SMART_DATA_GET(obj);
   if (!sd || !eina_list_data_find(sd->keepers, keeper)) return;
   INF("a decode nobody waited for ended: '%s'", _vimago_image_path_get(keeper));
   sd->keepers = eina_list_remove(sd->keepers, keeper);
   evas_object_data_del(keeper, _flight_key);
   sd->spent = eina_list_append(sd->spent, keeper);
   if (!sd->keeper_job) sd->keeper_job = ecore_job_add(_keepers_spent_del, sd);
   _vimago_image_budget_freed(obj, sd);
}

} // namespace

void
_image_flight_start(Evas_Object *o, uint64_t bytes)
{
   evas_object_data_set(o, _flight_key, reinterpret_cast<void *>(static_cast<uintptr_t>(bytes ? bytes : 1)));
}

void
_image_flight_end(Evas_Object *o)
{
   evas_object_data_del(o, _flight_key);
}

void
_image_flight_let_go(Smart_Data *sd, Evas_Object *o)
{
   const uint64_t bytes = _flight_of(o);
   if (!bytes) return;
   _image_flight_end(o);
   /* another image of the view still takes that decode to its end */
   bool shared = false;
   _images_each(sd, [&](Evas_Object *other) {
      if (other && other != o && _flight_of(other) && _same_decode(other, o)) shared = true;
   });
   const char *path = _vimago_image_path_get(o);
   Evas_Object *obj = evas_object_smart_parent_get(o);
   if (shared || !path || !obj) return;
   /* A hidden image with the same file and options joins the decode in
    * the toolkit's cache: its end is the decode's end. */
   Evas_Object *keeper = evas_object_image_filled_add(evas_object_evas_get(o));
   evas_object_image_load_head_skip_set(keeper, evas_object_image_load_head_skip_get(o));
   evas_object_image_load_orientation_set(keeper, evas_object_image_load_orientation_get(o));
   int w = 0, h = 0;
   evas_object_image_load_size_get(o, &w, &h);
   evas_object_image_load_size_set(keeper, w, h);
   evas_object_image_load_scale_down_set(keeper, evas_object_image_load_scale_down_get(o));
   evas_object_image_file_set(keeper, path, nullptr);
   if (evas_object_image_load_error_get(keeper) != EVAS_LOAD_ERROR_NONE)
     {
        evas_object_del(keeper);
        return;
     }
   evas_object_event_callback_add(keeper, EVAS_CALLBACK_IMAGE_PRELOADED, _keeper_done, obj);
   _image_flight_start(keeper, bytes);
   sd->keepers = eina_list_append(sd->keepers, keeper);
   INF("'%s' is let go of while it decodes: kept until its decode ends", path);
   /* a decode that has ended already ends here again, at once */
   evas_object_image_preload(keeper, EINA_FALSE);
}

void
_image_keepers_clear(Smart_Data *sd)
{
   if (sd->keeper_job) ecore_job_del(sd->keeper_job);
   sd->keeper_job = nullptr;
   void *k;
   EINA_LIST_FREE(sd->keepers, k) evas_object_del(static_cast<Evas_Object *>(k));
   EINA_LIST_FREE(sd->spent, k) evas_object_del(static_cast<Evas_Object *>(k));
}

uint64_t
_image_flight_bytes(Smart_Data *sd)
{
   return _held_bytes(sd, nullptr, true);
}

bool
_image_budget_room(Smart_Data *sd, Evas_Object *except, const char *path, uint64_t bytes)
{
   const uint64_t budget = _image_budget();
   const uint64_t held = _held_bytes(sd, except);
   /* a decode of the same picture already held or running is joined */
   const uint64_t more = _held_path(sd, except, path) ? 0 : bytes;
   if (held <= budget && more <= budget - held) return true;
   /* nothing will end that makes more room */
   return !_held_bytes(sd, except, true);
}

bool
_image_budget_fits(Smart_Data *sd, Evas_Object *slot, const char *path, const File_Check &check, int box_w,
                   int box_h, int scale)
{
   const uint64_t held = _held_bytes(sd, slot);
   const uint64_t bytes = _image_decode_bytes(check, box_w, box_h, scale);
   /* the view's own picture again, or a decode of it that runs, costs
    * nothing more, for now */
   const uint64_t more = _held_path(sd, slot, path) ? 0 : bytes;
   const uint64_t budget = _image_budget();
   return held <= budget && more <= budget - held;
}

namespace
{

/* Lets the prefetch go of the neighbours that do not fit beside held
 * bytes of the picture of path and the keepers' decodes; what is held
 * then. A neighbour let go of while it decodes still counts until its
 * decode ends. */
uint64_t
_neighbours_fit(Smart_Data *sd, const char *path, uint64_t held)
{
   const uint64_t budget = _image_budget();
   Eina_List *l;
   void *k;
   EINA_LIST_FOREACH(sd->keepers, l, k) held += _flight_of(static_cast<Evas_Object *>(k));
   for (Evas_Object *o : sd->prefetch)
     {
        const char *p = _vimago_image_path_get(o);
        if (!p || _same(p, path)) continue;
        const uint64_t bytes = _object_bytes(o);
        if (held <= budget && bytes <= budget - held)
          held += bytes;
        else
          {
             const uint64_t flying = _flight_of(o);
             _vimago_image_prefetch_file_set(sd, o, nullptr);
             held += flying;
          }
     }
   return held;
}

} // namespace

void
_image_budget_frames(Smart_Data *sd, const char *path, uint64_t bytes)
{
   if (path) _neighbours_fit(sd, path, bytes);
}

void
_image_budget_trim(Smart_Data *sd, const char *path, const File_Check &check)
{
   if (!path) return;
   const uint64_t budget = _image_budget();
   const uint64_t held = _neighbours_fit(sd, path, _image_decode_bytes(check, 0, 0, check.verdict.scale_down));
   /* What nobody holds any more (the view's last picture, the neighbours
    * let go of) the toolkit's engine keeps until long after the next
    * picture's decode has started: a large picture does not wait for that,
    * at the price of the engine's caches (the controls' images are read
    * again at the next frame). A window not on screen yet holds nothing. */
   if (sd->canvas_drawn && held > budget / 4)
     {
        Evas *evas = evas_object_evas_get(sd->img);
        evas_render_dump(evas);
        evas_image_cache_flush(evas);
     }
}
