#ifndef VIMAGO_FILE_H
#define VIMAGO_FILE_H

#include <cstdint>

/* One entry of the image file list. */
struct Vimago_File
{
   const char *path; /* shared string */
   uint64_t mtime;  /* seconds since the epoch; 0 for files given one by one */
};

#endif
