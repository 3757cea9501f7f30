#include <algorithm>
#include <cstdint>
#include <cstring>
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

/* APP2 segments "ICC_PROFILE\0" seq count, before the first scan. */
Icc_Found
_jpeg(const unsigned char *d, size_t len)
{
   std::vector<std::string> parts;
   size_t at = 2;
   while (at + 4 <= len)
     {
        if (d[at] != 0xff) break;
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
        if (m == 0xda || m == 0xd9) break;
        const size_t seg = (size_t(d[at + 2]) << 8) | d[at + 3];
        if (seg < 2 || at + 2 + seg > len) break;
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
        at += 2 + seg;
     }
   if (parts.empty()) return {};
   std::string all;
   for (const std::string &part : parts)
     {
        if (part.empty()) return {};
        all += part;
     }
   return _raw(reinterpret_cast<const unsigned char *>(all.data()), all.size());
}

/* iCCP: a name of 1 to 79 bytes, its end, method 0, then the deflated profile. */
Icc_Found
_png(const unsigned char *d, size_t len)
{
   size_t at = 8;
   while (at + 12 <= len)
     {
        const size_t n = vimago_be32(d + at);
        const unsigned char *type = d + at + 4;
        if (n > len - at - 12) break;
        if (!memcmp(type, "IDAT", 4) || !memcmp(type, "IEND", 4)) break;
        if (!memcmp(type, "iCCP", 4))
          {
             const unsigned char *p = d + at + 8;
             const unsigned char *end = static_cast<const unsigned char *>(memchr(p, 0, std::min<size_t>(n, 80)));
             if (!end || end == p || size_t(end - p) + 2 > n || end[1] != 0) return {};
             Icc_Found f;
             f.coding = Icc_Coding::ZLIB;
             f.bytes.assign(reinterpret_cast<const char *>(end + 2), n - size_t(end - p) - 2);
             if (f.bytes.empty() || f.bytes.size() > _icc_max) return {};
             return f;
          }
        at += 12 + n;
     }
   return {};
}

/* Tag 34675 of the first directory. */
Icc_Found
_tiff(const unsigned char *d, size_t len)
{
   const bool le = d[0] == 'I';
   auto u16 = [&](size_t o) { return le ? unsigned(d[o] | d[o + 1] << 8) : unsigned(d[o] << 8 | d[o + 1]); };
   auto u32 = [&](size_t o) { return le ? vimago_le32(d + o) : vimago_be32(d + o); };
   if (len < 8) return {};
   const size_t ifd = u32(4);
   if (ifd < 8 || ifd > len - 2) return {};
   const size_t n = u16(ifd);
   if (n > (len - ifd - 2) / 12) return {};
   for (size_t i = 0; i < n; i++)
     {
        const size_t e = ifd + 2 + i * 12;
        if (u16(e) != 34675) continue;
        const unsigned type = u16(e + 2);
        if (type != 7 && type != 1) return {};
        const size_t count = u32(e + 4), off = u32(e + 8);
        if (count <= 4 || off > len || count > len - off) return {};
        return _raw(d + off, count);
     }
   return {};
}

/* A RIFF chunk ICCP, before the picture's. */
Icc_Found
_webp(const unsigned char *d, size_t len)
{
   size_t at = 12;
   while (at + 8 <= len)
     {
        const size_t n = vimago_le32(d + at + 4);
        if (n > len - at - 8) break;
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
