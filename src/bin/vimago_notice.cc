/*
 * Shows a short text over a window and hides it again after a timeout. The first notice builds a
 * notify object holding a label and stores it in the window's data; later calls find it there and
 * replace its text, so a window has one notice at a time. Long file names can be shortened
 * beforehand by characters, not bytes.
 */
#include <string>
#include <vector>

#include "vimago_notice.h"
#include "vimago_private.h"

namespace
{

constexpr double NOTICE_SECONDS = 4.0;

void
_cb_notice_timeout(void *data EINA_UNUSED, Evas_Object *notify, void *event EINA_UNUSED)
{
   // Hidden, not deleted: the window's data still points to it for the next notice.
   evas_object_hide(notify);
}

/* The label's text is markup: the notice shows the bytes it is given. */
std::string
_markup(const char *text)
{
   char *m = elm_entry_utf8_to_markup(text);
   std::string s = m ? m : "";
   free(m);
   return s;
}

/* The byte offsets of the characters of UTF-8 text; a byte that starts no
 * character counts as one. */
std::vector<size_t>
_characters(std::string_view s)
{
   std::vector<size_t> at;
   // Continuation bytes (10xxxxxx) add no offset: "aé", bytes 61 C3 A9, gives 0 and 1.
   for (size_t i = 0; i < s.size(); i++)
     if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) at.push_back(i);
   return at;
}

} // namespace

std::string
vimago_notice_name(std::string_view name)
{
   constexpr size_t SHOWN = 48, EACH = 22;
   const std::vector<size_t> at = _characters(name);
   if (at.size() <= SHOWN) return std::string(name);
   // Cutting at character offsets never splits a UTF-8 sequence. With 49 characters, 0 to 21 and
   // 27 to 48 stay and five go.
   return std::string(name.substr(0, at[EACH])) + "\u2026" + std::string(name.substr(at[at.size() - EACH]));
}

void
vimago_notice_show(Evas_Object *win, const char *text)
{
   EINA_SAFETY_ON_NULL_RETURN(win);
   EINA_SAFETY_ON_NULL_RETURN(text);
   Evas_Object *notify = static_cast<Evas_Object *>(evas_object_data_get(win, "vimago.notice"));
   if (!notify)
     {
        notify = elm_notify_add(win);
        elm_notify_align_set(notify, 0.5, 0.08);
        elm_object_focus_allow_set(notify, EINA_FALSE);
        evas_object_size_hint_weight_set(notify, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
        evas_object_smart_callback_add(notify, "timeout", _cb_notice_timeout, nullptr);
        Evas_Object *label = elm_label_add(notify);
        elm_object_focus_allow_set(label, EINA_FALSE);
        /* a long path or reason goes on over more lines, within the window */
        elm_label_line_wrap_set(label, ELM_WRAP_MIXED);
        elm_object_content_set(notify, label);
        evas_object_show(label);
        evas_object_data_set(win, "vimago.notice", notify);
     }
   INF("Notice: %s", text);
   Evas_Object *label = elm_object_content_get(notify);
   Evas_Coord ww = 0;
   evas_object_geometry_get(win, nullptr, nullptr, &ww, nullptr);
   elm_label_wrap_width_set(label, ww > 0 ? ww * 9 / 10 : 0);
   elm_object_text_set(label, _markup(text).c_str());
   // Set on every call, so a text replacing a visible one gets its full time.
   elm_notify_timeout_set(notify, NOTICE_SECONDS);
   evas_object_show(notify);
}

const char *
vimago_notice_text_get(Evas_Object *win)
{
   EINA_SAFETY_ON_NULL_RETURN_VAL(win, nullptr);
   Evas_Object *notify = static_cast<Evas_Object *>(evas_object_data_get(win, "vimago.notice"));
   // A hidden notice keeps its last text, so visibility decides. The text returned is the label's
   // markup.
   if (!notify || !evas_object_visible_get(notify)) return nullptr;
   return elm_object_text_get(elm_object_content_get(notify));
}
