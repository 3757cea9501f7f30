#ifndef VIMAGO_EXIF_H
#define VIMAGO_EXIF_H

#include <Elementary.h>

/* One row of the EXIF panel: a caption and the text of one tag. */
struct Vimago_Exif_Row
{
   Evas_Object *entry;
   const char *label;
   const char *tag; /* libexif's name of the tag in its directory */
};

/* Builds the panel into the layout part "vimago.exif.panel"; once a window,
 * on its first use (vimago_exif_fill), not with the window. */
void vimago_exif_init(Evas_Object *win);
/* Fills the rows from the file on screen; shows nothing by itself. While
 * the panel is shown it fills itself again when the picture changes. */
void vimago_exif_fill(Evas_Object *win);
/* The panel's rows as "caption<TAB>value" lines, what "Copy all" puts on
 * the clipboard; the caller frees it. NULL before the panel is built. */
char *vimago_exif_text_get(Evas_Object *win);

#endif
