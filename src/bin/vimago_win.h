#ifndef VIMAGO_WIN_H
#define VIMAGO_WIN_H

#include <cstdint>
#include <string>
#include <string_view>

#include <Elementary.h>

#include "vimago_config.h"
#include "vimago_file.h"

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
   /* Set while images holds only the file given, its folder still being
    * read: completes that list at once (vimago_win_images_wait). */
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
   Ecore_Timer *controls_build_timer; /* builds them soon after the first picture */
   Ecore_Job *title_job; /* the title over the picture, after the picture's frame */
   Ecore_Timer *settings_timer;
   Ecore_Timer *exif_timer;

   bool settings_created;
   bool settings_shown;
   bool controls_built;
   bool picture_seen; /* the first picture was on screen, or failed */
   bool controls_shown;
   bool controls_hovered;
   bool exif_created;
   bool exif_shown;
   bool error_shown; /* the view's error state: no picture, or one that failed */

   Config *config;
   char *theme_file;
   int zoom_last;
   /* gives the focus back to event_kbd when it went elsewhere */
   Ecore_Job *focus_job;
};

/* The record of a main window; NULL once the window is being torn down. */
inline Vimago *
vimago_win_record(Evas_Object *win)
{
   return win ? static_cast<Vimago *>(evas_object_data_get(win, "vimago")) : nullptr;
}

/* Frees a list of Vimago_File and its entries. */
void vimago_file_list_free(Eina_List *images);

/* Where a move along the list goes. */
enum class Vimago_Move { FIRST, PREVIOUS, NEXT, LAST, NODE };

Evas_Object *vimago_win_add(void);
/* The one way to another picture, for keys, buttons, menus and the like:
 * a list still being read is completed first, so that the move acts on
 * the whole list and in the order asked. With NODE, node is a node of the
 * window's list. */
void vimago_win_move(Evas_Object *win, Vimago_Move where, Eina_List *node = nullptr);
void vimago_win_title_update(Evas_Object *win);
/* The title as the window manager reads it, valid UTF-8: each byte of
 * the text that is not part of a well-formed sequence becomes U+FFFD. */
std::string vimago_win_title_utf8(std::string_view text);
void vimago_win_images_set(Evas_Object *win, Eina_List *images, Eina_List *first);
/* The list is the given file alone until complete(win) hands the window
 * the whole one (vimago_win_images_replace); whatever needs the whole list
 * first waits for it with vimago_win_images_wait. */
void vimago_win_images_pending_set(Evas_Object *win, void (*complete)(Evas_Object *win));
void vimago_win_images_wait(Evas_Object *win);
/* The whole list takes the place of the first one, and current that of
 * the node on screen: for the same file the picture stays. */
void vimago_win_images_replace(Evas_Object *win, Eina_List *images, Eina_List *current);
/* Builds the controls, the zoom list and the menu if they are not yet:
 * the first picture does not wait for them, so they are built on the
 * first motion or click, or soon after that picture is on screen. */
void vimago_win_controls_need(Evas_Object *win);
void vimago_win_fullscreen_toggle(Evas_Object *win);
void vimago_win_filename_copy(Evas_Object *win);
void vimago_win_file_copy(Evas_Object *win);

#endif
