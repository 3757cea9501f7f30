/* The EXIF panel filled from a file of arbitrary bytes: libexif's loader
 * and parser, the walk of each container to its EXIF block (libheif's for
 * HEIF and AVIF), the walk over the two directories, the added rows, the
 * values' text and the entries that show it, in a screen-less window.
 *
 * The first byte may name a container to wrap the rest in, as its EXIF
 * block: 'p' a PNG's eXIf chunk, 'w' a WebP's EXIF chunk, 'x' a JPEG XL
 * Exif box, 't' a TIFF file. Any other input is the file as it is. */

#include <cstdio>
#include <cstdlib>
#include <string>

#include <Elementary.h>

#include "fuzz_util.h"
#include "vimago_exif.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

Evas_Object *_win = nullptr;
Vimago_File _file;

std::string
_be32(uint32_t v)
{
   return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) };
}

std::string
_le32(uint32_t v)
{
   return { static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24) };
}

/* The file holding the block; no checksum is right, none is read. */
std::string
_wrapped(const uint8_t *data, size_t size)
{
   std::string raw(reinterpret_cast<const char *>(data), size);
   if (!size) return raw;
   std::string block = raw.substr(1);
   uint32_t len = static_cast<uint32_t>(block.size());
   switch (data[0])
     {
      case 'p':
        return std::string("\x89PNG\r\n\x1a\n", 8) + _be32(13) + "IHDR" + _be32(1) + _be32(1) +
               std::string("\x08\x02\0\0\0", 5) + _be32(0) + _be32(len) + "eXIf" + block + _be32(0) +
               _be32(0) + "IEND" + _be32(0);
      case 'w':
        return "RIFF" + _le32(len + 4 + 8 + (len & 1)) + "WEBP" + "EXIF" + _le32(len) + block +
               std::string(len & 1, '\0');
      case 'x':
        return std::string("\0\0\0\x0cJXL \r\n\x87\n", 12) + _be32(20) + "ftypjxl " + _be32(0) + "jxl " +
               _be32(len + 12) + "Exif" + _be32(0) + block;
      case 't':
        if (block.compare(0, 2, "II") && block.compare(0, 2, "MM")) block = std::string("II*\0\x08\0\0\0", 8) + block;
        return block;
      default:
        return raw;
     }
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   setenv("ELM_DISPLAY", "buffer", 1);
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   setenv("EINA_LOG_BACKTRACE", "0", 1);
   setenv("HOME", fuzz::tmp_dir().c_str(), 1);
   /* The fill prints the name of every directory it walks. */
   if (!freopen("/dev/null", "w", stdout)) abort();
   elm_init(*argc, *argv);
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   eina_log_domain_level_set("vimago", EINA_LOG_LEVEL_CRITICAL);

   /* The panel needs its window's record and a layout to sit in. */
   _win = elm_win_add(nullptr, "fuzz", ELM_WIN_BASIC);
   if (!_win) abort();
   Vimago *vimago = static_cast<Vimago *>(calloc(1, sizeof(Vimago)));
   vimago->layout = elm_layout_add(_win);
   evas_object_data_set(_win, "vimago", vimago);
   evas_object_resize(_win, 960, 540);
   evas_object_show(_win);
   vimago_exif_init(_win);
   if (!vimago->exif_created) abort();

   _file.path = eina_stringshare_add((fuzz::tmp_dir() + "/input.jpg").c_str());
   vimago->images = eina_list_append(nullptr, &_file);
   vimago->image_current = vimago->images;
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string file = _wrapped(data, size);
   fuzz::file_put(_file.path, reinterpret_cast<const uint8_t *>(file.data()), file.size());
   vimago_exif_fill(_win);
   /* the entries lay out what they were given */
   ecore_main_loop_iterate();
   return 0;
}
