#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <Ecore_File.h>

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

struct Monitor
{
   Evas_Object *win = nullptr;
   std::string folder;   /* the listed folder; empty: files given one by one */
   std::string watched;  /* the folder the toolkit watches */
   Ecore_File_Monitor *fm = nullptr;
   Ecore_Timer *timer = nullptr;
   Vimago_Monitor_Batch batch;
   bool recheck = false; /* the folder itself went: every file is looked at */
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
 * scroll. */
struct Reload
{
   Evas_Object *win;
   int mode, zoom;
   Evas_Coord x, y, w, h;
};

void _cb_reloaded(void *data, Evas_Object *image, void *event);

/* Once the picture is on screen again, or failed: the old zoom and scroll
 * come back. */
void
_cb_reloaded(void *data, Evas_Object *image, void *event EINA_UNUSED)
{
   Reload *r = static_cast<Reload *>(data);
   evas_object_smart_callback_del_full(image, "loaded", _cb_reloaded, data);
   evas_object_smart_callback_del_full(image, "load,error", _cb_reloaded, data);
   Vimago *vimago = vimago_win_record(r->win);
   if (vimago)
     {
        vimago_image_zoom_mode_set(image, r->mode);
        if (r->mode == VIMAGO_ZOOM_MODE_NORMAL) vimago_image_zoom_set(image, r->zoom);
        vimago_image_update(image);
        elm_scroller_region_show(vimago->scroller, r->x, r->y, r->w, r->h);
     }
   delete r;
}

void
_reload(Evas_Object *win, Vimago *vimago, Eina_List *node)
{
   Reload *r = new (std::nothrow) Reload { win, vimago_image_zoom_mode_get(vimago->image),
                                           vimago_image_zoom_get(vimago->image), 0, 0, 0, 0 };
   if (!r) return;
   elm_scroller_region_get(vimago->scroller, &r->x, &r->y, &r->w, &r->h);
   INF("Rewritten, shown again: %s", static_cast<Vimago_File *>(eina_list_data_get(node))->path);
   evas_object_smart_callback_add(vimago->image, "loaded", _cb_reloaded, r);
   evas_object_smart_callback_add(vimago->image, "load,error", _cb_reloaded, r);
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

void
_apply(Monitor *m)
{
   Vimago *vimago = vimago_win_record(m->win);
   if (!vimago) return;
   Vimago_Monitor_Batch batch;
   batch.swap(m->batch);
   bool recheck = m->recheck;
   m->recheck = false;
   vimago_win_images_wait(m->win);
   bool was_empty = !vimago->images;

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
   for (Eina_List *node : gone)
     {
        if (node == reload) reload = nullptr;
        INF("Gone from the folder: %s", static_cast<Vimago_File *>(eina_list_data_get(node))->path);
        vimago_list_remove(m->win, node);
     }
   if (!moved.empty()) _list_move(vimago, moved, &reload);
   if (reload) _reload(m->win, vimago, reload);
   if (m->folder.empty()) return;

   /* The names the list did not hold: new files of the folder. */
   std::vector<Vimago_File *> added;
   const std::string prefix = m->folder + (m->folder.back() == '/' ? "" : "/");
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
   if (added.empty()) return;
   _list_merge(vimago, added);
   if (was_empty)
     {
        evas_object_show(vimago->image);
        elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
        vimago_list_show(m->win, vimago->images);
     }
   else if (vimago->image_current)
     /* the neighbours of the picture on screen may be new */
     vimago_image_current_replace(vimago->image, vimago->image_current);
}

Eina_Bool
_cb_monitor_timer(void *data)
{
   Monitor *m = static_cast<Monitor *>(data);
   m->timer = nullptr;
   double start = ecore_time_get();
   size_t names = m->batch.size();
   _apply(m);
   INF("Folder changes applied: %zu names in %.1f ms", names, (ecore_time_get() - start) * 1000.0);
   return ECORE_CALLBACK_CANCEL;
}

void
_cb_monitor(void *data, Ecore_File_Monitor *fm EINA_UNUSED, Ecore_File_Event event, const char *path)
{
   Monitor *m = static_cast<Monitor *>(data);
   if (!path) return;
   switch (event)
     {
      case ECORE_FILE_EVENT_CREATED_FILE:
        vimago_monitor_batch_add(&m->batch, _name_of(path), Event::CREATED);
        break;
      case ECORE_FILE_EVENT_DELETED_FILE:
        vimago_monitor_batch_add(&m->batch, _name_of(path), Event::DELETED);
        break;
      case ECORE_FILE_EVENT_MODIFIED:
      case ECORE_FILE_EVENT_CLOSED:
        if (m->watched != path) vimago_monitor_batch_add(&m->batch, _name_of(path), Event::MODIFIED);
        break;
      case ECORE_FILE_EVENT_DELETED_SELF:
        m->recheck = true;
        break;
      default:
        return;
     }
   if (!m->timer) m->timer = ecore_timer_add(MONITOR_DELAY, _cb_monitor_timer, m);
}

void
_watch(Monitor *m, const std::string &dir)
{
   if (m->fm && dir == m->watched) return;
   if (m->fm) ecore_file_monitor_del(m->fm);
   m->fm = ecore_file_monitor_add(dir.c_str(), _cb_monitor, m);
   m->watched = dir;
   if (!m->fm) WRN("Can not follow the folder %s", dir.c_str());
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
   if (m->timer) ecore_timer_del(m->timer);
   if (m->fm) ecore_file_monitor_del(m->fm);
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
        if (m->timer) ecore_timer_del(m->timer);
        m->timer = nullptr;
        if (m->fm) ecore_file_monitor_del(m->fm);
        m->fm = nullptr;
        m->batch.clear();
        m->recheck = false;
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
        m->folder = folder;
        std::string dir = folder;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        _watch(m, dir);
        return;
     }
   evas_object_smart_callback_add(vimago->image, "file,changed", _cb_shown, m);
   _cb_shown(m, vimago->image, nullptr);
}
