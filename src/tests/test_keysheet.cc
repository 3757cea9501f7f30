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

/* The sheet is the tables: a row of theirs that it lacks, or one without
 * words for what it does, is a fault. */
TEST(KeySheet, HoldsEveryRowOfTheTables)
{
   std::vector<Vimago_Keysheet_Line> lines = vimago_keysheet_lines();
   size_t rows = 0;
   vimago_key_rows_foreach([](const Vimago_Key_Row &, void *data) { ++*static_cast<size_t *>(data); }, &rows);
   ASSERT_GT(rows, 0u);
   /* one line a row, less the "?" that two tables hold */
   ASSERT_EQ(lines.size(), rows - 1 + 4);
   for (const Vimago_Keysheet_Line &l : lines) EXPECT_FALSE(l.action.empty()) << l.keys;

   struct Row { const char *keys, *action; };
   for (Row r : { Row{ "Space, Right, Down, Page Down", "next picture" }, Row{ "+, =", "zoom in" },
                  Row{ "Control+keypad 0, Control+0", "actual size" },
                  Row{ "Control+Shift+r", "rotate counter-clockwise" }, Row{ "Alt+Home", "first picture" },
                  Row{ "Delete, keypad Delete", "move to the trash" },
                  Row{ "Control+z", "put the last trashed picture back" }, Row{ "F5", "slideshow on and off" },
                  Row{ "F1, ?", "this sheet" }, Row{ "Right click", "the menu" },
                  Row{ "Control+wheel", "zoom" } })
     EXPECT_TRUE(has_line(lines, r.keys, r.action)) << r.keys << " | " << r.action;
}

/* A window smaller than the sheet still shows it whole: cut at the
 * window's edges, half of every row was lost. */
TEST(KeySheet, FitsWhateverTheWindowsSize)
{
   struct Size { int w, h; };
   for (Size s : { Size{ 1920, 1080 }, Size{ 960, 540 }, Size{ 500, 320 }, Size{ 200, 150 } })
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
        evas_object_del(win);
        loop_for(0.01);
     }
}
