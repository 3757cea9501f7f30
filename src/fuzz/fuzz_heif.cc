/* The HEIF header parser (the item sizes of its properties). */

#include "fuzz_header.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return fuzz::header_one(Image_Format::HEIF, "ftypheic", 4, data, size, "input.heic");
}
