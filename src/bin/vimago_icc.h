#ifndef VIMAGO_ICC_H
#define VIMAGO_ICC_H

/* The colours a picture's file says its pixels are in, found in its bytes:
 * an embedded ICC profile, or what stands for one (PNG's sRGB, gAMA and
 * cHRM chunks, EXIF's colour space). */

#include <cstddef>
#include <cstdint>
#include <string>

enum class Icc_Coding
{
   NONE,
   RAW,      /* the profile as it is */
   ZLIB,     /* deflated, as PNG's iCCP holds it */
   SRGB,     /* said to be sRGB with no profile: PNG's sRGB chunk, EXIF's colour space 1 */
   GAMMA,    /* PNG's gAMA, with cHRM's chromaticities when given: a profile to build */
   ADOBE_RGB /* EXIF's uncalibrated colour space with the DCF option file's index "R03" */
};

struct Icc_Found
{
   Icc_Coding coding = Icc_Coding::NONE;
   std::string bytes;
   /* GAMMA: the exponent that takes the stored values to light (2.2 for
    * a gAMA of 45455), and the white point's and the red, green and blue
    * primaries' x, y when cHRM gives them (sRGB's otherwise) */
   double gamma = 0;
   bool chromaticities = false;
   double xy[8] = {};
   /* the picture's samples are of grey (one channel, with or without alpha) */
   bool grey = false;
   /* the bytes end before what says the colours does: more are needed */
   bool cut = false;
};

/* What the bytes of a JPEG (APP2 chunks in order, else its Exif colour
 * space), PNG (iCCP, else sRGB, else gAMA and cHRM), TIFF (its first
 * directory's profile, else its Exif colour space), WebP (ICCP) or
 * Photoshop file (image resource 1039) say of its colours. Pure: reads no
 * more than len bytes; a damaged or incomplete profile is none. A gAMA
 * within 5 % of 1/2.2, with no cHRM or sRGB's, is taken for sRGB, as
 * decoders that correct gamma for a display of 2.2 take it. */
Icc_Found vimago_icc_find(const unsigned char *data, size_t len);

/* Whether what was found asks for a conversion: to sRGB, or to the
 * display's own profile when it has one. A picture that says nothing of
 * its colours is taken to be in sRGB. */
bool vimago_icc_wanted(const Icc_Found &found, bool display);

/* Why a profile cannot convert the picture it was found with (NULL when
 * it can): one of another colour space than the picture's samples. */
const char *vimago_icc_unfit(const Icc_Found &found, const std::string &profile);

/* The profile, with lcms2, that stands for what was found: the inflated
 * one of a ZLIB, one built for SRGB, GAMMA and ADOBE_RGB (its primaries
 * and its gamma of 563/256), RAW's as it is; empty when damaged. */
std::string vimago_icc_profile(const Icc_Found &found);

/* The profile that stands for the colours a picture's codes name (ITU-T
 * H.273's colour primaries and transfer characteristics, as AVIF's and
 * HEIF's nclx say them): built from the primaries and a tone curve of the
 * transfer. An unspecified one of the two is sRGB's; sRGB's profile only
 * for a display of its own (display), otherwise none; none too when both
 * are unspecified, and for what is not built here (PQ, HLG, logarithmic
 * transfers, XYZ primaries). */
std::string vimago_icc_cicp(unsigned primaries, unsigned transfer, bool display);

/* Converts n premultiplied ARGB8888 pixels in place from a picture's
 * profile to the display's (sRGB when display is NULL) with lcms2; false,
 * the pixels untouched, when the profile is damaged, of neither RGB nor
 * grey, or of grey while the pixels are not. */
bool vimago_icc_convert(uint32_t *pixels, size_t n, const unsigned char *icc, size_t len,
                        const unsigned char *display, size_t display_len);

/* The colour spaces of samples converted whole, from their own bits. */
enum class Icc_Samples
{
   RGB,
   GREY,
   CMYK
};

/* Converts n pixels of interleaved samples (8 or 16 bits each, in the
 * machine's order; with inverted, each the ink's complement, 0 for full
 * ink, as Adobe's CMYK files hold them) through a picture's profile to
 * premultiplied ARGB8888 in the display's profile (sRGB when display is
 * NULL), with the alpha values given (n of them) or opaque. False, out
 * untouched, when the profile is damaged or of another colour space than
 * the samples. */
bool vimago_icc_convert_samples(const void *samples, size_t n, Icc_Samples space, int bits, bool inverted,
                                const uint8_t *alpha, const unsigned char *icc, size_t len,
                                const unsigned char *display, size_t display_len, uint32_t *out);

/* Whether a profile says it is sRGB, which needs no conversion to sRGB. */
bool vimago_icc_is_srgb(const std::string &profile);

#endif
