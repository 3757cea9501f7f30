#ifndef VIMAGO_NOTICE_H
#define VIMAGO_NOTICE_H

#include <string>
#include <string_view>

#include <Elementary.h>

/* A short line over the picture, gone after a few seconds; a new notice
 * takes the place of the one shown. */
void vimago_notice_show(Evas_Object *win, const char *text);
/* A file's name as a notice names it: whole up to 48 characters, a longer
 * one as its start and its end around an ellipsis, so that the words of the
 * notice stay in sight. */
std::string vimago_notice_name(std::string_view name);
/* The text on screen, or nullptr. */
const char *vimago_notice_text_get(Evas_Object *win);

#endif
