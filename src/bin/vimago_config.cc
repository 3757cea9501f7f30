#include <sys/file.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <Ecore.h>
#include <Eet.h>
#include <Ecore_File.h>
#include <Elementary.h>
#include <zlib.h>

#include "vimago_bytes.h"
#include "vimago_config.h"
#include "vimago_private.h"

namespace
{

Eet_Data_Descriptor *_edd_config = nullptr;
Eet_Data_Descriptor *_edd_keys = nullptr;

/* Returned by the theme path functions; valid until the next call. */
char _theme_path_user[1024];
char _theme_path_data[1024];
char _theme_path_default[1024];

struct Eet_File_Closer
{
   void operator()(Eet_File *ef) const { eet_close(ef); }
};
using Eet_File_Ptr = std::unique_ptr<Eet_File, Eet_File_Closer>;

const char *
_home_get(void)
{
   const char *home = eina_environment_home_get();
   return home ? home : "";
}

/* The user's private group, as systems that give each user a group of
 * their own (with a umask of 002) make it: named after the user, with no
 * other members. */
bool
_group_private(gid_t gid)
{
   const struct passwd *pw = getpwuid(geteuid());
   if (!pw || pw->pw_gid != gid) return false;
   const struct group *gr = getgrgid(gid);
   return gr && gr->gr_name && pw->pw_name && !strcmp(gr->gr_name, pw->pw_name) &&
          (!gr->gr_mem || !gr->gr_mem[0]);
}

/* Why an entry is not the user's own, or none: it must belong to the user
 * (or to root) and be writable by no one else. */
const char *
_stat_untrusted(const struct stat &st)
{
   if (st.st_uid != geteuid() && st.st_uid != 0) return "it belongs to another user";
   if (st.st_mode & S_IWOTH) return "others may write to it";
   if ((st.st_mode & S_IWGRP) && !_group_private(st.st_gid)) return "its group may write to it";
   return nullptr;
}

/* Whether path, under the home folder, may be trusted: the home folder and
 * every entry below it on the way to path that exists is the user's own
 * (the walk ends at the first that is not there). Otherwise why names the
 * entry and the reason. */
bool
_path_trusted(const char *home, const char *path, char *why, size_t why_size)
{
   char buf[1024];
   size_t home_len = strlen(home);
   if (!*home || snprintf(buf, sizeof(buf), "%s", path) >= static_cast<int>(sizeof(buf)) ||
       strncmp(buf, home, home_len))
     {
        snprintf(why, why_size, "%s is not in the home folder", path);
        return false;
     }
   for (size_t i = home_len; ; i++)
     {
        if (buf[i] != '/' && buf[i] != '\0') continue;
        char c = buf[i];
        buf[i] = '\0';
        struct stat st;
        bool there = stat(buf, &st) == 0;
        const char *reason = nullptr;
        if (there) reason = (c == '/' && !S_ISDIR(st.st_mode)) ? "it is not a folder" : _stat_untrusted(st);
        if (reason) snprintf(why, why_size, "%s: %s", buf[0] ? buf : "/", reason);
        buf[i] = c;
        if (reason) return false;
        if (!there || c == '\0') return true;
     }
}

/* No user path is made without a home directory to put it in: an empty
 * home would put them at the root of the file system, and a home that is
 * not there would be made by the first of them. A folder that others may
 * write to (the toolkit falls back to /tmp for a user without a home) is
 * no home either: anyone could put a configuration or a theme there. */
bool
_home_known(char *why = nullptr, size_t why_size = 0)
{
   char unused[1280];
   if (!why) why = unused, why_size = sizeof(unused);
   const char *home = _home_get();
   struct stat st;
   if (!*home || stat(home, &st) != 0 || !S_ISDIR(st.st_mode))
     {
        snprintf(why, why_size, "there is no home folder");
        return false;
     }
   return _path_trusted(home, home, why, why_size);
}

/* Makes the folders of path under the home folder that are missing, for
 * the user alone, checking each on the way. */
bool
_folders_make(const char *home, const char *path, char *why, size_t why_size)
{
   char buf[1024];
   size_t home_len = strlen(home);
   if (snprintf(buf, sizeof(buf), "%s", path) >= static_cast<int>(sizeof(buf)) || strncmp(buf, home, home_len))
     {
        snprintf(why, why_size, "the path is too long");
        return false;
     }
   for (size_t i = home_len + 1; ; i++)
     {
        if (buf[i] != '/' && buf[i] != '\0') continue;
        char c = buf[i];
        buf[i] = '\0';
        if (mkdir(buf, 0700) != 0 && errno != EEXIST)
          {
             snprintf(why, why_size, "%s: %s", buf, strerror(errno));
             return false;
          }
        buf[i] = c;
        if (c == '\0') break;
     }
   return _path_trusted(home, path, why, why_size);
}

const char *
_data_dir_get(void)
{
   const char *dir = elm_app_data_dir_get();
   return dir ? dir : "";
}

Config_Keys *
_config_key_default(void)
{
   Config_Keys *key = static_cast<Config_Keys *>(calloc(1, sizeof(Config_Keys)));
   if (!key) return nullptr;
   key->keyname = eina_stringshare_add_length("F11", 3);
   key->cb = eina_stringshare_add_length("win_fullscreen", 14);
   return key;
}

void
_config_keys_default_add(Config *config)
{
   Config_Keys *key = _config_key_default();
   if (key) config->keys = eina_list_append(config->keys, key);
}

/* The default values of the plain fields: a record read from a file starts
 * from them, so that an element the file lacks keeps its default. */
void
_config_values_default(Config *config)
{
   config->cg_width = 960;
   config->cg_height = 540;
   config->automatic_orientation = EINA_TRUE;
   config->best_fit_startup = EINA_TRUE;
   config->play_animated = EINA_TRUE;
   config->duration_controls = 10;
   config->order = 0;
   config->custom_geometry = EINA_FALSE;
   config->fullscreen_startup = EINA_FALSE;
   config->slideshow_delay = 5;
   config->slideshow_loop = EINA_FALSE;
   config->color_management = EINA_TRUE;
}

Config *
_config_defaults(void)
{
   Config *config = static_cast<Config *>(calloc(1, sizeof(Config)));
   if (!config) return nullptr;
   config->theme = eina_stringshare_add("default.edj");
   _config_values_default(config);
   _config_keys_default_add(config);
   return config;
}

/* How the decoder allocates a Config: zero-filled, then the defaults. */
void *
_config_mem_alloc(size_t size)
{
   void *mem = calloc(1, size);
   if (mem && size == sizeof(Config)) _config_values_default(static_cast<Config *>(mem));
   return mem;
}

int32_t
_be32s(const unsigned char *p)
{
   return static_cast<int32_t>(vimago_be32(p));
}

/* Whether a zlib stream inflates to exactly size bytes. */
bool
_inflates_to(const unsigned char *in, size_t in_size, size_t size)
{
   z_stream z {};
   if (inflateInit(&z) != Z_OK) return false;
   z.next_in = const_cast<unsigned char *>(in);
   z.avail_in = static_cast<uInt>(in_size);
   unsigned char out[4096];
   size_t total = 0;
   int r;
   do
     {
        z.next_out = out;
        z.avail_out = sizeof(out);
        r = inflate(&z, Z_NO_FLUSH);
        total += sizeof(out) - z.avail_out;
     }
   while (r == Z_OK && total <= size);
   inflateEnd(&z);
   return r == Z_STREAM_END && total == size;
}

/* Whether the tables of an Eet file stay inside it. The toolkit's reader
 * trusts the offsets of its string dictionary and of its directory, and a
 * file whose offsets point outside it takes the process down inside
 * eet_open; such a file is refused here, before the reader sees it. */
bool
_config_file_sane(const unsigned char *data, size_t size)
{
   constexpr uint32_t magic = 0x1ee70f42;
   constexpr int64_t header = 3 * 4, dir_entry = 6 * 4, dict_entry = 5 * 4;
   constexpr uint32_t entry_compressed = 0x1, entry_ciphered = 0x2, entry_alias = 0x4;
   constexpr uint32_t zlib_default = 1; /* the toolkit's default compression, zlib */
   if (size < header || vimago_be32(data) != magic) return false;
   const int64_t fsize = static_cast<int64_t>(size);
   int64_t ndir = _be32s(data + 4);
   int64_t ndict = _be32s(data + 8);
   if (ndir <= 0 || ndict < 0) return false;
   if (header + ndir * dir_entry + ndict * dict_entry > fsize) return false;

   auto inside = [fsize](int64_t offset, int64_t len) {
      return offset >= 0 && len > 0 && offset + len <= fsize;
   };
   const unsigned char *p = data + header;
   for (int64_t i = 0; i < ndir; i++, p += dir_entry)
     {
        int64_t offset = _be32s(p), len = _be32s(p + 4), data_size = _be32s(p + 8);
        int64_t name_offset = _be32s(p + 12), name_size = _be32s(p + 16);
        uint32_t flags = vimago_be32(p + 20);
        if (!inside(offset, len) || data_size < 0 || !inside(name_offset, name_size)) return false;
        /* The program writes neither ciphered entries nor aliases, and the
         * reader uses freed memory on some aliases. */
        if (flags & (entry_ciphered | entry_alias)) return false;
        /* The reader trusts the stated size of the entry once inflated,
         * and decodes whatever lies past the real end when it is larger.
         * The program compresses with zlib only. */
        if (!(flags & entry_compressed))
          {
             if (data_size != len) return false;
          }
        else if ((flags >> 3) != zlib_default || !_inflates_to(data + offset, static_cast<size_t>(len),
                                                                  static_cast<size_t>(data_size)))
          return false;
     }
   for (int64_t i = 0; i < ndict; i++, p += dict_entry)
     {
        int64_t hash = _be32s(p), offset = _be32s(p + 4), len = _be32s(p + 8);
        int64_t prev = _be32s(p + 12), next = _be32s(p + 16);
        if (hash < 0 || hash > 0xff || !inside(offset, len) || data[offset + len - 1] != '\0') return false;
        if (prev < -1 || prev >= ndict || next < -1 || next >= ndict) return false;
     }
   return true;
}

struct Fd
{
   int fd;
   ~Fd() { if (fd >= 0) close(fd); }
};

/* The bytes of a configuration file the reader may be given: a regular
 * file (a FIFO would block the start for good) whose tables are whole.
 * The reader decodes these very bytes, so the file cannot change between
 * the check and the read. Logs one line when the file is there but
 * refused, unless it is a save's own check. */
bool
_config_file_bytes(const char *path, bool quiet, std::string *bytes)
{
   Fd f { open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
   if (f.fd < 0) return false;
   struct stat st;
   bool ok = !fstat(f.fd, &st) && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (16 << 20);
   if (ok)
     {
        bytes->assign(static_cast<size_t>(st.st_size), '\0');
        ok = read(f.fd, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size()) &&
             _config_file_sane(reinterpret_cast<const unsigned char *>(bytes->data()), bytes->size());
     }
   if (!ok && !quiet) ERR("The configuration file %s is damaged or not a file: using the defaults.", path);
   return ok;
}

Config *
_config_read(const char *path, bool quiet = false)
{
   std::string bytes;
   if (!_config_file_bytes(path, quiet, &bytes)) return nullptr;
   Eet_File_Ptr ef(eet_memopen_read(bytes.data(), bytes.size()));
   if (!ef) return nullptr;
   Config *config = static_cast<Config *>(eet_data_read(ef.get(), _edd_config, "config"));
   if (config && !config->theme) config->theme = eina_stringshare_add("default.edj");
   return config;
}

/* The record a file gives, held to what the program can use: at most
 * VIMAGO_CONFIG_KEYS_MAX key bindings (each save rewrites them all, and a
 * file of many thousands stalled every change), values in their ranges. */
void
_config_bound(Config *config, const char *path)
{
   unsigned count = eina_list_count(config->keys);
   if (count > VIMAGO_CONFIG_KEYS_MAX)
     {
        Eina_List *rest = nullptr;
        config->keys = eina_list_split_list(config->keys, eina_list_nth_list(config->keys, VIMAGO_CONFIG_KEYS_MAX - 1),
                                            &rest);
        void *data;
        EINA_LIST_FREE(rest, data)
          {
             Config_Keys *key = static_cast<Config_Keys *>(data);
             eina_stringshare_del(key->keyname);
             eina_stringshare_del(key->cb);
             free(key);
          }
        WRN("The configuration %s holds %u key bindings: the first %u are kept, the rest are dropped.",
            path, count, VIMAGO_CONFIG_KEYS_MAX);
     }
   if (config->slideshow_delay < 1) config->slideshow_delay = 1;
   if (config->slideshow_delay > 60) config->slideshow_delay = 60;
}

/* The record a file holds as the program uses it, or none when the file
 * is not there or cannot be used. */
Config *
_config_read_used(const char *path, bool quiet)
{
   Config *config = _config_read(path, quiet);
   if (!config) return nullptr;
   _config_bound(config, path);
   if (!config->keys) _config_keys_default_add(config);
   return config;
}

/* The fields of a record one by one, for a save that writes only what
 * changed: each plain field has its bit, in the order of these tables,
 * then the theme and the key bindings. */
constexpr int Config::*_int_fields[] = {
   &Config::cg_width, &Config::cg_height, &Config::duration_controls, &Config::order, &Config::slideshow_delay,
};
constexpr Eina_Bool Config::*_bool_fields[] = {
   &Config::custom_geometry, &Config::fullscreen_startup, &Config::automatic_orientation,
   &Config::best_fit_startup, &Config::play_animated, &Config::slideshow_loop, &Config::color_management,
};
constexpr unsigned _int_count = sizeof(_int_fields) / sizeof(_int_fields[0]);
constexpr unsigned _bool_count = sizeof(_bool_fields) / sizeof(_bool_fields[0]);
constexpr uint32_t _field_theme = 1u << (_int_count + _bool_count);
constexpr uint32_t _field_keys = _field_theme << 1;
constexpr uint32_t _fields_all = (_field_keys << 1) - 1;

bool
_keys_equal(const Eina_List *a, const Eina_List *b)
{
   for (; a && b; a = eina_list_next(a), b = eina_list_next(b))
     {
        const Config_Keys *x = static_cast<const Config_Keys *>(eina_list_data_get(a));
        const Config_Keys *y = static_cast<const Config_Keys *>(eina_list_data_get(b));
        if (!eina_streq(x->keyname, y->keyname) || !eina_streq(x->cb, y->cb) || x->ctrl != y->ctrl ||
            x->alt != y->alt || x->shift != y->shift || x->win != y->win || x->meta != y->meta ||
            x->hyper != y->hyper)
          return false;
     }
   return !a && !b;
}

void
_keys_free(Eina_List **keys)
{
   void *data;
   EINA_LIST_FREE(*keys, data)
     {
        Config_Keys *key = static_cast<Config_Keys *>(data);
        eina_stringshare_del(key->keyname);
        eina_stringshare_del(key->cb);
        free(key);
     }
}

/* The fields in which two records differ. */
uint32_t
_config_diff(const Config *a, const Config *b)
{
   uint32_t diff = 0, bit = 1;
   for (int Config::*f : _int_fields)
     {
        if (a->*f != b->*f) diff |= bit;
        bit <<= 1;
     }
   for (Eina_Bool Config::*f : _bool_fields)
     {
        if (!(a->*f) != !(b->*f)) diff |= bit;
        bit <<= 1;
     }
   if (!eina_streq(a->theme, b->theme)) diff |= _field_theme;
   if (!_keys_equal(a->keys, b->keys)) diff |= _field_keys;
   return diff;
}

/* Copies the fields of the mask from one record into another. */
void
_config_take(Config *to, const Config *from, uint32_t fields)
{
   uint32_t bit = 1;
   for (int Config::*f : _int_fields)
     {
        if (fields & bit) to->*f = from->*f;
        bit <<= 1;
     }
   for (Eina_Bool Config::*f : _bool_fields)
     {
        if (fields & bit) to->*f = from->*f;
        bit <<= 1;
     }
   if (fields & _field_theme) eina_stringshare_replace(&to->theme, from->theme);
   if (!(fields & _field_keys)) return;
   _keys_free(&to->keys);
   for (const Eina_List *l = from->keys; l; l = eina_list_next(l))
     {
        Config_Keys *key = static_cast<Config_Keys *>(malloc(sizeof(Config_Keys)));
        if (!key) break;
        *key = *static_cast<const Config_Keys *>(eina_list_data_get(l));
        key->keyname = eina_stringshare_ref(key->keyname);
        key->cb = eina_stringshare_ref(key->cb);
        to->keys = eina_list_append(to->keys, key);
     }
}

/* A record of its own with the same values, without the module's
 * bookkeeping. */
Config *
_config_copy(const Config *from)
{
   Config *copy = static_cast<Config *>(calloc(1, sizeof(Config)));
   if (copy) _config_take(copy, from, _fields_all);
   return copy;
}

/* A short reason for a failed write of the toolkit's. */
const char *
_eet_error_reason(Eet_Error err)
{
   switch (err)
     {
      case EET_ERROR_WRITE_ERROR_OUT_OF_SPACE: return strerror(ENOSPC);
      case EET_ERROR_WRITE_ERROR_FILE_TOO_BIG: return strerror(EFBIG);
      case EET_ERROR_WRITE_ERROR_IO_ERROR: return strerror(EIO);
      case EET_ERROR_OUT_OF_MEMORY: return strerror(ENOMEM);
      default: return "the file could not be written";
     }
}

/* A save written to its temporary file, still to reach the disk and to
 * take the place of base.cfg. The folder is held open so that the move
 * happens where the file was made, whatever is mounted there meanwhile. */
struct Save_Job
{
   int dir_fd = -1;
   int fd = -1;
   char tmp_name[64] = "";
   char file[1024] = "";
};

void
_job_close(Save_Job &job, bool remove)
{
   if (remove && job.tmp_name[0] && job.dir_fd >= 0) unlinkat(job.dir_fd, job.tmp_name, 0);
   if (job.fd >= 0) close(job.fd);
   if (job.dir_fd >= 0) close(job.dir_fd);
   job.fd = job.dir_fd = -1;
}

/* On the disk, then over base.cfg, then the folder's entry on the disk.
 * Leaves the reason of a failure in why (the temporary file is then
 * removed), or an empty reason. */
void
_job_finish(Save_Job &job, char *why, size_t why_size)
{
   why[0] = '\0';
   char err[128];
   if (fsync(job.fd) != 0 || renameat(job.dir_fd, job.tmp_name, job.dir_fd, "base.cfg") != 0)
     snprintf(why, why_size, "%s", strerror_r(errno, err, sizeof(err)));
   else
     fsync(job.dir_fd);
   _job_close(job, why[0] != '\0');
}

/* The saving thread: it writes the newest record handed to it, and a
 * record superseded before its turn is dropped. Its fsync is what takes
 * long on a busy disk, and it never holds up the main loop. */
struct Saver
{
   std::mutex lock;
   std::condition_variable cond;
   std::thread thread;
   bool running = false;
   bool stop = false;
   bool busy = false;
   std::optional<Save_Job> next;
   char failure[1280] = ""; /* of the last write that ended */
   char failure_file[1024] = "";
   bool unreported = false; /* the failure is still to be logged */
   /* The saves of this process hold the file from the read of the first
    * until the last queued is on the disk: another program saving waits
    * for the folder's lock meanwhile. The lock is let go when nothing is
    * queued, busy or being made. */
   bool held = false;
   bool preparing = false; /* a save is being made on the main thread */
   int lock_fd = -1;       /* the locked folder, or none where it could not be locked */
};

Saver &
_saver(void)
{
   /* Never destroyed: its thread is joined by vimago_config_shutdown. */
   static Saver *saver = new Saver;
   return *saver;
}

/* Lets the file go, with the saver's mutex held, once nothing of this
 * process is on its way to it. */
void
_hold_end(Saver &s)
{
   if (s.next || s.busy || s.preparing) return;
   if (s.lock_fd >= 0) close(s.lock_fd);
   s.lock_fd = -1;
   s.held = false;
}

/* Logs a failure of the saving thread, on the main thread. */
void
_save_report(void)
{
   Saver &s = _saver();
   char file[1024], why[1280];
   {
      std::unique_lock<std::mutex> l(s.lock);
      if (!s.unreported) return;
      s.unreported = false;
      memcpy(file, s.failure_file, sizeof(file));
      memcpy(why, s.failure, sizeof(why));
   }
   ERR("Could not save the configuration %s: %s.", file, why);
}

void
_cb_save_report(void *data EINA_UNUSED)
{
   _save_report();
}

void
_saver_run(Saver *s)
{
   std::unique_lock<std::mutex> l(s->lock);
   for (;;)
     {
        s->cond.wait(l, [s] { return s->next || s->stop; });
        if (!s->next) return;
        Save_Job job = *s->next;
        s->next.reset();
        s->busy = true;
        l.unlock();
        char why[1280];
        _job_finish(job, why, sizeof(why));
        l.lock();
        s->busy = false;
        _hold_end(*s);
        memcpy(s->failure, why, sizeof(why));
        if (why[0])
          {
             memcpy(s->failure_file, job.file, sizeof(job.file));
             s->unreported = true;
             ecore_main_loop_thread_safe_call_async(_cb_save_report, nullptr);
          }
        s->cond.notify_all();
     }
}

void
_save_queue(Save_Job &job)
{
   Saver &s = _saver();
   std::unique_lock<std::mutex> l(s.lock);
   if (!s.running)
     {
        try
          {
             s.stop = false;
             s.thread = std::thread(_saver_run, &s);
             s.running = true;
          }
        catch (const std::system_error &) {}
     }
   s.failure[0] = '\0';
   s.preparing = false;
   if (!s.running)
     {
        /* no thread to be had: written here and now */
        _job_finish(job, s.failure, sizeof(s.failure));
        if (s.failure[0]) ERR("Could not save the configuration %s: %s.", job.file, s.failure);
        _hold_end(s);
        return;
     }
   if (s.next) _job_close(*s.next, true);
   s.next = job;
   s.cond.notify_all();
}

/* Every save handed over so far is on the disk, or has failed. */
void
_save_wait(void)
{
   Saver &s = _saver();
   {
      std::unique_lock<std::mutex> l(s.lock);
      s.cond.wait(l, [&s] { return !s.next && !s.busy; });
   }
   _save_report();
}

/* The reason of the last save, when it failed before it was handed over
 * to the saving thread. */
char _save_reason[1280];
char _save_reason_prev[1280]; /* of the save before the one being made */
char _save_reason_shown[1280];

bool
_save_failed(const char *path, const char *reason)
{
   snprintf(_save_reason, sizeof(_save_reason), "%s", reason);
   ERR("Could not save the configuration %s: %s.", path, reason);
   return false;
}

/* Temporary files of saves cut short (the program killed meanwhile) are
 * removed once they are too old to be another instance's. */
void
_stale_tmp_remove(int dir_fd)
{
   int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
   if (!d)
     {
        if (fd >= 0) close(fd);
        return;
     }
   const time_t old = time(nullptr) - 600;
   while (const struct dirent *e = readdir(d))
     {
        struct stat st;
        if (strncmp(e->d_name, "base.cfg.tmp-", 13) || fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW))
          continue;
        if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && st.st_mtime < old) unlinkat(dir_fd, e->d_name, 0);
     }
   closedir(d);
}

/* Writes the record into a temporary file of a name of its own, made
 * anew (O_EXCL: nothing left there, a link least of all, is followed or
 * reused), and reads it back. */
bool
_save_write(const Config *config, const char *dir, Save_Job &job)
{
   job.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (job.dir_fd < 0) return _save_failed(job.file, strerror(errno));
   _stale_tmp_remove(job.dir_fd);

   struct stat st;
   if (fstatat(job.dir_fd, "base.cfg", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
     return _save_failed(job.file, "a folder is in its place");

   char tmp[1024];
   if (snprintf(tmp, sizeof(tmp), "%s/base.cfg.tmp-XXXXXX", dir) >= static_cast<int>(sizeof(tmp)))
     return _save_failed(job.file, "the path is too long");
   job.fd = mkostemp(tmp, O_CLOEXEC);
   if (job.fd < 0) return _save_failed(job.file, strerror(errno));
   snprintf(job.tmp_name, sizeof(job.tmp_name), "%s", strrchr(tmp, '/') + 1);

   /* The toolkit's writer takes a path, which it removes and creates
    * again: given the open file's own name under /proc, it writes into
    * the very file made here. */
   char self[64];
   snprintf(self, sizeof(self), "/proc/self/fd/%d", job.fd);
   const char *target = access(self, F_OK) == 0 ? self : tmp;
   Eet_File *ef = eet_open(target, EET_FILE_MODE_WRITE);
   if (!ef) return _save_failed(job.file, "the file could not be written");
   int written = eet_data_write(ef, _edd_config, "config", config, 1);
   Eet_Error closed = eet_close(ef);
   if (!written) return _save_failed(job.file, "the record could not be encoded");
   if (closed != EET_ERROR_NONE) return _save_failed(job.file, _eet_error_reason(closed));
   if (target == tmp)
     {
        /* without /proc the writer made a new file under the name */
        close(job.fd);
        job.fd = open(tmp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (job.fd < 0) return _save_failed(job.file, strerror(errno));
     }

   /* A short write at close (a full disk) is not always reported: read
    * the file back before it replaces a good one. */
   std::string bytes;
   bool whole = fstat(job.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (16 << 20);
   if (whole)
     {
        bytes.assign(static_cast<size_t>(st.st_size), '\0');
        whole = pread(job.fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                _config_file_sane(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
     }
   if (whole)
     {
        Eet_File_Ptr back(eet_memopen_read(bytes.data(), bytes.size()));
        Config *again = back ? static_cast<Config *>(eet_data_read(back.get(), _edd_config, "config")) : nullptr;
        whole = again != nullptr;
        vimago_config_free(again);
     }
   if (!whole) return _save_failed(job.file, "the file did not read back whole (is the disk full?)");
   return true;
}

void _config_release(Config *config);

} // namespace

/* What the module keeps beside a record it loaded. */
struct Config_Sync
{
   Config *base = nullptr; /* the record as it last matched the file; none: not known */
   uint32_t mine = 0;      /* fields changed here and not yet known to be on the disk */
   uint32_t told = 0;      /* fields taken from the file, still to be told */
   bool read = false;      /* the file changed: to be read again */
   Ecore_File_Monitor *monitor = nullptr;
   Ecore_Job *job = nullptr;
   Vimago_Config_Changed_Cb cb = nullptr;
   void *data = nullptr;
};

namespace
{

/* The record of the save of this process last handed over, while the
 * process holds the file: the next save starts from it, not from the disk
 * that does not have it yet. Main thread only. */
Config *_pending_record = nullptr;

void
_config_release(Config *config)
{
   if (!config) return;
   if (Config_Sync *sync = config->sync)
     {
        if (sync->monitor) ecore_file_monitor_del(sync->monitor);
        if (sync->job) ecore_job_del(sync->job);
        _config_release(sync->base);
        delete sync;
     }
   eina_stringshare_del(config->theme);
   _keys_free(&config->keys);
   free(config);
}

void
_base_set(Config_Sync *sync, const Config *values)
{
   _config_release(sync->base);
   sync->base = _config_copy(values);
}

Config_Sync *
_sync_get(Config *config)
{
   if (!config->sync) config->sync = new (std::nothrow) Config_Sync;
   return config->sync;
}

void
_config_paths(char *dir, size_t dir_size, char *file, size_t file_size)
{
   snprintf(dir, dir_size, "%s/.config/vimago/config", _home_get());
   snprintf(file, file_size, "%s/.config/vimago/config/base.cfg", _home_get());
}

/* The saves of this process have all reached the disk, or none is known
 * to have failed: the fields changed here are there. */
bool
_saves_landed(void)
{
   Saver &s = _saver();
   std::unique_lock<std::mutex> l(s.lock);
   return !s.held && !s.preparing && !s.failure[0];
}

/* Takes into the record what the file holds now and another changed:
 * the fields that differ from what the record last matched, unless
 * changed here meanwhile. Returns them. */
uint32_t
_sync_read(Config *config)
{
   Config_Sync *sync = config->sync;
   {
      Saver &s = _saver();
      std::unique_lock<std::mutex> l(s.lock);
      /* a save of this process is under way: the file it moves in is
       * read when it is there */
      if (s.held || s.preparing) return 0;
   }
   if (!sync->base) return 0;
   if (_saves_landed() && !_save_reason[0]) sync->mine = 0;
   char dir[1024], file[1024], why[1280];
   _config_paths(dir, sizeof(dir), file, sizeof(file));
   if (!_home_known() || !_path_trusted(_home_get(), file, why, sizeof(why))) return 0;
   Config *disk = _config_read_used(file, true);
   if (!disk) return 0;
   uint32_t theirs = _config_diff(disk, sync->base) & ~sync->mine & ~_config_diff(config, sync->base);
   _config_take(config, disk, theirs);
   _config_take(sync->base, disk, theirs);
   _config_release(disk);
   return theirs;
}

void
_cb_sync_job(void *data)
{
   Config *config = static_cast<Config *>(data);
   Config_Sync *sync = config->sync;
   sync->job = nullptr;
   uint32_t changed = sync->told;
   sync->told = 0;
   if (sync->read)
     {
        sync->read = false;
        changed |= _sync_read(config);
     }
   if (changed && sync->cb) sync->cb(sync->data, config);
}

void
_sync_schedule(Config *config)
{
   Config_Sync *sync = config->sync;
   if (sync->cb && !sync->job) sync->job = ecore_job_add(_cb_sync_job, config);
}

void _sync_monitor_add(Config *config, const char *dir);

/* The configuration's folder: base.cfg is replaced whole (a new file
 * moved over it), so the folder is what is watched. */
void
_cb_config_folder(void *data, Ecore_File_Monitor *em, Ecore_File_Event event, const char *path)
{
   Config *config = static_cast<Config *>(data);
   Config_Sync *sync = config->sync;
   if (event == ECORE_FILE_EVENT_DELETED_SELF)
     {
        /* watched again once a save makes the folder anew */
        ecore_file_monitor_del(sync->monitor);
        sync->monitor = nullptr;
        return;
     }
   const char *name = strrchr(path, '/');
   char dir[1024], file[1024];
   _config_paths(dir, sizeof(dir), file, sizeof(file));
   if (strcmp(ecore_file_monitor_path_get(em), dir))
     {
        /* the folder above, until another window's first save makes the
         * configuration's own */
        if (event != ECORE_FILE_EVENT_CREATED_DIRECTORY || strcmp(path, dir)) return;
        ecore_file_monitor_del(sync->monitor);
        sync->monitor = nullptr;
        _sync_monitor_add(config, dir);
     }
   else if (event == ECORE_FILE_EVENT_DELETED_FILE || !name || strcmp(name + 1, "base.cfg"))
     return;
   sync->read = true;
   _sync_schedule(config);
}

void
_sync_monitor_add(Config *config, const char *dir)
{
   Config_Sync *sync = config->sync;
   if (sync->cb && !sync->monitor) sync->monitor = ecore_file_monitor_add(dir, _cb_config_folder, config);
}

/* A save made or dropped: the saver may let the file go. */
void
_prepared(void)
{
   Saver &s = _saver();
   std::unique_lock<std::mutex> l(s.lock);
   s.preparing = false;
   _hold_end(s);
}

/* The record to write: what the file holds now (or, while this process
 * holds it, what its last save wrote there) with the fields changed here
 * over it. The record takes the others' fields; the file is held from
 * here until the save is on the disk. */
Config *
_save_merge(Config *config, Config_Sync *sync, const char *dir, const char *file)
{
   Saver &s = _saver();
   bool held, landed;
   {
      std::unique_lock<std::mutex> l(s.lock);
      s.preparing = true;
      held = s.held;
      landed = !s.held && !s.failure[0];
   }
   if (landed && !_save_reason_prev[0]) sync->mine = 0;
   sync->mine |= sync->base ? _config_diff(config, sync->base) : _fields_all;

   Config *merged = nullptr;
   if (held && _pending_record)
     merged = _config_copy(_pending_record);
   else
     {
        /* Another program's save under way is waited for: it is short,
         * and what it writes is read here. A folder that cannot be locked
         * (some network file systems) is written all the same. */
        int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
          while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
        {
           std::unique_lock<std::mutex> l(s.lock);
           s.held = true;
           s.lock_fd = fd;
        }
        char why[1280];
        if (_path_trusted(_home_get(), file, why, sizeof(why))) merged = _config_read_used(file, true);
        /* nothing usable there: the whole record */
        if (!merged) merged = _config_copy(config);
     }
   if (!merged) return nullptr;
   _config_take(merged, config, sync->mine);
   uint32_t theirs = _config_diff(config, merged);
   if (theirs)
     {
        _config_take(config, merged, theirs);
        sync->told |= theirs;
        _sync_schedule(config);
     }
   _base_set(sync, merged);
   return merged;
}

} // namespace

void
vimago_config_init(void)
{
   char buf[1024];
   char why[1280];
   Eet_Data_Descriptor_Class eddc;

   if (_home_known())
     {
        snprintf(buf, sizeof(buf), "%s/.config/vimago/themes", _home_get());
        _folders_make(_home_get(), buf, why, sizeof(why));
     }

   eet_eina_stream_data_descriptor_class_set(&eddc, sizeof(eddc), "Config_Keys", sizeof(Config_Keys));
   _edd_keys = eet_data_descriptor_stream_new(&eddc);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "keyname", keyname, EET_T_STRING);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "ctrl", ctrl, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "alt", alt, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "shift", shift, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "win", win, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "meta", meta, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "hyper", hyper, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "cb", cb, EET_T_STRING);

   eet_eina_stream_data_descriptor_class_set(&eddc, sizeof(eddc), "Config", sizeof(Config));
   eddc.func.mem_alloc = _config_mem_alloc;
   _edd_config = eet_data_descriptor_stream_new(&eddc);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "theme", theme, EET_T_STRING);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "cg_width", cg_width, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "cg_height", cg_height, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "custom_geometry", custom_geometry, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "fullscreen_startup", fullscreen_startup, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "automatic_orientation", automatic_orientation, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "best_fit_startup", best_fit_startup, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "play_animated", play_animated, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "duration_controls", duration_controls, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "order", order, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_LIST(_edd_config, Config, "keys", keys, _edd_keys);
   /* Added later: a file without them gives their defaults. */
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "slideshow_delay", slideshow_delay, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "slideshow_loop", slideshow_loop, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "color_management", color_management, EET_T_UCHAR);
}

void
vimago_config_shutdown(void)
{
   /* The last change reaches the disk before the program ends. */
   _save_wait();
   Saver &s = _saver();
   {
      std::unique_lock<std::mutex> l(s.lock);
      s.stop = true;
      s.cond.notify_all();
   }
   if (s.running) s.thread.join();
   s.running = false;
   _config_release(_pending_record);
   _pending_record = nullptr;

   if (_edd_config) eet_data_descriptor_free(_edd_config);
   if (_edd_keys) eet_data_descriptor_free(_edd_keys);
   _edd_config = nullptr;
   _edd_keys = nullptr;
}

Config *
vimago_config_load(void)
{
   char buf[1024];
   char why[1280];

   /* what this process saved last is what it reads */
   _save_wait();
   Config *config = nullptr;
   if (_home_known())
     {
        char dir[1024];
        _config_paths(dir, sizeof(dir), buf, sizeof(buf));
        if (_path_trusted(_home_get(), buf, why, sizeof(why)))
          config = _config_read_used(buf, false);
        else
          WRN("The configuration %s is not used: %s.", buf, why);
     }
   if (!config) config = _config_defaults();
   if (!config) return nullptr;
   /* a save writes what changes from here */
   if (Config_Sync *sync = _sync_get(config)) _base_set(sync, config);
   return config;
}

void
vimago_config_free(Config *config)
{
   if (!config) return;
   /* what the record last saved is on the disk before it goes */
   _save_wait();
   _config_release(config);
}

bool
vimago_config_save(Config *config)
{
   char dir[1024];
   char why[1280];
   Save_Job job;

   _save_report();
   memcpy(_save_reason_prev, _save_reason, sizeof(_save_reason_prev));
   snprintf(_save_reason, sizeof(_save_reason), "%s", config ? "" : "there is no record");
   EINA_SAFETY_ON_NULL_RETURN_VAL(config, false);

   const char *home = _home_get();
   _config_paths(dir, sizeof(dir), job.file, sizeof(job.file));
   if (!_home_known(why, sizeof(why))) return _save_failed(job.file, why);
   if (!_folders_make(home, dir, why, sizeof(why))) return _save_failed(job.file, why);
   Config_Sync *sync = _sync_get(config);
   if (!sync) return _save_failed(job.file, strerror(ENOMEM));
   _sync_monitor_add(config, dir);

   bool written = false;
   Config *merged = nullptr;
   try
     {
        merged = _save_merge(config, sync, dir, job.file);
        written = merged ? _save_write(merged, dir, job) : _save_failed(job.file, strerror(ENOMEM));
     }
   catch (const std::bad_alloc &)
     {
        written = _save_failed(job.file, strerror(ENOMEM));
     }
   if (!written)
     {
        _config_release(merged);
        _job_close(job, true);
        _prepared();
        return false;
     }
   _config_release(_pending_record);
   _pending_record = merged;
   _save_queue(job);
   return true;
}

bool
vimago_config_watch(Config *config, Vimago_Config_Changed_Cb cb, void *data)
{
   char dir[1024], file[1024], why[1280];
   EINA_SAFETY_ON_NULL_RETURN_VAL(config, false);
   Config_Sync *sync = _sync_get(config);
   if (!sync) return false;
   sync->cb = cb;
   sync->data = data;
   _config_paths(dir, sizeof(dir), file, sizeof(file));
   if (!_home_known()) return false;
   /* a run that changes nothing writes nothing: without the folder yet,
    * the one above it is watched for it */
   struct stat st;
   if (lstat(dir, &st) == 0)
     {
        if (!_path_trusted(_home_get(), dir, why, sizeof(why))) return false;
        _sync_monitor_add(config, dir);
     }
   else
     {
        char parent[1024];
        snprintf(parent, sizeof(parent), "%s/.config/vimago", _home_get());
        if (!_folders_make(_home_get(), parent, why, sizeof(why))) return false;
        _sync_monitor_add(config, parent);
     }
   return sync->monitor != nullptr;
}

void
vimago_config_save_wait(void)
{
   _save_wait();
}

const char *
vimago_config_save_error(void)
{
   _save_report();
   if (_save_reason[0]) return _save_reason;
   Saver &s = _saver();
   std::unique_lock<std::mutex> l(s.lock);
   if (!s.failure[0]) return nullptr;
   memcpy(_save_reason_shown, s.failure, sizeof(_save_reason_shown));
   return _save_reason_shown;
}

const char *
vimago_config_stat_untrusted(const struct stat &st)
{
   return _stat_untrusted(st);
}

const char *
vimago_config_home_untrusted(void)
{
   static char why[1280];
   return _home_known(why, sizeof(why)) ? nullptr : why;
}

const char *
vimago_config_theme_path_get(const Config *config)
{
   struct stat st;
   char why[1280];

   EINA_SAFETY_ON_NULL_RETURN_VAL(config, nullptr);
   EINA_SAFETY_ON_NULL_RETURN_VAL(config->theme, nullptr);

   if (strchr(config->theme, '/')) return config->theme;

   /* A theme runs code (its scripts) in the viewer: one from the user's
    * folder is used only when no one but the user could have put it
    * there. */
   const char *home = _home_get();
   snprintf(_theme_path_user, sizeof(_theme_path_user) - 1, "%s/.config/vimago/themes/%s", home, config->theme);
   if (*home && stat(_theme_path_user, &st) == 0)
     {
        if (_home_known(why, sizeof(why)) && _path_trusted(home, _theme_path_user, why, sizeof(why)))
          return _theme_path_user;
        WRN("The theme %s is not used: %s.", _theme_path_user, why);
     }

   snprintf(_theme_path_data, sizeof(_theme_path_data) - 1, "%s/config/vimago/themes/%s",
            _data_dir_get(), config->theme);
   return _theme_path_data;
}

const char *
vimago_config_theme_path_default_get(const Config *config)
{
   EINA_SAFETY_ON_NULL_RETURN_VAL(config, nullptr);
   EINA_SAFETY_ON_NULL_RETURN_VAL(config->theme, nullptr);

   snprintf(_theme_path_default, sizeof(_theme_path_default), "%s/config/vimago/themes/default.edj",
            _data_dir_get());
   return _theme_path_default;
}
