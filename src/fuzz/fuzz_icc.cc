/* The colour profile's search in a file's bytes, the profile made of what
 * it finds (inflated, or built for PNG's gamma and chromaticities and for
 * EXIF's colour space), and the conversion with it (or with the bytes
 * themselves taken for a profile) of a colour picture and of a grey one. */

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "vimago_icc.h"

namespace
{

void
_convert(const std::string &profile, bool grey)
{
   std::vector<uint32_t> pixels(64);
   for (size_t i = 0; i < pixels.size(); i++)
     pixels[i] = 0xff000000u | (grey ? uint32_t(i * 4) * 0x010101u : uint32_t(i * 0x030507u));
   const unsigned char *icc = reinterpret_cast<const unsigned char *>(profile.data());
   vimago_icc_convert(pixels.data(), pixels.size(), icc, profile.size(), nullptr, 0);
   /* the same bytes as the display's profile */
   vimago_icc_convert(pixels.data(), pixels.size(), icc, profile.size(), icc, profile.size());
   for (uint32_t p : pixels)
     if ((p >> 24) != 0xff) fuzz::fail("the conversion changed an opaque pixel's alpha");
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const Icc_Found found = vimago_icc_find(data, size);
   if (found.coding == Icc_Coding::RAW && (found.bytes.size() < 128 || found.bytes.size() > (16u << 20)))
     fuzz::fail("a profile of an impossible size was found");
   if (found.coding == Icc_Coding::GAMMA && !(found.gamma >= 0.1 && found.gamma <= 10))
     fuzz::fail("a gamma past what a picture may say was found");
   const std::string profile = found.coding == Icc_Coding::NONE
                                 ? std::string(reinterpret_cast<const char *>(data), size)
                                 : vimago_icc_profile(found);
   if (profile.size() > (16u << 20) + 65536) fuzz::fail("a profile larger than any was made");
   if (found.coding != Icc_Coding::NONE && !profile.empty() && vimago_icc_unfit(found, profile)) return 0;
   _convert(profile, found.grey);
   return 0;
}
