#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vimago_image_private.h"

namespace
{

/* A file's bytes mapped for reading, let go of with the record. */
struct Mapping
{
   void *data = MAP_FAILED;
   size_t size = 0;
   ~Mapping()
   {
      if (data != MAP_FAILED) munmap(data, size);
   }
};

/* Which way a file of a format goes: the common photograph formats are
 * decoded in the viewer, the fragile ones (HEIF and TIFF among them, whose
 * decoders crash or take twice the memory; and bytes of no known format,
 * which any loader or helper program may be tried on) in a fenced process. */
File_Kind
_file_route(Image_Format format)
{
   switch (format)
     {
      case Image_Format::GIF:
      case Image_Format::WEBP:
        return File_Kind::ANIMATED;
      case Image_Format::PNG:
      case Image_Format::JPEG:
      case Image_Format::BMP:
        return File_Kind::PLAIN;
      default:
        return File_Kind::TO_CHECK;
     }
}

} // namespace

/* What the bytes of a file say about it, before a decoder sees it: some
 * decoders take the whole process down, or take gigabytes, on files that
 * they claim. What the header shows would do either is refused. */
File_Check
_file_check(const char *path, bool frames)
{
   File_Check check;
   /* Never blocking: a FIFO would hold the main loop until a writer came.
    * Anything but a regular file (a FIFO, a device, a socket, a folder
    * named like a picture) is refused before a loader opens it. */
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return check; /* the loader reports why */
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode))
     {
        close(fd);
        check.kind = File_Kind::NOT_A_FILE;
        return check;
     }
   Mapping map;
   map.size = static_cast<size_t>(st.st_size);
   if (map.size) map.data = mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
   close(fd);
   if (!map.size)
     {
        check.kind = File_Kind::REFUSED;
        check.verdict.refused = true;
        strcpy(check.verdict.why, "it is empty");
        return check;
     }
   if (map.data == MAP_FAILED) return check;

   check.header = _image_header_parse(static_cast<const unsigned char *>(map.data), map.size, path, frames);
   check.verdict = _image_verdict(check.header, _image_budget());
   if (check.verdict.refused)
     check.kind = File_Kind::REFUSED;
   else
     check.kind = _file_route(check.header.format);
   return check;
}

File_Kind
_file_kind(const char *path)
{
   return _file_check(path).kind;
}
