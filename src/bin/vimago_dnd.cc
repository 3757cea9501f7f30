/*
 * Carries the current picture's file out of a window by drag and drop, and opens what is dropped
 * on one. Going out, a press is armed, movement past a threshold starts the drag, and the release
 * drops or ends it, so press, motion and release have to arrive in that order. One record holds
 * this state for all windows. Coming in, the dropped text is cut into lines, paths broken by a
 * newline are joined again, and the resulting list replaces the window's pictures. Built without
 * Ecore_X, no drag out starts, but drops are still taken.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <Elementary.h>

#include "vimago_build.h"
#include "vimago_dnd.h"
#include "vimago_main.h"
#include "vimago_monitor.h"
#include "vimago_notice.h"
#include "vimago_private.h"
#include "vimago_trash.h"
#include "vimago_win.h"

#ifdef VIMAGO_HAVE_ECORE_X
#include <Ecore_X.h>
#endif

namespace
{

/* A press that may become a drag out, and the drag under way. */
struct Drag_Out
{
   Evas_Object *win = nullptr;      /* the window pressed; none when no drag is armed */
   Evas_Object *dragging = nullptr; /* the window a drag out is under way from */
   Evas_Coord x = 0, y = 0;
   std::string path;
};

Drag_Out _press;

#ifdef VIMAGO_HAVE_ECORE_X
/* The drag goes by the X server's own protocol (XDND) through Ecore_X.
 * The toolkit's own drags lose their data as the button is released,
 * before the target asks for it, and a target that then asks crashes the
 * program; after a drag let go over no target they start no other. The
 * bytes of the last drag are kept here and handed to whoever asks. */
std::string _uri_list;
Ecore_Event_Handler *_finished_handler = nullptr;

// Hands over a malloc'd copy, never a pointer into _uri_list, since the next drag reassigns that
// string.
Eina_Bool
_cb_uri_list_convert(char *target EINA_UNUSED, void *data EINA_UNUSED, int size EINA_UNUSED, void **data_ret,
                     int *size_ret, Ecore_X_Atom *type, int *unit)
{
   if (_uri_list.empty() || !data_ret || !size_ret) return EINA_FALSE;
   void *copy = malloc(_uri_list.size());
   if (!copy) return EINA_FALSE;
   memcpy(copy, _uri_list.data(), _uri_list.size());
   *data_ret = copy;
   *size_ret = static_cast<int>(_uri_list.size());
   if (type) *type = ecore_x_atom_get("text/uri-list");
   // Bits per element: with 8, the size above counts bytes.
   if (unit) *unit = 8;
   return EINA_TRUE;
}

Eina_Bool
_cb_xdnd_finished(void *data EINA_UNUSED, int type EINA_UNUSED, void *event)
{
   const Ecore_X_Event_Xdnd_Finished *ev = static_cast<const Ecore_X_Event_Xdnd_Finished *>(event);
   INF("Drag out %s", ev && ev->completed ? "taken" : "refused");
   return ECORE_CALLBACK_PASS_ON;
}
#endif

/* Starts the drag of the file out; false where the display has no way. */
bool
_drag_start(Evas_Object *win, const std::string &path)
{
#ifdef VIMAGO_HAVE_ECORE_X
   Ecore_X_Window xwin = elm_win_xwindow_get(win);
   if (!xwin || !ecore_x_display_get()) return false;
   try
     {
        // Filled before the drag begins, because both the begin call and the converter read it.
        _uri_list = vimago_dnd_uri_list(path);
     }
   catch (...)
     {
        return false;
     }
   const char *types[] = { "text/uri-list" };
   ecore_x_dnd_types_set(xwin, types, 1);
   if (!ecore_x_dnd_begin(xwin, reinterpret_cast<unsigned char *>(_uri_list.data()), static_cast<int>(_uri_list.size())))
     {
        WRN("Can not start a drag of %s", path.c_str());
        return false;
     }
   ecore_x_dnd_source_action_set(ECORE_X_ATOM_XDND_ACTION_COPY);
   /* after the toolkit's own, which it may set with each selection */
   ecore_x_selection_converter_add(const_cast<char *>("text/uri-list"), _cb_uri_list_convert);
   // Registered with the first drag and kept, so that later drags do not log their end more than
   // once.
   if (!_finished_handler) _finished_handler = ecore_event_handler_add(ECORE_X_EVENT_XDND_FINISHED, _cb_xdnd_finished, nullptr);
   INF("Drag out of %s", path.c_str());
   return true;
#else
   (void)win;
   (void)path;
   return false;
#endif
}

Eina_Bool
_cb_drop(void *data, Evas_Object *obj EINA_UNUSED, Elm_Selection_Data *ev)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   if (!ev || !ev->data || !ev->len) return EINA_FALSE;
   try
     {
        // The data is taken by its length; trailing NULs go, or they would become part of the last
        // path.
        std::string text(static_cast<const char *>(ev->data), ev->len);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        INF("Dropped: %s", text.c_str());
        // Anything stat() reaches counts as existing, folders included.
        auto exists = [](const std::string &path) {
           struct stat st;
           return !stat(path.c_str(), &st);
        };
        return vimago_dnd_open(win, vimago_dnd_drop_items(text, exists)) ? EINA_TRUE : EINA_FALSE;
     }
   catch (...)
     {
        // No exception may unwind into the C toolkit that calls this.
        return EINA_FALSE;
     }
}

} // namespace

// A relative path is put under the working directory before it is escaped: b.png in /pics becomes
// /pics/b.png. An empty path gives the directory itself, and if getcwd() fails the path stays as
// it was.
std::string
vimago_dnd_uri_list(const std::string &path)
{
   std::string absolute = path;
   if (absolute.empty() || absolute[0] != '/')
     {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) absolute = std::string(cwd) + (absolute.empty() ? "" : "/") + absolute;
        free(cwd);
     }
   return "file://" + vimago_trash_path_escape(absolute) + "\r\n";
}

// Arms a drag and returns true for a single press of the first button, either on the visible
// title's words or, with Shift or Control held, in the view. Any earlier press is forgotten first,
// so a refused press leaves nothing armed.
bool
vimago_dnd_press(Evas_Object *win, const Evas_Event_Mouse_Down *ev, bool in_view)
{
   _press.win = nullptr;
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || !ev || ev->button != 1 || (ev->flags & EVAS_BUTTON_DOUBLE_CLICK) || !vimago->image_current)
     return false;
   bool modifier = evas_key_modifier_is_set(ev->modifiers, "Shift") || evas_key_modifier_is_set(ev->modifiers, "Control");
   bool on_title = false;
   Evas_Object *edje = elm_layout_edje_get(vimago->layout);
   const Evas_Object *title = edje ? edje_object_part_object_get(edje, "vimago.title") : nullptr;
   const Evas_Object *clip = edje ? edje_object_part_object_get(edje, "title_clip") : nullptr;
   if (title && clip && evas_object_visible_get(clip))
     {
        Evas_Coord x, y, w, h;
        evas_object_geometry_get(title, &x, &y, &w, &h);
        /* the words themselves, not the strip they are drawn in */
        Evas_Coord words = evas_object_text_horiz_advance_get(title);
        if (words < w) w = words;
        on_title = ev->canvas.x >= x && ev->canvas.x < x + w && ev->canvas.y >= y && ev->canvas.y < y + h;
     }
   if (!on_title && !(modifier && in_view)) return false;
   try
     {
        // Copied now, so the drag keeps the file pressed even if the current picture changes; the
        // window is set only once this has succeeded.
        _press.path = static_cast<const Vimago_File *>(eina_list_data_get(vimago->image_current))->path;
     }
   catch (...)
     {
        return false;
     }
   _press.win = win;
   _press.x = ev->canvas.x;
   _press.y = ev->canvas.y;
   return true;
}

// True while the movement belongs to an armed press or a running drag of this window.
bool
vimago_dnd_motion(Evas_Object *win, const Evas_Event_Mouse_Move *ev)
{
   if (_press.dragging == win) return true;
   if (!ev || _press.win != win) return false;
   // The button is up though no release came through here: disarm, or mere hovering would start a
   // drag.
   if (!(ev->buttons & 1))
     {
        _press.win = nullptr;
        return false;
     }
   Evas_Coord dx = ev->cur.canvas.x - _press.x, dy = ev->cur.canvas.y - _press.y;
   // Squares are compared, which needs no root. At scale 1 the limit is 8: a move of 5,6 gives 61
   // < 64 and waits, 6,6 gives 72 and starts the drag.
   Evas_Coord far = static_cast<Evas_Coord>(8 * elm_config_scale_get());
   if (dx * dx + dy * dy < far * far) return true;
   // Disarmed before the start, so a drag that fails is not tried again with every further
   // movement.
   _press.win = nullptr;
   if (_drag_start(win, _press.path)) _press.dragging = win;
   return true;
}

void
vimago_dnd_release(void)
{
   _press.win = nullptr;
   // A plain click ends here, having never become a drag.
   if (!_press.dragging) return;
   _press.dragging = nullptr;
#ifdef VIMAGO_HAVE_ECORE_X
   /* over a window that takes it the drop is sent, else the drag ends */
   if (!ecore_x_dnd_drop()) INF("Drag out let go where nothing takes it");
#endif
}

std::vector<std::string>
vimago_dnd_uri_list_parse(std::string_view text)
{
   std::vector<std::string> items;
   size_t pos = 0;
   while (pos < text.size())
     {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // May land one past the end after an unterminated last line; the loop condition then
        // stops.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        items.emplace_back(line);
     }
   return items;
}

// A file name may itself hold a newline, which splits its path over two lines. After an absolute
// path, a line with neither a leading slash nor a scheme is its continuation: "/p/a", "b.png"
// becomes one item. A line that starts with a slash or has a scheme is joined only if the path so
// far does not exist and the joined one does.
std::vector<std::string>
vimago_dnd_drop_items(std::string_view text, const std::function<bool(const std::string &)> &exists)
{
   std::vector<std::string> items;
   for (std::string &line : vimago_dnd_uri_list_parse(text))
     {
        bool rest = false;
        // Reading the first character is sound because the parser drops empty lines.
        if (!items.empty() && items.back()[0] == '/')
          rest = (line[0] != '/' && line.find("://") == std::string::npos) ||
                 (!exists(items.back()) && exists(items.back() + "\n" + line));
        if (rest)
          (items.back() += '\n') += line;
        else
          items.push_back(std::move(line));
     }
   return items;
}

bool
vimago_dnd_open(Evas_Object *win, const std::vector<std::string> &items)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || items.empty()) return false;
   std::vector<char *> argv;
   // Borrowed pointers: items has to outlive the list call below.
   for (const std::string &i : items) argv.push_back(const_cast<char *>(i.c_str()));
   Eina_List *first = nullptr;
   std::string folder;
   Eina_List *list = vimago_main_list_open(static_cast<int>(argv.size()), argv.data(), &first, &folder);
   // Nothing in the window has changed yet, so a failed drop leaves its pictures showing.
   if (!list)
     {
        vimago_notice_show(win, "Nothing to show in what was dropped");
        return false;
     }
   vimago_win_images_wait(win);
   evas_object_show(vimago->image);
   elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
   vimago_win_images_replace(win, list, first ? first : list);
   vimago_monitor_start(win, folder.c_str());
   return true;
}

void
vimago_dnd_init(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   // The layout receives the drop, while the window travels as the callback's data.
   elm_drop_target_add(vimago->layout, static_cast<Elm_Sel_Format>(ELM_SEL_FORMAT_TEXT | ELM_SEL_FORMAT_IMAGE), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, _cb_drop,
                       win);
}
