#ifndef VIMAGO_PNG_H
#define VIMAGO_PNG_H

/* PNG pictures decoded by libspng, which is quicker than the toolkit's
 * loader, into the toolkit's own layout of pixels: ARGB8888 in native
 * words, the colours premultiplied by their alpha. A PNG that libspng
 * refuses is left to the toolkit's loader, which decides for itself. */

#include <cstdint>
#include <cstdlib>
#include <memory>

struct Vimago_Png_Free
{
   void operator()(void *p) const { free(p); }
};

struct Vimago_Png
{
   int w = 0, h = 0;
   bool alpha = false; /* some pixel may be less than opaque */
   std::unique_ptr<uint32_t[], Vimago_Png_Free> pixels;
   const char *why = nullptr; /* why it was not decoded */
};

/* Whether these bytes begin a PNG. */
bool vimago_png_is(const unsigned char *data, size_t len);

/* Decodes the PNG file, when what its decode holds takes no more than
 * budget bytes and its sides fit the toolkit's, reduced as it is decoded
 * by the largest factor that still covers a box of box_w x box_h (0 for
 * none), and by factor_min at least: each pixel of the result the mean of
 * the factor x factor pixels it stands for (fewer at the right and bottom
 * edges), which keeps the look of a fitted picture. A picture whose rows
 * come in one pass holds only the result and a few rows; an interlaced
 * one is decoded whole first. w and h are then the result's. False, with
 * why set, for a file that is no PNG, that is cut, damaged or over the
 * budget: nothing is kept then. Safe to call from any thread. */
bool vimago_png_decode(const char *path, uint64_t budget, int box_w, int box_h, Vimago_Png *png,
                       int factor_min = 1);

/* The largest factor by which a w x h picture can be reduced and still
 * cover a box of box_w x box_h (1 for no box), at most 64. */
int vimago_png_reduce_factor(int64_t w, int64_t h, int box_w, int box_h);

/* What a decode of a w x h PNG reduced by factor holds at its peak, its
 * result and its rows (interlaced: the whole picture instead). */
uint64_t vimago_png_decode_bytes(int64_t w, int64_t h, int factor, bool interlaced);

#endif
