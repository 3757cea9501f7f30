#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <spng.h>

#include "vimago_png.h"

namespace
{

constexpr unsigned char PNG_SIGNATURE[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
/* The toolkit keeps sides in signed 16-bit arithmetic in places. */
constexpr uint32_t PNG_SIDE_MAX = 32767;
/* Text, colour profiles and the like are read before the pixels: a
 * compressed chunk may not grow past this, nor all of them together. */
constexpr size_t PNG_CHUNK_MAX = 8u << 20;
constexpr size_t PNG_CHUNKS_CACHE_MAX = 32u << 20;

struct Ctx_Free
{
   void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

struct File_Close
{
   void operator()(FILE *f) const { fclose(f); }
};

/* RGBA bytes to the toolkit's premultiplied ARGB words, in place; the
 * toolkit rounds its own premultiplication the same way. */
void
_png_row_convert(uint32_t *row, uint32_t w, bool alpha)
{
   const unsigned char *s = reinterpret_cast<const unsigned char *>(row);
   for (uint32_t x = 0; x < w; x++, s += 4)
     {
        uint32_t r = s[0], g = s[1], b = s[2], a = s[3];
        if (alpha && a != 255)
          {
             r = (r * (a + 1)) >> 8;
             g = (g * (a + 1)) >> 8;
             b = (b * (a + 1)) >> 8;
          }
        row[x] = (a << 24) | (r << 16) | (g << 8) | b;
     }
}

} // namespace

bool
vimago_png_is(const unsigned char *data, size_t len)
{
   return len >= sizeof(PNG_SIGNATURE) && !memcmp(data, PNG_SIGNATURE, sizeof(PNG_SIGNATURE));
}

bool
vimago_png_decode(const char *path, uint64_t budget, Vimago_Png *png)
{
   *png = Vimago_Png();
   std::unique_ptr<FILE, File_Close> f(fopen(path, "rb"));
   if (!f)
     {
        png->why = "cannot be opened";
        return false;
     }
   unsigned char sig[8];
   if (fread(sig, 1, sizeof(sig), f.get()) != sizeof(sig) || !vimago_png_is(sig, sizeof(sig)))
     {
        png->why = "is no PNG";
        return false;
     }
   rewind(f.get());

   std::unique_ptr<spng_ctx, Ctx_Free> ctx(spng_ctx_new(0));
   if (!ctx)
     {
        png->why = "no memory";
        return false;
     }
   spng_set_image_limits(ctx.get(), PNG_SIDE_MAX, PNG_SIDE_MAX);
   spng_set_chunk_limits(ctx.get(), PNG_CHUNK_MAX, PNG_CHUNKS_CACHE_MAX);
   /* a damaged picture is refused; a damaged note beside it is dropped */
   spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
   spng_set_png_file(ctx.get(), f.get());

   spng_ihdr ihdr;
   if (spng_get_ihdr(ctx.get(), &ihdr))
     {
        png->why = "has a damaged header";
        return false;
     }
   const uint64_t bytes = uint64_t(ihdr.width) * ihdr.height * 4;
   if (bytes > budget)
     {
        png->why = "would take more memory than allowed";
        return false;
     }
   bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
   if (!alpha)
     {
        spng_trns trns;
        alpha = spng_get_trns(ctx.get(), &trns) == 0;
     }

   std::unique_ptr<uint32_t[], Vimago_Png_Free> pixels(static_cast<uint32_t *>(malloc(bytes)));
   if (!pixels)
     {
        png->why = "no memory";
        return false;
     }
   if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
     {
        png->why = "is damaged";
        return false;
     }
   /* Row by row, each converted while it is fresh in the cache; the rows
    * of an interlaced picture come in several passes, so it is converted
    * once they all came. */
   const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
   int ret;
   do
     {
        spng_row_info info;
        ret = spng_get_row_info(ctx.get(), &info);
        if (ret) break;
        uint32_t *row = pixels.get() + size_t(info.row_num) * ihdr.width;
        ret = spng_decode_row(ctx.get(), row, size_t(ihdr.width) * 4);
        if ((!ret || ret == SPNG_EOI) && !interlaced) _png_row_convert(row, ihdr.width, alpha);
     }
   while (!ret);
   if (ret != SPNG_EOI)
     {
        png->why = "is cut or damaged";
        return false;
     }
   if (interlaced)
     for (uint32_t y = 0; y < ihdr.height; y++)
       _png_row_convert(pixels.get() + size_t(y) * ihdr.width, ihdr.width, alpha);

   png->w = static_cast<int>(ihdr.width);
   png->h = static_cast<int>(ihdr.height);
   png->alpha = alpha;
   png->pixels = std::move(pixels);
   return true;
}

int
vimago_png_reduce_factor(int w, int h, int box_w, int box_h)
{
   if (box_w <= 0 || box_h <= 0 || w <= 0 || h <= 0) return 1;
   /* the sums of a block stay within 32 bits */
   const int f = std::min({ w / box_w, h / box_h, 64 });
   return f > 1 ? f : 1;
}

void
vimago_png_reduce(Vimago_Png *png, int factor)
{
   if (factor <= 1 || !png->pixels) return;
   const int w = png->w, h = png->h;
   const int rw = vimago_png_reduced_side(w, factor), rh = vimago_png_reduced_side(h, factor);
   uint32_t *px = png->pixels.get();
   std::vector<uint32_t> sums;
   try
     {
        sums.assign(size_t(rw) * 4, 0);
     }
   catch (...)
     {
        return; /* whole, then */
     }
   /* factor rows of the source make one row of the result, written over
    * pixels already read: the result's first y + 1 rows end before source
    * row (y + 1) * factor begins. */
   for (int y = 0; y < rh; y++)
     {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = y * factor, y1 = std::min(h, y0 + factor);
        for (int sy = y0; sy < y1; sy++)
          {
             const uint32_t *row = px + size_t(sy) * w;
             for (int x = 0; x < w; x++)
               {
                  const uint32_t p = row[x];
                  uint32_t *s = &sums[size_t(x / factor) * 4];
                  s[0] += p >> 24;
                  s[1] += (p >> 16) & 0xff;
                  s[2] += (p >> 8) & 0xff;
                  s[3] += p & 0xff;
               }
          }
        uint32_t *out = px + size_t(y) * rw;
        for (int x = 0; x < rw; x++)
          {
             const uint32_t n = uint32_t(std::min(w, (x + 1) * factor) - x * factor) * uint32_t(y1 - y0);
             const uint32_t *s = &sums[size_t(x) * 4];
             out[x] = ((s[0] + n / 2) / n) << 24 | ((s[1] + n / 2) / n) << 16 | ((s[2] + n / 2) / n) << 8 |
                      ((s[3] + n / 2) / n);
          }
     }
   png->w = rw;
   png->h = rh;
}
