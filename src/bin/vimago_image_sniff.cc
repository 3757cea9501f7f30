#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libexif/exif-data.h>

#include "vimago_image_fenced.h"
#include "vimago_image_private.h"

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
   if (check.verdict.refused)
     check.kind = File_Kind::REFUSED;
   else
     check.kind = _file_route(check.header.format);
   return check;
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

constexpr const char *_bytes_key = "vimago.bytes";

/* What a prefetch slot holds decoded, as counted when it was started. */
uint64_t
_slot_bytes(Evas_Object *slot)
{
   return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(evas_object_data_get(slot, _bytes_key)));
}

/* What the view itself holds decoded: its picture (every frame of an
 * animation a fenced decode handed back) and the full picture decoded for
 * a zoom. */
uint64_t
_view_bytes(Smart_Data *sd)
{
   uint64_t bytes = 0;
   for (Evas_Object *o : { sd->img, sd->hires })
     {
        int w = 0, h = 0;
        /* a fenced decode's pixels come from no file */
        const int fenced = o ? vimago_fenced_frame_count_get(o) : 0;
        if (!o || (!fenced && !_vimago_image_path_get(o))) continue;
        evas_object_image_size_get(o, &w, &h);
        const uint64_t frames = static_cast<uint64_t>(std::max(fenced, 1));
        if (w > 0 && h > 0) bytes += static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 * frames;
     }
   return bytes;
}

bool
_same(const char *a, const char *b)
{
   return a && b && !strcmp(a, b);
}

} // namespace

bool
_image_budget_fits(Smart_Data *sd, Evas_Object *slot, const char *path, const File_Check &check, int box_w,
                   int box_h, int scale)
{
   const char *current = _vimago_image_path_get(sd->img);
   uint64_t held = _view_bytes(sd);
   for (Evas_Object *o : sd->prefetch)
     {
        const char *p = _vimago_image_path_get(o);
        /* the view's own picture is shared with the slot that holds it */
        if (o != slot && p && !_same(p, current)) held += _slot_bytes(o);
     }
   const uint64_t bytes = _image_decode_bytes(check, box_w, box_h, scale);
   /* the view's own picture again costs nothing more, for now */
   const uint64_t more = _same(path, current) ? 0 : bytes;
   const uint64_t budget = _image_budget();
   if (held > budget || more > budget - held) return false;
   evas_object_data_set(slot, _bytes_key, reinterpret_cast<void *>(static_cast<uintptr_t>(bytes)));
   return true;
}

namespace
{

/* Lets the prefetch go of the neighbours that do not fit beside held
 * bytes of the picture of path; what is held then. */
uint64_t
_neighbours_fit(Smart_Data *sd, const char *path, uint64_t held)
{
   const uint64_t budget = _image_budget();
   for (Evas_Object *o : sd->prefetch)
     {
        const char *p = _vimago_image_path_get(o);
        if (!p || _same(p, path)) continue;
        const uint64_t bytes = _slot_bytes(o);
        if (held <= budget && bytes <= budget - held)
          held += bytes;
        else
          _vimago_image_prefetch_file_set(o, nullptr);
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
