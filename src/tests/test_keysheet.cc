#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_keys.h"
#include "vimago_keysheet.h"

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
