#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_keys.h"
#include "vimago_keysheet.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

bool
has_line(const std::vector<Vimago_Keysheet_Line> &lines, const std::string &keys, const std::string &action)
{
   for (const Vimago_Keysheet_Line &l : lines)
     if (l.keys == keys && l.action == action) return true;
   return false;
}

} // namespace

/* The sheet is the tables, one line an action: a row of theirs that it
 * lacks, one without words for what it does, or an action on two lines
 * ("F11" and "f" apart) is a fault. */
TEST(KeySheet, HoldsEveryActionOfTheTablesOnOneLine)
{
   std::vector<Vimago_Keysheet_Line> lines = vimago_keysheet_lines();
   std::vector<Vimago_Key_Action> actions;
   vimago_key_rows_foreach(
      [](const Vimago_Key_Row &row, void *data) {
         auto *a = static_cast<std::vector<Vimago_Key_Action> *>(data);
         if (std::find(a->begin(), a->end(), row.action) == a->end()) a->push_back(row.action);
      },
      &actions);
   ASSERT_GT(actions.size(), 0u);
   /* and the five of the pointer */
   ASSERT_EQ(lines.size(), actions.size() + 5);
   for (const Vimago_Keysheet_Line &l : lines) EXPECT_FALSE(l.action.empty()) << l.keys;
   /* the keys' lines, before the pointer's */
   auto keys_end = lines.begin() + static_cast<long>(actions.size());
   for (auto l = lines.begin(); l != keys_end; ++l)
     EXPECT_EQ(std::count_if(lines.begin(), keys_end, [&](const Vimago_Keysheet_Line &o) { return o.action == l->action; }), 1)
       << l->action;

   struct Row { const char *keys, *action; };
   for (Row r : { Row{ "F11, f", "fullscreen on and off" }, Row{ "Space, Right, Down, Page Down", "next picture" },
                  Row{ "Home, Alt+Home", "first picture" }, Row{ "q, Control+q", "close" },
                  Row{ "+, =, keypad +, Control++", "zoom in" },
                  Row{ "-, keypad -, Control+-", "zoom out" },
                  Row{ "Control+keypad 0, Control+0", "actual size" },
                  Row{ "Control+Shift+r", "rotate counter-clockwise" },
                  Row{ "Delete, keypad Delete", "move to the trash" },
                  Row{ "Control+z", "put the last trashed picture back" }, Row{ "F5", "slideshow on and off" },
                  Row{ "F1, ?", "this sheet" }, Row{ "Right click", "the menu" },
                  Row{ "Control+wheel up, down", "zoom in, out" },
                  Row{ "Shift+drag, drag the title", "hand the file to another program" } })
     EXPECT_TRUE(has_line(lines, r.keys, r.action)) << r.keys << " | " << r.action;
}

/* A window smaller than the sheet still shows it whole: cut at the
 * window's edges, half of every row was lost. Scaled down to fit, its text
 * became too small to read in a small window: there it is one column at a
 * scale that reads, whose lines scroll. */
TEST(KeySheet, FitsWhateverTheWindowsSize)
{
   struct Size { int w, h; double least_scale; };
   for (Size s : { Size{ 1920, 1080, 1.0 }, Size{ 960, 540, 0.8 }, Size{ 640, 480, 0.8 }, Size{ 500, 320, 0.8 },
                   Size{ 320, 240, 0.6 }, Size{ 200, 150, 0.0 } })
     {
        config_dir_clear();
        Evas_Object *win = vimago_win_add();
        ASSERT_NE(win, nullptr);
        evas_object_resize(win, s.w, s.h);
        evas_object_show(win);
        loop_for(0.05);
        vimago_keysheet_show(win);
        loop_for(0.1);
        Evas_Object *sheet = static_cast<Evas_Object *>(evas_object_data_get(win, "vimago.keysheet"));
        ASSERT_NE(sheet, nullptr);
        Evas_Object *box = elm_object_content_get(sheet);
        Evas_Coord x, y, w, h;
        evas_object_geometry_get(box, &x, &y, &w, &h);
        EXPECT_GT(w, 0);
        EXPECT_GE(x, 0) << s.w << "x" << s.h;
        EXPECT_GE(y, 0) << s.w << "x" << s.h;
        EXPECT_LE(x + w, s.w) << s.w << "x" << s.h;
        EXPECT_LE(y + h, s.h) << s.w << "x" << s.h;
        EXPECT_GE(elm_object_scale_get(box), s.least_scale) << s.w << "x" << s.h;
        /* the lines show, at least a few of them */
        Evas_Object *scroller = static_cast<Evas_Object *>(evas_object_data_get(sheet, "vimago.scroller"));
        ASSERT_NE(scroller, nullptr);
        Evas_Coord sw = 0, sh = 0;
        evas_object_geometry_get(scroller, nullptr, nullptr, &sw, &sh);
        if (s.least_scale > 0)
          {
             EXPECT_GE(sh, h / 3) << s.w << "x" << s.h;
          }
        EXPECT_GT(sw, 0) << s.w << "x" << s.h;
        evas_object_del(win);
        loop_for(0.01);
     }
}
