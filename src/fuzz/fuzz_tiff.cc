/* The TIFF header parser (libtiff's reading of the first directory). */

#include "fuzz_header.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   return fuzz::header_one(Image_Format::TIFF, std::string("II*\0", 4), 0, data, size, "input.tif");
}
