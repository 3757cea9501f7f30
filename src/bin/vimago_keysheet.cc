#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "vimago_keys.h"
#include "vimago_keysheet.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

using Action = Vimago_Key_Action;

struct Action_Text
{
   Action action;
   const char *text;
};

constexpr Action_Text _action_texts[] = {
   { Action::FULLSCREEN, "fullscreen on and off" },
   { Action::NEXT, "next picture" },
   { Action::PREVIOUS, "previous picture" },
   { Action::FIRST, "first picture" },
   { Action::LAST, "last picture" },
   { Action::ZOOM_IN, "zoom in" },
   { Action::ZOOM_OUT, "zoom out" },
   { Action::BEST_FIT, "fit to the window" },
   { Action::SETTINGS, "settings" },
   { Action::EXIF, "EXIF data" },
   { Action::CLOSE, "close" },
   { Action::NATURAL_SIZE, "natural size" },
   { Action::ESCAPE, "stop the slideshow, hide the panels, or close" },
   { Action::COPY_FILE, "copy the file" },
   { Action::COPY_FILE_NAME, "copy the file's path" },
   { Action::ROTATE_RIGHT, "rotate clockwise" },
   { Action::ROTATE_LEFT, "rotate counter-clockwise" },
   { Action::ZOOM_ACTUAL, "actual size" },
   { Action::TRASH, "move to the trash" },
   { Action::UNDO, "put the last trashed picture back" },
   { Action::SLIDESHOW, "slideshow on and off" },
   { Action::KEY_SHEET, "this sheet" },
};

/* The pointer's bindings, which no key table holds. */
constexpr Action_Text _mouse_texts[] = {
   { Action::NONE, "Right click|the menu" },
   { Action::NONE, "Double click|fullscreen on and off" },
   { Action::NONE, "Control+wheel up, down|zoom in, out" },
   { Action::NONE, "Drag, wheel|move a picture larger than the window" },
   { Action::NONE, "Shift+drag, drag the title|hand the file to another program" },
};

/* Key symbols as a keyboard's keys read. */
struct Key_Name
{
   std::string_view symbol;
   const char *shown;
   bool shifted = false; /* the sign says Shift already */
};

constexpr Key_Name _key_names[] = {
   { "Next", "Page Down" }, { "Prior", "Page Up" }, { "KP_0", "keypad 0" }, { "KP_Delete", "keypad Delete" },
   { "KP_Add", "keypad +" }, { "KP_Subtract", "keypad -" }, { "plus", "+", true }, { "equal", "=" },
   { "minus", "-" }, { "question", "?", true }, { "space", "Space" },
};

const char *
_action_text(Action a)
{
   for (const Action_Text &t : _action_texts)
     if (t.action == a) return t.text;
   return "";
}

const Key_Name *
_key_name(const char *symbol)
{
   for (const Key_Name &k : _key_names)
     if (k.symbol == symbol) return &k;
   return nullptr;
}

std::string
_groups_shown(unsigned groups)
{
   struct Group { unsigned bit; const char *name; };
   static constexpr Group names[] = {
      { VIMAGO_KEY_CONTROL, "Control+" }, { VIMAGO_KEY_ALT, "Alt+" }, { VIMAGO_KEY_SHIFT, "Shift+" },
      { VIMAGO_KEY_SUPER, "Super+" }, { VIMAGO_KEY_META, "Meta+" }, { VIMAGO_KEY_HYPER, "Hyper+" },
   };
   std::string out;
   for (const Group &g : names)
     if (groups & g.bit) out += g.name;
   return out;
}

/* One action and its keys, in the order of the tables. */
struct Action_Keys
{
   const char *action;
   std::vector<std::string> keys;
};

void
_row_add(const Vimago_Key_Row &row, void *data)
{
   auto *actions = static_cast<std::vector<Action_Keys> *>(data);
   const char *text = _action_text(row.action);
   auto a = std::find_if(actions->begin(), actions->end(), [text](const Action_Keys &k) { return k.action == text; });
   if (a == actions->end()) a = actions->insert(actions->end(), { text, {} });
   for (const char *const *n = row.names; *n; n++)
     {
        const Key_Name *name = _key_name(*n);
        /* "?" and "+" already say Shift */
        std::string key = _groups_shown(name && name->shifted ? row.groups & ~VIMAGO_KEY_SHIFT : row.groups) +
                          (name ? name->shown : *n);
        /* a binding in two tables ("?" with and without Shift) is named once */
        if (std::find(a->keys.begin(), a->keys.end(), key) == a->keys.end()) a->keys.push_back(key);
     }
}

std::string
_markup(const std::string &text)
{
   char *m = elm_entry_utf8_to_markup(text.c_str());
   std::string s = m ? m : "";
   free(m);
   return s;
}

Evas_Object *
_sheet_get(Evas_Object *win)
{
   return static_cast<Evas_Object *>(evas_object_data_get(win, "vimago.keysheet"));
}

void
_cb_sheet_clicked(void *data, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   vimago_keysheet_hide(static_cast<Evas_Object *>(data));
}

void
_cb_sheet_mouse_down(void *data, Evas *e EINA_UNUSED, Evas_Object *obj EINA_UNUSED, void *event EINA_UNUSED)
{
   vimago_keysheet_hide(static_cast<Evas_Object *>(data));
}

/* A line of text in the box, or in the table's cell when a table is given. */
void
_label_add(Evas_Object *parent, const char *markup, double align, Evas_Object *table, int col, int row)
{
   Evas_Object *label = elm_label_add(parent);
   elm_object_focus_allow_set(label, EINA_FALSE);
   elm_object_text_set(label, markup);
   evas_object_size_hint_align_set(label, align, 0.5);
   if (table)
     elm_table_pack(table, label, col, row, 1, 1);
   else
     elm_box_pack_end(parent, label);
   evas_object_show(label);
}

} // namespace

std::vector<Vimago_Keysheet_Line>
vimago_keysheet_lines(void)
{
   std::vector<Vimago_Keysheet_Line> lines;
   try
     {
        /* one line an action, with every key that does it */
        std::vector<Action_Keys> actions;
        vimago_key_rows_foreach(_row_add, &actions);
        for (const Action_Keys &a : actions)
          {
             std::string keys;
             for (const std::string &k : a.keys) keys += (keys.empty() ? "" : ", ") + k;
             lines.push_back({ keys, a.action });
          }
        for (const Action_Text &t : _mouse_texts)
          {
             std::string_view both = t.text;
             size_t bar = both.find('|');
             lines.push_back({ std::string(both.substr(0, bar)), std::string(both.substr(bar + 1)) });
          }
     }
   catch (...)
     {
     }
   return lines;
}

namespace
{

/* The lines in one column or in two halves side by side. */
void
_columns_set(Evas_Object *table, int columns)
{
   if (reinterpret_cast<intptr_t>(evas_object_data_get(table, "vimago.columns")) == columns) return;
   evas_object_data_set(table, "vimago.columns", reinterpret_cast<void *>(static_cast<intptr_t>(columns)));
   elm_table_clear(table, EINA_TRUE);
   std::vector<Vimago_Keysheet_Line> lines = vimago_keysheet_lines();
   int rows = static_cast<int>((lines.size() + columns - 1) / columns);
   for (int i = 0; i < static_cast<int>(lines.size()); i++)
     {
        int col = i / rows * 2, row = i % rows;
        _label_add(table, ("<b>" + _markup(lines[i].keys) + "</b>").c_str(), 1.0, table, col, row);
        _label_add(table, _markup(lines[i].action).c_str(), 0.0, table, col + 1, row);
     }
}

/* The scale at which the sheet fits the width, and the height too unless
 * that is 0. Text scales, the paddings and the notify's frame keep their
 * pixels: a few rounds find it. The lines' scroller is held to the whole
 * table meanwhile, by the spacer in its cell. */
double
_scale_fit(Evas_Object *box, Evas_Object *spacer, Evas_Object *table, Evas_Coord w, Evas_Coord h)
{
   double scale = 1.0;
   for (int round = 0; round < 4; round++)
     {
        elm_object_scale_set(box, scale);
        Evas_Coord tw = 0, th = 0, mw = 0, mh = 0;
        evas_smart_objects_calculate(evas_object_evas_get(box));
        evas_object_size_hint_min_get(table, &tw, &th);
        evas_object_size_hint_min_set(spacer, tw, th);
        evas_smart_objects_calculate(evas_object_evas_get(box));
        evas_object_size_hint_min_get(box, &mw, &mh);
        if (mw <= 0 || mh <= 0) return scale;
        double fit = w / static_cast<double>(mw);
        if (h > 0) fit = std::min(fit, h / static_cast<double>(mh));
        if (fit >= 1.0) return scale;
        scale = std::max(scale * fit * 0.95, 0.05);
     }
   elm_object_scale_set(box, scale);
   return scale;
}

/* Below this the sheet's text is too small to read. */
constexpr double LEGIBLE_SCALE = 0.8;

/* A window smaller than the sheet shows it whole, in two columns scaled
 * down to fit with a margin; where those would be too small to read, in
 * one column as wide as the window allows, whose lines scroll. */
void
_sheet_fit(Evas_Object *win, Evas_Object *sheet)
{
   Evas_Object *box = elm_object_content_get(sheet);
   Evas_Object *scroller = static_cast<Evas_Object *>(evas_object_data_get(sheet, "vimago.scroller"));
   Evas_Object *table = scroller ? elm_object_content_get(scroller) : nullptr;
   Evas_Object *spacer = table ? static_cast<Evas_Object *>(evas_object_data_get(scroller, "vimago.spacer")) : nullptr;
   if (!box || !spacer) return;
   Evas_Coord ww = 0, wh = 0;
   evas_object_geometry_get(win, nullptr, nullptr, &ww, &wh);
   if (ww <= 32 || wh <= 32) return;
   _columns_set(table, 2);
   if (_scale_fit(box, spacer, table, ww - 32, wh - 32) >= LEGIBLE_SCALE) return;
   _columns_set(table, 1);
   /* with room for the scroller's bar, drawn over the lines' right end */
   Evas_Coord bar = ELM_SCALE_SIZE(16);
   _scale_fit(box, spacer, table, ww - 32 - bar, 0);
   Evas_Coord sw = 0, sh = 0, mh = 0;
   evas_object_size_hint_min_get(spacer, &sw, &sh);
   evas_object_size_hint_min_get(box, nullptr, &mh);
   if (mh > wh - 32) evas_object_size_hint_min_set(spacer, sw + bar, std::max(sh - (mh - (wh - 32)), 0));
}

void
_cb_sheet_win_resize(void *data EINA_UNUSED, Evas *e EINA_UNUSED, Evas_Object *win, void *event EINA_UNUSED)
{
   Evas_Object *sheet = _sheet_get(win);
   if (sheet && evas_object_data_get(sheet, "vimago.shown")) _sheet_fit(win, sheet);
}

} // namespace

void
vimago_keysheet_show(Evas_Object *win)
{
   Vimago *vimago = vimago_win_record(win);
   if (!vimago) return;
   Evas_Object *sheet = _sheet_get(win);
   if (!sheet)
     {
        sheet = elm_notify_add(win);
        elm_notify_align_set(sheet, 0.5, 0.5);
        elm_notify_allow_events_set(sheet, EINA_FALSE);
        elm_object_focus_allow_set(sheet, EINA_FALSE);
        evas_object_size_hint_weight_set(sheet, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
        evas_object_smart_callback_add(sheet, "block,clicked", _cb_sheet_clicked, win);
        Evas_Object *box = elm_box_add(sheet);
        elm_box_padding_set(box, 0, 8);
        /* on the sheet, not its box: a click between two lines of it
         * reaches the sheet's frame only */
        evas_object_event_callback_add(sheet, EVAS_CALLBACK_MOUSE_DOWN, _cb_sheet_mouse_down, win);
        _label_add(box, "<font_size=15><b>Keys and mouse</b></font_size>", 0.5, nullptr, 0, 0);
        /* the lines scroll where the window is too small for them */
        Evas_Object *scroller = elm_scroller_add(box);
        elm_scroller_policy_set(scroller, ELM_SCROLLER_POLICY_OFF, ELM_SCROLLER_POLICY_AUTO);
        elm_scroller_content_min_limit(scroller, EINA_FALSE, EINA_FALSE);
        elm_object_focus_allow_set(scroller, EINA_FALSE);
        evas_object_size_hint_weight_set(scroller, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
        evas_object_size_hint_align_set(scroller, EVAS_HINT_FILL, EVAS_HINT_FILL);
        Evas_Object *table = elm_table_add(scroller);
        elm_table_padding_set(table, 24, 2);
        _columns_set(table, 2);
        elm_object_content_set(scroller, table);
        evas_object_show(table);
        /* the scroller sets its own least size: a spacer in its cell gives
         * it the one the sheet wants */
        Evas_Object *holder = elm_table_add(box);
        evas_object_size_hint_weight_set(holder, EVAS_HINT_EXPAND, EVAS_HINT_EXPAND);
        evas_object_size_hint_align_set(holder, EVAS_HINT_FILL, EVAS_HINT_FILL);
        Evas_Object *spacer = evas_object_rectangle_add(evas_object_evas_get(box));
        evas_object_color_set(spacer, 0, 0, 0, 0);
        elm_table_pack(holder, spacer, 0, 0, 1, 1);
        elm_table_pack(holder, scroller, 0, 0, 1, 1);
        evas_object_show(scroller);
        elm_box_pack_end(box, holder);
        evas_object_show(holder);
        evas_object_data_set(sheet, "vimago.scroller", scroller);
        /* the scroller keeps the presses on its lines to itself */
        evas_object_event_callback_add(scroller, EVAS_CALLBACK_MOUSE_DOWN, _cb_sheet_mouse_down, win);
        evas_object_event_callback_add(table, EVAS_CALLBACK_MOUSE_DOWN, _cb_sheet_mouse_down, win);
        evas_object_data_set(scroller, "vimago.spacer", spacer);
        _label_add(box, "<font_size=10>Any key or click hides this sheet.</font_size>", 0.5, nullptr, 0, 0);
        elm_object_content_set(sheet, box);
        evas_object_show(box);
        evas_object_data_set(win, "vimago.keysheet", sheet);
        evas_object_event_callback_add(win, EVAS_CALLBACK_RESIZE, _cb_sheet_win_resize, nullptr);
     }
   _sheet_fit(win, sheet);
   evas_object_show(sheet);
   /* the notify's own visibility lags behind a hide: the sheet keeps its
    * state itself */
   evas_object_data_set(sheet, "vimago.shown", sheet);
   INF("Key sheet shown");
}

void
vimago_keysheet_hide(Evas_Object *win)
{
   Evas_Object *sheet = win ? _sheet_get(win) : nullptr;
   if (!sheet || !evas_object_data_get(sheet, "vimago.shown")) return;
   evas_object_data_del(sheet, "vimago.shown");
   evas_object_hide(sheet);
   INF("Key sheet hidden");
}

bool
vimago_keysheet_shown(Evas_Object *win)
{
   Evas_Object *sheet = win ? _sheet_get(win) : nullptr;
   return sheet && evas_object_data_get(sheet, "vimago.shown");
}

bool
vimago_keysheet_modifier_only(const char *key)
{
   if (!key) return true;
   for (const char *m : { "Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Super_L", "Super_R",
                          "Meta_L", "Meta_R", "ISO_Level3_Shift", "Hyper_L", "Hyper_R", "Caps_Lock", "Num_Lock" })
     if (!strcmp(key, m)) return true;
   return false;
}
