#ifndef VIMAGO_DECODE_FORMATS_H
#define VIMAGO_DECODE_FORMATS_H

/* The decoders the fenced decoder has of its own, for the formats whose
 * libraries (or the toolkit's loaders) read only part of what users meet:
 * Photoshop's merged picture, Netpbm's six kinds, CMYK JPEGs and TIFFs
 * through their profiles, 16-bit TIFFs converted from their 16 bits, the
 * frames of animated PNGs. Each
 * reads its bytes within their bounds and refuses a size past the memory
 * it is given before allocating. */

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/* A decoded picture: premultiplied ARGB8888, rows of w pixels. */
struct Decoded
{
   uint32_t w = 0, h = 0;
   /* its own size when decoded smaller (a JPEG's scale-down), else 0 */
   uint32_t full_w = 0, full_h = 0;
   bool alpha = false;
   bool profile = false; /* converted from its colour profile */
   std::vector<uint32_t> pixels;
};

/* What a decode is asked for: the memory it may take, and, when colour is
 * on, the display's profile (empty: sRGB). */
struct Decode_Colour
{
   bool on = false;
   std::string_view display;
};

/* Photoshop (PSD, and PSB of larger sizes): the merged picture at the end
 * of the file, in RGB, CMYK, grey, duotone (as grey), indexed or bitmap
 * colours, 8 or 16 bits a channel (1 for bitmaps), raw or PackBits; its
 * transparency when the file says the merged picture has one; converted
 * through its embedded profile. 0, or a Vimago_Decode_Status. */
bool vimago_psd_is(const unsigned char *d, size_t n);
int vimago_psd_decode(const unsigned char *d, size_t n, uint64_t memory, const Decode_Colour &colour, Decoded &out);

/* Netpbm: P1 to P6, plain (ASCII) or raw, maxval up to 65535; the first
 * picture of the file. 0, or a Vimago_Decode_Status. */
bool vimago_pnm_is(const unsigned char *d, size_t n);
int vimago_pnm_decode(const unsigned char *d, size_t n, uint64_t memory, Decoded &out);

/* Animated PNG: a PNG whose acTL comes before its picture's data. Its
 * frames are decoded in order onto a canvas of the file's size, each put
 * in place of what is under it or over it and then left, cleared or taken
 * back as its control says; frame is handed the whole canvas after each
 * (premultiplied ARGB), how long it stays, and how many frames there are,
 * and returns false for no more. A default picture (data before the first
 * frame's control) is no frame. 0 once the first frame was handed, a
 * Vimago_Decode_Status, or -1 for a file that claims no frames; *damaged
 * when a frame after the first, or one the file claims, is missing or
 * does not decode (those before it were handed). */
bool vimago_apng_is(const unsigned char *d, size_t n);
using Apng_Frame_Cb = std::function<bool(const Decoded &canvas, double seconds, uint32_t frames)>;
int vimago_apng_decode(const unsigned char *d, size_t n, uint64_t memory, const Apng_Frame_Cb &frame, bool *damaged);

/* A JPEG of CMYK (4 components) whose embedded profile is of CMYK: its
 * size and EXIF orientation (1 to 8, as the toolkit's decoder sees it; the
 * viewer applies one that decoder misses) when it is one, with the
 * profile. */
bool vimago_jpeg_cmyk_probe(const unsigned char *d, size_t n, uint32_t *w, uint32_t *h, int *orientation,
                            std::string *icc);
/* Decodes it scaled down by 1, 2, 4 or 8 and converts it through icc;
 * the stored orientation is left to apply. 0, or a Vimago_Decode_Status. */
int vimago_jpeg_cmyk_decode(const unsigned char *d, size_t n, uint32_t by, uint64_t memory, const std::string &icc,
                            const Decode_Colour &colour, Decoded &out);

/* A TIFF of CMYK (8 or 16 bits) or of 16-bit RGB with its profile of the
 * same colours: its own samples, read from its strips or tiles, through
 * that profile. False when it is none of these (or a read fails): libtiff's
 * RGBA reading is then the way. */
typedef struct tiff TIFF;
bool vimago_tiff_samples(TIFF *tif, uint32_t w, uint32_t h, uint64_t memory, const Decode_Colour &colour,
                         Decoded &out);

/* Plain CMYK, for a picture without a profile that converts it: each ink
 * (0 none, 255 full) taken off white. */
inline uint32_t
vimago_cmyk_plain(unsigned c, unsigned m, unsigned y, unsigned k)
{
   const unsigned w = 255 - k;
   const unsigned r = ((255 - c) * w + 127) / 255, g = ((255 - m) * w + 127) / 255, b = ((255 - y) * w + 127) / 255;
   return 0xff000000u | (r << 16) | (g << 8) | b;
}

#endif
