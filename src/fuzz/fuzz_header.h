#ifndef VIMAGO_FUZZ_HEADER_H
#define VIMAGO_FUZZ_HEADER_H

/* The header parsers of one format on arbitrary bytes, given the format's
 * signature: in memory, from a file whose first bytes only are at hand
 * (the rest read where a header points past them), and walked whole. When
 * the bytes are taken for that format, the three readings must agree on
 * the size. */

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fuzz_util.h"
#include "vimago_image_private.h"

namespace fuzz
{

inline int
header_one(Image_Format format, const std::string &magic, size_t at, const uint8_t *data, size_t size,
           const char *name)
{
   static const std::string path = tmp_dir() + "/" + name;
   std::string bytes(reinterpret_cast<const char *>(data), size);
   if (bytes.size() < at) bytes.resize(at, '\0');
   if (bytes.size() < at + magic.size() || bytes.compare(at, magic.size(), magic)) bytes.insert(at, magic);
   const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
   const Image_Header whole = _image_header_parse(p, bytes.size(), name);
   (void)_image_verdict(whole, UINT64_C(1) << 30);

   file_put(path, p, bytes.size());
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) abort();
   /* a first part of every length, the rest from the file */
   const size_t first = bytes.size() < 64 ? bytes.size() : 64 + bytes[bytes.size() / 2] % (bytes.size() - 63);
   const Image_Header part = _image_header_read(fd, bytes.size(), p, first, name, true);
   close(fd);
   const Image_Header walked = _image_header_walk(path.c_str());
   if (whole.format != format) return 0;
   if (part.sized != whole.sized || (part.sized && (part.w != whole.w || part.h != whole.h)))
     fail("a file read in part gives another size than its bytes");
   if (walked.sized != whole.sized || (walked.sized && (walked.w != whole.w || walked.h != whole.h)))
     fail("a file walked gives another size than its bytes");
   return 0;
}

} // namespace fuzz

#endif
