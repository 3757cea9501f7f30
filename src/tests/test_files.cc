/*
 * Exercises how image files get into a list: a folder is loaded whole, single names are appended
 * one by one, and command-line arguments are turned into paths. Each test builds its own files in
 * a temporary folder or passes bare strings, then checks the order of the list, the captured log
 * messages or a null result. The order comes from the global comparator _file_list_cmp, which must
 * be set before a load; the fixture puts it back to name order around each test and empties the
 * captured log beforehand. Lists belong to the test that gets them and go through list_free.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <gtest/gtest.h>

#include "vimago_main.h"
#include "vimago_private.h"
#include "vimago_test.h"

namespace
{

std::vector<std::string>
paths(Eina_List *list)
{
   std::vector<std::string> out;
   Eina_List *l;
   void *data;
   // Each path is copied into a std::string, so the result stays valid after list_free.
   EINA_LIST_FOREACH(list, l, data) out.push_back(static_cast<Vimago_File *>(data)->path);
   return out;
}

// EINA_LIST_FREE unlinks each node before the body runs, so the body releases only the shared path
// string and the struct. The caller's pointer dangles afterwards and must be reassigned before
// reuse. A null list is fine: the loop runs zero times.
void
list_free(Eina_List *list)
{
   void *data;
   EINA_LIST_FREE(list, data)
     {
        eina_stringshare_del(static_cast<Vimago_File *>(data)->path);
        free(data);
     }
}

void
touch(const std::string &path, time_t mtime)
{
   // The write comes first because it sets the modification time to now; utime then overrides it.
   file_write(path, "x");
   struct utimbuf t = { mtime, mtime };
   utime(path.c_str(), &t);
}

class FileList : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      log_clear();
      _file_list_cmp = _file_cmp_name;
   }
   void TearDown() override { _file_list_cmp = _file_cmp_name; }
};

} // namespace

TEST_F(FileList, AFolderIsListedInEitherOrder)
{
   const std::string d = temp_dir();
   touch(d + "/b.png", 2000);
   touch(d + "/A.PNG", 1000);
   touch(d + "/a.jpg", 3000);
   // The unsupported file has the newest time, so if it were let in it would head the date order.
   touch(d + "/c.txt", 4000);

   Eina_List *list = _file_list_dir_load(d.c_str());
   EXPECT_EQ(paths(list), (std::vector<std::string>{ d + "/A.PNG", d + "/a.jpg", d + "/b.png" }))
      << "byte order puts A.PNG before a.jpg";
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_WARN, "File " + d + "/c.txt has no supported extension."));
   for (const char *name : { "A.PNG", "a.jpg", "b.png" })
     EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_INFO, "File " + d + "/" + name + " added.")) << name;
   // The head is A.PNG, so this shows that the load fills in the time even when sorting by name.
   EXPECT_EQ(static_cast<Vimago_File *>(eina_list_data_get(list))->mtime, 1000u);
   list_free(list);

   _file_list_cmp = _file_cmp_date;
   list = _file_list_dir_load(d.c_str());
   EXPECT_EQ(paths(list), (std::vector<std::string>{ d + "/a.jpg", d + "/b.png", d + "/A.PNG" }))
      << "the newest first";
   list_free(list);
}

TEST_F(FileList, ALargeFolderKeepsTheOrderOfOneByOneInsertion)
{
   /* large enough for the status to be read from several threads */
   const std::string d = temp_dir();
   // 7919 shares no factor with 10000, so the 5000 names are distinct, yet they are created in
   // scattered order: f0, f7919, f5838, f3757. The times run from 1000 to 1096 and each is used by
   // about 51 files, so the date order has many ties.
   for (int i = 0; i < 5000; i++)
     touch(d + "/f" + std::to_string((i * 7919) % 10000) + ".png", 1000 + (i * 31) % 97);
   for (int i = 0; i < 10; i++) touch(d + "/notes" + std::to_string(i) + ".txt", 1000);
   // A folder with an accepted extension: it must not raise the counts of 5000 below.
   ecore_file_mkpath((d + "/sub.png").c_str());
   for (Vimago_File_Cmp cmp : { _file_cmp_name, _file_cmp_date })
     {
        _file_list_cmp = cmp;
        // Without this the second round would count the messages of both loads.
        log_clear();
        Eina_List *list = _file_list_dir_load(d.c_str());
        ASSERT_EQ(eina_list_count(list), 5000u);
        EXPECT_EQ(log_count("vimago", "has no supported extension."), 10);
        EXPECT_EQ(log_count("vimago", " added."), 5000);
        // By name the head is f0.png, made with i = 0 and so time 1000. By date it is a file with
        // the highest remainder, 96, so 1096.
        EXPECT_EQ(static_cast<Vimago_File *>(eina_list_data_get(list))->mtime,
                  cmp == _file_cmp_name ? 1000u + (0 * 31) % 97 : 1096u);
        Eina_List *l;
        void *data;
        const Vimago_File *prev = nullptr;
        EINA_LIST_FOREACH(list, l, data)
          {
             // Equal neighbours pass, as files with the same time may compare as 0.
             if (prev) { EXPECT_LE(cmp(prev, data), 0); }
             prev = static_cast<Vimago_File *>(data);
          }
        list_free(list);
     }
}

/* No thread can be made (here: no address space left for its stack): the
 * status of a large folder is read by the scan itself, and the whole
 * folder is listed. */
TEST_F(FileList, ALargeFolderIsListedWhenNoThreadCanBeMade)
{
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "the address sanitizer needs its address space";
#else
   const std::string d = temp_dir();
   for (int i = 0; i < 5000; i++) touch(d + "/f" + std::to_string(i) + ".png", 1000);
   _file_list_cmp = _file_cmp_name;
   /* what the process has mapped now, and a little more: no 8 MB stack */
   size_t vm_kb = 0;
   std::ifstream status("/proc/self/status");
   for (std::string line; std::getline(status, line);)
     if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoul(line.substr(7));
   ASSERT_GT(vm_kb, 0u);
   struct rlimit old_limit;
   getrlimit(RLIMIT_AS, &old_limit);
   struct rlimit tight = old_limit;
   // Only the soft limit is lowered, so it can be raised again without privileges. With 20000 kB
   // mapped the limit becomes 24096 * 1024 = 24674304 bytes.
   tight.rlim_cur = (vm_kb + 4096) * 1024;
   ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
   Eina_List *list = _file_list_dir_load(d.c_str());
   // The limit binds the whole process, so it is lifted before the checks, which may allocate
   // memory themselves.
   setrlimit(RLIMIT_AS, &old_limit);
   EXPECT_EQ(eina_list_count(list), 5000u);
   list_free(list);
#endif
}

TEST_F(FileList, ExtensionsDecideWhatEnters)
{
   struct Case { const char *name; bool accepted; };
   // Case is ignored and the end of the name decides: photo.png.txt is refused. A .gz counts only
   // after an accepted inner extension, so scan.svg.gz enters and archive.gz does not. The dot is
   // required, but nothing need precede it.
   const Case cases[] = {
      { "photo.JPG", true }, { "scan.svg.gz", true }, { "frame.data", false },
      { "drawing.XCF.GZ", true }, { ".png", true }, { "last.pdf", false },
      { "sheet.tgv", false }, { "photo.jpeg", true }, { "a.b.webp", true },
      { "shot.avif", true }, { "shot.JXL", true }, { "raw.nef", true }, { "raw.cr3", true },
      { "archive.gz", false }, { "noextension", false }, { "photo.jpe", false },
      { "png", false }, { "photo.png.txt", false },
   };
   for (const Case &c : cases)
     {
        log_clear();
        // None of these files is created: the name alone decides.
        Eina_List *list = _file_list_append(nullptr, c.name, 0, false);
        EXPECT_EQ(list != nullptr, c.accepted) << c.name;
        EXPECT_EQ(log_count("vimago", "has no supported extension."), c.accepted ? 0 : 1) << c.name;
        list_free(list);
     }
   log_clear();
   EXPECT_EQ(_file_list_append(nullptr, nullptr, 0, false), nullptr);
   EXPECT_EQ(log_count("vimago", "has no supported extension."), 1);
}

TEST_F(FileList, AScanListsRegularFilesAndTheLinksToThem)
{
   const std::string d = temp_dir();
   touch(d + "/b-real.png", 1000);
   touch(d + "/c-newer.png", 3000);
   ecore_file_mkpath((d + "/album.jpg").c_str());
   symlink((d + "/b-real.png").c_str(), (d + "/a-link.png").c_str());
   // A relative target is resolved from the folder holding the link, not from the working
   // directory.
   symlink("c-newer.png", (d + "/d-relative.png").c_str());
   symlink((d + "/missing.png").c_str(), (d + "/dangling.png").c_str());
   symlink((d + "/album.jpg").c_str(), (d + "/folder-link.jpg").c_str());
   // Like the folder and the two bad links, the pipe has an accepted extension, so only its file
   // type can keep it out.
   mkfifo((d + "/pipe.png").c_str(), 0600);
   Eina_List *list = _file_list_dir_load(d.c_str());
   EXPECT_EQ(paths(list), (std::vector<std::string>{ d + "/a-link.png", d + "/b-real.png",
                                                      d + "/c-newer.png", d + "/d-relative.png" }));
   list_free(list);

   /* a link is as new as what it leads to */
   _file_list_cmp = _file_cmp_date;
   list = _file_list_dir_load(d.c_str());
   std::vector<std::string> got = paths(list);
   ASSERT_EQ(got.size(), 4u);
   // c-newer.png and the link to it share time 3000, so either may come first; sorting the pair
   // settles that. If links carried their own time, which is the moment of the test, a-link.png
   // would be among the first two.
   std::sort(got.begin(), got.begin() + 2);
   EXPECT_EQ(got[0], d + "/c-newer.png");
   EXPECT_EQ(got[1], d + "/d-relative.png");
   list_free(list);
}

TEST_F(FileList, NothingToListGivesNoList)
{
   const std::string empty = temp_dir();
   const std::string unsupported = temp_dir();
   touch(unsupported + "/notes.txt", 1000);
   for (const std::string &dir : { empty, unsupported, temp_dir() + "/missing", std::string() })
     EXPECT_EQ(_file_list_dir_load(dir.c_str()), nullptr) << dir;
   // A std::string cannot be built from null, so this case stands outside the loop.
   EXPECT_EQ(_file_list_dir_load(nullptr), nullptr);
}

TEST_F(FileList, ArgumentsBecomePaths)
{
   struct Case { const char *arg; const char *path; };
   const Case cases[] = {
      { "/tmp/x.png", "/tmp/x.png" },
      { "x.png", "x.png" },
      { "file:///tmp/a%20b.png", "/tmp/a b.png" },
      { "FILE:///tmp/upper.png", "/tmp/upper.png" },
      { "File://localhost/tmp/host.png", "/tmp/host.png" },
      { "file:///tmp/%C3%A9t%C3%A9.jpg", "/tmp/\xc3\xa9t\xc3\xa9.jpg" },
      { "file:/tmp/one-slash.png", "file:/tmp/one-slash.png" },
   };
   for (const Case &c : cases)
     {
        char *path = _file_path_get(c.arg);
        ASSERT_NE(path, nullptr) << c.arg;
        EXPECT_STREQ(path, c.path) << c.arg;
        free(path);
     }
}

/* The toolkit's decoder reads past the end of a URI that ends inside an
 * escape, and cuts long hosts and paths into something else: those give no
 * path, as an undecodable URI does; one byte less still decodes. */
TEST_F(FileList, URIsTheDecoderWouldMisreadGiveNoPath)
{
   const std::string host254(254, 'h'), host255(255, 'h');
   // The slash, 4090 letters and .png make 4095 bytes, the longest path tried that is accepted;
   // one more letter is refused.
   const std::string path4095 = "/" + std::string(4090, 'p') + ".png";
   const std::string path4096 = "/" + std::string(4091, 'p') + ".png";
   const std::string escaped = "/" + std::string(4088, 'p') + "A.png";
   // The expected paths point into the strings above, which must outlive the table.
   struct Case { std::string arg; const char *path; };
   const Case cases[] = {
      { "file:///tmp/a.png%", nullptr },
      { "file:///tmp/a.png%4", nullptr },
      { "file:///tmp/a%zz.png", nullptr },
      { "file:///tmp/a.png%00.txt", nullptr },
      { "file://" + host255 + "/tmp/x.png", nullptr },
      { "file://" + host254 + "/tmp/x.png", nullptr }, /* and another machine's */
      { "file://" + path4096, nullptr },
      { "file://" + path4095, path4095.c_str() },
      /* the decoded length counts: 4096 bytes written, 4094 decoded */
      { "file:///" + std::string(4088, 'p') + "%41.png", escaped.c_str() },
   };
   for (const Case &c : cases)
     {
        char *path = _file_path_get(c.arg.c_str());
        if (c.path) EXPECT_STREQ(path, c.path) << c.arg.substr(0, 40);
        else EXPECT_EQ(path, nullptr) << c.arg.substr(0, 40);
        // The refused cases arrive here with null, which free ignores.
        free(path);
     }
}

TEST_F(FileList, SeveralFilesKeepTheirOrder)
{
   Eina_List *list = nullptr;
   for (const char *arg : { "b.png", "a.png", "notes.txt" })
     list = _file_list_append(list, arg, 0, false);
   EXPECT_EQ(paths(list), (std::vector<std::string>{ "b.png", "a.png" }));
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_WARN, "File notes.txt has no supported extension."));
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(list, l, data) EXPECT_EQ(static_cast<Vimago_File *>(data)->mtime, 0u);
   list_free(list);
}
