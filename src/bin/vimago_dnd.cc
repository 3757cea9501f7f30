/*
 * Moves files between the window and other programs: drags of the current image out, drops in, and
 * the clipboard's list of files. A drag out runs through vimago_dnd_press, which arms it,
 * vimago_dnd_motion, which starts it once the pointer has gone far enough, and vimago_dnd_release,
 * which ends it; they share the one _press record. A drop comes in at _cb_drop, is cut to limits
 * and split into items, and goes to vimago_dnd_open, which replaces the window's images. Arguments
 * that can not be opened are gathered by _say until vimago_dnd_said_take hands them to a notice.
 */
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include <Ecore_File.h>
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

// One record serves all windows, so a new press in any of them replaces the one armed before.
Drag_Out _press;

#ifdef VIMAGO_HAVE_ECORE_X
/* The drag goes by the X server's own protocol (XDND) through Ecore_X.
 * The toolkit's own drags lose their data as the button is released,
 * before the target asks for it, and a target that then asks crashes the
 * program; after a drag let go over no target they start no other. The
 * bytes of the last drag are kept here and handed to whoever asks. */
std::string _uri_list;
// Added with the first drag that starts and then kept, so later drags do not log their end twice.
Ecore_Event_Handler *_finished_handler = nullptr;

/* The file on the clipboard, as a text/uri-list: the clipboard's own
 * conversions of the toolkit end the program for these types. */
std::string _clip_uri_list;

/* Serves both the drag's selection, whose data is its list, and the
 * clipboard's, whose data is the file's bytes: as a uri-list, and as a
 * file manager's copy ("copy", then the URIs a line each). */
Eina_Bool
_cb_uri_list_convert(char *target, void *data, int size, void **data_ret, int *size_ret, Ecore_X_Atom *type, int *unit)
{
   if (!target || !data_ret || !size_ret) return EINA_FALSE;
   // The same converter answers for both selections, so the data tells them apart: bytes equal to
   // the last drag's list mean the drag, and anything else means the clipboard.
   const bool drag = data && size == static_cast<int>(_uri_list.size()) && !memcmp(data, _uri_list.data(), _uri_list.size());
   const std::string &list = drag ? _uri_list : _clip_uri_list;
   // Both lists are expected to end in "\r\n", which the file manager form leaves off, so anything
   // shorter than 2 would wrap the length below.
   if (list.size() < 2) return EINA_FALSE;
   const bool copied = !strcmp(target, "x-special/gnome-copied-files");
   const size_t len = copied ? 5 + list.size() - 2 : list.size();
   char *out = static_cast<char *>(malloc(len));
   if (!out) return EINA_FALSE;
   if (copied)
     {
        memcpy(out, "copy\n", 5);
        memcpy(out + 5, list.data(), list.size() - 2);
     }
   else
     memcpy(out, list.data(), list.size());
   *data_ret = out;
   *size_ret = static_cast<int>(len);
   if (type) *type = ecore_x_atom_get(copied ? "x-special/gnome-copied-files" : "text/uri-list");
   if (unit) *unit = 8;
   return EINA_TRUE;
}

// Only logs how the drag ended. The event is passed on so that other handlers still get it.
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
   // The list is built in _uri_list itself, as the converter later compares the selection's data
   // with it. An exception ends here as a drag that did not start, so it does not reach the
   // toolkit's C code.
   try
     {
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
   if (!_finished_handler) _finished_handler = ecore_event_handler_add(ECORE_X_EVENT_XDND_FINISHED, _cb_xdnd_finished, nullptr);
   INF("Drag out of %s", path.c_str());
   return true;
#else
   (void)win;
   (void)path;
   return false;
#endif
}

// The window comes in as data, as registered in vimago_dnd_init. The return value tells the
// toolkit whether anything of the drop was opened.
Eina_Bool
_cb_drop(void *data, Evas_Object *obj EINA_UNUSED, Elm_Selection_Data *ev)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   if (!ev || !ev->data || !ev->len) return EINA_FALSE;
   try
     {
        // The data is taken by its length, not as a C string. NULs some sources count at its end
        // would otherwise become part of the last file name.
        std::string text(static_cast<const char *>(ev->data), ev->len);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        INF("Dropped: %s", text.c_str());
        auto exists = [](const std::string &path) {
           struct stat st;
           return !stat(path.c_str(), &st);
        };
        bool cut = false;
        std::vector<std::string> items = vimago_dnd_drop_bounded(text, exists, &cut);
        // The items hold their own copies, so the text, which may be large, is released before the
        // images are opened.
        text.clear();
        text.shrink_to_fit();
        const bool opened = vimago_dnd_open(win, items);
        if (cut)
          {
             char notice[160];
             snprintf(notice, sizeof(notice), "Only the first %zu of what was dropped are opened: a drop holds at most %zu files and %zu MiB",
                      items.size(), VIMAGO_DROP_ITEMS_MAX, VIMAGO_DROP_BYTES_MAX >> 20);
             WRN("%s", notice);
             // When nothing was opened this would cover the notice of vimago_dnd_open that tells
             // why, so the cut is then only logged.
             if (opened) vimago_notice_show(win, notice);
          }
        return opened ? EINA_TRUE : EINA_FALSE;
     }
   catch (...)
     {
        return EINA_FALSE;
     }
}

} // namespace

// The path is made absolute first, since a URI has no working directory to start from.
// _cb_uri_list_convert counts on the two bytes of line end here.
std::string
vimago_dnd_uri_list(const std::string &path)
{
   return "file://" + vimago_trash_path_escape(vimago_dnd_absolute(path)) + "\r\n";
}

// Works on the text alone, so the file need not exist. Empty and "." parts go, and so does a slash
// at the end: in /home/u the path "./a//b/" becomes "/home/u/a/b". A ".." is kept, as taking it
// out by text would name another file where the part before it is a symbolic link. An empty path
// gives the working directory.
std::string
vimago_dnd_absolute(std::string_view path)
{
   std::string joined;
   if (path.empty() || path[0] != '/')
     {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) joined = cwd;
        free(cwd);
        joined += '/';
     }
   joined += path;
   std::string out;
   size_t pos = 0;
   while (pos < joined.size())
     {
        size_t end = joined.find('/', pos);
        if (end == std::string::npos) end = joined.size();
        std::string_view part = std::string_view(joined).substr(pos, end - pos);
        if (!part.empty() && part != ".") (out += '/') += part;
        pos = end + 1;
     }
   return out.empty() ? "/" : out;
}

Vimago_Uri
vimago_dnd_uri_path(std::string_view arg, std::string *path)
{
   path->clear();
   if (arg.size() < 7 || strncasecmp(arg.data(), "file://", 7))
     {
        path->assign(arg);
        return Vimago_Uri::NONE;
     }
   std::string_view rest = arg.substr(7);
   /* the query and the fragment name no part of a file */
   rest = rest.substr(0, rest.find_first_of("?#"));
   // The host is what stands before the first slash, and the path keeps that slash. With no slash
   // all of it is the host and the path is empty, which is BAD once the host has passed.
   const size_t slash = rest.find('/');
   std::string_view host = rest.substr(0, slash);
   std::string_view encoded = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
   if (!host.empty() && !(host.size() == 9 && !strncasecmp(host.data(), "localhost", 9)))
     {
        char name[HOST_NAME_MAX + 1] = "";
        // The host must match this machine's name in full, whatever the case. If the name can not
        // be had, the file counts as another machine's.
        if (gethostname(name, sizeof(name)) || host.size() != strlen(name) || strncasecmp(host.data(), name, host.size()))
          return Vimago_Uri::OTHER_HOST;
     }
   if (encoded.empty()) return Vimago_Uri::BAD;
   auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
   };
   std::string out;
   out.reserve(encoded.size());
   for (size_t i = 0; i < encoded.size(); i++)
     {
        if (encoded[i] != '%')
          {
             out += encoded[i];
             continue;
          }
        // Both digits must lie inside the text, so a "%" or "%4" at the end is BAD. The second
        // digit is only looked at when the first is valid. "%41" gives 4 * 16 + 1 = 65, the letter
        // A.
        const int hi = i + 2 < encoded.size() ? hex(encoded[i + 1]) : -1;
        const int lo = hi >= 0 ? hex(encoded[i + 2]) : -1;
        /* no file name holds a NUL */
        if (lo < 0 || (hi == 0 && lo == 0)) return Vimago_Uri::BAD;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
     }
   // PATH_MAX counts the closing NUL, so the longest name let through has PATH_MAX - 1 bytes.
   if (out.size() >= PATH_MAX) return Vimago_Uri::BAD;
   *path = std::move(out);
   return Vimago_Uri::LOCAL;
}

namespace
{

/* The arguments said in the log, each once, and what the window is yet
 * to show of it. */
std::vector<std::string> _said;
// Holds "name: reason" entries parted by "; ", with the folder left off the name to keep the
// notice short.
std::string _said_pending;

// An argument already noted is passed over until vimago_dnd_said_take clears the record. After 64
// noted arguments new ones are still logged but no longer remembered, so they can be logged again.
void
_say(const std::string &arg, const char *what)
{
   if (std::find(_said.begin(), _said.end(), arg) != _said.end()) return;
   if (_said.size() < 64) _said.push_back(arg);
   WRN("Can not open %s: %s.", arg.c_str(), what);
   // The length is tested before the entry is added, so the text can pass 256 by one last entry
   // but does not grow after that.
   if (_said_pending.size() > 256) return;
   if (!_said_pending.empty()) _said_pending += "; ";
   _said_pending += std::string(ecore_file_file_get(arg.c_str())) + ": " + what;
}

} // namespace

// False means that there is no path to use: a null argument, another machine's file, a URI that
// does not decode, or an exception. A file that is missing is noted, yet its path is still
// returned with true, so the caller has to deal with it.
bool
vimago_dnd_arg_path(const char *arg, std::string *path)
{
   if (!arg) return false;
   try
     {
        switch (vimago_dnd_uri_path(arg, path))
          {
           case Vimago_Uri::OTHER_HOST:
             _say(arg, "it is a file of another machine");
             return false;
           case Vimago_Uri::BAD:
             _say(arg, "its URI does not decode to a file name");
             return false;
           case Vimago_Uri::NONE:
           case Vimago_Uri::LOCAL:
             break;
          }
        struct stat st;
        // Only a missing file is reported here. Other failures of stat, such as a folder that may
        // not be entered, pass without a word.
        if (!path->empty() && stat(path->c_str(), &st) && errno == ENOENT) _say(arg, "it was not found");
     }
   catch (...)
     {
        return false;
     }
   return true;
}

// Taking the text also forgets which arguments were noted, so the same missing file is reported
// again when it is dropped a second time.
std::string
vimago_dnd_said_take(void)
{
   std::string out;
   out.swap(_said_pending);
   _said.clear();
   return out;
}

// The list is kept because the converter is asked for it later, whenever another program pastes.
// Registering the same function as _drag_start lets drag and clipboard replace each other's
// registration without loss.
void
vimago_dnd_clipboard_offer(const std::string &uri_list)
{
#ifdef VIMAGO_HAVE_ECORE_X
   if (!ecore_x_display_get()) return;
   _clip_uri_list = uri_list;
   /* after the toolkit's own, set with the selection */
   ecore_x_selection_converter_add(const_cast<char *>("text/uri-list"), _cb_uri_list_convert);
   ecore_x_selection_converter_add(const_cast<char *>("x-special/gnome-copied-files"), _cb_uri_list_convert);
#else
   (void)uri_list;
#endif
}

bool
vimago_dnd_press(Evas_Object *win, const Evas_Event_Mouse_Down *ev, bool in_view)
{
   // Any new press disarms the last one first, so each early return below leaves no drag armed.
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
        // The area only shrinks: words of 120 in a strip of 400 can be grabbed over 120, while
        // words longer than the strip are held to the strip.
        if (words < w) w = words;
        on_title = ev->canvas.x >= x && ev->canvas.x < x + w && ev->canvas.y >= y && ev->canvas.y < y + h;
     }
   // On the title a plain press is enough. Over the image it needs Shift or Control, so that a
   // plain press there stays free for other uses.
   if (!on_title && !(modifier && in_view)) return false;
   try
     {
        // The path is copied at the press, so the drag carries the file that was pressed even if
        // another image becomes current before it starts. The window is set only after the copy,
        // so a failed copy arms nothing.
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

// True means that the motion belongs to the drag, including the small moves before it starts, and
// the caller should not use it for anything else.
bool
vimago_dnd_motion(Evas_Object *win, const Evas_Event_Mouse_Move *ev)
{
   if (_press.dragging == win) return true;
   if (!ev || _press.win != win) return false;
   // Bit 0 is the first button. If it is up here, its release never reached vimago_dnd_release,
   // and the press is dropped.
   if (!(ev->buttons & 1))
     {
        _press.win = nullptr;
        return false;
     }
   Evas_Coord dx = ev->cur.canvas.x - _press.x, dy = ev->cur.canvas.y - _press.y;
   Evas_Coord far = static_cast<Evas_Coord>(8 * elm_config_scale_get());
   // Squares are compared to avoid a root. At scale 1 the limit is 8 pixels: a move of 5 and 6
   // gives 61, under 64, and waits, while 6 and 6 gives 72 and starts the drag.
   if (dx * dx + dy * dy < far * far) return true;
   // Disarmed before the start is tried, so a drag that fails is not tried again with each further
   // motion.
   _press.win = nullptr;
   if (_drag_start(win, _press.path)) _press.dragging = win;
   return true;
}

// Ends a press that never became a drag as well as a drag under way, and does nothing if there is
// neither.
void
vimago_dnd_release(void)
{
   _press.win = nullptr;
   if (!_press.dragging) return;
   _press.dragging = nullptr;
#ifdef VIMAGO_HAVE_ECORE_X
   /* over a window that takes it the drop is sent, else the drag ends */
   if (!ecore_x_dnd_drop()) INF("Drag out let go where nothing takes it");
#endif
}

// Takes lines ended by "\n" or "\r\n", the last one with or without an end. Blank lines and "#"
// comments are left out, so no item is empty; vimago_dnd_drop_items reads first characters on the
// strength of that.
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
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        items.emplace_back(line);
     }
   return items;
}

// Limits the work as well as the result: the text is cut by bytes, then by lines, before exists is
// asked about any name, and the items are cut last. *cut is set if any of the three left something
// out.
std::vector<std::string>
vimago_dnd_drop_bounded(std::string_view text, const std::function<bool(const std::string &)> &exists, bool *cut)
{
   *cut = false;
   if (text.size() > VIMAGO_DROP_BYTES_MAX)
     {
        /* whole lines only */
        size_t end = text.rfind('\n', VIMAGO_DROP_BYTES_MAX);
        // With no line end within the limit there is no whole line to keep, and the text becomes
        // empty.
        text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
        *cut = true;
     }
   /* a few lines more than the items kept: a name cut by a line end
    * takes two */
   size_t lines = 0, pos = 0;
   // Stops after twice the item limit plus one lines: a limit of 3 would read 7.
   while (pos < text.size() && lines <= 2 * VIMAGO_DROP_ITEMS_MAX)
     {
        size_t end = text.find('\n', pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        lines++;
     }
   if (pos < text.size())
     {
        text = text.substr(0, pos);
        *cut = true;
     }
   std::vector<std::string> items = vimago_dnd_drop_items(text, exists);
   if (items.size() > VIMAGO_DROP_ITEMS_MAX)
     {
        items.resize(VIMAGO_DROP_ITEMS_MAX);
        *cut = true;
     }
   return items;
}

// Puts back together file names that hold a line end, which a plain list of paths splits in two.
// Only an item that starts with "/" can be continued; in a URI a line end is escaped, so those
// stay as they are.
std::vector<std::string>
vimago_dnd_drop_items(std::string_view text, const std::function<bool(const std::string &)> &exists)
{
   std::vector<std::string> items;
   for (std::string &line : vimago_dnd_uri_list_parse(text))
     {
        bool rest = false;
        // After "/a/x" the line "y.jpg" is neither absolute nor a URI, so it must be the rest of
        // the name. A line such as "/b.jpg" could stand alone, so it is joined only if "/a/x" does
        // not exist and the joined name does. The disk is asked only in that second case.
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
   // The pointers borrow the strings of items, which stay unchanged until the call below is done.
   for (const std::string &i : items) argv.push_back(const_cast<char *>(i.c_str()));
   Eina_List *first = nullptr;
   std::string folder;
   Eina_List *list = vimago_main_list_open(static_cast<int>(argv.size()), argv.data(), &first, &folder);
   // Taken whether or not a list came back, so that these messages do not turn up with a later
   // drop.
   const std::string said = vimago_dnd_said_take();
   if (!list)
     {
        // With no list the function returns before the window is touched, so the images shown
        // before the drop stay.
        vimago_notice_show(win, said.empty() ? "Nothing to show in what was dropped"
                                             : ("Nothing to show in what was dropped. Can not open " + said).c_str());
        return false;
     }
   if (!said.empty()) vimago_notice_show(win, ("Can not open " + said).c_str());
   vimago_win_images_wait(win);
   evas_object_show(vimago->image);
   elm_layout_signal_emit(vimago->layout, "state,error,hide", "vimago");
   // Where no particular image was picked out, the head of the list is shown first.
   vimago_win_images_replace(win, list, first ? first : list);
   vimago_monitor_start(win, folder.c_str());
   return true;
}

// Needs a window that already has its record and layout. The drop target is the layout, while the
// window itself travels as the data that _cb_drop gets.
void
vimago_dnd_init(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   /* what the command line's arguments could not open */
   const std::string said = vimago_dnd_said_take();
   if (!said.empty()) vimago_notice_show(win, ("Can not open " + said).c_str());
   elm_drop_target_add(vimago->layout, static_cast<Elm_Sel_Format>(ELM_SEL_FORMAT_TEXT | ELM_SEL_FORMAT_IMAGE), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, _cb_drop,
                       win);
}
