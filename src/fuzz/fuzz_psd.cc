/* The fenced decoder's own Photoshop and Netpbm decoders, on bytes as a
 * file holds them; a Photoshop file's profile converts its pixels. */

#include <cstdint>

#include "../bin/vimago_decode_formats.h"
#include "fuzz_util.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* the budget of a small picture: a size past it is refused unread */
   constexpr uint64_t memory = 64u << 20;
   Decoded out;
   if (vimago_psd_is(data, size))
     {
        if (!vimago_psd_decode(data, size, memory, { true, {} }, out) &&
            out.pixels.size() != uint64_t(out.w) * out.h)
          fuzz::fail("a Photoshop picture of other than its size");
     }
   else if (vimago_pnm_is(data, size))
     {
        if (!vimago_pnm_decode(data, size, memory, out) && out.pixels.size() != uint64_t(out.w) * out.h)
          fuzz::fail("a Netpbm picture of other than its size");
     }
   return 0;
}
