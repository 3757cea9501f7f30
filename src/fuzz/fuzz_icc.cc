/* The colour profile's search in a file's bytes, and the conversion with
 * what it finds (or with the bytes themselves taken for a profile). */

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "vimago_icc.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const Icc_Found found = vimago_icc_find(data, size);
   if (found.coding == Icc_Coding::RAW && (found.bytes.size() < 128 || found.bytes.size() > (16u << 20)))
     fuzz::fail("a profile of an impossible size was found");
   std::vector<uint32_t> pixels(64);
   for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xff000000u | uint32_t(i * 0x030507u);
   const unsigned char *icc = found.coding == Icc_Coding::RAW
                                ? reinterpret_cast<const unsigned char *>(found.bytes.data())
                                : data;
   const size_t len = found.coding == Icc_Coding::RAW ? found.bytes.size() : size;
   vimago_icc_convert(pixels.data(), pixels.size(), icc, len, nullptr, 0);
   /* the same bytes as the display's profile */
   vimago_icc_convert(pixels.data(), pixels.size(), icc, len, icc, len);
   for (uint32_t p : pixels)
     if ((p >> 24) != 0xff) fuzz::fail("the conversion changed an opaque pixel's alpha");
   return 0;
}
