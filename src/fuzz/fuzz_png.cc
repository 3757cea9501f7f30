/* The PNG decoder, whole and reduced as its rows come: the first input
 * byte picks the box, the rest is the file. A refusal keeps nothing and
 * says why; a decode has pixels, all of them within what it holds. */

#include "fuzz_util.h"
#include "vimago_png.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) return 0;
   /* none, or a box of 1 to 16 a side, so that small pictures reduce too */
   const int box = data[0] % 17;
   const std::string path = fuzz::tmp_dir() + "/input.png";
   fuzz::file_put(path, data + 1, size - 1);
   Vimago_Png png;
   /* the budget keeps a large picture's decode short */
   if (!vimago_png_decode(path.c_str(), UINT64_C(16) << 20, box, box, &png))
     {
        if (png.pixels || !png.why) fuzz::fail("a refusal kept pixels or gave no reason");
        return 0;
     }
   if (!png.pixels || png.w <= 0 || png.h <= 0) fuzz::fail("a decode without pixels");
   /* every pixel is read, so that the sanitizer sees a buffer too short */
   volatile uint32_t sum = 0;
   for (size_t i = 0; i < size_t(png.w) * png.h; i++) sum = sum + png.pixels[i];
   return 0;
}
