#ifndef VIMAGO_WIN_H
#define VIMAGO_WIN_H

#include <cstdint>

#include <Elementary.h>

#include "vimago_config.h"

/* One entry of the image file list. */
struct Vimago_File
{
   const char *path; /* shared string */
   uint64_t mtime;  /* seconds since the epoch; 0 for files given one by one */
};

/* One record per main window, attached to it under the data key "vimago". */
struct Vimago
{
   Evas_Object *bg;
   Evas_Object *scroller;
   Evas_Object *layout;
   Evas_Object *image;
   Evas_Object *event_mouse;
   Evas_Object *event_blank;
   Evas_Object *event_kbd;

   Eina_List *images;        /* of Vimago_File */
   Eina_List *image_current; /* node on screen */
   /* Set while images is a stand-in for a list still being built:
    * completes that list at once (vimago_win_images_wait). */
   void (*images_complete)(Evas_Object *win);

   Evas_Object *icon_prev;
   Evas_Object *icon_next;
   Evas_Object *icon_rotleft;
   Evas_Object *icon_rotright;
   Evas_Object *icon_zoomin;
   Evas_Object *zoomval;
   Evas_Object *icon_zoomout;
   Evas_Object *hover;
   Evas_Object *icon_menu;
   Evas_Object *icon_fullscreen;
   Evas_Object *icon_close;
   Evas_Object *menu;
   Evas_Object *exif_panel;
   Eina_List *zoom_items;

   Ecore_Timer *controls_timer;
   Ecore_Timer *settings_timer;
   Ecore_Timer *exif_timer;

   bool settings_created;
   bool settings_shown;
   bool controls_shown;
   bool controls_hovered;
   bool exif_created;
   bool exif_shown;

   Config *config;
   char *theme_file;
   int zoom_last;
   /* gives the focus back to event_kbd when it went elsewhere */
   Ecore_Job *focus_job;
};

Evas_Object *vimago_win_add(void);
void vimago_win_title_update(Evas_Object *win);
void vimago_win_images_set(Evas_Object *win, Eina_List *images, Eina_List *first);
/* The list is a stand-in until complete(win) hands the window the whole
 * one (vimago_win_images_replace); whatever needs the whole list first
 * waits for it with vimago_win_images_wait. */
void vimago_win_images_pending_set(Evas_Object *win, void (*complete)(Evas_Object *win));
void vimago_win_images_wait(Evas_Object *win);
/* The whole list takes the place of the stand-in, and current that of the
 * node on screen: for the same file the picture stays. */
void vimago_win_images_replace(Evas_Object *win, Eina_List *images, Eina_List *current);
void vimago_win_fullscreen_toggle(Evas_Object *win);
void vimago_win_filename_copy(Evas_Object *win);
void vimago_win_file_copy(Evas_Object *win);

#endif
