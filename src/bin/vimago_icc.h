#ifndef VIMAGO_ICC_H
#define VIMAGO_ICC_H

/* The colour profile a picture's file carries, found in its bytes. */

#include <cstddef>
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

/* Whether a profile says it is sRGB, which needs no conversion to sRGB. */
bool vimago_icc_is_srgb(const std::string &profile);

#endif
