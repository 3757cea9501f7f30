#ifndef VIMAGO_DECODE_H
#define VIMAGO_DECODE_H

/* What vimago-decode hands back: this header at the start of the shared
 * memory it is given, then the picture's rows, premultiplied ARGB8888 in
 * the machine's byte order, width * 4 bytes each, from the top. */

#include <cstdint>

constexpr uint32_t VIMAGO_DECODE_MAGIC = 0x44474d56; /* "VMGD" */
constexpr uint32_t VIMAGO_DECODE_VERSION = 1;
constexpr size_t VIMAGO_DECODE_PIXELS_AT = 64;

/* What held the decode in. */
enum Vimago_Decode_Fence : uint32_t
{
   VIMAGO_FENCE_LIMITS = 1,   /* memory, time and core-dump limits */
   VIMAGO_FENCE_LANDLOCK = 2, /* no file but the picture and the libraries */
   VIMAGO_FENCE_SECCOMP = 4,  /* no socket, no debugging of others */
};

struct Vimago_Decode_Header
{
   uint32_t magic;
   uint32_t version;
   uint32_t w, h;           /* the pixels that follow */
   uint32_t full_w, full_h; /* the picture's own size, its orientation applied */
   uint32_t alpha;          /* 0: every pixel is opaque */
   uint32_t fence;          /* Vimago_Decode_Fence bits */
   uint32_t profile;        /* 1: converted from its embedded colour profile */
   uint32_t reserved[7];
};
static_assert(sizeof(Vimago_Decode_Header) <= VIMAGO_DECODE_PIXELS_AT);

/* Its exit status besides 0 (decoded). */
enum Vimago_Decode_Status
{
   VIMAGO_DECODE_USAGE = 64,
   VIMAGO_DECODE_NO_PICTURE = 3, /* a size of zero or less */
   VIMAGO_DECODE_NO_PIXELS = 4,
   VIMAGO_DECODE_NO_OUTPUT = 5,  /* the shared memory could not be filled */
   VIMAGO_DECODE_NOT_OPENED = 6, /* the picture could not be opened */
   VIMAGO_DECODE_TOO_LARGE = 7,  /* over the memory it was given */
   VIMAGO_DECODE_LOAD_ERROR = 10 /* + the toolkit's load error */
};

#endif
