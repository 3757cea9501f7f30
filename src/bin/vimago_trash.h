#ifndef VIMAGO_TRASH_H
#define VIMAGO_TRASH_H

#include <sys/types.h>

#include <climits>
#include <functional>
#include <string>
#include <string_view>

#include <Elementary.h>

/* A file in a desktop trash (as freedesktop.org lays the trash out): where
 * it was, where it is now, and its record of that. */
struct Vimago_Trashed
{
   std::string original; /* absolute */
   std::string file;     /* in the trash's files/ */
   std::string info;     /* the trash's info/NAME.trashinfo */
   /* the file itself, as it went in: only that one comes back (its inode,
    * its kind, and the change time that tells a reused inode apart) */
   dev_t dev = 0;
   ino_t ino = 0;
   mode_t type = 0;
   struct timespec changed = {};
};

/* Moves the file (a link itself, not what it leads to) into the home trash,
 * or the trash of its own volume when the home trash is on another. The
 * file is only ever renamed: where no trash can take it, it stays and why
 * says why. */
bool vimago_trash_move(const char *path, Vimago_Trashed *out, std::string *why);
/* Puts a trashed file back; when its place is taken, under a free name of
 * the same folder, given in restored. What the trash now holds under its
 * name is put back only when it is the very file moved there (not a link
 * or another file left in its place). */
bool vimago_trash_restore(const Vimago_Trashed &trashed, std::string *restored, std::string *why);

/* The path as a trash record writes it: every byte but the unreserved
 * characters of a URI and the slash as a %XX escape. */
std::string vimago_trash_path_escape(std::string_view path);
/* The name itself, or the first of "stem (2).ext", "stem (3).ext", ...
 * that is not taken; each at most max bytes long, the stem cut where the
 * name is longer (at a character's start where it is UTF-8). */
std::string vimago_trash_free_name(std::string_view name, const std::function<bool(const std::string &)> &taken,
                                   size_t max = NAME_MAX);

/* The window's Delete and its undo, newest first. */
void vimago_trash_delete(Evas_Object *win);
void vimago_trash_undo(Evas_Object *win);

#endif
