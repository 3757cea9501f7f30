/* CMYK JPEGs through their profiles: the toolkit's loader turns their inks
 * into RGB by a formula, after which no profile of CMYK can convert them.
 * Here libjpeg hands back the inks themselves. See vimago_decode_formats.h. */

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <Evas.h>
#include <jpeglib.h>

#include "vimago_bytes.h"
#include "vimago_decode.h"
#include "vimago_decode_formats.h"
#include "vimago_icc.h"

namespace
{

constexpr int _corrupt = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);

/* The orientation of an Exif block (a TIFF structure), 1 when it says none. */
int
_exif_orientation(const unsigned char *t, size_t n)
{
   if (n < 8 || !(!memcmp(t, "II*\0", 4) || !memcmp(t, "MM\0*", 4))) return 1;
   const bool le = t[0] == 'I';
   auto u16 = [&](size_t o) { return le ? unsigned(t[o] | t[o + 1] << 8) : unsigned(t[o] << 8 | t[o + 1]); };
   const size_t ifd = le ? vimago_le32(t + 4) : vimago_be32(t + 4);
   if (ifd < 8 || ifd > n - 2) return 1;
   const size_t count = u16(ifd);
   for (size_t i = 0; i < count && ifd + 2 + (i + 1) * 12 <= n; i++)
     {
        const size_t e = ifd + 2 + i * 12;
        if (u16(e) == 0x0112 && u16(e + 2) == 3)
          {
             const unsigned o = u16(e + 8);
             return o >= 1 && o <= 8 ? int(o) : 1;
          }
     }
   return 1;
}

/* libjpeg's errors end the decode: back to where it started. */
struct Error
{
   jpeg_error_mgr mgr;
   jmp_buf back;
};

void
_error_exit(j_common_ptr cinfo)
{
   longjmp(reinterpret_cast<Error *>(cinfo->err)->back, 1);
}

void
_message(j_common_ptr)
{
}

/* The decode itself, where libjpeg may jump back: nothing here has a
 * destructor. The inks (malloc'd into *cmyk, the caller frees them) and
 * whether they are stored as Adobe's complement. */
int
_decode(const unsigned char *d, size_t n, uint32_t by, uint64_t memory, unsigned char **cmyk, uint32_t *w,
        uint32_t *h, bool *inverted)
{
   jpeg_decompress_struct cinfo;
   Error err;
   cinfo.err = jpeg_std_error(&err.mgr);
   err.mgr.error_exit = _error_exit;
   err.mgr.output_message = _message;
   if (setjmp(err.back))
     {
        jpeg_destroy_decompress(&cinfo);
        return _corrupt;
     }
   jpeg_create_decompress(&cinfo);
   jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
   if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components != 4)
     {
        jpeg_destroy_decompress(&cinfo);
        return _corrupt;
     }
   cinfo.out_color_space = JCS_CMYK;
   cinfo.scale_num = 1;
   cinfo.scale_denom = by;
   jpeg_calc_output_dimensions(&cinfo);
   const uint64_t bytes = uint64_t(cinfo.output_width) * cinfo.output_height * 4;
   /* the inks, the answer, and its copy */
   if (!bytes || bytes * 3 > memory)
     {
        jpeg_destroy_decompress(&cinfo);
        return VIMAGO_DECODE_TOO_LARGE;
     }
   *cmyk = static_cast<unsigned char *>(malloc(bytes));
   if (!*cmyk)
     {
        jpeg_destroy_decompress(&cinfo);
        return VIMAGO_DECODE_TOO_LARGE;
     }
   jpeg_start_decompress(&cinfo);
   *w = cinfo.output_width;
   *h = cinfo.output_height;
   while (cinfo.output_scanline < cinfo.output_height)
     {
        JSAMPROW row = *cmyk + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
     }
   /* a file cut short leaves its last rows as they were */
   *inverted = cinfo.saw_Adobe_marker;
   jpeg_finish_decompress(&cinfo);
   jpeg_destroy_decompress(&cinfo);
   return 0;
}

} // namespace

bool
vimago_jpeg_cmyk_probe(const unsigned char *d, size_t n, uint32_t *w, uint32_t *h, int *orientation,
                       std::string *icc)
{
   if (n < 4 || d[0] != 0xff || d[1] != 0xd8) return false;
   *orientation = 1;
   /* The orientation counts as the toolkit's decoder sees it: from an Exif
    * segment reached through JFIF and other APP1 segments only. The viewer
    * applies one found past them itself, for this decode as for that one. */
   bool exif = false, frame = false, leading = true;
   size_t at = 2;
   while (!frame && at + 4 <= n && d[at] == 0xff)
     {
        const unsigned m = d[at + 1];
        if (m == 0xff || m == 0x01 || (m >= 0xd0 && m <= 0xd7))
          {
             at += m == 0xff ? 1 : 2;
             continue;
          }
        const size_t seg = size_t(d[at + 2]) << 8 | d[at + 3];
        if (m == 0xda || m == 0xd9 || seg < 2 || seg > n - at - 2) return false;
        const unsigned char *p = d + at + 4;
        const size_t len = seg - 2;
        if (m != 0xe0 && m != 0xe1) leading = false;
        if (m == 0xe1 && !exif && leading && len > 6 && !memcmp(p, "Exif\0\0", 6))
          {
             exif = true;
             *orientation = _exif_orientation(p + 6, len - 6);
          }
        /* a frame's start (not a table, a DHT, JPG or DAC) */
        if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc)
          {
             if (len < 6 || p[5] != 4) return false;
             *h = uint32_t(p[1]) << 8 | p[2];
             *w = uint32_t(p[3]) << 8 | p[4];
             frame = true;
          }
        at += 2 + seg;
     }
   if (!frame || !*w || !*h) return false;
   const Icc_Found found = vimago_icc_find(d, n);
   if (found.coding != Icc_Coding::RAW || found.bytes.size() < 128 || found.bytes.compare(16, 4, "CMYK")) return false;
   *icc = found.bytes;
   return true;
}

int
vimago_jpeg_cmyk_decode(const unsigned char *d, size_t n, uint32_t by, uint64_t memory, const std::string &icc,
                        const Decode_Colour &colour, Decoded &out)
{
   unsigned char *cmyk = nullptr;
   uint32_t w = 0, h = 0;
   bool inverted = false;
   const int status = _decode(d, n, by == 2 || by == 4 || by == 8 ? by : 1, memory, &cmyk, &w, &h, &inverted);
   if (status)
     {
        free(cmyk);
        return status;
     }
   out.w = w;
   out.h = h;
   out.pixels.resize(size_t(w) * h);
   out.profile = vimago_icc_convert_samples(
     cmyk, out.pixels.size(), Icc_Samples::CMYK, 8, inverted, nullptr, reinterpret_cast<const unsigned char *>(icc.data()),
     icc.size(), colour.display.empty() ? nullptr : reinterpret_cast<const unsigned char *>(colour.display.data()),
     colour.display.size(), out.pixels.data());
   if (!out.profile)
     for (size_t i = 0; i < out.pixels.size(); i++)
       {
          const unsigned char *k = cmyk + i * 4;
          out.pixels[i] = inverted ? vimago_cmyk_plain(255 - k[0], 255 - k[1], 255 - k[2], 255 - k[3])
                                   : vimago_cmyk_plain(k[0], k[1], k[2], k[3]);
       }
   free(cmyk);
   return 0;
}
