/*
 * Follows files through drag and drop, from text to items to pictures in a window. Three tests
 * work on text alone: a URI list is parsed, the toolkit's decoded drop is split with the help of
 * an existence check, and the list made for a dragged file is read back to its path. The last test
 * writes pictures to a temporary directory and drops them on a real window. Its rows run in order
 * on that same window, so each starts from the list the row before it left.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_dnd.h"
#include "vimago_main.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

// Gives each path without its first `skip` bytes. Callers pass the directory's length plus one, so
// that the slash goes too. Every path has to be at least that long, since the skip is plain
// pointer arithmetic. A null list, which is Eina's empty one, gives an empty vector.
std::vector<std::string>
names(Eina_List *list, size_t skip)
{
   std::vector<std::string> out;
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(list, l, data) out.push_back(static_cast<Vimago_File *>(data)->path + skip);
   return out;
}

} // namespace

TEST(DragAndDrop, UriListItems)
{
   struct Row { const char *what, *text; std::vector<std::string> items; };
   const Row rows[] = {
      { "one URI", "file:///a/b.png", { "file:///a/b.png" } },
      { "lines end in CR LF", "file:///a/b.png\r\nfile:///a/c%20d.png\r\n", { "file:///a/b.png", "file:///a/c%20d.png" } },
      { "comments and empty lines go", "# from a browser\r\n\r\nfile:///x.png\n", { "file:///x.png" } },
      { "a bare path", "/home/u/x.png", { "/home/u/x.png" } },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_dnd_uri_list_parse(r.text), r.items) << r.what;
}

/* The toolkit's decoded drop, one path a line: a name with a line end
 * comes back whole. */
TEST(DragAndDrop, DroppedNamesWithLineEnds)
{
   const std::vector<std::string> files = { "/d/a\nb.png", "/d/c.png", "/d/e\n/f.png" };
   // Answers from the list above instead of the disk. /d/x.png is not in it, so the first row also
   // checks that a path with no file behind it is still an item of its own.
   auto exists = [&](const std::string &p) { return std::find(files.begin(), files.end(), p) != files.end(); };
   struct Row { const char *what, *text; std::vector<std::string> items; };
   const Row rows[] = {
      { "plain paths stay apart", "/d/c.png\n/d/x.png\n", { "/d/c.png", "/d/x.png" } },
      { "a line that is no path is the name's rest", "/d/a\nb.png\n/d/c.png", { "/d/a\nb.png", "/d/c.png" } },
      { "a rest that looks like a path, by the files there", "/d/e\n/f.png\n/d/c.png", { "/d/e\n/f.png", "/d/c.png" } },
      { "URIs stay apart", "file:///d/c.png\nfile:///d/x.png", { "file:///d/c.png", "file:///d/x.png" } },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_dnd_drop_items(r.text, exists), r.items) << r.what;
}

/* A file dragged out is one line of a uri-list, plain ASCII, that the
 * program's own reading of a URI (the command line's) turns back into
 * the path byte for byte. */
TEST(DragAndDrop, UriListOfAFileDraggedOut)
{
   const char *paths[] = {
      "/a/plain.png", "/a/with space.png", "/a/new\nline.png", "/a/bad\xff\xfeutf8.png", "/a/-leading-dash.png",
      "/a/<b>markup<i>&amp;.png", "/a/50%.png", "/a/caf\xc3\xa9 #1?.png", "/a/\r\n.png",
   };
   for (const char *path : paths)
     {
        std::string list = vimago_dnd_uri_list(path);
        // On a shorter list, size() - 2 would wrap round and substr() would throw.
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list.substr(list.size() - 2), "\r\n") << path;
        std::vector<std::string> items = vimago_dnd_uri_list_parse(list);
        ASSERT_EQ(items.size(), 1u) << path;
        for (unsigned char c : items[0]) EXPECT_TRUE(c > 32 && c < 127) << path << ": " << items[0];
        char *back = _file_path_get(items[0].c_str());
        ASSERT_NE(back, nullptr) << items[0];
        EXPECT_EQ(std::string(back), path) << items[0];
        free(back);
     }
   EXPECT_EQ(vimago_dnd_uri_list("/a/with space.png"), "file:///a/with%20space.png\r\n");
}

/* A drop opens what it holds as the command line would: files in their
 * order, a folder from its first picture, one file with its folder. */
TEST(DragAndDrop, ADropOpensAsTheCommandLine)
{
   const std::string d = temp_dir();
   for (const char *n : { "a.png", "b c.png", "c.png" }) image_write(d + "/" + n, 8, 8, 0xff808080);
   file_write(d + "/notes.txt", "x");
   Evas_Object *win = vimago_win_add();
   ASSERT_NE(win, nullptr);
   Vimago *v = vimago_win_record(win);
   evas_object_resize(win, 320, 240);
   evas_object_show(win);
   vimago_dnd_init(win);

   struct Row { const char *what; std::string text; std::vector<std::string> list; std::string shown; bool ok; };
   // The last row expects the folder's list and a.png, which is what the row before it leaves, so
   // the order of these two matters.
   const Row rows[] = {
      { "several files, in their order", "file://" + d + "/c.png\r\nfile://" + d + "/b%20c.png\r\n",
        { "c.png", "b c.png" }, "c.png", true },
      { "one file: its folder, from it", "file://" + d + "/b%20c.png", { "a.png", "b c.png", "c.png" }, "b c.png", true },
      { "a folder: from its first", "file://" + d, { "a.png", "b c.png", "c.png" }, "a.png", true },
      { "nothing to show: the list stays", "file://" + d + "/notes.txt\nfile://" + d + "/none.txt",
        { "a.png", "b c.png", "c.png" }, "a.png", false },
   };
   for (const Row &r : rows)
     {
        EXPECT_EQ(vimago_dnd_open(win, vimago_dnd_uri_list_parse(r.text)), r.ok) << r.what;
        EXPECT_EQ(names(v->images, d.size() + 1), r.list) << r.what;
        ASSERT_NE(v->image_current, nullptr) << r.what;
        EXPECT_EQ(static_cast<Vimago_File *>(eina_list_data_get(v->image_current))->path + d.size() + 1, r.shown)
           << r.what;
     }
   evas_object_del(win);
   loop_for(0.01);
}
