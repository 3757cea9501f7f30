#include <string>
#include <vector>

#include "vimago_dnd.h"
#include "vimago_main.h"
#include "vimago_monitor.h"
#include "vimago_notice.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

Eina_Bool
_cb_drop(void *data, Evas_Object *obj EINA_UNUSED, Elm_Selection_Data *ev)
{
   Evas_Object *win = static_cast<Evas_Object *>(data);
   if (!ev || !ev->data || !ev->len) return EINA_FALSE;
   try
     {
        std::string text(static_cast<const char *>(ev->data), ev->len);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        INF("Dropped: %s", text.c_str());
        return vimago_dnd_open(win, vimago_dnd_uri_list_parse(text)) ? EINA_TRUE : EINA_FALSE;
     }
   catch (...)
     {
        return EINA_FALSE;
     }
}

} // namespace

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

bool
vimago_dnd_open(Evas_Object *win, const std::vector<std::string> &items)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago || items.empty()) return false;
   std::vector<char *> argv;
   for (const std::string &i : items) argv.push_back(const_cast<char *>(i.c_str()));
   Eina_List *first = nullptr;
   std::string folder;
   Eina_List *list = vimago_main_list_open(static_cast<int>(argv.size()), argv.data(), &first, &folder);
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
   elm_drop_target_add(vimago->layout, static_cast<Elm_Sel_Format>(ELM_SEL_FORMAT_TEXT | ELM_SEL_FORMAT_IMAGE), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, _cb_drop,
                       win);
}
