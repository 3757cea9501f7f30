/*
 * Turns the text of drops, drags and command line arguments into paths, and checks where those
 * paths end up in a window. The tests are tables of an input and its expected result; a loop runs
 * the rows through the function under test and names the failing row. The parsing and title tests
 * need no window, while the opening test builds a real one that its rows share, so there a row
 * starts from what the row before left behind. Messages about URIs that open nothing are kept
 * until they are taken, so that test empties them before its first row.
 */
#include <unistd.h>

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

// The paths of the Vimago_File records in the list, each without its first skip characters. With a
// directory of 6 characters and a skip of 7, "/tmp/x/a.png" comes out as "a.png". The skip is
// plain pointer arithmetic, so no path may be shorter than it. The list and its records stay with
// the caller, and an empty list gives an empty vector.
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
   // Answers from the three names above, so the disk plays no part. That decides the two rows
   // where a second line starts with a slash: "/d/e\n/f.png" is among the names and is joined,
   // "/d/c.png\n/d/x.png" is not and stays two items.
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
   // A hex escape takes as many hex digits as follow it, so what comes after one must not be a
   // digit or a letter from a to f: here it is a backslash, a "u" or a space.
   const char *paths[] = {
      "/a/plain.png", "/a/with space.png", "/a/new\nline.png", "/a/bad\xff\xfeutf8.png", "/a/-leading-dash.png",
      "/a/<b>markup<i>&amp;.png", "/a/50%.png", "/a/caf\xc3\xa9 #1?.png", "/a/\r\n.png",
   };
   for (const char *path : paths)
     {
        std::string list = vimago_dnd_uri_list(path);
        // Fatal, because substr(size() - 2) below would start past the end of a shorter string and
        // throw.
        ASSERT_GE(list.size(), 2u);
        EXPECT_EQ(list.substr(list.size() - 2), "\r\n") << path;
        std::vector<std::string> items = vimago_dnd_uri_list_parse(list);
        ASSERT_EQ(items.size(), 1u) << path;
        // The range 33 to 126 leaves out the space, control characters, DEL and bytes above ASCII,
        // so a space has to arrive as %20 and a line feed as %0A.
        for (unsigned char c : items[0]) EXPECT_TRUE(c > 32 && c < 127) << path << ": " << items[0];
        // The result is allocated and belongs to this test, which frees it after the comparison
        // has copied it.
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
   // Three pictures whose names sort in the order written, and one text file that the lists
   // expected of the folder must not hold.
   for (const char *n : { "a.png", "b c.png", "c.png" }) image_write(d + "/" + n, 8, 8, 0xff808080);
   file_write(d + "/notes.txt", "x");
   Evas_Object *win = vimago_win_add();
   ASSERT_NE(win, nullptr);
   Vimago *v = vimago_win_record(win);
   evas_object_resize(win, 320, 240);
   evas_object_show(win);
   vimago_dnd_init(win);

   struct Row { const char *what; std::string text; std::vector<std::string> list; std::string shown; bool ok; };
   const Row rows[] = {
      { "several files, in their order", "file://" + d + "/c.png\r\nfile://" + d + "/b%20c.png\r\n",
        { "c.png", "b c.png" }, "c.png", true },
      { "one file: its folder, from it", "file://" + d + "/b%20c.png", { "a.png", "b c.png", "c.png" }, "b c.png", true },
      { "a folder: from its first", "file://" + d, { "a.png", "b c.png", "c.png" }, "a.png", true },
      { "nothing to show: the list stays", "file://" + d + "/notes.txt\nfile://" + d + "/none.txt",
        { "a.png", "b c.png", "c.png" }, "a.png", false },
   };
   // The rows share one window and their order counts: the last one opens nothing and expects the
   // three names with a.png current, which is what the folder row before it left.
   for (const Row &r : rows)
     {
        EXPECT_EQ(vimago_dnd_open(win, vimago_dnd_uri_list_parse(r.text)), r.ok) << r.what;
        EXPECT_EQ(names(v->images, d.size() + 1), r.list) << r.what;
        // Fatal, since the next check reads the path through the record of the current node.
        ASSERT_NE(v->image_current, nullptr) << r.what;
        EXPECT_EQ(static_cast<Vimago_File *>(eina_list_data_get(v->image_current))->path + d.size() + 1, r.shown)
           << r.what;
     }
   evas_object_del(win);
   loop_for(0.01);
}

/* A file:// URI names a file of this machine: no host, "localhost" or
 * its own name. Its query and fragment are no part of the path. */
TEST(Desktop, FileUris)
{
   char host[256] = "";
   gethostname(host, sizeof(host));
   struct Row { const char *what; std::string arg; Vimago_Uri kind; std::string path; };
   // A bare ? or # ends the path while %3F and %23 belong to it, so the cut has to come before the
   // decoding: the other way round "/a/b%3Fq%23f.png" would shrink to "/a/b". Kinds BAD and
   // OTHER_HOST leave the path empty.
   const Row rows[] = {
      { "no host", "file:///a/b%20c.png", Vimago_Uri::LOCAL, "/a/b c.png" },
      { "localhost", "file://LocalHost/a/b.png", Vimago_Uri::LOCAL, "/a/b.png" },
      { "this machine's name", "file://" + std::string(host) + "/a/b.png", Vimago_Uri::LOCAL, "/a/b.png" },
      { "another machine", "file://otherhost/a/b.png", Vimago_Uri::OTHER_HOST, "" },
      { "a query and a fragment", "file:///a/b.png?q=1#frag", Vimago_Uri::LOCAL, "/a/b.png" },
      { "escaped, they are the name's", "file:///a/b%3Fq%23f.png", Vimago_Uri::LOCAL, "/a/b?q#f.png" },
      { "any byte", "file:///a/%FF%0A.png", Vimago_Uri::LOCAL, "/a/\xff\n.png" },
      { "an escape cut short", "file:///a/b.png%4", Vimago_Uri::BAD, "" },
      { "an escape of no hex digits", "file:///a/%zz.png", Vimago_Uri::BAD, "" },
      { "a NUL", "file:///a/%00.png", Vimago_Uri::BAD, "" },
      { "no path", "file://localhost", Vimago_Uri::BAD, "" },
      { "a plain path stays", "./f5/a.jpg", Vimago_Uri::NONE, "./f5/a.jpg" },
      { "another scheme is a path", "http://host/a.png", Vimago_Uri::NONE, "http://host/a.png" },
   };
   for (const Row &r : rows)
     {
        // New for each row, so that a path left unwritten reads as empty and not as the one from
        // the row before.
        std::string path;
        EXPECT_EQ(vimago_dnd_uri_path(r.arg, &path), r.kind) << r.what;
        EXPECT_EQ(path, r.path) << r.what;
     }
}

/* A URI that opens nothing says why, once, in the log and for the
 * window's notice; a file that is not there says so too. */
TEST(Desktop, UrisThatOpenNothingSaySo)
{
   const std::string d = temp_dir();
   file_write(d + "/a.png", "x");
   struct Row { std::string arg; bool ok; std::string said; };
   // The flag tells that the argument gave a path, not that the file is there: "%61%2E.png"
   // decodes to "a..png", which does not exist, and still counts as true. The message keeps the
   // name in its escaped form, as it was given.
   const Row rows[] = {
      { "file://" + d + "/a.png?q#f", true, "" },
      { "file://otherhost" + d + "/a.png", false, "a.png: it is a file of another machine" },
      { "file://" + d + "/%61%2E.png", true, "%61%2E.png: it was not found" },
      { d + "/gone.png", true, "gone.png: it was not found" },
      { "file://" + d + "/a%zz.png", false, "a%zz.png: its URI does not decode to a file name" },
   };
   // Drops what earlier tests left to be said; the first row expects silence and would get it
   // otherwise.
   vimago_dnd_said_take();
   for (const Row &r : rows)
     {
        log_clear();
        std::string path;
        EXPECT_EQ(vimago_dnd_arg_path(r.arg.c_str(), &path), r.ok) << r.arg;
        // The second call with the same argument is what tests "once": after both, one message is
        // waiting and the log holds one line.
        EXPECT_TRUE(vimago_dnd_arg_path(r.arg.c_str(), &path) == r.ok) << r.arg;
        EXPECT_EQ(vimago_dnd_said_take(), r.said) << r.arg;
        EXPECT_EQ(log_count("vimago", "Can not open "), r.said.empty() ? 0 : 1) << r.arg;
     }
}

TEST(Desktop, AbsolutePaths)
{
   // With a null buffer getcwd allocates the result, which is copied and then freed here.
   char *cwd = getcwd(nullptr, 0);
   const std::string here = cwd;
   free(cwd);
   struct Row { const char *path; std::string absolute; };
   // Doubled slashes and "." go, but ".." stays: where /x is a symbolic link, /x/../y.png lies
   // beside the link's target and is another file than /y.png.
   const Row rows[] = {
      { "./f5/a.jpg", here + "/f5/a.jpg" },
      { "a.jpg", here + "/a.jpg" },
      { "/x//y/./z.png", "/x/y/z.png" },
      { "/x/../y.png", "/x/../y.png" },
      { "/", "/" },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_dnd_absolute(r.path), r.absolute) << r.path;
}

/* A drop holds at most so many files and bytes: the rest is left out,
 * and the caller is told. */
TEST(Desktop, DropsAreBounded)
{
   auto none = [](const std::string &) { return false; };
   // Builds n lines of numbered URIs, each padded with x to at least width characters; the max
   // keeps resize from cutting a URI longer than that. A width of 4000 gives 4002 bytes a line
   // with its CR LF, which is where the division by 4002 in the last row comes from.
   auto lines = [](size_t n, size_t width) {
      std::string text;
      for (size_t i = 0; i < n; i++)
        {
           std::string uri = "file:///p/" + std::to_string(i) + ".png";
           uri.resize(std::max(uri.size(), width), 'x');
           text += uri + "\r\n";
        }
      return text;
   };
   struct Row { const char *what; std::string text; size_t items; bool cut; };
   const Row rows[] = {
      { "a few", lines(3, 0), 3, false },
      { "as many as it holds", lines(VIMAGO_DROP_ITEMS_MAX, 0), VIMAGO_DROP_ITEMS_MAX, false },
      { "20,000: the first ones", lines(20000, 0), VIMAGO_DROP_ITEMS_MAX, true },
      { "long names past the bytes", lines(1000, 4000), VIMAGO_DROP_BYTES_MAX / 4002, true },
   };
   for (const Row &r : rows)
     {
        // Starts false in each row, so a true from the row before can not carry over.
        bool cut = false;
        std::vector<std::string> items = vimago_dnd_drop_bounded(r.text, none, &cut);
        EXPECT_EQ(items.size(), r.items) << r.what;
        EXPECT_EQ(cut, r.cut) << r.what;
        ASSERT_FALSE(items.empty()) << r.what;
        EXPECT_EQ(items[0].substr(0, 15), "file:///p/0.png") << r.what;
     }
}

/* The window manager reads the title as UTF-8: what is not becomes
 * U+FFFD, a byte at a time. */
TEST(Desktop, TitleInValidUtf8)
{
   struct Row { const char *what; std::string in, out; };
   // Each byte of a bad sequence gets its own U+FFFD, so the counts follow the bytes: e2 82
   // without its third byte gives two. The bytes ed a0 80 would decode to U+D800 and f4 90 80 80
   // to U+110000, one past the range; c0 af is a two-byte form of the slash.
   const Row rows[] = {
      { "ASCII", "Vimago - a.png", "Vimago - a.png" },
      { "UTF-8", "Vimago - \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg", "Vimago - \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg" },
      { "a Latin-1 byte", "Vimago - lat\xe9.jpg", "Vimago - lat\xef\xbf\xbd.jpg" },
      { "two bad bytes", "\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd" },
      { "a sequence cut at the end", "a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd" },
      { "an overlong form", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },
      { "a surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
      { "past U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_win_title_utf8(r.in), r.out) << r.what;
}
