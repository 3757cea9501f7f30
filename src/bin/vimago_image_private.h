#ifndef VIMAGO_IMAGE_PRIVATE_H
#define VIMAGO_IMAGE_PRIVATE_H

/* What the files of the image view share: its record and the functions
 * one concern calls in another. Everything else stays file-local. */

#include <Elementary.h>

#include "vimago_config.h"

struct Smart_Data
{
   Evas_Object_Smart_Clipped_Data base;
   Evas_Object *img;
   Ecore_Timer *anim_timer;
   int zoom;
   int zoom_mode;
   int frame;
   int frame_count;
   unsigned int loading : 1;
   /* Hidden images that keep the pictures around the current one decoded,
    * so that the next key finds its picture ready: the toolkit shares a
    * decoded picture between objects with the same file and options. */
   Evas_Object *prefetch[3];
   /* A picture larger than the window is decoded at about the window's
    * size, which is quicker and smaller; the layout still counts in the
    * picture's own pixels, read from its header, and the full picture is
    * decoded in the background once a zoom asks for more. */
   Evas_Object *probe;  /* reads a header, for the picture's own size */
   Evas_Object *hires;  /* decodes the full picture, then takes img's place */
   int orig_w, orig_h;  /* the picture's own size, orientation applied; 0 unknown */
   bool reduced;        /* img holds fewer pixels than the picture has */
   bool boxed;          /* img was asked for a load size */
   /* What the picture is, recorded when its preload ends: rotating an
    * animation makes the toolkit answer that it is not one. */
   bool animated;
   /* An animation is turned by drawing it turned (quarter turns clockwise):
    * re-orienting its pixels would stop its frames. */
   int turns;
   int pending_turns;   /* asked for while the picture was still decoding */
   bool painted;        /* the canvas has drawn a frame: its window is on screen */
};

#define SMART_DATA_GET(obj) static_cast<Smart_Data *>(evas_object_smart_data_get(obj))

/* vimago_image.cc: the view object */
void _vimago_image_load_options_set(Evas_Object *img, const Config *config, int box_w, int box_h);
void _vimago_image_load_box(Evas_Object *obj, const Smart_Data *sd, const Config *config, bool plain,
                            int *box_w, int *box_h);
const char *_vimago_image_path_get(Evas_Object *img);

/* vimago_image_sniff.cc: what a file is before a decoder sees it */
enum class File_Kind
{
   REFUSED,    /* its decoder would take the process down */
   NOT_A_FILE, /* a FIFO, a device, a socket, a folder: no loader may open it */
   ANIMATED, /* of a format that may hold several frames */
   PLAIN
};

File_Kind _file_kind(const char *path);

/* vimago_image_prefetch.cc: the neighbours' pictures */
void _vimago_image_prefetched(void *data, Evas *e, Evas_Object *img, void *event);
void _vimago_image_prefetch_file_set(Evas_Object *o, const char *path);
void _vimago_image_prefetch_keep(Smart_Data *sd, Eina_List *node);
void _vimago_image_prefetch(Evas_Object *obj, Smart_Data *sd, Eina_List *node, const Config *config);
bool _vimago_image_prefetch_size_get(Smart_Data *sd, const char *path, int *w, int *h);

/* vimago_image_reduced.cc: the reduced decode and the full picture's swap */
void _vimago_image_probe(Smart_Data *sd, Evas_Object *img, const char *path, int *w, int *h);
void _vimago_image_size_learn(Smart_Data *sd, int loaded_w, int loaded_h);
void _vimago_image_hires_cancel(Smart_Data *sd);
void _vimago_image_hires_done(void *data, Evas *e, Evas_Object *hires, void *event);
void _vimago_image_hires_need(Smart_Data *sd, int vw, int vh);

/* vimago_image_anim.cc: animation */
void _vimago_image_anim_stop(Smart_Data *sd);
void _vimago_image_anim_handle(Smart_Data *sd);
/* The delay a frame of the given duration is shown for, in seconds. */
double _vimago_image_frame_delay(double seconds);
/* Draws the picture turned by sd->turns, in its object's own box. */
void _vimago_image_turn_draw(Smart_Data *sd);

#endif
