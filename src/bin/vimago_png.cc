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
/* The sums of a block of 64 x 64 pixels of 255 stay within 32 bits. */
constexpr int64_t PNG_FACTOR_MAX = 64;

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

/* The side a picture's side of side pixels has once reduced by factor. */
constexpr int
_png_reduced_side(int side, int factor)
{
   return (side + factor - 1) / factor;
}

/* A picture reduced by a factor as its rows come: each row of the result
 * sums factor rows of the source, channel by channel, and is the mean of
 * each block once they all came (fewer at the right and bottom edges). */
class Png_Reducer
{
 public:
   Png_Reducer(int w, int h, int factor)
     : w_(w), h_(h), f_(factor), rw_(_png_reduced_side(w, factor))
   {
   }
   bool init()
   {
      try
        {
           sums_.assign(size_t(rw_) * 4, 0);
        }
      catch (...)
        {
           return false;
        }
      return true;
   }
   /* Source row y, RGBA bytes, their colours premultiplied here as the
    * toolkit would; the result's row y / factor is written to out once
    * its last source row came. Out may lie over the source's pixels: the
    * result's first y + 1 rows end before source row (y + 1) * factor
    * begins. */
   void row_add(int y, const unsigned char *row, bool alpha, uint32_t *out)
   {
      if (alpha) sums_add<true>(row);
      else sums_add<false>(row);
      if ((y + 1) % f_ && y + 1 < h_) return;
      const uint32_t rows = uint32_t(y % f_ + 1);
      uint32_t *s = sums_.data();
      for (int x = 0; x < rw_; x++, s += 4)
        {
           const uint32_t n = uint32_t(std::min(w_, (x + 1) * f_) - x * f_) * rows;
           out[x] = ((s[0] + n / 2) / n) << 24 | ((s[1] + n / 2) / n) << 16 | ((s[2] + n / 2) / n) << 8 |
                    ((s[3] + n / 2) / n);
           s[0] = s[1] = s[2] = s[3] = 0;
        }
   }

 private:
   template <bool ALPHA>
   void sums_add(const unsigned char *row)
   {
      uint32_t *s = sums_.data();
      for (int x0 = 0; x0 < w_; x0 += f_, s += 4)
        {
           uint32_t a = 0, r = 0, g = 0, b = 0;
           const unsigned char *p = row + size_t(x0) * 4, *end = row + size_t(std::min(w_, x0 + f_)) * 4;
           for (; p < end; p += 4)
             {
                if (ALPHA)
                  {
                     const uint32_t m = p[3] + 1u;
                     a += p[3];
                     r += (p[0] * m) >> 8;
                     g += (p[1] * m) >> 8;
                     b += (p[2] * m) >> 8;
                  }
                else
                  {
                     a += 255;
                     r += p[0];
                     g += p[1];
                     b += p[2];
                  }
             }
           s[0] += a;
           s[1] += r;
           s[2] += g;
           s[3] += b;
        }
   }

   int w_, h_, f_, rw_;
   std::vector<uint32_t> sums_;
};

} // namespace

int
vimago_png_reduce_factor(int64_t w, int64_t h, int box_w, int box_h)
{
   if (box_w <= 0 || box_h <= 0 || w <= 0 || h <= 0) return 1;
   /* the sums of a block stay within 32 bits */
   const int64_t f = std::min<int64_t>({ w / box_w, h / box_h, PNG_FACTOR_MAX });
   return f > 1 ? int(f) : 1;
}

uint64_t
vimago_png_decode_bytes(int64_t w, int64_t h, int factor, bool interlaced)
{
   if (w <= 0 || h <= 0) return 0;
   const uint64_t f = uint64_t(std::max(factor, 1));
   const uint64_t uw = uint64_t(w), uh = uint64_t(h);
   const uint64_t rw = (uw + f - 1) / f, rh = (uh + f - 1) / f;
   if (interlaced || f == 1) return uw * uh * 4;
   /* the result, the row it is read into, the block sums, and libspng's
    * own rows (the scanline and the one before it, at most 8 bytes a
    * pixel, and its converted row) */
   return rw * rh * 4 + uw * 4 + rw * 16 + uw * 8 * 3;
}

bool
vimago_png_is(const unsigned char *data, size_t len)
{
   return len >= sizeof(PNG_SIGNATURE) && !memcmp(data, PNG_SIGNATURE, sizeof(PNG_SIGNATURE));
}

bool
vimago_png_decode(const char *path, uint64_t budget, int box_w, int box_h, Vimago_Png *png, int factor_min)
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

   /* The chunks' CRCs guard the compressed pixels already: the second sum,
    * of the inflated ones, would only cost the time of a pass over them. */
   std::unique_ptr<spng_ctx, Ctx_Free> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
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
   /* The rows of an interlaced picture come in several passes: it is
    * decoded whole, then reduced over itself. Any other is reduced as its
    * rows come, and only the result is kept. */
   const int w = int(ihdr.width), h = int(ihdr.height);
   const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
   const int factor = std::clamp(std::max(vimago_png_reduce_factor(w, h, box_w, box_h), factor_min), 1,
                                 int(PNG_FACTOR_MAX));
   const uint64_t bytes = uint64_t(ihdr.width) * ihdr.height * 4;
   if (vimago_png_decode_bytes(w, h, factor, interlaced) > budget)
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

   const bool whole = factor == 1 || interlaced;
   const int rw = _png_reduced_side(w, factor), rh = _png_reduced_side(h, factor);
   std::unique_ptr<uint32_t[], Vimago_Png_Free> pixels(
     static_cast<uint32_t *>(malloc(whole ? bytes : size_t(rw) * rh * 4)));
   std::unique_ptr<uint32_t[], Vimago_Png_Free> row(whole ? nullptr : static_cast<uint32_t *>(malloc(size_t(w) * 4)));
   Png_Reducer reducer(w, h, factor);
   if (!pixels || (!whole && !row) || (factor > 1 && !reducer.init()))
     {
        png->why = "no memory";
        return false;
     }
   if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
     {
        png->why = "is damaged";
        return false;
     }
   /* each row converted while it is fresh in the cache */
   int ret;
   do
     {
        spng_row_info info;
        ret = spng_get_row_info(ctx.get(), &info);
        if (ret) break;
        const int y = int(info.row_num);
        uint32_t *to = whole ? pixels.get() + size_t(y) * w : row.get();
        ret = spng_decode_row(ctx.get(), to, size_t(w) * 4);
        if ((ret && ret != SPNG_EOI) || interlaced) continue;
        if (whole) _png_row_convert(to, w, alpha);
        else reducer.row_add(y, reinterpret_cast<unsigned char *>(to), alpha, pixels.get() + size_t(y / factor) * rw);
     }
   while (!ret);
   if (ret != SPNG_EOI)
     {
        png->why = "is cut or damaged";
        return false;
     }
   if (interlaced)
     for (int y = 0; y < h; y++)
       {
          uint32_t *from = pixels.get() + size_t(y) * w;
          if (factor == 1) _png_row_convert(from, w, alpha);
          else reducer.row_add(y, reinterpret_cast<unsigned char *>(from), alpha, pixels.get() + size_t(y / factor) * rw);
       }
   if (interlaced && factor > 1)
     {
        /* what the result leaves of the whole goes back */
        void *less = realloc(pixels.get(), size_t(rw) * rh * 4);
        if (less)
          {
             (void)pixels.release();
             pixels.reset(static_cast<uint32_t *>(less));
          }
     }

   png->w = rw;
   png->h = rh;
   png->alpha = alpha;
   png->pixels = std::move(pixels);
   return true;
}
