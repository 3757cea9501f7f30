#ifndef VIMAGO_KEYSHEET_H
#define VIMAGO_KEYSHEET_H

#include <string>
#include <vector>

#include <Elementary.h>

/* The key sheet: every binding of the key tables and the mouse, made from
 * the tables themselves. Any key or click hides it. */
void vimago_keysheet_show(Evas_Object *win);
void vimago_keysheet_hide(Evas_Object *win);
bool vimago_keysheet_shown(Evas_Object *win);
/* Whether the key is a modifier pressed on its own (Shift for "?"). */
bool vimago_keysheet_modifier_only(const char *key);

/* The sheet's lines: the keys, then what they do. */
struct Vimago_Keysheet_Line
{
   std::string keys;
   std::string action;
};
std::vector<Vimago_Keysheet_Line> vimago_keysheet_lines(void);

#endif
