#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include "vimago_bytes.h"
#include "vimago_exif_private.h"
#include "vimago_lazy.h"

namespace
{

/* libexif reads no more of a block than a JPEG segment holds: of a longer
 * one (a TIFF file, a maker note of megabytes) only this much is read. */
constexpr size_t EXIF_READ_MAX = 0x10000;
/* A HEIF item is handed over whole: none larger is asked for. */
constexpr size_t EXIF_ITEM_MAX = 16 * 1024 * 1024;
/* No walk over a container's chunks or boxes goes on for ever. */
constexpr int CHUNKS_MAX = 100000;

constexpr std::string_view EXIF_HEADER("Exif\0\0", 6);

struct Fd
{
   int fd;
   explicit Fd(int f) : fd(f) {}
   ~Fd() { if (fd >= 0) close(fd); }
   Fd(const Fd &) = delete;
   Fd &operator=(const Fd &) = delete;
};

/* Reads len bytes at off, or fewer at the end of the file. */
std::string
_pread(int fd, uint64_t off, size_t len)
{
   std::string buf(len, '\0');
   size_t got = 0;
   while (got < len)
     {
        ssize_t n = pread(fd, buf.data() + got, len - got, static_cast<off_t>(off + got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
     }
   buf.resize(got);
   return buf;
}

const unsigned char *
_u(const std::string &s)
{
   return reinterpret_cast<const unsigned char *>(s.data());
}

bool
_is_tiff(std::string_view s)
{
   return s.size() >= 8 && (s.substr(0, 4) == std::string_view("II*\0", 4) || s.substr(0, 4) == std::string_view("MM\0*", 4));
}

/* A TIFF block, with or without the JPEG segment's "Exif" header in front,
 * as libexif takes it. */
std::string
_block_from_tiff(std::string s)
{
   if (s.size() >= EXIF_HEADER.size() && std::string_view(s).substr(0, EXIF_HEADER.size()) == EXIF_HEADER)
     return s;
   if (!_is_tiff(s)) return {};
   return std::string(EXIF_HEADER) + s;
}

/* A PNG's eXIf chunk: the chunks are walked by their lengths, without
 * reading their data. */
std::string
_png_block(int fd, uint64_t size)
{
   uint64_t off = 8;
   for (int i = 0; i < CHUNKS_MAX && off + 8 <= size; i++)
     {
        std::string head = _pread(fd, off, 8);
        if (head.size() < 8) break;
        uint32_t len = vimago_be32(_u(head));
        std::string_view type = std::string_view(head).substr(4, 4);
        if (type == "eXIf")
          {
             if (off + 8 + len > size) return {};
             return _block_from_tiff(_pread(fd, off + 8, len < EXIF_READ_MAX ? len : EXIF_READ_MAX));
          }
        if (type == "IEND") break;
        off += uint64_t(12) + len;
     }
   return {};
}

/* A WebP's EXIF chunk, among the chunks of its RIFF form. */
std::string
_webp_block(int fd, uint64_t size)
{
   uint64_t off = 12;
   for (int i = 0; i < CHUNKS_MAX && off + 8 <= size; i++)
     {
        std::string head = _pread(fd, off, 8);
        if (head.size() < 8) break;
        uint32_t len = vimago_le32(_u(head) + 4);
        if (std::string_view(head).substr(0, 4) == "EXIF")
          {
             if (off + 8 + len > size) return {};
             return _block_from_tiff(_pread(fd, off + 8, len < EXIF_READ_MAX ? len : EXIF_READ_MAX));
          }
        off += uint64_t(8) + len + (len & 1);
     }
   return {};
}

/* The payload of an Exif box or item: a 32-bit offset to the TIFF header,
 * counted from the end of that field, then the block. */
std::string
_block_after_offset(const std::string &s)
{
   if (s.size() < 4) return {};
   uint32_t skip = vimago_be32(_u(s));
   if (skip > s.size() - 4) return {};
   return _block_from_tiff(s.substr(4 + skip));
}

/* A JPEG XL container's Exif box. A box compressed with Brotli ("brob")
 * is left alone. */
std::string
_jxl_block(int fd, uint64_t size)
{
   uint64_t off = 0;
   for (int i = 0; i < CHUNKS_MAX && off + 8 <= size; i++)
     {
        std::string head = _pread(fd, off, 16);
        if (head.size() < 8) break;
        uint64_t len = vimago_be32(_u(head));
        uint64_t header = 8;
        if (len == 1)
          {
             if (head.size() < 16) break;
             len = (uint64_t(vimago_be32(_u(head) + 8)) << 32) | vimago_be32(_u(head) + 12);
             header = 16;
          }
        else if (len == 0)
          len = size - off;
        if (len < header || len > size - off) break;
        if (std::string_view(head).substr(4, 4) == "Exif")
          {
             uint64_t body = len - header;
             return _block_after_offset(_pread(fd, off + header, body < EXIF_READ_MAX + 4 ? body : EXIF_READ_MAX + 4));
          }
        off += len;
     }
   return {};
}

/* The Exif item of a HEIF, HEIC or AVIF file's primary picture, through
 * libheif, which reads the boxes and leaves the pictures undecoded. */
std::string
_heif_block(const char *path)
{
   const Vimago_Heif *heif = vimago_heif();
   if (!heif) return {};
   auto context_free = [heif](heif_context *c) { heif->context_free(c); };
   auto handle_release = [heif](heif_image_handle *h) { heif->image_handle_release(h); };
   std::unique_ptr<heif_context, decltype(context_free)> ctx(heif->context_alloc(), context_free);
   if (!ctx) return {};
   if (heif->context_read_from_file(ctx.get(), path, nullptr).code != heif_error_Ok) return {};
   heif_image_handle *raw = nullptr;
   if (heif->context_get_primary_image_handle(ctx.get(), &raw).code != heif_error_Ok || !raw) return {};
   std::unique_ptr<heif_image_handle, decltype(handle_release)> handle(raw, handle_release);
   heif_item_id id;
   if (heif->image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return {};
   size_t len = heif->image_handle_get_metadata_size(handle.get(), id);
   if (len < 4 || len > EXIF_ITEM_MAX) return {};
   std::string s(len, '\0');
   if (heif->image_handle_get_metadata(handle.get(), id, s.data()).code != heif_error_Ok) return {};
   return _block_after_offset(s);
}

/* The EXIF block of the file's container, as libexif reads it; empty when
 * it holds none. A JPEG's is found by libexif's own loader. */
std::string
_block_read(const char *path, int fd, uint64_t size)
{
   std::string head = _pread(fd, 0, 16);
   std::string_view h(head);
   if (_is_tiff(h)) return _block_from_tiff(_pread(fd, 0, size < EXIF_READ_MAX ? size : EXIF_READ_MAX));
   if (h.size() >= 8 && h.substr(0, 8) == "\x89PNG\r\n\x1a\n") return _png_block(fd, size);
   if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WEBP") return _webp_block(fd, size);
   if (h.size() >= 12 && h.substr(0, 12) == std::string_view("\0\0\0\x0cJXL \r\n\x87\n", 12)) return _jxl_block(fd, size);
   if (h.size() >= 12 && h.substr(4, 4) == "ftyp") return _heif_block(path);
   return {};
}

struct Exif_Loader_Unref
{
   void operator()(ExifLoader *l) const { exif_loader_unref(l); }
};
using Exif_Loader_Ptr = std::unique_ptr<ExifLoader, Exif_Loader_Unref>;

} // namespace

std::string
_exif_format_sniff(const unsigned char *data, size_t len)
{
   std::string_view h(reinterpret_cast<const char *>(data), len);
   auto at = [&h](size_t off, std::string_view magic) { return h.size() >= off + magic.size() && h.substr(off, magic.size()) == magic; };
   if (at(0, "\xff\xd8\xff")) return "JPEG";
   if (at(0, "\x89PNG\r\n\x1a\n")) return "PNG";
   if (at(0, "GIF87a") || at(0, "GIF89a")) return "GIF";
   if (at(0, "RIFF") && at(8, "WEBP")) return "WebP";
   if (_is_tiff(h)) return "TIFF";
   if (at(0, "\xff\x0a") || at(0, std::string_view("\0\0\0\x0cJXL \r\n\x87\n", 12))) return "JPEG XL";
   if (at(0, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) || at(0, "\xff\x4f\xff\x51")) return "JPEG 2000";
   if (at(4, "ftyp"))
     {
        constexpr struct { std::string_view brand, name; } brands[] = {
           { "avif", "AVIF" }, { "avis", "AVIF" }, { "heic", "HEIC" }, { "heix", "HEIC" },
           { "heim", "HEIC" }, { "heis", "HEIC" }, { "hevc", "HEIC" }, { "hevx", "HEIC" },
           { "mif1", "HEIF" }, { "msf1", "HEIF" },
        };
        for (const auto &b : brands)
          if (at(8, b.brand)) return std::string(b.name);
        return {};
     }
   if (at(0, "BM")) return "BMP";
   if (at(0, "8BPS")) return "PSD";
   if (at(0, std::string_view("\0\0\1\0", 4))) return "ICO";
   if (at(0, "/* XPM */")) return "XPM";
   if (len >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') return "PNM";
   if (at(0, "<svg") || at(0, "<?xml")) return "SVG";
   return {};
}

/* libexif's default load also "fixes" the data to the standard, adding the
 * tags a camera must write with made-up values (a colour space
 * "Uncalibrated" in a file that names none): those would be shown as the
 * file's own. */
ExifData *
_exif_read(const char *path)
{
   /* Anything but a plain file (a FIFO would block the reader until a
    * writer came) holds no EXIF data to read. */
   struct stat st;
   if (stat(path, &st) || !S_ISREG(st.st_mode)) return nullptr;

   std::string block;
   {
      Exif_Loader_Ptr loader(exif_loader_new());
      if (!loader) return nullptr;
      exif_loader_write_file(loader.get(), path);
      const unsigned char *buf = nullptr;
      unsigned int size = 0;
      exif_loader_get_buf(loader.get(), &buf, &size);
      if (buf && size) block.assign(reinterpret_cast<const char *>(buf), size);
   }
   if (block.empty())
     {
        Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (fd.fd < 0) return nullptr;
        block = _block_read(path, fd.fd, static_cast<uint64_t>(st.st_size));
     }
   if (block.empty()) return nullptr;

   ExifData *data = exif_data_new();
   if (!data) return nullptr;
   exif_data_unset_option(data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
   exif_data_load_data(data, reinterpret_cast<const unsigned char *>(block.data()), static_cast<unsigned int>(block.size()));
   return data;
}
