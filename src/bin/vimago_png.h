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

/* Decodes the PNG file whole, when its pixels take no more than budget
 * bytes and its sides fit the toolkit's. False, with why set, for a
 * file that is no PNG, that is cut, damaged or over the budget: nothing
 * is kept then. Safe to call from any thread. */
bool vimago_png_decode(const char *path, uint64_t budget, Vimago_Png *png);

/* The side a picture's side of side pixels has once reduced by factor. */
constexpr int
vimago_png_reduced_side(int side, int factor)
{
   return (side + factor - 1) / factor;
}

/* The largest factor by which a w x h picture can be reduced and still
 * cover a box of box_w x box_h (1 for no box). */
int vimago_png_reduce_factor(int w, int h, int box_w, int box_h);

/* Reduces the decoded picture by factor, in place: each pixel the mean of
 * the factor x factor pixels it stands for (fewer at the right and bottom
 * edges), which keeps the look of a fitted picture. */
void vimago_png_reduce(Vimago_Png *png, int factor);

#endif
