#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "vimago_image.h"
#include "vimago_list.h"
#include "vimago_main.h"
#include "vimago_monitor.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

using Change = Vimago_Monitor_Change;
using Event = Vimago_Monitor_Event;

/* The first event of a burst waits this long for the others. */
constexpr double MONITOR_DELAY = 0.25;

/* A burst's events are applied once the folder has been still this long,
 * and at the latest this long after the first of them. */
constexpr double MONITOR_QUIET = 0.1;
constexpr double MONITOR_LONGEST = 1.0;

/* What the folder's watch asks the kernel for. */
constexpr uint32_t MONITOR_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

/* A rename followed this many times at most (a to b, b to c, ...). */
constexpr int RENAMES_FOLLOWED = 16;

struct Monitor
{
   Evas_Object *win = nullptr;
   std::string folder;   /* the listed folder; empty: files given one by one */
   std::string watched;  /* the folder the kernel watches */
   int fd = -1;          /* the inotify descriptor */
   int wd = -1;          /* its watch of the folder */
   Ecore_Fd_Handler *handler = nullptr;
   Ecore_Timer *timer = nullptr;
   double first_at = 0, last_at = 0; /* the burst's first and latest events */
   Vimago_Monitor_Burst burst;
};

const char *
_name_of(const char *path)
{
   const char *slash = strrchr(path, '/');
   return slash ? slash + 1 : path;
}

/* The folder part, without the slashes that end it. */
std::string
_dir_of(const char *path)
{
   const char *slash = strrchr(path, '/');
   if (!slash) return ".";
   while (slash > path && slash[-1] == '/') slash--;
   return slash == path ? "/" : std::string(path, slash - path);
}

/* The modification time of a regular file there, or false. */
bool
_file_there(const std::string &path, uint64_t *mtime)
{
   struct stat st;
   if (stat(path.c_str(), &st) || !S_ISREG(st.st_mode)) return false;
   *mtime = static_cast<uint64_t>(st.st_mtime);
   return true;
}

/* The picture on screen was rewritten: decoded again, at its zoom and
 * scroll. The record follows that picture only: it goes when the picture
 * is on screen again (or failed), when another file takes its place
 * first, or with the view. */
struct Reload
{
   Evas_Object *win;
   Evas_Object *image;
   Eina_Stringshare *path; /* the file reloaded */
   int mode, zoom;
   Evas_Coord x, y, w, h;
};

constexpr const char *RELOAD_KEY = "vimago.reload";

void _cb_reloaded(void *data, Evas_Object *image, void *event);
void _cb_reload_file_changed(void *data, Evas_Object *image, void *event);
void _cb_reload_view_del(void *data, Evas *e, Evas_Object *image, void *event);

void
_reload_end(Reload *r)
{
   evas_object_smart_callback_del_full(r->image, "loaded", _cb_reloaded, r);
   evas_object_smart_callback_del_full(r->image, "load,error", _cb_reloaded, r);
   evas_object_smart_callback_del_full(r->image, "file,changed", _cb_reload_file_changed, r);
   evas_object_event_callback_del_full(r->image, EVAS_CALLBACK_DEL, _cb_reload_view_del, r);
   if (evas_object_data_get(r->image, RELOAD_KEY) == r) evas_object_data_del(r->image, RELOAD_KEY);
   eina_stringshare_del(r->path);
   delete r;
}

/* Once the picture is on screen again, or failed: the old zoom and scroll
 * come back. */
void
_cb_reloaded(void *data, Evas_Object *image, void *event EINA_UNUSED)
{
   Reload *r = static_cast<Reload *>(data);
   Vimago *vimago = vimago_win_record(r->win);
   if (vimago)
     {
        vimago_image_zoom_mode_set(image, r->mode);
        if (r->mode == VIMAGO_ZOOM_MODE_NORMAL) vimago_image_zoom_set(image, r->zoom);
        vimago_image_update(image);
        elm_scroller_region_show(vimago->scroller, r->x, r->y, r->w, r->h);
     }
   _reload_end(r);
}

/* Another picture before the reloaded one was shown: it starts as any
 * picture does, and the reload is over. */
void
_cb_reload_file_changed(void *data, Evas_Object *image EINA_UNUSED, void *event)
{
   Reload *r = static_cast<Reload *>(data);
   const char *path = static_cast<const char *>(event);
   if (!path || strcmp(path, r->path)) _reload_end(r);
}

void
_cb_reload_view_del(void *data, Evas *e EINA_UNUSED, Evas_Object *image EINA_UNUSED, void *event EINA_UNUSED)
{
   _reload_end(static_cast<Reload *>(data));
}

void
_reload(Evas_Object *win, Vimago *vimago, Eina_List *node)
{
   const char *path = static_cast<Vimago_File *>(eina_list_data_get(node))->path;
   INF("Rewritten, shown again: %s", path);
   /* rewritten again before it was shown: the zoom it had before the first
    * rewrite comes back */
   Reload *r = static_cast<Reload *>(evas_object_data_get(vimago->image, RELOAD_KEY));
   if (r && strcmp(r->path, path)) _reload_end(r);
   else if (r)
     {
        vimago_image_reload(vimago->image);
        return;
     }
   r = new (std::nothrow) Reload { win, vimago->image, eina_stringshare_add(path),
                                   vimago_image_zoom_mode_get(vimago->image),
                                   vimago_image_zoom_get(vimago->image), 0, 0, 0, 0 };
   if (!r) return;
   elm_scroller_region_get(vimago->scroller, &r->x, &r->y, &r->w, &r->h);
   evas_object_data_set(vimago->image, RELOAD_KEY, r);
   evas_object_smart_callback_add(vimago->image, "loaded", _cb_reloaded, r);
   evas_object_smart_callback_add(vimago->image, "load,error", _cb_reloaded, r);
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_reload_file_changed, r);
   evas_object_event_callback_add(vimago->image, EVAS_CALLBACK_DEL, _cb_reload_view_del, r);
   vimago_image_reload(vimago->image);
}

/* The new files join a sorted list in one walk: a burst of thousands
 * into a list of a hundred thousand costs one pass, not one a file. */
void
_list_merge(Vimago *vimago, std::vector<Vimago_File *> &added)
{
   Vimago_File_Cmp cmp = _file_list_cmp;
   std::sort(added.begin(), added.end(), [cmp](const Vimago_File *a, const Vimago_File *b) { return cmp(a, b) < 0; });
   size_t i = 0;
   Eina_List *l = vimago->images;
   while (l && i < added.size())
     {
        if (cmp(added[i], eina_list_data_get(l)) < 0)
          vimago->images = eina_list_prepend_relative_list(vimago->images, added[i++], l);
        else
          l = eina_list_next(l);
     }
   for (; i < added.size(); i++) vimago->images = eina_list_append(vimago->images, added[i]);
}

/* Files whose time changed leave their places and join the list again in
 * one walk; the picture on screen keeps being shown from its new node. */
void
_list_move(Vimago *vimago, const std::vector<Eina_List *> &moved, Eina_List **reload)
{
   Vimago_File *current = nullptr, *reloaded = nullptr;
   std::vector<Vimago_File *> files;
   try
     {
        files.reserve(moved.size());
     }
   catch (...)
     {
        return;
     }
   for (Eina_List *node : moved)
     {
        Vimago_File *file = static_cast<Vimago_File *>(eina_list_data_get(node));
        if (node == vimago->image_current) current = file;
        if (node == *reload) reloaded = file;
        files.push_back(file);
        vimago->images = eina_list_remove_list(vimago->images, node);
     }
   _list_merge(vimago, files);
   if (current)
     {
        vimago->image_current = eina_list_data_find_list(vimago->images, current);
        if (reloaded == current) *reload = vimago->image_current;
     }
   vimago_image_current_replace(vimago->image, vimago->image_current);
}

/* Whether the node is a file that is there; one that is not joins those
 * gone. */
bool
_node_there(Eina_List *node, std::unordered_set<Eina_List *> *gone, std::vector<Eina_List *> *gone_order)
{
   if (gone->count(node)) return false;
   uint64_t mtime;
   if (_file_there(static_cast<Vimago_File *>(eina_list_data_get(node))->path, &mtime)) return true;
   gone->insert(node);
   gone_order->push_back(node);
   return false;
}

/* The picture to show in place of the one on screen that went: the file
 * it was renamed to, else the next that is there, else the previous. */
Eina_List *
_successor(Vimago *vimago, Eina_List *current, const std::string &renamed_to, std::unordered_set<Eina_List *> *gone,
           std::vector<Eina_List *> *gone_order)
{
   if (!renamed_to.empty())
     {
        Eina_List *l;
        void *data;
        EINA_LIST_FOREACH(vimago->images, l, data)
          if (renamed_to == static_cast<Vimago_File *>(data)->path && _node_there(l, gone, gone_order)) return l;
     }
   for (Eina_List *l = eina_list_next(current); l; l = eina_list_next(l))
     if (_node_there(l, gone, gone_order)) return l;
   for (Eina_List *l = eina_list_prev(current); l; l = eina_list_prev(l))
     if (_node_there(l, gone, gone_order)) return l;
   return nullptr;
}

/* The name the file of that name was last renamed to in the burst, or
 * empty. */
std::string
_renamed_to(const Vimago_Monitor_Burst &burst, std::string name)
{
   std::string to;
   for (int i = 0; i < RENAMES_FOLLOWED; i++)
     {
        auto it = burst.renamed.find(name);
        if (it == burst.renamed.end()) break;
        to = name = it->second;
     }
   return to;
}

/* Events were lost: the list becomes what the folder holds, the picture
 * on screen staying when it is still there, else the one after its place. */
void
_reread(Monitor *m, Vimago *vimago)
{
   Eina_List *list = _file_list_dir_load(m->folder.c_str());
   INF("Folder read again: %s, %u files", m->folder.c_str(), eina_list_count(list));
   if (!list)
     {
        vimago_list_show(m->win, nullptr);
        vimago_file_list_free(vimago->images);
        vimago->images = nullptr;
        return;
     }
   const Vimago_File *shown = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current));
   Eina_List *node = nullptr;
   if (shown)
     {
        Eina_List *l;
        void *data;
        EINA_LIST_FOREACH(list, l, data)
          if (!strcmp(static_cast<Vimago_File *>(data)->path, shown->path)) node = l;
        if (!node)
          EINA_LIST_FOREACH(list, l, data)
            if (_file_list_cmp(data, shown) > 0)
              {
                 node = l;
                 break;
              }
        if (!node) node = eina_list_last(list);
     }
   else
     {
        node = list;
        evas_object_show(vimago->image);
        elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
     }
   vimago_win_images_replace(m->win, list, node);
}

void
_apply(Monitor *m)
{
   Vimago *vimago = vimago_win_record(m->win);
   if (!vimago) return;
   Vimago_Monitor_Burst burst;
   std::swap(burst, m->burst);
   vimago_win_images_wait(m->win);
   if (burst.lost)
     {
        WRN("Events of the folder %s were lost: it is read again", m->watched.c_str());
        if (!m->folder.empty())
          {
             _reread(m, vimago);
             return;
          }
        burst.self_gone = true; /* files given one by one: the shown one is looked at */
     }
   const bool recheck = burst.self_gone;
   Vimago_Monitor_Batch &batch = burst.names;

   /* One walk over the list for the names it holds. */
   std::vector<Eina_List *> gone, moved;
   Eina_List *reload = nullptr;
   const bool by_date = _file_list_cmp == _file_cmp_date;
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(vimago->images, l, data)
     {
        Vimago_File *file = static_cast<Vimago_File *>(data);
        /* files given one by one: only the one on screen is followed */
        if (m->folder.empty() && l != vimago->image_current) continue;
        auto it = batch.find(std::string_view(_name_of(file->path)));
        bool in_batch = it != batch.end() && _dir_of(file->path) == m->watched;
        if (!in_batch && !recheck) continue;
        Change change = in_batch ? it->second : Change::CHANGED;
        if (in_batch) it->second = Change::NONE; /* handled here */
        uint64_t mtime;
        if (!_file_there(file->path, &mtime))
          {
             gone.push_back(l);
             continue;
          }
        if (change == Change::NONE || change == Change::REMOVED) continue; /* still there */
        /* A file that came under a listed name is new when its time says
         * so (a save through a new file), not when it is the same file
         * back (an undo of the trash). */
        bool rewritten = change == Change::CHANGED || !file->mtime || mtime != file->mtime;
        /* by date, a rewritten file takes the place of its new time */
        if (by_date && file->mtime && mtime != file->mtime) moved.push_back(l);
        if (file->mtime) file->mtime = mtime;
        if (l == vimago->image_current && rewritten) reload = l;
     }

   const std::string prefix = m->watched + (m->watched.back() == '/' ? "" : "/");
   Eina_List *current = vimago->image_current;
   std::unordered_set<Eina_List *> gone_set(gone.begin(), gone.end());
   const bool current_gone = current && gone_set.count(current);
   std::string renamed_to;
   if (current_gone)
     {
        const std::string to = _renamed_to(burst, _name_of(static_cast<Vimago_File *>(eina_list_data_get(current))->path));
        if (!to.empty()) renamed_to = prefix + to;
     }

   /* The names the list did not hold: new files of the folder; of files
    * given one by one, the shown one's new name, in its place. */
   bool grown = false;
   if (!m->folder.empty())
     {
        std::vector<Vimago_File *> added;
        for (const auto &[name, change] : batch)
          {
             if (change != Change::ADDED && change != Change::CHANGED) continue;
             std::string path = prefix + name;
             uint64_t mtime;
             if (!_file_there(path, &mtime)) continue;
             Eina_List *one = _file_list_append(nullptr, path.c_str(), mtime, false);
             if (!one) continue;
             added.push_back(static_cast<Vimago_File *>(eina_list_data_get(one)));
             eina_list_free(one);
          }
        grown = !added.empty();
        if (grown) _list_merge(vimago, added);
     }
   else if (!renamed_to.empty() && !vimago_list_find(m->win, renamed_to.c_str()))
     {
        uint64_t mtime;
        Eina_List *one = _file_there(renamed_to, &mtime) ? _file_list_append(nullptr, renamed_to.c_str(), 0, false)
                                                          : nullptr;
        if (one)
          {
             vimago->images = eina_list_prepend_relative_list(vimago->images, eina_list_data_get(one), current);
             eina_list_free(one);
             grown = true;
          }
     }

   /* The picture on screen went: the view moves once, to one that is
    * there, and only then do the others go. */
   if (current_gone)
     {
        Eina_List *to = _successor(vimago, current, renamed_to, &gone_set, &gone);
        if (to && !renamed_to.empty() &&
            renamed_to == static_cast<Vimago_File *>(eina_list_data_get(to))->path)
          INF("Renamed, shown under its new name: %s", renamed_to.c_str());
        vimago_list_show(m->win, to);
     }
   for (Eina_List *node : gone)
     {
        if (node == reload) reload = nullptr;
        INF("Gone from the folder: %s", static_cast<Vimago_File *>(eina_list_data_get(node))->path);
        vimago_list_remove(m->win, node);
     }
   if (!moved.empty()) _list_move(vimago, moved, &reload);
   if (reload) _reload(m->win, vimago, reload);

   if (!vimago->image_current && vimago->images)
     /* from nothing shown: the first picture that came */
     vimago_list_show(m->win, vimago->images);
   else if (vimago->image_current && (grown || !gone.empty()))
     /* the neighbours of the picture on screen may be new */
     vimago_image_current_replace(vimago->image, vimago->image_current);
}

Eina_Bool
_cb_monitor_timer(void *data)
{
   Monitor *m = static_cast<Monitor *>(data);
   const double now = ecore_time_get();
   /* events still coming: the burst goes on, within bounds */
   if (now - m->last_at < MONITOR_QUIET && now - m->first_at < MONITOR_LONGEST)
     {
        ecore_timer_interval_set(m->timer, MONITOR_QUIET);
        return ECORE_CALLBACK_RENEW;
     }
   m->timer = nullptr;
   size_t names = m->burst.names.size();
   _apply(m);
   INF("Folder changes applied: %zu names in %.1f ms", names, (ecore_time_get() - now) * 1000.0);
   return ECORE_CALLBACK_CANCEL;
}

/* Something came: the burst's timer runs. */
void
_burst_note(Monitor *m)
{
   const double now = ecore_time_get();
   m->last_at = now;
   if (m->timer) return;
   m->first_at = now;
   m->timer = ecore_timer_add(MONITOR_DELAY, _cb_monitor_timer, m);
}

Eina_Bool
_cb_inotify(void *data, Ecore_Fd_Handler *handler EINA_UNUSED)
{
   Monitor *m = static_cast<Monitor *>(data);
   alignas(struct inotify_event) char buf[64 * 1024];
   bool any = false;
   /* a flood is read in parts: the main loop runs between them */
   for (int reads = 0; reads < 16; reads++)
     {
        ssize_t n = read(m->fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        vimago_monitor_events_add(&m->burst, buf, static_cast<size_t>(n), m->wd);
        any = true;
     }
   if (any) _burst_note(m);
   return ECORE_CALLBACK_RENEW;
}

void
_watch(Monitor *m, const std::string &dir)
{
   if (m->wd >= 0 && dir == m->watched) return;
   if (m->fd < 0)
     {
        m->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m->fd < 0)
          {
             WRN("Can not follow the folder %s: %s", dir.c_str(), strerror(errno));
             return;
          }
        m->handler = ecore_main_fd_handler_add(m->fd, ECORE_FD_READ, _cb_inotify, m, nullptr, nullptr);
     }
   /* events of the folder watched before are told apart by their watch */
   if (m->wd >= 0) inotify_rm_watch(m->fd, m->wd);
   m->wd = inotify_add_watch(m->fd, dir.c_str(), MONITOR_MASK);
   m->watched = dir;
   if (m->wd < 0) WRN("Can not follow the folder %s: %s", dir.c_str(), strerror(errno));
}

void
_unwatch(Monitor *m)
{
   if (m->timer) ecore_timer_del(m->timer);
   m->timer = nullptr;
   if (m->handler) ecore_main_fd_handler_del(m->handler);
   m->handler = nullptr;
   if (m->fd >= 0) close(m->fd);
   m->fd = m->wd = -1;
   m->burst = Vimago_Monitor_Burst();
}

/* Files given one by one: the folder of the one on screen is watched. */
void
_cb_shown(void *data, Evas_Object *image EINA_UNUSED, void *event EINA_UNUSED)
{
   Monitor *m = static_cast<Monitor *>(data);
   Vimago *vimago = vimago_win_record(m->win);
   if (!vimago || !vimago->image_current) return;
   _watch(m, _dir_of(static_cast<Vimago_File *>(eina_list_data_get(vimago->image_current))->path));
}

void
_cb_win_del(void *data, Evas *e EINA_UNUSED, Evas_Object *win EINA_UNUSED, void *event EINA_UNUSED)
{
   Monitor *m = static_cast<Monitor *>(data);
   _unwatch(m);
   Vimago *vimago = vimago_win_record(m->win);
   if (vimago && vimago->image) evas_object_smart_callback_del_full(vimago->image, "file,changed", _cb_shown, m);
   delete m;
}

} // namespace

Vimago_Monitor_Change
vimago_monitor_change_merge(Vimago_Monitor_Change so_far, Vimago_Monitor_Event event)
{
   switch (so_far)
     {
      case Change::NONE:
        return event == Event::CREATED ? Change::ADDED : event == Event::DELETED ? Change::REMOVED : Change::CHANGED;
      case Change::ADDED:
        /* a file that came and went within the burst was never there */
        return event == Event::DELETED ? Change::NONE : Change::ADDED;
      case Change::REMOVED:
        /* another file under its name: a save through a new file */
        return event == Event::DELETED ? Change::REMOVED : Change::CHANGED;
      case Change::CHANGED:
        return event == Event::DELETED ? Change::REMOVED : Change::CHANGED;
     }
   return so_far;
}

void
vimago_monitor_batch_add(Vimago_Monitor_Batch *batch, const std::string &name, Vimago_Monitor_Event event)
{
   try
     {
        auto [it, fresh] = batch->try_emplace(name, Change::NONE);
        /* NONE after events (came and went) merges as a new name does */
        it->second = vimago_monitor_change_merge(it->second, event);
        (void)fresh;
     }
   catch (...)
     {
     }
}

void
vimago_monitor_start(Evas_Object *win, const char *folder)
{
   Vimago *vimago = win ? vimago_win_record(win) : nullptr;
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   Monitor *m = static_cast<Monitor *>(evas_object_data_get(win, "vimago.monitor"));
   if (m)
     {
        /* another list: what was gathered for the old one goes */
        _unwatch(m);
        m->folder.clear();
        m->watched.clear();
        evas_object_smart_callback_del_full(vimago->image, "file,changed", _cb_shown, m);
     }
   else
     {
        m = new (std::nothrow) Monitor;
        if (!m) return;
        m->win = win;
        evas_object_data_set(win, "vimago.monitor", m);
        evas_object_event_callback_add(win, EVAS_CALLBACK_DEL, _cb_win_del, m);
     }
   if (folder && *folder)
     {
        m->folder = vimago_list_folder_canonical(folder);
        _watch(m, m->folder);
        return;
     }
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_shown, m);
   _cb_shown(m, vimago->image, nullptr);
}

void
vimago_monitor_lost(Evas_Object *win)
{
   Monitor *m = win ? static_cast<Monitor *>(evas_object_data_get(win, "vimago.monitor")) : nullptr;
   EINA_SAFETY_ON_NULL_RETURN(m);
   m->burst.lost = true;
   _burst_note(m);
}

void
vimago_monitor_events_add(Vimago_Monitor_Burst *burst, const void *buf, size_t len, int wd)
{
   EINA_SAFETY_ON_NULL_RETURN(burst);
   const char *p = static_cast<const char *>(buf);
   const char *const end = p ? p + len : p;
   try
     {
        while (p && static_cast<size_t>(end - p) >= sizeof(struct inotify_event))
          {
             struct inotify_event ev;
             memcpy(&ev, p, sizeof(ev));
             const char *name = p + sizeof(ev);
             if (ev.len > static_cast<size_t>(end - name)) break;
             p = name + ev.len;
             if (ev.mask & IN_Q_OVERFLOW)
               {
                  burst->lost = true;
                  continue;
               }
             if (ev.wd != wd) continue; /* a folder watched before */
             if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))
               {
                  burst->self_gone = true;
                  continue;
               }
             if (ev.mask & IN_ISDIR) continue;
             const std::string n(name, strnlen(name, ev.len));
             if (n.empty()) continue;
             if (ev.mask & IN_MOVED_FROM)
               {
                  vimago_monitor_batch_add(&burst->names, n, Event::DELETED);
                  burst->moving[ev.cookie] = n;
               }
             else if (ev.mask & IN_MOVED_TO)
               {
                  vimago_monitor_batch_add(&burst->names, n, Event::CREATED);
                  auto it = burst->moving.find(ev.cookie);
                  if (it == burst->moving.end()) continue;
                  burst->renamed[it->second] = n;
                  burst->moving.erase(it);
               }
             else if (ev.mask & IN_CREATE)
               vimago_monitor_batch_add(&burst->names, n, Event::CREATED);
             else if (ev.mask & IN_DELETE)
               vimago_monitor_batch_add(&burst->names, n, Event::DELETED);
             else if (ev.mask & (IN_CLOSE_WRITE | IN_ATTRIB | IN_MODIFY))
               vimago_monitor_batch_add(&burst->names, n, Event::MODIFIED);
          }
     }
   catch (...)
     {
        /* out of memory: as good as lost */
        burst->lost = true;
     }
}
