#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vimago_image_private.h"

/* What the first bytes of a file say about it. Some decoders abort the
 * whole process on files that they claim: a Photoshop file of other than
 * 8 bits a channel, whatever its name, is refused before a decoder sees
 * it. */
File_Kind
_file_kind(const char *path)
{
   unsigned char head[26];
   /* Never blocking: a FIFO would hold the main loop until a writer came.
    * Anything but a regular file (a FIFO, a device, a socket, a folder
    * named like a picture) is refused before a loader opens it. */
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return File_Kind::PLAIN; /* the loader reports why */
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode))
     {
        close(fd);
        return File_Kind::NOT_A_FILE;
     }
   ssize_t len = read(fd, head, sizeof(head));
   close(fd);
   if (len >= 4 && !memcmp(head, "8BPS", 4))
     {
        if (len < static_cast<ssize_t>(sizeof(head))) return File_Kind::REFUSED;
        int depth = (head[22] << 8) | head[23];
        return depth == 8 ? File_Kind::PLAIN : File_Kind::REFUSED;
     }
   if (len >= 4 && !memcmp(head, "GIF8", 4)) return File_Kind::ANIMATED;
   if (len >= 12 && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WEBP", 4)) return File_Kind::ANIMATED;
   return File_Kind::PLAIN;
}
