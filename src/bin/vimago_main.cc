#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <Ecore_Getopt.h>
#include <Ecore_File.h>
#include <Efreet.h>
#include <Elementary.h>

#include "vimago_build.h"
#include "vimago_config.h"
#include "vimago_image.h"
#include "vimago_dnd.h"
#include "vimago_list.h"
#include "vimago_main.h"
#include "vimago_monitor.h"
#include "vimago_order.h"
#include "vimago_private.h"
#include "vimago_startup.h"
#include "vimago_win.h"

int _vimago_log_dom = -1;

Vimago_File_Cmp _file_list_cmp = _file_cmp_name;

namespace
{

/* What opens: the toolkit's decoders, the fenced decoder's own (AVIF,
 * JPEG XL) and the toolkit's helper programs (drawings, editor files,
 * camera raw files), each tried on a file of its kind. */
constexpr const char *_file_extensions_table[] = {
   ".png", ".jpg", ".jpeg", ".jfif", ".j2k", ".jp2", ".jpx", ".jpf", ".xpm", ".tiff",
   ".tif", ".gif", ".pbm", ".pgm", ".ppm", ".pnm", ".bmp", ".tga", ".wbmp", ".webp",
   ".ico", ".cur", ".psd", ".avif", ".avifs", ".heif", ".heic", ".jxl", ".xcf", ".xcf.gz",
   ".svg", ".svgz", ".svg.gz", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".k25",
   ".kdc", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".rw2", ".sr2", ".srf",
   ".x3f",
   nullptr
};
static_assert(sizeof(_file_extensions_table) / sizeof(_file_extensions_table[0]) == 52 + 1);

/* Ecore_Getopt ends in a flexible array of rows, which only some C++
 * compilers let a program initialise: the same layout with its rows counted,
 * handed to the parser as what it is. */
struct Options_Table
{
   const char *prog;
   const char *usage;
   const char *version;
   const char *copyright;
   const char *license;
   const char *description;
   Eina_Bool strict : 1;
   Ecore_Getopt_Desc descs[6];
};
static_assert(offsetof(Options_Table, descs) == offsetof(Ecore_Getopt, descs));

const Options_Table _options_table = {
   "vimago",
   "%prog [options] [filename]",
   VIMAGO_VERSION,
   "(C) 2026 The Vimago developers",
   "BSD 2-Clause License",
   "Simple image viewer written with Enlightenment Foundation Libraries.",
   EINA_TRUE,
   {
      ECORE_GETOPT_STORE_TRUE('f', "fullscreen", "Go into the fullscreen mode from start."),
      ECORE_GETOPT_VERSION('V', "version"),
      ECORE_GETOPT_COPYRIGHT('C', "copyright"),
      ECORE_GETOPT_LICENSE('L', "license"),
      ECORE_GETOPT_HELP('h', "help"),
      /* the end mark; the toolkit's macro does not compile as C++ */
      { 0, nullptr, nullptr, nullptr, ECORE_GETOPT_ACTION_STORE, { .dummy = nullptr } }
   }
};
const Ecore_Getopt &_options = *reinterpret_cast<const Ecore_Getopt *>(&_options_table);

/* A folder's regular files, as listed, and their status. */
struct Dir_Listing
{
   std::vector<std::string> paths;
   std::vector<size_t> name_starts;
   std::vector<uint64_t> mtimes;
   std::vector<char> readable; /* whether the status could be read */
};

/* The folder of the one file given, listed on a thread while the window
 * is built and the file decodes. Until the list is complete the window
 * holds a list of that one file alone; anything that moves along the
 * list waits for the whole one (vimago_win_images_wait). */
struct Dir_Scan
{
   std::thread thread;
   std::string dir;
   std::string name;           /* of the given file, found again in the list */
   Dir_Listing listing;
   bool listed = false;        /* written by the thread before it ends */
   Evas_Object *win = nullptr; /* to complete; none once it is done or gone */
};

Dir_Scan _scan;

/* A folder given alone: the names of its entries that come first by name
 * and in the natural order, read on a thread from main on, while the
 * toolkit starts. Read later, on the main thread, the names of a folder of
 * a hundred thousand files held its first picture back by tens of
 * milliseconds that a file given does not wait for. */
struct First_Names
{
   std::thread thread;
   std::string folder; /* as the list names it: no slash at its end */
   std::string by_name, natural;
   std::atomic<bool> done { false };
};

First_Names _first_names;

bool _dir_read(const char *dir, Dir_Listing *out);
Eina_List *_dir_list_build(const Dir_Listing &listing);

bool
_file_extension_listed(const char *ext)
{
   for (const char *const *e = _file_extensions_table; *e; e++)
     if (!strcasecmp(ext, *e)) return true;
   return false;
}

/* Whether the path ends with an entry of the table, letters compared
 * without regard to case. Every entry holds one dot, but the two ending in
 * ".gz": so only the text from the last dot, or for ".gz" from the dot
 * before it, can match, and a folder is scanned without trying every
 * entry against every name. */
bool
_file_supported(const char *path)
{
   if (!path) return false;
   const char *dot = strrchr(path, '.');
   if (!dot) return false;
   if (_file_extension_listed(dot)) return true;
   if (strcasecmp(dot, ".gz")) return false;
   const char *prev = dot;
   while (prev > path && prev[-1] != '.') prev--;
   return prev > path && _file_extension_listed(prev - 1);
}

/* Filters, logs and allocates one entry; nullptr when it is refused. */
Vimago_File *
_file_entry_new(const char *path, uint64_t mtime)
{
   if (!_file_supported(path))
     {
        WRN("File %s has no supported extension.", path ? path : "(none)");
        return nullptr;
     }
   INF("File %s added.", path);

   Vimago_File *file = static_cast<Vimago_File *>(calloc(1, sizeof(Vimago_File)));
   if (!file)
     {
        WRN("Can not allocate data for %s.", path);
        return nullptr;
     }
   file->path = eina_stringshare_add(path);
   file->mtime = mtime;
   return file;
}

void
_app_dirs_set(void)
{
   elm_app_compile_bin_dir_set(VIMAGO_COMPILE_BIN_DIR);
   elm_app_compile_lib_dir_set(VIMAGO_COMPILE_LIB_DIR);
   elm_app_compile_data_dir_set(VIMAGO_COMPILE_DATA_DIR);
   elm_app_name_set("vimago");
   /* the check file, under the data directory, by which the toolkit finds
    * the prefix from the binary's place: a prefix moved as a whole works */
   elm_app_info_set(reinterpret_cast<void *>(elm_main), "vimago", "vimago/themes/default.edj");
}

/* The first node whose file name is name, or the head. */
Eina_List *
_file_list_find(Eina_List *list, const char *name)
{
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(list, l, data)
     {
        const Vimago_File *file = static_cast<const Vimago_File *>(data);
        if (name && !strcmp(ecore_file_file_get(file->path), name)) return l;
     }
   return list;
}

/* The list and the node to show first from the file arguments. */
Eina_List *
_file_list_from_args(int argc, char **argv, Eina_List **first)
{
   Eina_List *list = nullptr;
   *first = nullptr;

   if (argc == 0)
     {
        list = _file_list_dir_load(vimago_list_folder_canonical(efreet_pictures_dir_get()).c_str());
        *first = list;
        return list;
     }

   if (argc == 1)
     {
        char *path = _file_path_get(argv[0]);
        if (!path) return nullptr;
        char *dir = ecore_file_is_dir(path) ? strdup(path) : ecore_file_dir_get(path);
        list = _file_list_dir_load(vimago_list_folder_canonical(dir).c_str());
        *first = _file_list_find(list, ecore_file_file_get(path));
        free(dir);
        free(path);
        return list;
     }

   /* each under its one path: a file given twice is listed once */
   std::unordered_set<std::string> listed;
   for (int i = 0; i < argc; i++)
     {
        char *path = _file_path_get(argv[i]);
        if (!path)
          {
             list = _file_list_append(list, nullptr, 0, false);
             continue;
          }
        const std::string canonical = vimago_list_path_canonical(path);
        free(path);
        try
          {
             if (!listed.insert(canonical).second) continue;
          }
        catch (...)
          {
          }
        list = _file_list_append(list, canonical.c_str(), 0, false);
     }
   *first = list;
   return list;
}

/* The folder the list is of, to follow while the program runs; empty for
 * files given one by one. */
std::string
_file_list_folder(int argc, char **argv)
{
   if (argc == 0) return vimago_list_folder_canonical(efreet_pictures_dir_get());
   if (argc > 1) return "";
   char *path = _file_path_get(argv[0]);
   if (!path) return "";
   char *dir = ecore_file_is_dir(path) ? strdup(path) : ecore_file_dir_get(path);
   std::string folder = vimago_list_folder_canonical(dir);
   free(dir);
   free(path);
   return folder;
}

/* The start-up size of one side: the stored value times the scale,
 * truncated, and kept to what a window can be. A value that is no size
 * (zero or negative) gives the default one; the product is held between 1
 * and the screen's side (the X protocol's 32767 when the screen is not
 * known) before it becomes an int, so that no stored value or scale can
 * overflow the conversion. */
int
_win_side_get(int stored, int fallback, double scale, int screen)
{
   double side = (stored > 0 ? stored : fallback) * scale;
   double limit = screen > 0 ? screen : 32767;
   if (!(side >= 1.0)) side = 1.0; /* also a scale that is not a number */
   if (side > limit) side = limit;
   return static_cast<int>(side);
}

/* Ends the scan's thread, whatever became of its listing. */
void
_dir_scan_stop(void)
{
   if (_scan.thread.joinable()) _scan.thread.join();
   _scan.win = nullptr;
   _scan.listing = Dir_Listing();
   if (_first_names.thread.joinable()) _first_names.thread.join();
}

/* The window's way to the whole list: waits for the listing if need be,
 * then builds the list here on the main thread, where its lines are
 * logged as a scan logs them, and hands it to the window. */
void
_dir_scan_complete(Evas_Object *win)
{
   if (_scan.thread.joinable()) _scan.thread.join();
   _scan.win = nullptr;
   Eina_List *list = _scan.listed ? _dir_list_build(_scan.listing) : nullptr;
   _scan.listing = Dir_Listing();
   vimago_startup_mark("list built");
   vimago_win_images_replace(win, list, _file_list_find(list, _scan.name.c_str()));
}

void
_dir_scan_complete_job(void *data EINA_UNUSED)
{
   if (_scan.win) vimago_win_images_wait(_scan.win);
}

bool
_dir_scan_picture_shown(void)
{
   Vimago *vimago = vimago_win_record(_scan.win);
   return !vimago || !vimago->image || vimago_image_shown_get(vimago->image);
}

/* A frame was drawn: once it holds the first picture, the list. */
void
_dir_scan_rendered(void *data EINA_UNUSED, Evas *e, void *event EINA_UNUSED)
{
   if (_scan.win && !_dir_scan_picture_shown()) return;
   evas_event_callback_del_full(e, EVAS_CALLBACK_RENDER_POST, _dir_scan_rendered, nullptr);
   ecore_job_add(_dir_scan_complete_job, nullptr);
}

/* The thread is done: complete the list unless something else did. A
 * large list takes the main thread a while to build: not before the
 * first picture is on screen. */
void
_dir_scan_done(void *data EINA_UNUSED)
{
   if (!_scan.win) return;
   if (_dir_scan_picture_shown())
     {
        vimago_win_images_wait(_scan.win);
        return;
     }
   Evas *e = evas_object_evas_get(_scan.win);
   evas_event_callback_del_full(e, EVAS_CALLBACK_RENDER_POST, _dir_scan_rendered, nullptr);
   evas_event_callback_add(e, EVAS_CALLBACK_RENDER_POST, _dir_scan_rendered, nullptr);
}

/* The names of the folder's entries that come first in each of the n
 * orders, read from the names alone (no status of every file); those stay
 * empty when no entry may be a picture. */
void
_dir_first_names(const char *dir, const Vimago_File_Cmp *cmps, std::string *firsts, size_t n)
{
   DIR *d = opendir(dir);
   if (!d) return;
   while (struct dirent *e = readdir(d))
     {
        if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
        if (!_file_supported(e->d_name)) continue;
        /* the paths share the folder: their names order them */
        Vimago_File candidate = { e->d_name, 0 };
        for (size_t i = 0; i < n; i++)
          {
             Vimago_File so_far = { firsts[i].c_str(), 0 };
             if (!firsts[i].empty() && cmps[i](&candidate, &so_far) >= 0) continue;
             firsts[i] = e->d_name;
          }
     }
   closedir(d);
}

/* Whether the names of the folder given are still being read. */
bool
_first_names_reading(void)
{
   return _first_names.thread.joinable() && !_first_names.done;
}

/* The name of the folder's entry that its list puts first: empty when the
 * order needs the files' dates, or when no entry may be a picture. */
std::string
_dir_first_name(const std::string &dir)
{
   std::string best;
   if (_file_list_cmp == _file_cmp_date) return best;
   if (_first_names.thread.joinable())
     {
        _first_names.thread.join();
        if (_first_names.folder == dir)
          return _file_list_cmp == _file_cmp_natural ? _first_names.natural : _first_names.by_name;
     }
   _dir_first_names(dir.c_str(), &_file_list_cmp, &best, 1);
   return best;
}

/* For one file given that the scan of its folder is sure to list (a
 * regular file of a supported name), or a folder whose first entry is
 * one: a list of that file alone, under the path the scan gives it, and
 * the scan started on a thread. None otherwise, and the list is built as
 * usual. */
Eina_List *
_file_list_of_given(const char *arg)
{
   char *given = _file_path_get(arg);
   if (!given) return nullptr;
   /* the list's own form of the path: the scan's paths start the same */
   char *path = strdup(vimago_list_path_canonical(given).c_str());
   free(given);
   if (!path) return nullptr;
   Eina_List *list = nullptr;
   struct stat st;
   char *dir = nullptr;
   std::string first;
   const char *name = nullptr;
   if (!stat(path, &st) && S_ISDIR(st.st_mode))
     {
        /* a folder starts from its first entry as a file does from itself */
        std::string folder = vimago_list_folder_canonical(path);
        first = _dir_first_name(folder);
        std::string full = folder + "/" + first;
        if (!first.empty() && !stat(full.c_str(), &st) && S_ISREG(st.st_mode))
          {
             dir = strdup(folder.c_str());
             name = first.c_str();
          }
     }
   else if (!stat(path, &st) && S_ISREG(st.st_mode) && _file_supported(path))
     {
        dir = ecore_file_dir_get(path);
        name = ecore_file_file_get(path);
     }
   Vimago_File *file = nullptr;
   if (dir && *dir && name && *name)
     file = static_cast<Vimago_File *>(calloc(1, sizeof(Vimago_File)));
   if (file)
     {
        std::string full = dir;
        if (full.back() != '/') full += '/';
        full += name;
        file->path = eina_stringshare_add(full.c_str());
        file->mtime = st.st_mtime;
        _scan.dir = dir;
        _scan.name = name;
        try
          {
             _scan.thread = std::thread([] {
                _scan.listed = _dir_read(_scan.dir.c_str(), &_scan.listing);
                ecore_main_loop_thread_safe_call_async(_dir_scan_done, nullptr);
             });
             list = eina_list_append(nullptr, file);
          }
        catch (...)
          {
             eina_stringshare_del(file->path);
             free(file);
          }
     }
   free(dir);
   free(path);
   return list;
}

void
_cb_main_win_del(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   *static_cast<Evas_Object **>(data) = nullptr;
   _scan.win = nullptr;
}

} // namespace

const char *const *
_file_extensions(void)
{
   return _file_extensions_table;
}

int
_file_cmp_name(const void *a, const void *b)
{
   return strcmp(static_cast<const Vimago_File *>(a)->path,
                 static_cast<const Vimago_File *>(b)->path);
}

int
_file_cmp_date(const void *a, const void *b)
{
   uint64_t ma = static_cast<const Vimago_File *>(a)->mtime;
   uint64_t mb = static_cast<const Vimago_File *>(b)->mtime;
   if (ma < mb) return 1;
   if (ma == mb) return 0;
   return -1;
}

Eina_List *
_file_list_append(Eina_List *list, const char *path, uint64_t mtime, bool sorted)
{
   Vimago_File *file = _file_entry_new(path, mtime);
   if (!file) return list;
   if (sorted) return eina_list_sorted_insert(list, _file_list_cmp, file);
   return eina_list_append(list, file);
}

namespace
{

/* Reads a folder's regular files and their status, and nothing else: the
 * half of a scan that logs nothing and touches no list, so it may run on
 * a thread of its own. False when the folder cannot be listed. */
struct Iterator_Free
{
   void operator()(Eina_Iterator *it) const { eina_iterator_free(it); }
};

/* Reads the status of the entries of one range. */
void
_dir_stat_range(int fd, Dir_Listing *out, size_t from, size_t to)
{
   for (size_t i = from; i < to; i++)
     {
        struct stat st;
        if (fstatat(fd, out->paths[i].c_str() + out->name_starts[i], &st, 0) || !S_ISREG(st.st_mode)) continue;
        out->mtimes[i] = st.st_mtime;
        out->readable[i] = 1;
     }
}

bool
_dir_read(const char *dir, Dir_Listing *out)
{
   std::unique_ptr<Eina_Iterator, Iterator_Free> it(eina_file_stat_ls(dir));
   if (!it) return false;

   /* It may run on a thread of its own, where no exception may end it:
    * out of memory, the folder is not listed. */
   try
     {
        /* The regular files first, then their status: from a few threads in a
         * large folder, where reading it one entry after another is most of the
         * time it takes to open. */
        Eina_File_Direct_Info *info;
        EINA_ITERATOR_FOREACH(it.get(), info)
          {
             /* A link is listed under its own path when it leads to a regular
              * file; the status read below follows it and tells. */
             if (info->type != EINA_FILE_REG && info->type != EINA_FILE_LNK && info->type != EINA_FILE_UNKNOWN)
               continue;
             out->paths.emplace_back(info->path, info->path_length);
             out->name_starts.push_back(info->name_start);
          }
        const size_t n = out->paths.size();
        out->mtimes.assign(n, 0);
        out->readable.assign(n, 0);
        DIR *d = static_cast<DIR *>(eina_iterator_container_get(it.get()));
        int fd = d ? dirfd(d) : -1;
        if (fd < 0) return true;
        size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
        if (n < 4096) threads = 1;
        const size_t chunk = (n + threads - 1) / threads;
        std::vector<std::thread> pool;
        pool.reserve(threads);
        size_t inline_from = threads; /* the chunks no thread could be made for */
        for (size_t t = 1; t < threads; t++)
          try
            {
               pool.emplace_back(_dir_stat_range, fd, out, std::min(n, t * chunk), std::min(n, (t + 1) * chunk));
            }
          catch (const std::system_error &)
            {
               /* no more threads: this one reads the rest */
               inline_from = t;
               break;
            }
        _dir_stat_range(fd, out, 0, std::min(n, chunk));
        if (inline_from < threads) _dir_stat_range(fd, out, std::min(n, inline_from * chunk), n);
        for (std::thread &th : pool) th.join();
        return true;
     }
   catch (const std::bad_alloc &)
     {
        *out = Dir_Listing();
        return false;
     }
}

/* The other half, on the main thread: the entries, logged in the order of
 * the listing, and sorted. */
Eina_List *
_dir_list_build(const Dir_Listing &listing)
{
   const std::vector<std::string> &paths = listing.paths;
   const std::vector<size_t> &name_starts = listing.name_starts;
   const std::vector<uint64_t> &mtimes = listing.mtimes;
   const std::vector<char> &readable = listing.readable;

   /* Sorting once keeps a folder of many thousand files quick to open,
    * where inserting one entry at a time into the list is quadratic. */
   std::vector<Vimago_File *> files;
   try
     {
        files.reserve(paths.size());
     }
   catch (const std::bad_alloc &)
     {
        ERR("Can not list %zu files: out of memory.", paths.size());
        return nullptr;
     }
   for (size_t i = 0; i < paths.size(); i++)
     {
        if (!readable[i]) continue;
        Vimago_File *file = _file_entry_new(paths[i].c_str(), mtimes[i]);
        if (file) files.push_back(file); /* within the reserve: no growth */
     }

   /* Every path begins with the folder: byte order can start after it. */
   Vimago_File_Cmp cmp = _file_list_cmp;
   size_t skip = files.empty() ? 0 : name_starts[0];
   if (cmp == _file_cmp_name)
     std::sort(files.begin(), files.end(), [skip](const Vimago_File *a, const Vimago_File *b) {
        return strcmp(a->path + skip, b->path + skip) < 0;
     });
   else
     std::sort(files.begin(), files.end(),
               [cmp](const Vimago_File *a, const Vimago_File *b) { return cmp(a, b) < 0; });

   Eina_List *list = nullptr;
   for (Vimago_File *file : files) list = eina_list_append(list, file);
   return list;
}

} // namespace

Eina_List *
_file_list_dir_load(const char *dir)
{
   if (!dir || !*dir) return nullptr;
   Dir_Listing listing;
   if (!_dir_read(dir, &listing)) return nullptr;
   return _dir_list_build(listing);
}

char *
_file_path_get(const char *arg)
{
   std::string path;
   if (!vimago_dnd_arg_path(arg, &path)) return nullptr;
   return strdup(path.c_str());
}

namespace
{

struct Config_Free
{
   void operator()(Config *config) const { vimago_config_free(config); }
};

int _main_show(bool fullscreen, int argc, char **argv);

/* From the command line to the end of the main loop; the exit status. */
int
_main_run(int argc, char **argv)
{
   Eina_Bool fullscreen = EINA_FALSE;
   Eina_Bool quit = EINA_FALSE;
   Ecore_Getopt_Value values[] = {
      ECORE_GETOPT_VALUE_BOOL(fullscreen),
      ECORE_GETOPT_VALUE_BOOL(quit),
      ECORE_GETOPT_VALUE_BOOL(quit),
      ECORE_GETOPT_VALUE_BOOL(quit),
      ECORE_GETOPT_VALUE_BOOL(quit),
      ECORE_GETOPT_VALUE_NONE
   };

   int args = ecore_getopt_parse(&_options, values, argc, argv);
   if (args < 0)
     {
        ERR("Could not parse command line options.");
        return 1;
     }
   if (quit) return 1;

   /* only now: a printing option makes none of the program's folders */
   vimago_config_init();
   int status = _main_show(fullscreen, argc - args, argv + args);
   vimago_config_shutdown();
   return status;
}

/* The window on the file arguments, until the main loop ends. */
int
_main_show(bool fullscreen, int argc, char **argv)
{
   std::unique_ptr<Config, Config_Free> config(vimago_config_load());
   if (!config) return 1;

   _file_list_cmp = (config->order == 1)   ? _file_cmp_date
                    : (config->order == 2) ? _file_cmp_natural
                                           : _file_cmp_name;
   vimago_startup_mark("configuration read");

   elm_policy_set(ELM_POLICY_QUIT, ELM_POLICY_QUIT_LAST_WINDOW_CLOSED);
   _app_dirs_set();

   double scale = elm_config_scale_get();
   int win_w = _win_side_get(config->cg_width, 960, scale, 0);
   int win_h = _win_side_get(config->cg_height, 540, scale, 0);

   /* The first picture is known before the window exists: it starts
    * decoding now, while the window, its theme and its fonts are made.
    * For one file its folder is listed meanwhile, on a thread. A folder
    * given whose names are still being read (vimago_main_early) has the
    * window made first, and its first picture found after. */
   Eina_List *first = nullptr;
   Eina_List *images = nullptr;
   bool pending = false;
   auto list_open = [&] {
      if (argc == 1) images = first = _file_list_of_given(argv[0]);
      pending = images != nullptr;
      if (!pending)
        {
           images = _file_list_from_args(argc, argv, &first);
           vimago_startup_mark("list built");
        }
   };
   const bool names_later = argc == 1 && _first_names_reading();
   if (!names_later)
     {
        list_open();
        if (first)
          vimago_image_early_start(static_cast<const Vimago_File *>(eina_list_data_get(first))->path,
                                   config.get(), win_w, win_h);
     }

   Evas_Object *win = vimago_win_add();
   if (!win)
     {
        ERR("could not create main window.");
        if (!names_later) vimago_file_list_free(images);
        return 1;
     }
   if (names_later) list_open();

   /* held to the screen now that there is one to ask */
   int screen_w = 0, screen_h = 0;
   elm_win_screen_size_get(win, nullptr, nullptr, &screen_w, &screen_h);
   evas_object_resize(win, _win_side_get(config->cg_width, 960, scale, screen_w),
                      _win_side_get(config->cg_height, 540, scale, screen_h));
   vimago_win_images_set(win, images, first);
   if (pending)
     {
        _scan.win = win;
        vimago_win_images_pending_set(win, _dir_scan_complete);
     }

   vimago_monitor_start(win, _file_list_folder(argc, argv).c_str());
   vimago_dnd_init(win);

   /* The stored "Fullscreen at startup" works like -f. */
   if (fullscreen || config->fullscreen_startup)
     elm_win_fullscreen_set(win, EINA_TRUE);

   /* A window still open when the loop ends (a signal ended it) goes
    * before the log domain does. */
   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_main_win_del, &win);
   evas_object_show(win);
   vimago_startup_mark("window shown");
   elm_run();
   if (win) evas_object_del(win);
   return 0;
}

} // namespace

int
elm_main(int argc, char **argv)
{
   vimago_startup_init();
   vimago_startup_mark("toolkit up");
   elm_need_efreet();

   int status = 1;
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   if (_vimago_log_dom < 0)
     EINA_LOG_CRIT("could not create log domain 'vimago'.");
   else
     {
        status = _main_run(argc, argv);
        /* whatever ended the run: the folder's scan and an early decoding */
        _dir_scan_stop();
        vimago_image_early_stop();
        eina_log_domain_unregister(_vimago_log_dom);
        _vimago_log_dom = -1;
     }
   vimago_startup_shutdown();
   return status;
}

void
vimago_main_early(int argc, char **argv)
{
   /* one folder given, and no option */
   if (argc != 2 || !argv[1] || argv[1][0] == '-' || !strncasecmp(argv[1], "file:", 5)) return;
   struct stat st;
   if (stat(argv[1], &st) || !S_ISDIR(st.st_mode)) return;
   try
     {
        _first_names.folder = vimago_list_folder_canonical(argv[1]);
        _first_names.thread = std::thread([] {
           static const Vimago_File_Cmp cmps[] = { _file_cmp_name, _file_cmp_natural };
           std::string firsts[2];
           try
             {
                _dir_first_names(_first_names.folder.c_str(), cmps, firsts, 2);
                _first_names.by_name = std::move(firsts[0]);
                _first_names.natural = std::move(firsts[1]);
             }
           catch (...)
             {
                /* out of memory: no entry found, the list says so later */
                _first_names.by_name.clear();
                _first_names.natural.clear();
             }
           _first_names.done = true;
        });
     }
   catch (...)
     {
        /* no thread: the main thread reads the names when it needs them */
        _first_names.folder.clear();
     }
}

Eina_List *
vimago_main_list_open(int argc, char **argv, Eina_List **first, std::string *folder)
{
   *folder = _file_list_folder(argc, argv);
   return _file_list_from_args(argc, argv, first);
}
