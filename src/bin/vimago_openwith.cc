/*
 * Fills an "Open with" submenu with the applications for the picture's type and starts the one
 * picked. A file change on the image records the path and arms a timer; when it fires, the type is
 * looked up, the desktop entries and mimeapps.list texts are ranked into ids, and each application
 * gets a menu item. A click parses the Exec line into arguments and runs them through a double
 * fork. The desktop entries are cached for the whole process, while the rest of the state belongs
 * to one window and goes with it.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Efreet.h>
#include <Efreet_Mime.h>

#include "vimago_openwith.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

struct App
{
   std::string id;   /* the desktop id: its file name */
   std::string name;
   // The raw Exec line: it is parsed at the click, so an application whose line does not parse
   // still gets a menu item.
   std::string exec;
   std::vector<std::string> mimes;
};

/* The applications of the desktop, read once. */
struct Apps
{
   bool read = false;
   std::vector<App> all;
};
Apps _apps;

// What a menu item needs at its click. The item holds a bare pointer to it; Open_With::entries
// owns it.
struct Menu_Entry
{
   Evas_Object *win;
   std::string exec;
};

// One per window, made by vimago_openwith_menu_add and freed by _cb_win_del. A non-null timer
// means that a rebuild of the items is pending, during which for_path may lag behind path.
struct Open_With
{
   Evas_Object *win = nullptr;
   Evas_Object *menu = nullptr;
   Elm_Object_Item *item = nullptr;
   std::vector<Menu_Entry *> entries;
   std::string for_path; /* the file the items are for */
   std::string path;     /* the file on screen */
   Ecore_Timer *timer = nullptr;
};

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
 * the earlier folder's. */
void
_apps_read_dir(const std::string &dir, const std::string &prefix, std::vector<std::string> *seen, int depth)
{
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
             // Subfolders wait until this folder is closed, so one handle is open at a time and
             // the files here claim an id before those below. stat follows links, so the depth
             // limit also ends a link that loops back. A file sub/view.desktop gets the id
             // sub-view.desktop.
             if (depth < 8) subdirs.push_back(name);
             continue;
          }
        std::string id = prefix + name;
        if (id.size() < 9 || id.compare(id.size() - 8, 8, ".desktop")) continue;
        if (std::find(seen->begin(), seen->end(), id) != seen->end()) continue;
        // The id counts as seen before the entry is parsed: a hidden entry in a stronger folder is
        // not listed itself, yet still masks the same id in the weaker ones.
        seen->push_back(id);
        Efreet_Desktop *desk = efreet_desktop_uncached_new(path.c_str());
        if (!desk) continue;
        if (desk->type == EFREET_DESKTOP_TYPE_APPLICATION && desk->exec && desk->name && !desk->hidden)
          {
             App app { id, desk->name, desk->exec, {} };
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

std::string
_file_read(const std::string &path)
{
   // A file that can not be opened gives an empty text, so the candidate paths need no check
   // beforehand.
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

/* The applications for the type, the default first. */
std::vector<const App *>
_apps_for(const std::string &mime)
{
   _apps_read();
   std::vector<std::string> texts;
   // The lists are read anew at each call, so an edited association takes effect at the next
   // rebuild; the cached desktop entries do not follow such edits.
   for (const std::string &list : _mimeapps_lists()) texts.push_back(_file_read(list));
   std::vector<Vimago_Openwith_App> installed;
   for (const App &a : _apps.all) installed.push_back({ a.id, a.name, a.mimes });
   std::vector<const App *> out;
   for (const std::string &id : vimago_openwith_ids(texts, installed, mime))
     for (const App &a : _apps.all)
       if (a.id == id) out.push_back(&a);
   return out;
}

/* Starts the program in a session of its own, its parent gone at once,
 * so that it outlives the viewer and leaves no zombie. */
bool
_spawn_detached(const std::vector<std::string> &args)
{
   // Built before the fork, so that the child has nothing to allocate. The pointers borrow from
   // args, which must stay unchanged until the exec.
   std::vector<char *> argv;
   for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);
   pid_t pid = fork();
   if (pid < 0) return false;
   if (pid == 0)
     {
        // The middle process leads the new session, forks the program and exits, which lets the
        // wait below return at once and leaves the program to be adopted and reaped by the system.
        // _exit skips the viewer's exit handlers and its buffered output, both copied by the fork.
        setsid();
        if (fork() == 0)
          {
             // Only the standard streams are passed on; the viewer's other descriptors would
             // otherwise stay open as long as the program runs.
             closefrom(3);
             execvp(argv[0], argv.data());
             _exit(127);
          }
        _exit(0);
     }
   int status;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
   // True says only that the first fork worked: a program that can not be executed ends with 127
   // in a process not waited for here.
   return true;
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

void
_cb_entry(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   Menu_Entry *e = static_cast<Menu_Entry *>(data);
   Vimago *vimago = vimago_win_record(e->win);
   if (!vimago || !vimago->image_current) return;
   if (vimago->menu) elm_menu_close(vimago->menu);
   // The file is the one on screen at the click, not for_path: until the timer fires, the items
   // may still be those made for an earlier picture.
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current));
   std::vector<std::string> argv;
   if (!vimago_openwith_argv(e->exec, _absolute(file->path), &argv) || argv.empty())
     {
        WRN("Can not start '%s': its Exec line does not parse", e->exec.c_str());
        return;
     }
   INF("Open with %s: %s", argv[0].c_str(), file->path);
   if (!_spawn_detached(argv)) WRN("Can not start %s", argv[0].c_str());
}

void
_entries_clear(Open_With *ow)
{
   // The items go first, since they hold pointers to the entries deleted next.
   if (ow->item) elm_menu_item_subitems_clear(ow->item);
   for (Menu_Entry *e : ow->entries) delete e;
   ow->entries.clear();
}

/* The items for the file on screen, made a little after it changes: the
 * type is read from the file and the desktop's entries the first time,
 * which neither the first picture nor a key held down should wait for. */
Eina_Bool
_cb_items_timer(void *data)
{
   Open_With *ow = static_cast<Open_With *>(data);
   // Returning ECORE_CALLBACK_CANCEL deletes the timer, so the pointer is dropped first; the next
   // file change then adds a timer instead of resetting a dead one.
   ow->timer = nullptr;
   // Stepping away and back within the delay ends on the same file, whose items still stand.
   if (ow->for_path == ow->path) return ECORE_CALLBACK_CANCEL;
   ow->for_path = ow->path;
   _entries_clear(ow);
   const char *mime = efreet_mime_type_get(ow->path.c_str());
   std::vector<const App *> apps;
   if (mime)
     {
        // The caller is the C main loop, which an exception must not cross. A failure here leaves
        // apps empty, and the submenu is then disabled.
        try
          {
             apps = _apps_for(mime);
          }
        catch (...)
          {
          }
     }
   for (const App *a : apps)
     {
        Menu_Entry *e = new (std::nothrow) Menu_Entry { ow->win, a->exec };
        if (!e) break;
        ow->entries.push_back(e);
        char *label = elm_entry_utf8_to_markup(a->name.c_str());
        elm_menu_item_add(ow->menu, ow->item, nullptr, label ? label : "", _cb_entry, e);
        free(label);
     }
   elm_object_item_disabled_set(ow->item, apps.empty());
   return ECORE_CALLBACK_CANCEL;
}

void
_cb_file_changed(void *data, Evas_Object *image EINA_UNUSED, void *event)
{
   Open_With *ow = static_cast<Open_With *>(data);
   const char *path = static_cast<const char *>(event);
   if (!path) return;
   ow->path = path;
   // Each change restarts the 0.3 seconds, so pictures flipped through faster than that cost no
   // rebuild until the last one.
   if (ow->timer)
     ecore_timer_reset(ow->timer);
   else
     ow->timer = ecore_timer_add(0.3, _cb_items_timer, ow);
}

void
_cb_win_del(void *data, Evas *e EINA_UNUSED, Evas_Object *win EINA_UNUSED, void *event EINA_UNUSED)
{
   Open_With *ow = static_cast<Open_With *>(data);
   if (ow->timer) ecore_timer_del(ow->timer);
   for (Menu_Entry *m : ow->entries) delete m;
   Vimago *vimago = vimago_win_record(ow->win);
   // A later change of the image would otherwise call back with the freed ow. Function and data
   // are matched together, so only this registration goes.
   if (vimago && vimago->image) evas_object_smart_callback_del_full(vimago->image, "file,changed", _cb_file_changed, ow);
   delete ow;
   efreet_mime_shutdown();
}

} // namespace

// Splits and expands in one pass, so the path is inserted after splitting and its spaces or quotes
// mean nothing. With the path "/p/a b.png", the line view --title "My pic" %f gives four
// arguments: view, --title, My pic and /p/a b.png. On false, argv may hold the arguments parsed so
// far and is not to be used.
bool
vimago_openwith_argv(std::string_view exec, const std::string &path, std::vector<std::string> *argv)
{
   argv->clear();
   std::string arg;
   bool in_arg = false, quoted = false, file_given = false;
   for (size_t i = 0; i < exec.size(); i++)
     {
        char c = exec[i];
        if (quoted)
          {
             // Inside quotes blanks and % are ordinary characters. A backslash goes only before a
             // quote, backtick, dollar or backslash; before another character it is kept.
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
        // Kept apart from arg being empty, so that a pair of quotes with nothing between them
        // still yields an empty argument.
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
        switch (exec[i])
          {
           case '%': arg += '%'; break;
           case 'f': case 'F': case 'u': case 'U':
             /* one file: a second code standing alone goes whole */
             if (!file_given)
               arg += path;
             else if (arg.empty() && (i + 1 >= exec.size() || exec[i + 1] == ' '))
               in_arg = false;
             file_given = true;
             break;
           // These codes expand to nothing. In "view %i %f" the %i leaves no argument behind,
           // while "--icon=%i" stays as "--icon=".
           case 'i': case 'c': case 'k': case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
             /* an argument that is only this code goes whole */
             if (arg.empty() && (i + 1 >= exec.size() || exec[i + 1] == ' ')) in_arg = false;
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
   ow->item = elm_menu_item_add(menu, nullptr, nullptr, "Open with", nullptr, nullptr);
   // Disabled until the timer has found applications, so the submenu can not be opened while it is
   // empty.
   elm_object_item_disabled_set(ow->item, EINA_TRUE);
   evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, ow);
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_file_changed, ow);
   /* a menu made after the first picture: its items are for that one */
   if (vimago->image_current)
     _cb_file_changed(ow, vimago->image,
                      const_cast<char *>(static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current))->path));
}
