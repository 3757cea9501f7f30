#ifndef VIMAGO_ICC_H
#define VIMAGO_ICC_H

/* The colour profile a picture's file carries, found in its bytes. */

#include <cstddef>
#include <cstdint>
#include <string>

enum class Icc_Coding
{
   NONE,
   RAW, /* the profile as it is */
   ZLIB /* deflated, as PNG's iCCP holds it */
};

struct Icc_Found
{
   Icc_Coding coding = Icc_Coding::NONE;
   std::string bytes;
};

/* The profile embedded in the bytes of a JPEG (APP2 chunks, in order),
 * PNG (iCCP), TIFF (its first directory), WebP (ICCP) or Photoshop file
 * (image resource 1039). Pure: reads no more than len bytes; a damaged or
 * incomplete profile is none. */
Icc_Found vimago_icc_find(const unsigned char *data, size_t len);

/* Converts n premultiplied ARGB8888 pixels in place from a picture's
 * profile to the display's (sRGB when display is NULL) with lcms2; false,
 * the pixels untouched, when the profile is damaged or not of RGB. */
bool vimago_icc_convert(uint32_t *pixels, size_t n, const unsigned char *icc, size_t len,
                        const unsigned char *display, size_t display_len);

/* Whether a profile says it is sRGB, which needs no conversion to sRGB. */
bool vimago_icc_is_srgb(const std::string &profile);

#endif
