#ifndef VIMAGO_DECODE_H
#define VIMAGO_DECODE_H

/* What vimago-decode hands back: this header at the start of the shared
 * memory it is given, then the picture's rows, premultiplied ARGB8888 in
 * the machine's byte order, width * 4 bytes each, from the top. An
 * animation's frames follow one another, each a whole picture of that
 * size, and after the last one come their durations, a uint32_t of
 * milliseconds each. */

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
   uint32_t frames;         /* 0 or 1: a still picture */
   uint32_t first_only;     /* an animation handed back as its first frame: why (Vimago_Decode_First) */
   uint32_t reserved[5];
};
static_assert(sizeof(Vimago_Decode_Header) <= VIMAGO_DECODE_PIXELS_AT);

/* Why only the first frame of an animation is handed back. */
enum Vimago_Decode_First : uint32_t
{
   VIMAGO_FIRST_DAMAGED = 1,    /* a later frame does not decode */
   VIMAGO_FIRST_OVER_BUDGET = 2, /* all its frames would take more than the memory given for them */
   VIMAGO_FIRST_TOO_LONG = 3,   /* too many frames, or too slow to decode */
};

/* The most frames handed back, and the longest their decode may take. */
constexpr uint32_t VIMAGO_DECODE_FRAMES_MAX = 10000;
constexpr double VIMAGO_DECODE_FRAMES_SECONDS = 5.0;

/* The link to its picture that a helper program of the toolkit's is
 * given in place of the picture's name (formatted with the decoder's
 * pid): the decoder removes it once the helper is done, the viewer when
 * the decoder was ended before. */
constexpr char VIMAGO_DECODE_LINK[] = "/dev/shm/vimago-decode-%ld.xcf";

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
