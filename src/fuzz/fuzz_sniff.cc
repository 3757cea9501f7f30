/* The header sniffing of the image view on a file of arbitrary bytes. */

#include <string>

#include "fuzz_util.h"
#include "vimago_image_private.h"

namespace
{

std::string _path;

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc, char ***argv)
{
   (void)argc;
   (void)argv;
   _path = fuzz::tmp_dir() + "/input.img";
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   fuzz::file_put(_path, data, size);
   if (_file_kind(_path.c_str()) == File_Kind::NOT_A_FILE) fuzz::fail("a regular file is not taken for one");
   return 0;
}
