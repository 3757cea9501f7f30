#ifndef VIMAGO_IMAGE_H
#define VIMAGO_IMAGE_H

#include <Elementary.h>

#include "vimago_config.h"

enum
{
   VIMAGO_ZOOM_MODE_NORMAL = 0,
   VIMAGO_ZOOM_MODE_BEST_FIT = 1
};

/* The view tells its owner what happens with smart events:
 * "changed"      after a layout (zoom, rotation, window size, new picture);
 * "file,changed" when its current file changes, before the decode
 *                (event_info: the path);
 * "loaded"       when the current picture is on screen;
 * "load,error"   when the current picture failed (event_info: the reason),
 *                or when it was given no file at all (event_info NULL). */
Evas_Object *vimago_image_add(Evas_Object *win);
/* The configuration the view loads with; NULL once it is gone. */
void vimago_image_config_set(Evas_Object *obj, const Config *config);
/* node is a node of a list of Vimago_File; the view looks ahead to its
 * neighbours. */
void vimago_image_file_set(Evas_Object *obj, Eina_List *node);
/* The node last given to vimago_image_file_set. */
Eina_List *vimago_image_node_get(Evas_Object *obj);
/* Why the current picture failed; NULL when it has not. */
const char *vimago_image_error_get(Evas_Object *obj);
const char *vimago_image_file_get(Evas_Object *obj);
/* Decodes the file on screen again (it was rewritten). */
void vimago_image_reload(Evas_Object *obj);
void vimago_image_size_get(Evas_Object *obj, int *width, int *height);
char *vimago_image_title_get(Evas_Object *obj);
void vimago_image_rotate(Evas_Object *obj, int turns);
/* The node takes the place of the current one for the same file, in a
 * list that replaces the one it was in: the picture stays, and the
 * neighbours are decoded ahead from the new node. */
void vimago_image_current_replace(Evas_Object *obj, Eina_List *node);
/* Whether the view's picture is on screen, or has failed: no longer
 * decoding, and its canvas has drawn a frame. */
bool vimago_image_shown_get(Evas_Object *obj);
/* The seconds one round of the animation on screen takes; 0 when none
 * plays. */
double vimago_image_anim_length_get(Evas_Object *obj);

/* Before the window exists: starts decoding the picture the view is to
 * show first, with the options it is to show it with (the window's size
 * as the load box); the view shares that decoding. Files the view would
 * refuse, and animations, are not started. The view's first file_set
 * stops it; so does the stop, which is harmless when nothing runs. */
void vimago_image_early_start(const char *path, const Config *config, int box_w, int box_h);
void vimago_image_early_stop(void);
/* The same from the process's entry, before the toolkit starts: for one
 * file given, with the configuration read from its file. */
void vimago_image_early_main(int argc, char **argv);

void vimago_image_zoom_set(Evas_Object *obj, int zoom);
int vimago_image_zoom_get(Evas_Object *obj);
void vimago_image_zoom_mode_set(Evas_Object *obj, int mode);
int vimago_image_zoom_mode_get(Evas_Object *obj);
void vimago_image_zoom_increase(Evas_Object *obj);
void vimago_image_zoom_decrease(Evas_Object *obj);
void vimago_image_update(Evas_Object *obj);

/* The layout arithmetic, free of any canvas. */
struct Vimago_Image_Layout
{
   int vw, vh; /* size of the view */
   int x, y;   /* position of the picture */
   int zoom;   /* percentage */
};

/* One rung up or down the zoom ladder from z; false when z has no step.
 * Below the ladder the step up is to its first rung. */
bool vimago_image_zoom_step_up(int z, int *next);
bool vimago_image_zoom_step_down(int z, int *next);
/* The percentage is that of the drawn side, rounded: the title and the
 * zoom label show it, and the zoom steps go from it. */
Vimago_Image_Layout vimago_image_layout_best_fit(int ww, int wh, int iw, int ih);
Vimago_Image_Layout vimago_image_layout_normal(int ww, int wh, int iw, int ih, int zoom);
/* Along one side: the scroll position that keeps the point of the picture
 * in the middle of the view there once the picture drawn old_len long is
 * drawn new_len long (a view of view, scrolled to pos, before; of
 * new_view after). A picture that fitted the view had its middle there;
 * one that fits the new view is not scrolled. */
int vimago_image_zoom_scroll_keep(int pos, int view, int old_len, int new_len, int new_view);

/* The line the error state shows under the name of a picture that
 * failed, in a user's words, from the reason "load,error" gives; pure. */
void vimago_image_reason_format(const char *why, char *buf, size_t size);

/* "NAME (W x H) Z%" cut to 1023 characters; the caller frees it. */
char *vimago_image_title_format(const char *path, int width, int height, int zoom);

#endif
