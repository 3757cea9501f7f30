/* Netpbm's pictures, decoded by hand: the toolkit's loader splits a number
 * of a plain (ASCII) file across its read buffer and scrambles every file
 * past 64 KiB. See vimago_decode_formats.h. */

#include <algorithm>
#include <cstring>

#include <Evas.h>

#include "vimago_decode.h"
#include "vimago_decode_formats.h"

namespace
{

constexpr int _corrupt = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);

bool
_blank(unsigned char c)
{
   return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/* The numbers of a header or a plain raster, among blanks and comments. */
struct Numbers
{
   const unsigned char *d;
   size_t n;
   size_t at;

   void skip()
   {
      while (at < n && (_blank(d[at]) || d[at] == '#'))
        {
           if (d[at] == '#')
             while (at < n && d[at] != '\n' && d[at] != '\r') at++;
           else
             at++;
        }
   }
   /* the next number, no larger than max; false at the end or past max */
   bool next(uint32_t max, uint32_t *v)
   {
      skip();
      if (at >= n || d[at] < '0' || d[at] > '9') return false;
      uint64_t value = 0;
      while (at < n && d[at] >= '0' && d[at] <= '9')
        {
           value = value * 10 + unsigned(d[at++] - '0');
           if (value > max) return false;
        }
      *v = static_cast<uint32_t>(value);
      return true;
   }
   /* a plain bitmap's next bit: one digit, with or without blanks between */
   bool bit(uint32_t *v)
   {
      skip();
      if (at >= n || (d[at] != '0' && d[at] != '1')) return false;
      *v = d[at++] - '0';
      return true;
   }
};

} // namespace

bool
vimago_pnm_is(const unsigned char *d, size_t n)
{
   return n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && (_blank(d[2]) || d[2] == '#');
}

int
vimago_pnm_decode(const unsigned char *d, size_t n, uint64_t memory, Decoded &out)
{
   if (!vimago_pnm_is(d, n)) return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_UNKNOWN_FORMAT);
   const int kind = d[1] - '0';
   const bool bitmap = kind == 1 || kind == 4, plain = kind <= 3;
   const unsigned channels = kind == 3 || kind == 6 ? 3 : 1;
   Numbers num = { d, n, 2 };
   uint32_t w = 0, h = 0, maxval = 1;
   if (!num.next(UINT32_MAX, &w) || !num.next(UINT32_MAX, &h)) return _corrupt;
   if (!bitmap && (!num.next(65535, &maxval) || !maxval)) return _corrupt;
   if (!w || !h) return VIMAGO_DECODE_NO_PICTURE;
   /* the answer and its copy */
   if (w > 65535 || h > 65535 || uint64_t(w) * h * 4 * 3 > memory) return VIMAGO_DECODE_TOO_LARGE;
   /* a raw raster starts after one blank */
   if (!plain)
     {
        if (num.at >= n || !_blank(d[num.at])) return _corrupt;
        num.at++;
     }
   const uint64_t pixels = uint64_t(w) * h;
   out.w = w;
   out.h = h;
   out.pixels.assign(pixels, 0xff000000u);
   /* to 8 bits, rounded */
   auto scaled = [maxval](uint32_t v) -> uint32_t {
      if (v > maxval) v = maxval;
      return maxval == 255 ? v : (v * 255u + maxval / 2) / maxval;
   };
   const unsigned bytes = maxval > 255 ? 2 : 1;
   const size_t row = bitmap ? (size_t(w) + 7) / 8 : size_t(w) * channels * bytes;
   /* a file cut short shows what it holds, the rest black */
   const uint32_t whole = plain ? h : uint32_t(std::min<uint64_t>(h, (n - num.at) / row));
   if (!whole) return _corrupt;
   const unsigned char *raster = d + num.at;
   for (uint32_t y = 0; y < whole; y++)
     {
        uint32_t *line = out.pixels.data() + size_t(y) * w;
        const unsigned char *src = plain ? nullptr : raster + row * y;
        for (uint32_t x = 0; x < w; x++)
          {
             uint32_t v[3] = {};
             if (bitmap)
               {
                  /* 1 is black */
                  uint32_t bit = 0;
                  if (!plain)
                    bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
                  else if (!num.bit(&bit))
                    return y ? 0 : _corrupt;
                  v[0] = v[1] = v[2] = bit ? 0 : 255;
               }
             else
               {
                  for (unsigned c = 0; c < channels; c++)
                    {
                       uint32_t s;
                       if (plain)
                         {
                            if (!num.next(UINT32_MAX, &s)) return y ? 0 : _corrupt;
                         }
                       else if (bytes == 1)
                         s = src[size_t(x) * channels + c];
                       else
                         s = uint32_t(src[(size_t(x) * channels + c) * 2]) << 8 | src[(size_t(x) * channels + c) * 2 + 1];
                       v[c] = scaled(s);
                    }
                  if (channels == 1) v[1] = v[2] = v[0];
               }
             line[x] = 0xff000000u | v[0] << 16 | v[1] << 8 | v[2];
          }
     }
   return 0;
}
