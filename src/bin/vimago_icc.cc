#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vimago_bytes.h"
#include "vimago_icc.h"

namespace
{

/* No profile is larger: a larger one is damage or a bomb. */
constexpr size_t _icc_max = 16u << 20;

Icc_Found
_raw(const unsigned char *p, size_t n)
{
   Icc_Found f;
   if (n < 128 || n > _icc_max) return f;
   f.coding = Icc_Coding::RAW;
   f.bytes.assign(reinterpret_cast<const char *>(p), n);
   return f;
}

/* The numbers of a TIFF structure (a TIFF file, or the Exif block of a
 * JPEG) of either byte order, each read only within its bytes. */
struct Tiff_Bytes
{
   const unsigned char *d;
   size_t len;
   bool le;

   bool has(size_t at, size_t n) const { return at <= len && n <= len - at; }
   unsigned u16(size_t o) const { return le ? unsigned(d[o] | d[o + 1] << 8) : unsigned(d[o] << 8 | d[o + 1]); }
   size_t u32(size_t o) const { return le ? vimago_le32(d + o) : vimago_be32(d + o); }

   /* The entry of a tag in the directory at ifd: its offset, or 0. */
   size_t entry(size_t ifd, unsigned tag) const
   {
      if (ifd < 8 || !has(ifd, 2)) return 0;
      const size_t n = u16(ifd);
      if (n > (len - ifd - 2) / 12) return 0;
      for (size_t i = 0; i < n; i++)
        if (u16(ifd + 2 + i * 12) == tag) return ifd + 2 + i * 12;
      return 0;
   }

   /* A SHORT or LONG tag's first value, or fallback. */
   size_t value(size_t ifd, unsigned tag, size_t fallback) const
   {
      const size_t e = entry(ifd, tag);
      if (!e) return fallback;
      const unsigned type = u16(e + 2);
      return type == 3 ? u16(e + 8) : type == 4 || type == 13 ? u32(e + 8) : fallback;
   }
};

/* A TIFF structure's header: its byte order and its first directory. */
bool
_tiff_open(const unsigned char *d, size_t len, Tiff_Bytes *t, size_t *ifd)
{
   if (len < 8 || !(!memcmp(d, "II*\0", 4) || !memcmp(d, "MM\0*", 4))) return false;
   *t = { d, len, d[0] == 'I' };
   *ifd = t->u32(4);
   return true;
}

/* What the Exif directory says of the colours when no profile does:
 * colour space 1 is sRGB; the uncalibrated 0xffff with the interoperability
 * index "R03" is the DCF option file's Adobe RGB. */
Icc_Coding
_exif_colour(const Tiff_Bytes &t, size_t ifd0)
{
   const size_t exif = t.value(ifd0, 0x8769, 0);
   const size_t space = t.value(exif, 0xa001, 0);
   if (space == 1) return Icc_Coding::SRGB;
   if (space != 0xffff) return Icc_Coding::NONE;
   const size_t e = t.entry(t.value(exif, 0xa005, 0), 0x0001);
   /* ASCII of four bytes at most: held in the entry itself */
   if (!e || t.u16(e + 2) != 2 || t.u32(e + 4) > 4 || t.u32(e + 4) < 3) return Icc_Coding::NONE;
   return !memcmp(t.d + e + 8, "R03", 3) ? Icc_Coding::ADOBE_RGB : Icc_Coding::NONE;
}

/* The same, of a JPEG's Exif block. */
Icc_Coding
_exif_block_colour(const unsigned char *d, size_t len)
{
   Tiff_Bytes t;
   size_t ifd;
   return _tiff_open(d, len, &t, &ifd) ? _exif_colour(t, ifd) : Icc_Coding::NONE;
}

/* APP2 segments "ICC_PROFILE\0" seq count, before the first scan; with
 * none, the Exif segment's colour space. */
Icc_Found
_jpeg(const unsigned char *d, size_t len)
{
   std::vector<std::string> parts;
   Icc_Coding exif = Icc_Coding::NONE;
   bool grey = false, ended = false;
   size_t at = 2;
   while (at + 4 <= len)
     {
        if (d[at] != 0xff)
          {
             ended = true;
             break;
          }
        const unsigned char m = d[at + 1];
        if (m == 0xff)
          {
             at++;
             continue;
          }
        if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7))
          {
             at += 2;
             continue;
          }
        if (m == 0xda || m == 0xd9 || (d[at + 2] << 8 | d[at + 3]) < 2)
          {
             ended = true;
             break;
          }
        const size_t seg = (size_t(d[at + 2]) << 8) | d[at + 3];
        if (at + 2 + seg > len) break;
        const unsigned char *p = d + at + 4;
        const size_t n = seg - 2;
        if (m == 0xe2 && n > 14 && !memcmp(p, "ICC_PROFILE\0", 12))
          {
             const unsigned seq = p[12], count = p[13];
             if (!count || !seq || seq > count) return {};
             if (parts.empty()) parts.resize(count);
             if (parts.size() != count || !parts[seq - 1].empty()) return {};
             parts[seq - 1].assign(reinterpret_cast<const char *>(p + 14), n - 14);
          }
        /* the first Exif segment that says (a converter may put one of
         * its own before the camera's) */
        else if (m == 0xe1 && n > 6 && exif == Icc_Coding::NONE && !memcmp(p, "Exif\0\0", 6))
          exif = _exif_block_colour(p + 6, n - 6);
        /* a frame's start: its count of components (not a table, a DHT,
         * JPG or DAC) */
        else if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc && n >= 6)
          grey = p[5] == 1;
        at += 2 + seg;
     }
   Icc_Found f;
   if (!ended)
     f.cut = true;
   else if (parts.empty())
     f.coding = exif;
   else
     {
        std::string all;
        for (const std::string &part : parts)
          {
             if (part.empty()) return {};
             all += part;
          }
        f = _raw(reinterpret_cast<const unsigned char *>(all.data()), all.size());
     }
   f.grey = grey;
   return f;
}

/* Whether a gAMA (and cHRM, when given) are sRGB's within what a display
 * of 2.2 shows alike. */
bool
_png_about_srgb(uint32_t gama, const uint32_t *chrm)
{
   if (std::fabs(double(gama) * 2.2 / 100000.0 - 1.0) >= 0.05) return false;
   if (!chrm) return true;
   static const uint32_t srgb[8] = { 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000 };
   for (int i = 0; i < 8; i++)
     if (std::abs(int64_t(chrm[i]) - int64_t(srgb[i])) > 200) return false;
   return true;
}

/* Before the pixels, in this order of precedence: iCCP (a name of 1 to 79
 * bytes, its end, method 0, then the deflated profile), sRGB, gAMA with
 * cHRM or alone. A chunk of the wrong size is ignored, as is cHRM without
 * gAMA, whose values have no transfer to go with. */
Icc_Found
_png(const unsigned char *d, size_t len)
{
   Icc_Found f;
   bool srgb = false;
   uint32_t gama = 0, chrm[8];
   bool has_chrm = false;
   size_t at = 8;
   while (at + 12 <= len)
     {
        const size_t n = vimago_be32(d + at);
        const unsigned char *type = d + at + 4;
        const unsigned char *p = d + at + 8;
        if (!memcmp(type, "IDAT", 4) || !memcmp(type, "IEND", 4)) break;
        if (n > len - at - 12)
          {
             f.cut = true;
             break;
          }
        if (!memcmp(type, "IHDR", 4) && n == 13)
          f.grey = p[9] == 0 || p[9] == 4;
        else if (!memcmp(type, "iCCP", 4) && f.coding == Icc_Coding::NONE)
          {
             const unsigned char *end = static_cast<const unsigned char *>(memchr(p, 0, std::min<size_t>(n, 80)));
             if (end && end != p && size_t(end - p) + 2 <= n && end[1] == 0 && n - size_t(end - p) - 2 > 0 &&
                 n - size_t(end - p) - 2 <= _icc_max)
               {
                  f.coding = Icc_Coding::ZLIB;
                  f.bytes.assign(reinterpret_cast<const char *>(end + 2), n - size_t(end - p) - 2);
               }
          }
        else if (!memcmp(type, "sRGB", 4) && n == 1 && p[0] <= 3)
          srgb = true;
        else if (!memcmp(type, "gAMA", 4) && n == 4)
          gama = vimago_be32(p);
        else if (!memcmp(type, "cHRM", 4) && n == 32)
          {
             for (int i = 0; i < 8; i++) chrm[i] = vimago_be32(p + 4 * i);
             has_chrm = true;
          }
        at += 12 + n;
     }
   if (f.coding != Icc_Coding::NONE || f.cut) return f;
   /* a gamma past 1/10 to 10 is damage */
   if (srgb || (gama && _png_about_srgb(gama, has_chrm ? chrm : nullptr)))
     f.coding = Icc_Coding::SRGB;
   else if (gama >= 10000 && gama <= 1000000)
     {
        f.coding = Icc_Coding::GAMMA;
        f.gamma = 100000.0 / gama;
        f.chromaticities = has_chrm;
        if (has_chrm)
          for (int i = 0; i < 8; i++) f.xy[i] = chrm[i] / 100000.0;
     }
   return f;
}

/* Tag 34675 of the first directory; with none, its Exif colour space. */
Icc_Found
_tiff(const unsigned char *d, size_t len)
{
   Tiff_Bytes t;
   size_t ifd;
   if (!_tiff_open(d, len, &t, &ifd)) return {};
   Icc_Found f;
   const size_t e = t.entry(ifd, 34675);
   if (e)
     {
        const unsigned type = t.u16(e + 2);
        if (type != 7 && type != 1) return {};
        const size_t count = t.u32(e + 4), off = t.u32(e + 8);
        if (count <= 4 || !t.has(off, count)) return {};
        f = _raw(d + off, count);
     }
   else
     f.coding = _exif_colour(t, ifd);
   /* white or black is zero: grey */
   f.grey = t.value(ifd, 262, 2) <= 1;
   return f;
}

/* A RIFF chunk ICCP, before the picture's. */
Icc_Found
_webp(const unsigned char *d, size_t len)
{
   size_t at = 12;
   while (at + 8 <= len)
     {
        const size_t n = vimago_le32(d + at + 4);
        if (n > len - at - 8)
          {
             Icc_Found f;
             f.cut = !memcmp(d + at, "ICCP", 4);
             return f;
          }
        if (!memcmp(d + at, "ICCP", 4)) return _raw(d + at + 8, n);
        at += 8 + n + (n & 1);
     }
   return {};
}

/* Image resource 1039 of a Photoshop file. */
Icc_Found
_psd(const unsigned char *d, size_t len)
{
   size_t at = 26;
   if (at + 4 > len) return {};
   const size_t mode = vimago_be32(d + at);
   if (mode > len - at - 4) return {};
   at += 4 + mode;
   if (at + 4 > len) return {};
   const size_t res = vimago_be32(d + at);
   at += 4;
   if (res > len - at) return {};
   const size_t end = at + res;
   while (at + 12 <= end)
     {
        if (memcmp(d + at, "8BIM", 4)) break;
        const unsigned id = unsigned(d[at + 4] << 8 | d[at + 5]);
        size_t name = 1 + d[at + 6];
        name += name & 1;
        size_t p = at + 6 + name;
        if (p + 4 > end) break;
        const size_t n = vimago_be32(d + p);
        p += 4;
        if (n > end - p) break;
        if (id == 1039) return _raw(d + p, n);
        at = p + n + (n & 1);
     }
   return {};
}

} // namespace

Icc_Found
vimago_icc_find(const unsigned char *data, size_t len)
{
   if (!data || len < 16) return {};
   if (data[0] == 0xff && data[1] == 0xd8) return _jpeg(data, len);
   if (!memcmp(data, "\x89PNG\r\n\x1a\n", 8)) return _png(data, len);
   if (!memcmp(data, "II*\0", 4) || !memcmp(data, "MM\0*", 4)) return _tiff(data, len);
   if (!memcmp(data, "RIFF", 4) && !memcmp(data + 8, "WEBP", 4)) return _webp(data, len);
   if (!memcmp(data, "8BPS\0\1", 6)) return _psd(data, len);
   return {};
}

bool
vimago_icc_is_srgb(const std::string &profile)
{
   /* its description, in ASCII or in UTF-16 */
   const size_t n = std::min<size_t>(profile.size(), 4096);
   const std::string head = profile.substr(0, n);
   return head.find("sRGB") != std::string::npos || head.find(std::string("s\0R\0G\0B", 7)) != std::string::npos;
}

bool
vimago_icc_wanted(const Icc_Found &found, bool display)
{
   switch (found.coding)
     {
      case Icc_Coding::NONE: /* taken for sRGB */
      case Icc_Coding::SRGB:
        return display;
      case Icc_Coding::RAW:
        return display || !vimago_icc_is_srgb(found.bytes);
      default:
        return true;
     }
}

const char *
vimago_icc_unfit(const Icc_Found &found, const std::string &profile)
{
   if (profile.size() < 128) return "its colour profile is damaged";
   /* the header's colour space of the data */
   const std::string_view space(profile.data() + 16, 4);
   if (space == "RGB ") return found.grey ? "its colour profile is of RGB, its picture of grey" : nullptr;
   if (space == "GRAY") return found.grey ? nullptr : "its colour profile is of grey, its picture of colour";
   return "its colour profile is of neither RGB nor grey";
}
