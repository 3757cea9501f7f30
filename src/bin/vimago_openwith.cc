#include <sys/stat.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Efreet.h>
#include <Efreet_Mime.h>

#include "vimago_config.h"
#include "vimago_image.h"
#include "vimago_openwith.h"
#include "vimago_private.h"
#include "vimago_win.h"

extern char **environ;

namespace
{

struct App
{
   std::string id; /* the desktop id: its file name */
   std::string name;
   Vimago_Openwith_Entry entry;
   std::vector<std::string> mimes;
};

/* The applications of the desktop, read once. */
struct Apps
{
   bool read = false;
   std::vector<App> all;
};
Apps _apps;

struct List_Entry
{
   Evas_Object *win;
   Vimago_Openwith_Entry entry;
};

struct Open_With
{
   Evas_Object *win = nullptr;
   Evas_Object *menu = nullptr;
   Elm_Object_Item *item = nullptr; /* "Open with" in the menu */
   Evas_Object *list = nullptr;     /* the card of the applications, while shown */
   Evas_Object *items = nullptr;    /* its list */
   Evas_Object *size = nullptr;     /* the list's size */
   std::vector<std::unique_ptr<List_Entry>> entries;
   std::vector<std::string> names;
   std::string for_path;     /* the file the list is for */
   std::string path;         /* the file last set on the view */
   std::string checked_path; /* the file the item's state is for */
   Ecore_Timer *timer = nullptr;
   Ecore_Job *close_job = nullptr;
};

/* The files already said to be left unread: said once each. */
std::vector<std::string> _refused;

/* Whether the desktop's file may be read; a refusal is logged once. */
bool
_trusted(const std::string &path)
{
   std::string why = vimago_openwith_untrusted(path);
   if (why.empty()) return true;
   if (std::find(_refused.begin(), _refused.end(), path) == _refused.end())
     {
        _refused.push_back(path);
        /* a file that is not there is no news */
        if (why.find(strerror(ENOENT)) == std::string::npos)
          WRN("Open with: %s not read: %s", path.c_str(), why.c_str());
     }
   return false;
}

std::vector<std::string>
_data_dirs(void)
{
   std::vector<std::string> dirs;
   const char *home = efreet_data_home_get();
   if (home) dirs.push_back(home);
   Eina_List *l;
   void *d;
   EINA_LIST_FOREACH(efreet_data_dirs_get(), l, d) dirs.push_back(static_cast<const char *>(d));
   return dirs;
}

/* The entries of one applications folder and its subfolders, their ids
 * the path below it with '-' for '/'; an id seen in a folder before is
 * the earlier folder's. Only files and folders that no one else could
 * have put there are read. */
void
_apps_read_dir(const std::string &dir, const std::string &prefix, std::vector<std::string> *seen, int depth)
{
   if (!_trusted(dir)) return;
   DIR *d = opendir(dir.c_str());
   if (!d) return;
   std::vector<std::string> subdirs;
   while (struct dirent *e = readdir(d))
     {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st)) continue;
        if (S_ISDIR(st.st_mode))
          {
             if (depth < 8) subdirs.push_back(name);
             continue;
          }
        std::string id = prefix + name;
        if (id.size() < 9 || id.compare(id.size() - 8, 8, ".desktop")) continue;
        if (std::find(seen->begin(), seen->end(), id) != seen->end()) continue;
        /* a planted entry does not even hide the real one further on */
        if (!_trusted(path)) continue;
        seen->push_back(id);
        Efreet_Desktop *desk = efreet_desktop_uncached_new(path.c_str());
        if (!desk) continue;
        if (desk->type == EFREET_DESKTOP_TYPE_APPLICATION && desk->exec && desk->name && !desk->hidden)
          {
             App app;
             app.id = id;
             app.name = desk->name;
             app.entry.exec = desk->exec;
             app.entry.try_exec = desk->try_exec ? desk->try_exec : "";
             app.entry.terminal = desk->terminal;
             app.entry.fields = { desk->icon ? desk->icon : "", desk->name, path };
             Eina_List *l;
             void *m;
             EINA_LIST_FOREACH(desk->mime_types, l, m) app.mimes.push_back(static_cast<const char *>(m));
             _apps.all.push_back(std::move(app));
          }
        efreet_desktop_free(desk);
     }
   closedir(d);
   for (const std::string &sub : subdirs) _apps_read_dir(dir + "/" + sub, prefix + sub + "-", seen, depth + 1);
}

void
_apps_read(void)
{
   if (_apps.read) return;
   // The list grows only during this one pass, which keeps the App pointers handed out by
   // _apps_for valid afterwards.
   _apps.read = true;
   std::vector<std::string> seen;
   /* the first folder that holds an id wins, the user's first */
   for (const std::string &dir : _data_dirs()) _apps_read_dir(dir + "/applications", "", &seen, 0);
}

/* A mimeapps.list's text; empty for one that is not there or that is not
 * to be trusted. */
std::string
_file_read(const std::string &path)
{
   if (access(path.c_str(), F_OK) || !_trusted(path)) return "";
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

/* The mimeapps.list files, the first the strongest: the user's
 * configuration, the system's, then those beside the applications; in
 * each folder the current desktops' own before the common one. */
std::vector<std::string>
_mimeapps_lists(void)
{
   std::vector<std::string> desktops;
   if (const char *current = getenv("XDG_CURRENT_DESKTOP"))
     {
        std::string_view all = current;
        while (!all.empty())
          {
             // "One:Two" gives "one" and "two", in that order of strength, and empty pieces are
             // dropped. Each folder then yields one-mimeapps.list, two-mimeapps.list and
             // mimeapps.list.
             size_t colon = all.find(':');
             std::string name(all.substr(0, colon));
             for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
             if (!name.empty()) desktops.push_back(name);
             if (colon == std::string_view::npos) break;
             all.remove_prefix(colon + 1);
          }
     }
   std::vector<std::string> folders;
   if (const char *config = efreet_config_home_get()) folders.push_back(config);
   Eina_List *l;
   void *d;
   EINA_LIST_FOREACH(efreet_config_dirs_get(), l, d) folders.push_back(static_cast<const char *>(d));
   for (const std::string &dir : _data_dirs()) folders.push_back(dir + "/applications");
   std::vector<std::string> lists;
   for (const std::string &folder : folders)
     {
        for (const std::string &desktop : desktops) lists.push_back(folder + "/" + desktop + "-mimeapps.list");
        lists.push_back(folder + "/mimeapps.list");
     }
   return lists;
}

/* The applications offered for the type, the default first: those whose
 * TryExec program and terminal are there. */
std::vector<const App *>
_apps_for(const std::string &mime)
{
   _apps_read();
   std::vector<std::string> texts;
   for (const std::string &list : _mimeapps_lists()) texts.push_back(_file_read(list));
   std::vector<Vimago_Openwith_App> installed;
   for (const App &a : _apps.all) installed.push_back({ a.id, a.name, a.mimes });
   const char *path_env = getenv("PATH");
   const std::string terminal = vimago_openwith_terminal(path_env, getenv("TERMINAL"));
   auto found = [path_env](std::string_view program) { return vimago_openwith_program_found(program, path_env); };
   std::vector<const App *> out;
   for (const std::string &id : vimago_openwith_ids(texts, installed, mime))
     for (const App &a : _apps.all)
       if (a.id == id && vimago_openwith_offered(a.entry, terminal, found)) out.push_back(&a);
   return out;
}

std::vector<const App *>
_apps_for_file(const std::string &path)
{
   const char *mime = path.empty() ? nullptr : efreet_mime_type_get(path.c_str());
   if (!mime) return {};
   try
     {
        return _apps_for(mime);
     }
   catch (...)
     {
        return {};
     }
}

/* Starts the program apart from the viewer: a session of its own, the
 * signals as a new program has them, none of the viewer's descriptors
 * but the three standard ones. posix_spawn is what a process with threads
 * may do; the child's end is reaped by the main loop's SIGCHLD handling,
 * so that it leaves no zombie. */
bool
_spawn_detached(const std::vector<std::string> &args, int *error)
{
   std::vector<char *> argv;
   for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);
   posix_spawnattr_t attr;
   posix_spawn_file_actions_t actions;
   if ((*error = posix_spawnattr_init(&attr))) return false;
   if ((*error = posix_spawn_file_actions_init(&actions)))
     {
        posix_spawnattr_destroy(&attr);
        return false;
     }
   sigset_t none, all;
   sigemptyset(&none);
   sigfillset(&all);
   sigdelset(&all, SIGKILL);
   sigdelset(&all, SIGSTOP);
   pid_t pid;
   *error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
   if (!*error) *error = posix_spawnattr_setsigmask(&attr, &none);
   if (!*error) *error = posix_spawnattr_setsigdefault(&attr, &all);
   if (!*error) *error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
   if (!*error) *error = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
   posix_spawn_file_actions_destroy(&actions);
   posix_spawnattr_destroy(&attr);
   return !*error;
}

std::string
_absolute(const char *path)
{
   if (path[0] == '/') return path;
   char *cwd = getcwd(nullptr, 0);
   std::string out = std::string(cwd ? cwd : ".") + "/" + path;
   free(cwd);
   return out;
}

/* The picture the user sees: the one the title names. */
std::string
_shown_path(Vimago *vimago)
{
   const char *path = vimago->image ? vimago_image_file_get(vimago->image) : nullptr;
   if (!path && vimago->image_current)
     path = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current))->path;
   return path ? path : "";
}

Open_With *
_open_with(Evas_Object *win)
{
   return win ? static_cast<Open_With *>(evas_object_data_get(win, "vimago.openwith")) : nullptr;
}

void
_list_close(Open_With *ow)
{
   if (!ow->list) return;
   Evas_Object *list = ow->list;
   ow->list = ow->items = ow->size = nullptr;
   evas_object_del(list);
   ow->entries.clear();
   ow->names.clear();
   ow->for_path.clear();
}

void
_cb_entry(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   List_Entry *e = static_cast<List_Entry *>(data);
   Evas_Object *win = e->win;
   Vimago *vimago = vimago_win_record(win);
   Open_With *ow = _open_with(win);
   if (!vimago || !ow) return;
   std::vector<std::string> argv;
   std::string shown = _shown_path(vimago);
   bool parsed = false;
   try
     {
        /* the list follows the picture on screen: this is it */
        parsed = !shown.empty() && vimago_openwith_command(e->entry, _absolute(shown.c_str()), vimago_openwith_terminal(getenv("PATH"), getenv("TERMINAL")), &argv);
     }
   catch (...)
     {
     }
   const std::string exec = e->entry.exec;
   /* the entry goes with the list */
   _list_close(ow);
   if (shown.empty()) return;
   if (!parsed || argv.empty())
     {
        WRN("Can not start '%s': its Exec line does not parse", exec.c_str());
        return;
     }
   INF("Open with %s: %s", argv[0].c_str(), shown.c_str());
   int error = 0;
   if (!_spawn_detached(argv, &error)) WRN("Can not start %s: %s", argv[0].c_str(), strerror(error));
}

void
_close_job(void *data)
{
   Open_With *ow = static_cast<Open_With *>(data);
   ow->close_job = nullptr;
   if (ow->list && !evas_object_visible_get(ow->list)) _list_close(ow);
}

/* Dismissed by a click beside it: deleted once its own callback is over. */
void
_cb_list_dismissed(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Open_With *ow = static_cast<Open_With *>(data);
   if (!ow->close_job) ow->close_job = ecore_job_add(_close_job, ow);
}

/* The list's entries for the file: false when it has none. The list is
 * as wide as its longest name and as tall as its entries, but no taller
 * than the window has room for: past that it scrolls. */
bool
_list_fill(Open_With *ow, const std::string &path)
{
   ow->for_path = path;
   elm_list_clear(ow->items);
   ow->entries.clear();
   ow->names.clear();
   for (const App *a : _apps_for_file(path))
     {
        ow->entries.push_back(std::make_unique<List_Entry>(List_Entry { ow->win, a->entry }));
        ow->names.push_back(a->name);
        char *label = elm_entry_utf8_to_markup(a->name.c_str());
        elm_list_item_append(ow->items, label ? label : "", nullptr, nullptr, _cb_entry, ow->entries.back().get());
        free(label);
     }
   if (ow->entries.empty()) return false;
   /* as wide as the names, which the list holds it to, and as tall as
    * its entries up to the room there is */
   elm_list_mode_set(ow->items, ELM_LIST_LIMIT);
   elm_list_go(ow->items);
   evas_smart_objects_calculate(evas_object_evas_get(ow->items));
   Evas_Coord w = 0, ih = 0, wh = 0;
   evas_object_size_hint_min_get(ow->items, &w, nullptr);
   Evas_Object *first = elm_list_item_object_get(elm_list_first_item_get(ow->items));
   if (first) evas_object_size_hint_min_get(first, nullptr, &ih);
   if (ih <= 0) ih = ELM_SCALE_SIZE(26);
   evas_object_geometry_get(ow->win, nullptr, nullptr, nullptr, &wh);
   /* the card's frame and a margin, above and below */
   const Evas_Coord room = std::max(wh - ELM_SCALE_SIZE(72), ih);
   const Evas_Coord h = ih * static_cast<Evas_Coord>(ow->entries.size());
   /* and the scrollbar beside the names when it scrolls */
   evas_object_size_hint_min_set(ow->size, w + (h > room ? ELM_SCALE_SIZE(10) : 0), std::min(h, room));
   return true;
}

/* The list in the log: what it offers, for which file, and where. */
void
_list_said(Open_With *ow)
{
   if (!eina_log_domain_level_check(_vimago_log_dom, EINA_LOG_LEVEL_INFO)) return;
   evas_smart_objects_calculate(evas_object_evas_get(ow->list));
   Evas_Coord x, y, w, h;
   evas_object_geometry_get(ow->items, &x, &y, &w, &h);
   std::string names;
   for (const std::string &n : ow->names) names += (names.empty() ? "" : "|") + n;
   INF("Open with: %zu applications for %s at %d,%d %dx%d: %s", ow->entries.size(), ow->for_path.c_str(), x, y, w, h,
       names.c_str());
}

/* The toolkit's menu does not scroll: a submenu of many entries ran past
 * the window, and at a large scale covered the menu. The applications
 * come in a list of their own instead, beside the menu's item, that the
 * toolkit keeps inside the window. */
void
_list_open(Open_With *ow, Evas_Coord x, Evas_Coord y)
{
   Vimago *vimago = vimago_win_record(ow->win);
   if (!vimago) return;
   _list_close(ow);
   ow->list = elm_ctxpopup_add(ow->win);
   if (!ow->list) return;
   elm_ctxpopup_direction_priority_set(ow->list, ELM_CTXPOPUP_DIRECTION_RIGHT, ELM_CTXPOPUP_DIRECTION_LEFT,
                                       ELM_CTXPOPUP_DIRECTION_DOWN, ELM_CTXPOPUP_DIRECTION_UP);
   evas_object_smart_callback_add(ow->list, "dismissed", _cb_list_dismissed, ow);
   Evas_Object *table = elm_table_add(ow->list);
   ow->size = evas_object_rectangle_add(evas_object_evas_get(ow->win));
   evas_object_color_set(ow->size, 0, 0, 0, 0);
   elm_table_pack(table, ow->size, 0, 0, 1, 1);
   ow->items = elm_list_add(table);
   evas_object_size_hint_weight_set(ow->items, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
   evas_object_size_hint_align_set(ow->items, EVAS_HINT_FILL, EVAS_HINT_FILL);
   elm_object_focus_allow_set(ow->items, EINA_FALSE);
   elm_table_pack(table, ow->items, 0, 0, 1, 1);
   evas_object_show(ow->items);
   elm_object_content_set(ow->list, table);
   bool filled = false;
   try
     {
        filled = _list_fill(ow, _shown_path(vimago));
     }
   catch (...)
     {
     }
   if (!filled)
     {
        _list_close(ow);
        return;
     }
   evas_object_move(ow->list, x, y);
   evas_object_show(ow->list);
   _list_said(ow);
}

/* "Open with" picked in the menu: the list opens beside the item. */
void
_cb_item(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Open_With *ow = static_cast<Open_With *>(data);
   Evas_Coord x = 0, y = 0, w = 0, h = 0;
   Evas_Object *o = ow->item ? elm_menu_item_object_get(ow->item) : nullptr;
   if (o) evas_object_geometry_get(o, &x, &y, &w, &h);
   _list_open(ow, x + w, y + h / 2);
}

/* Whether the menu's item leads anywhere for the file on screen, found a
 * little after it changes: the type is read from the file and the
 * desktop's entries the first time, which neither the first picture nor
 * a key held down should wait for. */
Eina_Bool
_cb_check_timer(void *data)
{
   Open_With *ow = static_cast<Open_With *>(data);
   ow->timer = nullptr;
   if (ow->checked_path == ow->path) return ECORE_CALLBACK_CANCEL;
   ow->checked_path = ow->path;
   elm_object_item_disabled_set(ow->item, _apps_for_file(ow->path).empty());
   return ECORE_CALLBACK_CANCEL;
}

void
_cb_file_changed(void *data, Evas_Object *image EINA_UNUSED, void *event)
{
   Open_With *ow = static_cast<Open_With *>(data);
   const char *path = static_cast<const char *>(event);
   if (!path) return;
   ow->path = path;
   if (ow->timer)
     ecore_timer_reset(ow->timer);
   else
     ow->timer = ecore_timer_add(0.3, _cb_check_timer, ow);
}

/* Another picture on screen under an open list: the list is made again
 * for it, so that what it offers is what the picture opens with. */
void
_cb_image_changed(void *data, Evas_Object *image EINA_UNUSED, void *event EINA_UNUSED)
{
   Open_With *ow = static_cast<Open_With *>(data);
   Vimago *vimago = vimago_win_record(ow->win);
   if (!ow->list || !vimago) return;
   std::string shown = _shown_path(vimago);
   if (shown == ow->for_path) return;
   bool filled = false;
   try
     {
        filled = _list_fill(ow, shown);
     }
   catch (...)
     {
     }
   if (!filled) _list_close(ow);
   else _list_said(ow);
}

void
_cb_win_del(void *data, Evas *e EINA_UNUSED, Evas_Object *win EINA_UNUSED, void *event EINA_UNUSED)
{
   Open_With *ow = static_cast<Open_With *>(data);
   if (ow->timer) ecore_timer_del(ow->timer);
   if (ow->close_job) ecore_job_del(ow->close_job);
   Vimago *vimago = vimago_win_record(ow->win);
   if (vimago && vimago->image)
     {
        evas_object_smart_callback_del_full(vimago->image, "file,changed", _cb_file_changed, ow);
        evas_object_smart_callback_del_full(vimago->image, "changed", _cb_image_changed, ow);
     }
   if (ow->list) evas_object_smart_callback_del_full(ow->list, "dismissed", _cb_list_dismissed, ow);
   evas_object_data_del(ow->win, "vimago.openwith");
   delete ow;
   efreet_mime_shutdown();
}

} // namespace

bool
vimago_openwith_argv(std::string_view exec, const std::string &path, std::vector<std::string> *argv,
                     const Vimago_Openwith_Fields &fields)
{
   argv->clear();
   std::string arg;
   bool in_arg = false, quoted = false, file_given = false;
   for (size_t i = 0; i < exec.size(); i++)
     {
        char c = exec[i];
        if (quoted)
          {
             if (c == '"') quoted = false;
             else if (c == '\\' && i + 1 < exec.size() && strchr("\"`$\\", exec[i + 1])) arg += exec[++i];
             else arg += c;
             continue;
          }
        if (c == ' ' || c == '\t')
          {
             if (in_arg) argv->push_back(arg);
             arg.clear();
             in_arg = false;
             continue;
          }
        in_arg = true;
        if (c == '"')
          {
             quoted = true;
             continue;
          }
        if (c != '%')
          {
             arg += c;
             continue;
          }
        if (++i >= exec.size()) return false;
        /* an argument that is only this code */
        const bool alone = arg.empty() && (i + 1 >= exec.size() || exec[i + 1] == ' ' || exec[i + 1] == '\t');
        switch (exec[i])
          {
           case '%': arg += '%'; break;
           case 'f': case 'F': case 'u': case 'U':
             /* one file: a second code standing alone goes whole */
             if (!file_given)
               arg += path;
             else if (alone)
               in_arg = false;
             file_given = true;
             break;
           case 'i':
             /* two arguments, or none without an icon; inside another
              * argument, the icon's name */
             if (alone)
               {
                  if (!fields.icon.empty())
                    {
                       argv->push_back("--icon");
                       arg = fields.icon;
                    }
                  else
                    in_arg = false;
               }
             else
               arg += fields.icon;
             break;
           case 'c': case 'k':
             {
                const std::string &value = exec[i] == 'c' ? fields.name : fields.desktop;
                if (alone && value.empty()) in_arg = false;
                arg += value;
                break;
             }
           case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
             /* deprecated: an argument that is only this code goes whole */
             if (alone) in_arg = false;
             break;
           default:
             return false;
          }
     }
   if (quoted) return false;
   if (in_arg) argv->push_back(arg);
   if (argv->empty()) return false;
   if (!file_given) argv->push_back(path);
   return true;
}

bool
vimago_openwith_program_found(std::string_view program, const char *path_env)
{
   if (program.empty()) return false;
   auto runnable = [](const std::string &file) {
      struct stat st;
      return !stat(file.c_str(), &st) && S_ISREG(st.st_mode) && !access(file.c_str(), X_OK);
   };
   if (program.find('/') != std::string_view::npos) return runnable(std::string(program));
   std::string_view dirs = path_env ? path_env : "";
   while (true)
     {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        /* an empty entry is the current folder */
        if (runnable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(program))) return true;
        if (colon == std::string_view::npos) return false;
        dirs.remove_prefix(colon + 1);
     }
}

std::string
vimago_openwith_terminal(const char *path_env, const char *terminal_env)
{
   if (vimago_openwith_program_found("x-terminal-emulator", path_env)) return "x-terminal-emulator";
   if (terminal_env && vimago_openwith_program_found(terminal_env, path_env)) return terminal_env;
   return "";
}

bool
vimago_openwith_offered(const Vimago_Openwith_Entry &entry, const std::string &terminal,
                        const std::function<bool(std::string_view)> &found)
{
   if (!entry.try_exec.empty() && !found(entry.try_exec)) return false;
   return !entry.terminal || !terminal.empty();
}

bool
vimago_openwith_command(const Vimago_Openwith_Entry &entry, const std::string &path, const std::string &terminal,
                        std::vector<std::string> *argv)
{
   if (!vimago_openwith_argv(entry.exec, path, argv, entry.fields)) return false;
   if (!entry.terminal) return true;
   if (terminal.empty()) return false;
   /* the terminal's own way to a program and its arguments */
   argv->insert(argv->begin(), { terminal, "-e" });
   return true;
}

std::string
vimago_openwith_untrusted(const std::string &path)
{
   char *real = realpath(path.c_str(), nullptr);
   if (!real) return path + ": " + strerror(errno);
   const std::string file = real;
   free(real);
   struct stat st;
   if (stat(file.c_str(), &st)) return file + ": " + strerror(errno);
   /* the file's own folder, or the folder itself: no one else may write
    * there at all; the folders above it may be shared with the sticky
    * bit (as /tmp is), since no one else can replace what they hold */
   const bool folder = S_ISDIR(st.st_mode);
   const size_t strict_from = folder ? file.size() : std::max<size_t>(file.rfind('/'), 1);
   for (size_t end = 1;; end = std::min(file.find('/', end + 1), file.size()))
     {
        const std::string part = file.substr(0, end);
        if (stat(part.c_str(), &st)) return part + ": " + strerror(errno);
        const bool shared_ok = end < strict_from && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
        const char *why = vimago_config_stat_untrusted(st);
        if (why && shared_ok && (st.st_uid == geteuid() || st.st_uid == 0)) why = nullptr;
        if (why) return part + ": " + why;
        if (end == file.size()) break;
     }
   /* the user's own files need a home that is the user's alone */
   const char *home = getenv("HOME");
   char *home_real = home && *home ? realpath(home, nullptr) : nullptr;
   std::string home_dir = home_real ? home_real : "";
   free(home_real);
   if (!home_dir.empty() && file.compare(0, home_dir.size() + 1, home_dir + "/") == 0)
     if (const char *why = vimago_config_home_untrusted()) return why;
   return "";
}

std::vector<std::string>
vimago_openwith_group(std::string_view mimeapps, std::string_view group, std::string_view mime)
{
   std::vector<std::string> ids;
   bool in_group = false;
   size_t pos = 0;
   // A last line without a newline is still read: its end is the text's size, and pos then steps
   // one past it, which ends the loop.
   while (pos <= mimeapps.size())
     {
        size_t end = mimeapps.find('\n', pos);
        if (end == std::string_view::npos) end = mimeapps.size();
        std::string_view line = mimeapps.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[')
          {
             // The size check makes the match exact, so a longer group name that starts the same
             // does not pass.
             in_group = line.size() == group.size() + 2 && line.substr(1, group.size()) == group && line.back() == ']';
             continue;
          }
        if (!in_group) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != mime) continue;
        std::string_view value = line.substr(eq + 1);
        // "a.desktop;b.desktop;" gives two ids: the closing semicolon leaves an empty value, which
        // ends the loop. A key that occurs again in the group adds its ids after the earlier ones.
        while (!value.empty())
          {
             size_t semi = value.find(';');
             std::string_view id = value.substr(0, semi);
             while (!id.empty() && id.front() == ' ') id.remove_prefix(1);
             if (!id.empty()) ids.emplace_back(id);
             if (semi == std::string_view::npos) break;
             value.remove_prefix(semi + 1);
          }
     }
   return ids;
}

// Say the stronger list removes x, the weaker one adds x and y and has y as default, and the
// entries of x and z name the type. The additions give y alone, as x is already removed; z follows
// from the entries, and the result is y, z.
std::vector<std::string>
vimago_openwith_ids(const std::vector<std::string> &lists, const std::vector<Vimago_Openwith_App> &installed,
                    std::string_view mime)
{
   auto has = [](const std::vector<std::string> &v, const std::string &id) {
      return std::find(v.begin(), v.end(), id) != v.end();
   };
   auto app_of = [&](const std::string &id) -> const Vimago_Openwith_App * {
      for (const Vimago_Openwith_App &a : installed)
        if (a.id == id) return &a;
      return nullptr;
   };
   /* The associations: each file's additions that no stronger file
    * removed, then the entries that name the type, by name; a removal
    * holds for the weaker files and for the entries. */
   std::vector<std::string> associated, removed;
   for (const std::string &list : lists)
     {
        // A file's additions are taken before its own removals, so an id that one file both adds
        // and removes stays associated.
        for (const std::string &id : vimago_openwith_group(list, "Added Associations", mime))
          if (!has(removed, id) && !has(associated, id) && app_of(id)) associated.push_back(id);
        for (const std::string &id : vimago_openwith_group(list, "Removed Associations", mime))
          if (!has(removed, id)) removed.push_back(id);
     }
   std::vector<const Vimago_Openwith_App *> listed;
   for (const Vimago_Openwith_App &a : installed)
     if (has(a.mimes, std::string(mime)) && !has(removed, a.id) && !has(associated, a.id)) listed.push_back(&a);
   // Entries whose names differ at most in case keep the order of installed, the precedence of
   // their folders.
   std::stable_sort(listed.begin(), listed.end(), [](const Vimago_Openwith_App *a, const Vimago_Openwith_App *b) {
      return strcasecmp(a->name.c_str(), b->name.c_str()) < 0;
   });
   for (const Vimago_Openwith_App *a : listed) associated.push_back(a->id);

   /* The default: the first installed one a file names, the strongest
    * file first; else the first associated. */
   std::string chosen;
   for (const std::string &list : lists)
     {
        for (const std::string &id : vimago_openwith_group(list, "Default Applications", mime))
          if (app_of(id))
            {
               chosen = id;
               break;
            }
        if (!chosen.empty()) break;
     }
   std::vector<std::string> out;
   if (!chosen.empty()) out.push_back(chosen);
   // The default was put first already and is left out here, so that it is not listed twice.
   for (const std::string &id : associated)
     if (id != chosen) out.push_back(id);
   return out;
}

void
vimago_openwith_menu_add(Evas_Object *win, Evas_Object *menu)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !menu || !vimago->image) return;
   Open_With *ow = new (std::nothrow) Open_With;
   if (!ow) return;
   efreet_mime_init();
   ow->win = win;
   ow->menu = menu;
   ow->item = elm_menu_item_add(menu, nullptr, nullptr, "Open with", _cb_item, ow);
   elm_object_item_disabled_set(ow->item, EINA_TRUE);
   evas_object_data_set(win, "vimago.openwith", ow);
   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, ow);
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_file_changed, ow);
   evas_object_smart_callback_add(vimago->image, "changed", _cb_image_changed, ow);
   /* a menu made after the first picture: its item is for that one */
   if (vimago->image_current)
     _cb_file_changed(ow, vimago->image,
                      const_cast<char *>(static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current))->path));
}

bool
vimago_openwith_close(Evas_Object *win)
{
   Open_With *ow = _open_with(win);
   if (!ow || !ow->list) return false;
   _list_close(ow);
   return true;
}

bool
vimago_openwith_shown(Evas_Object *win, std::vector<std::string> *names)
{
   Open_With *ow = _open_with(win);
   if (!ow || !ow->list) return false;
   if (names) *names = ow->names;
   return true;
}
