#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <Efreet.h>

#include "vimago_list.h"
#include "vimago_notice.h"
#include "vimago_private.h"
#include "vimago_trash.h"
#include "vimago_win.h"

namespace
{

struct Trash
{
   std::string dir;    /* holds files/ and info/ */
   std::string topdir; /* the volume's top for a volume's trash; empty for the home trash */
};

// "/pics/a.png" gives "/pics", "/a.png" gives "/" and a bare "a.png" gives ".", so the walks up
// the tree end at "/".
std::string
_dir_of(const std::string &path)
{
   size_t slash = path.rfind('/');
   if (slash == std::string::npos) return ".";
   return slash ? path.substr(0, slash) : "/";
}

std::string
_name_of(const std::string &path)
{
   size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* The absolute path of the file itself: its folder resolved, its own name
 * kept (a link is trashed as a link). */
bool
_absolute(const char *path, std::string *out)
{
   // Trailing slashes go first, or _name_of would give an empty name: "/tmp/link/" becomes
   // "/tmp/link".
   std::string p = path;
   while (p.size() > 1 && p.back() == '/') p.pop_back();
   // Only the folder goes through realpath, which would follow the link if given the whole path.
   // On failure its errno is what vimago_trash_move reports.
   char *dir = realpath(_dir_of(p).c_str(), nullptr);
   if (!dir) return false;
   *out = dir;
   free(dir);
   if (out->back() != '/') *out += '/';
   *out += _name_of(p);
   return true;
}

/* The device of the path, or of the nearest folder above it that is. */
bool
_device_of(std::string path, dev_t *dev)
{
   struct stat st;
   // The trash folder may not exist yet; the nearest folder that does tells on which device it
   // would be made.
   while (stat(path.c_str(), &st))
     {
        if (path == "/" || path.empty()) return false;
        path = _dir_of(path);
     }
   *dev = st.st_dev;
   return true;
}

/* The folder above which the device changes: the volume's top. */
std::string
_topdir_of(const std::string &dir, dev_t dev)
{
   std::string top = dir;
   // With a volume mounted at "/media/usb", "/media/usb/pics" climbs one step and stops there, as
   // "/media" is on another device.
   while (top != "/")
     {
        std::string up = _dir_of(top);
        struct stat st;
        if (stat(up.c_str(), &st) || st.st_dev != dev) break;
        top = up;
     }
   return top;
}

/* A folder of ours: made private when missing, refused when it is a link
 * or not a folder. */
bool
_own_dir(const std::string &dir)
{
   // A folder that is already there is no error yet: the lstat below decides, and also refuses one
   // that another user owns.
   if (mkdir(dir.c_str(), 0700) && errno != EEXIST) return false;
   struct stat st;
   return !lstat(dir.c_str(), &st) && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

bool
_trash_ready(const std::string &dir)
{
   // The order matters: mkdir makes one level only, so the trash itself must come before its two
   // subfolders.
   return _own_dir(dir) && _own_dir(dir + "/files") && _own_dir(dir + "/info");
}

// Without a data folder this gives just "/Trash", six characters long, which the size check in
// _trash_for turns away.
std::string
_home_trash_dir(void)
{
   const char *data = efreet_data_home_get();
   return std::string(data ? data : "") + "/Trash";
}

/* The trash that takes a file of that absolute path without copying it. */
bool
_trash_for(const std::string &path, Trash *trash, std::string *why)
{
   // lstat, so that a link counts by the device it lies on and not by that of its target.
   struct stat st;
   if (lstat(path.c_str(), &st))
     {
        *why = strerror(errno);
        return false;
     }
   std::string home = _home_trash_dir();
   dev_t home_dev;
   // A rename works only within one file system, so the home trash is used just when the devices
   // match. If it then can not be made, the move fails; no volume trash is tried.
   if (home.size() > 6 && _device_of(home, &home_dev) && home_dev == st.st_dev)
     {
        // _own_dir can not make missing parents, so the path above the trash is made here.
        ecore_file_mkpath(_dir_of(home).c_str());
        if (_trash_ready(home))
          {
             *trash = { home, "" };
             return true;
          }
        *why = "the trash folder " + home + " can not be made";
        return false;
     }

   /* another volume: its shared .Trash when the administrator made one
    * (a sticky folder, not a link), else a .Trash-UID of our own */
   std::string top = _topdir_of(_dir_of(path), st.st_dev);
   // Empty for the root, so that the joined paths start with "/.Trash" and not "//.Trash".
   std::string base = (top == "/") ? "" : top;
   std::string uid = std::to_string(getuid());
   struct stat shared;
   if (!lstat((base + "/.Trash").c_str(), &shared) && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
       _trash_ready(base + "/.Trash/" + uid))
     {
        *trash = { base + "/.Trash/" + uid, top };
        return true;
     }
   if (_trash_ready(base + "/.Trash-" + uid))
     {
        *trash = { base + "/.Trash-" + uid, top };
        return true;
     }
   *why = "no trash can be made on its volume (" + top + ")";
   return false;
}

bool
_exists(const std::string &path)
{
   struct stat st;
   return !lstat(path.c_str(), &st);
}

/* Whether the path is the file itself (not followed if a link) that the
 * record says went into the trash: its inode, of its kind, and unchanged
 * since, where an inode freed and taken by a new file changed (a rename
 * changes it: not checked after one). */
bool
_same_file(const std::string &path, const Vimago_Trashed &trashed, bool unchanged = true)
{
   struct stat st;
   if (lstat(path.c_str(), &st)) return false;
   if (st.st_dev != trashed.dev || st.st_ino != trashed.ino || (st.st_mode & S_IFMT) != trashed.type) return false;
   return !unchanged || (st.st_ctim.tv_sec == trashed.changed.tv_sec && st.st_ctim.tv_nsec == trashed.changed.tv_nsec);
}

/* The first n bytes of s at most, cut at a character's start: a UTF-8
 * character is not split (other bytes are cut where they are). */
std::string
_cut(const std::string &s, size_t n)
{
   if (s.size() <= n) return s;
   size_t end = n;
   while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end--;
   return s.substr(0, end);
}

/* The record's name adds this to the trashed file's. */
constexpr std::string_view TRASHINFO = ".trashinfo";

/* A rename that never replaces a file. */
int
_rename_new(const std::string &from, const std::string &to)
{
   // Both ways fail with EEXIST when the target is there, and the callers count on that errno to
   // try another name.
   int r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
   if (r == 0 || errno != EINVAL) return r;
   /* a file system without it: a new link cannot replace either */
   if (link(from.c_str(), to.c_str())) return -1;
   return unlink(from.c_str());
}

std::string
_trashinfo(const std::string &path, const std::string &topdir)
{
   std::string shown = path;
   // A volume's trash records paths relative to its top, so they hold wherever it is mounted:
   // "/media/usb/pics/a.png" under "/media/usb" becomes "pics/a.png". The home trash, and one at
   // the root, keep the absolute path.
   if (!topdir.empty() && topdir != "/") shown = path.substr(topdir.size() + 1);
   char date[32];
   time_t now = time(nullptr);
   struct tm tm;
   localtime_r(&now, &tm);
   strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &tm);
   return "[Trash Info]\nPath=" + vimago_trash_path_escape(shown) + "\nDeletionDate=" + date + "\n";
}

bool
_write_all(int fd, const std::string &bytes)
{
   size_t done = 0;
   // A short write goes on from where it stopped and an interrupted one is repeated; a write of
   // zero bytes counts as failure, or the loop might never end.
   while (done < bytes.size())
     {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
     }
   return true;
}

/* Deletes and their undo, per window, newest last. */
struct Undo
{
   Vimago_Trashed trashed;
   unsigned index; /* the place in a list given file by file */
   bool sorted;    /* a folder's list, in its order */
};

struct Undo_Stack
{
   std::vector<Undo> entries;
};

// Only the undo entries go with the window; the files stay in the trash.
void
_cb_win_del(void *data, Evas *e EINA_UNUSED, Evas_Object *win EINA_UNUSED, void *event EINA_UNUSED)
{
   delete static_cast<Undo_Stack *>(data);
}

// With make false a window that has deleted nothing gives nullptr, which vimago_trash_undo takes
// as nothing to undo.
Undo_Stack *
_stack_get(Evas_Object *win, bool make)
{
   Undo_Stack *stack = static_cast<Undo_Stack *>(evas_object_data_get(win, "vimago.trash"));
   if (stack || !make) return stack;
   stack = new (std::nothrow) Undo_Stack;
   if (!stack) return nullptr;
   evas_object_data_set(win, "vimago.trash", stack);
   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, stack);
   return stack;
}

} // namespace

std::string
vimago_trash_path_escape(std::string_view path)
{
   static constexpr char hex[] = "0123456789ABCDEF";
   std::string out;
   for (char ch : path)
     {
        // Unsigned, as a byte above 127 in a signed char would give a negative index into hex. The
        // two bytes C3 A4 become "%C3%A4".
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("/-_.!~*'()", c))
          {
             // strchr also finds the terminator of its string, so a zero byte lands in this branch
             // and is escaped here.
             if (c) out += ch;
             else out += "%00";
             continue;
          }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
     }
   return out;
}

std::string
vimago_trash_free_name(std::string_view name, const std::function<bool(const std::string &)> &taken, size_t max)
{
   std::string whole(name);
   if (whole.size() <= max && !taken(whole)) return whole;
   size_t dot = whole.rfind('.');
   if (dot == std::string::npos || dot == 0) dot = whole.size();
   std::string stem = whole.substr(0, dot), ext = whole.substr(dot);
   /* an "extension" that is most of the name is none */
   if (ext.size() > max / 2)
     {
        stem = whole;
        ext.clear();
     }
   if (whole.size() > max)
     {
        std::string cut = _cut(stem, max - ext.size()) + ext;
        if (!taken(cut)) return cut;
     }
   for (unsigned n = 2;; n++)
     {
        const std::string suffix = " (" + std::to_string(n) + ")";
        const size_t room = max > ext.size() + suffix.size() ? max - ext.size() - suffix.size() : 0;
        std::string candidate = _cut(stem, room) + suffix + ext;
        if (!taken(candidate)) return candidate;
     }
}

bool
vimago_trash_move(const char *path, Vimago_Trashed *out, std::string *why)
{
   std::string reason;
   std::string original;
   if (!path || !_absolute(path, &original))
     {
        if (why) *why = strerror(errno);
        return false;
     }
   /* A folder that can not be written keeps the file: said as the
    * system says it (a read-only volume, no permission). */
   if (access(_dir_of(original).c_str(), W_OK))
     {
        if (why) *why = strerror(errno);
        return false;
     }
   Trash trash;
   if (!_trash_for(original, &trash, &reason))
     {
        if (why) *why = reason;
        return false;
     }
   const std::string files = trash.dir + "/files/", info = trash.dir + "/info/";
   const std::string record = _trashinfo(original, trash.topdir);
   /* The record is made first and exclusively: it claims the name. */
   for (int tries = 0; tries < 100; tries++)
     {
        /* a name too long for its record gets a shorter one in the trash:
         * the record keeps the whole path */
        std::string name = vimago_trash_free_name(
           _name_of(original),
           [&](const std::string &n) { return _exists(files + n) || _exists(info + n + std::string(TRASHINFO)); },
           NAME_MAX - TRASHINFO.size());
        std::string info_path = info + name + std::string(TRASHINFO);
        int fd = open(info_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
          {
             if (errno == EEXIST) continue;
             if (why) *why = strerror(errno);
             return false;
          }
        bool written = _write_all(fd, record);
        written = !close(fd) && written;
        if (!written)
          {
             if (why) *why = strerror(errno);
             unlink(info_path.c_str());
             return false;
          }
        if (_rename_new(original, files + name))
          {
             int err = errno;
             unlink(info_path.c_str());
             if (err == EEXIST) continue;
             if (why) *why = strerror(err);
             return false;
          }
        struct stat st;
        if (lstat((files + name).c_str(), &st))
          {
             if (why) *why = strerror(errno);
             return false;
          }
        *out = { original, files + name, info_path, st.st_dev, st.st_ino, st.st_mode & S_IFMT, st.st_ctim };
        return true;
     }
   if (why) *why = "no free name in the trash";
   return false;
}

bool
vimago_trash_restore(const Vimago_Trashed &trashed, std::string *restored, std::string *why)
{
   const std::string dir = _dir_of(trashed.original);
   if (!_exists(trashed.file))
     {
        if (why) *why = "it is no longer in the trash";
        return false;
     }
   /* whatever took its place there (a link to elsewhere, another file)
    * stays where it is */
   if (!_same_file(trashed.file, trashed))
     {
        if (why) *why = "the trash holds another file in its place";
        return false;
     }
   ecore_file_mkpath(dir.c_str());
   for (int tries = 0; tries < 100; tries++)
     {
        std::string name = vimago_trash_free_name(_name_of(trashed.original),
                                                  [&](const std::string &n) { return _exists(dir + "/" + n); });
        std::string to = (dir == "/" ? "" : dir) + "/" + name;
        if (_rename_new(trashed.file, to))
          {
             if (errno == EEXIST) continue;
             if (why) *why = strerror(errno);
             return false;
          }
        /* swapped between the look and the rename: it goes back */
        if (!_same_file(to, trashed, false))
          {
             _rename_new(to, trashed.file);
             if (why) *why = "the trash holds another file in its place";
             return false;
          }
        unlink(trashed.info.c_str());
        *restored = to;
        return true;
     }
   if (why) *why = "no free name in its folder";
   return false;
}

void
vimago_trash_delete(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   vimago_win_images_wait(win);
   Eina_List *node = vimago->image_current;
   if (!node) return;
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(node));
   Undo_Stack *stack = _stack_get(win, true);
   if (!stack) return;

   Undo undo;
   std::string why;
   const std::string name = vimago_notice_name(_name_of(file->path));
   if (!vimago_trash_move(file->path, &undo.trashed, &why))
     {
        WRN("Can not move %s to the trash: %s", file->path, why.c_str());
        vimago_notice_show(win, (name + " not moved to the trash: " + why).c_str());
        return;
     }
   INF("Moved %s to %s", file->path, undo.trashed.file.c_str());
   undo.index = vimago_list_index(vimago->images, node);
   undo.sorted = file->mtime != 0;
   try
     {
        stack->entries.push_back(std::move(undo));
     }
   catch (...)
     {
        return;
     }
   vimago_list_remove(win, node);
   vimago_notice_show(win, (name + " moved to the trash · Control+z to undo").c_str());
}

void
vimago_trash_undo(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   Undo_Stack *stack = vimago ? _stack_get(win, false) : nullptr;
   if (!stack || stack->entries.empty()) return;
   vimago_win_images_wait(win);
   const Undo &undo = stack->entries.back();
   const std::string name = vimago_notice_name(_name_of(undo.trashed.original));
   std::string restored, why;
   if (!vimago_trash_restore(undo.trashed, &restored, &why))
     {
        WRN("Can not put %s back: %s", undo.trashed.original.c_str(), why.c_str());
        vimago_notice_show(win, (name + " not put back: " + why).c_str());
        /* a file gone from the trash cannot come back: the next undo goes on */
        if (!_same_file(undo.trashed.file, undo.trashed)) stack->entries.pop_back();
        return;
     }
   INF("Put %s back as %s", undo.trashed.file.c_str(), restored.c_str());
   struct stat st;
   uint64_t mtime = lstat(restored.c_str(), &st) ? 0 : static_cast<uint64_t>(st.st_mtime);
   if (undo.sorted && !mtime) mtime = 1;
   bool renamed = restored != undo.trashed.original;
   unsigned index = undo.index;
   bool sorted = undo.sorted;
   stack->entries.pop_back();

   /* the list's own form of the path: the folder may have come back
    * already (the folder's monitor), and is not listed twice */
   const std::string listed = vimago_list_path_canonical(restored.c_str());
   Eina_List *node = vimago_list_find(win, listed.c_str());
   if (!node) node = vimago_list_insert(win, listed.c_str(), sorted ? mtime : 0, sorted, index);
   if (node) vimago_list_show(win, node);
   if (renamed)
     vimago_notice_show(win, (name + " put back as " + vimago_notice_name(_name_of(restored)) + ": its name was taken").c_str());
   else
     vimago_notice_show(win, (name + " put back from the trash").c_str());
}
