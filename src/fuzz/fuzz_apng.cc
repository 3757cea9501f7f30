/* The fenced decoder's animated PNG decoder, on bytes as a file holds
 * them: every canvas it hands is of the file's size. */

#include <cstdint>

#include "../bin/vimago_decode_formats.h"
#include "fuzz_util.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* the budget of a small picture: a canvas past it is refused unread */
   constexpr uint64_t memory = 64u << 20;
   if (!vimago_apng_is(data, size)) return 0;
   bool damaged = false;
   uint32_t w = 0, h = 0;
   vimago_apng_decode(
     data, size, memory,
     [&](const Decoded &canvas, double seconds, uint32_t) {
        if (!w)
          {
             w = canvas.w;
             h = canvas.h;
          }
        if (canvas.w != w || canvas.h != h || canvas.pixels.size() != uint64_t(w) * h)
          fuzz::fail("a frame of other than its canvas's size");
        if (!(seconds >= 0)) fuzz::fail("a frame of no duration");
        return true;
     },
     &damaged);
   return 0;
}
