#ifndef VIMAGO_IMAGE_FENCED_H
#define VIMAGO_IMAGE_FENCED_H

/* The fenced decode: a picture of a fragile format is decoded once, by
 * vimago-decode in a process of its own with no access beyond decoding,
 * and its pixels come back through shared memory to be shown as they are.
 * A decoder that crashes or runs out of time takes down only that
 * process; the view is told why. */

#include <cstddef>
#include <cstdint>

#include <Evas.h>

struct Vimago_Fenced;

struct Vimago_Fenced_Options
{
   bool orient = true;      /* apply the orientation the file stores */
   bool colour = true;      /* convert an embedded colour profile to the display's */
   uint64_t memory = 0;     /* the process's memory limit in bytes; 0: none */
   int scale_down = 1;      /* decode at 1/scale_down of the picture's size, at least */
   /* the box the picture is fitted into: no more pixels than cover it
    * are handed back (0 x 0: all of them) */
   int box_w = 0, box_h = 0;
   double seconds = 15.0;   /* killed after this long */
   /* the bytes all the frames of an animation may take; 0: its first frame only */
   uint64_t frames = 0;
   /* the display's colour profile (ICC bytes), NULL or empty for sRGB */
   const void *display = nullptr;
   size_t display_size = 0;
};

/* The pixels a fenced decode handed back, premultiplied ARGB8888. */
struct Vimago_Fenced_Picture
{
   int w, h;           /* the pixels */
   int full_w, full_h; /* the picture's own size, its orientation applied */
   bool alpha;
   bool profile;       /* converted from its embedded colour profile */
   uint32_t fence;     /* what held the decode in (Vimago_Decode_Fence bits) */
   const uint32_t *pixels; /* the first frame; the others follow it, w * h each */
   int frames;             /* 1: a still picture */
   const uint32_t *delays; /* each frame's duration in milliseconds, with frames */
   /* why an animation came back as its first frame only, or NULL */
   const char *first_only;
};

/* The end of a decode: picture is set when it decoded (valid during the
 * call only), why otherwise. Called from the main loop, never from inside
 * vimago_fenced_decode. */
typedef void (*Vimago_Fenced_Done)(void *data, const Vimago_Fenced_Picture *picture, const char *why);

/* Starts decoding path; NULL when the process could not be started. */
Vimago_Fenced *vimago_fenced_decode(const char *path, const Vimago_Fenced_Options &options,
                                    Vimago_Fenced_Done done, void *data);
/* Nobody waits for it any more: the process is killed, done is not called. */
void vimago_fenced_cancel(Vimago_Fenced *run);
/* The data given to vimago_fenced_decode. */
void *vimago_fenced_data_get(const Vimago_Fenced *run);
/* Puts the pixels into an image object; called from the end's callback,
 * the image shows them from the shared memory itself until
 * vimago_fenced_picture_release or its deletion. */
bool vimago_fenced_picture_show(const Vimago_Fenced_Picture *picture, Evas_Object *img);
/* The frames of the animation an image shows from a fenced decode: 0
 * when it shows none, 1 for a still picture. */
int vimago_fenced_frame_count_get(const Evas_Object *img);
/* How long frame n (1 to the count) of it lasts, in seconds. */
double vimago_fenced_frame_duration_get(const Evas_Object *img, int n);
/* Shows frame n (1 to the count) of it. */
void vimago_fenced_frame_set(Evas_Object *img, int n);
/* The image lets go of the pixels it shows from a fenced decode, if any. */
void vimago_fenced_picture_release(Evas_Object *img);
/* Where vimago-decode is (NULL: where it is installed). */
void vimago_fenced_decoder_set(const char *path);
/* How many fenced decodes have been started, for the tests. */
unsigned vimago_fenced_decodes(void);
/* How long a decoder started ahead waits for a picture before it goes
 * (60 seconds by default), and whether one waits now. */
void vimago_fenced_spare_idle_set(double seconds);
bool vimago_fenced_spare_waits(void);

#endif
