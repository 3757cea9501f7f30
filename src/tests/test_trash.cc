#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <Efreet.h>
#include <gtest/gtest.h>

#include "vimago_main.h"
#include "vimago_monitor.h"
#include "vimago_notice.h"
#include "vimago_test.h"
#include "vimago_trash.h"
#include "vimago_win.h"

namespace
{

std::string
file_read(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

bool
exists(const std::string &path)
{
   struct stat st;
   return !lstat(path.c_str(), &st);
}

class Trash : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      efreet_init();
      trash = std::string(efreet_data_home_get()) + "/Trash";
   }
   void TearDown() override { efreet_shutdown(); }
   std::string trash;
};

/* The names the issue lists as hard: each must come back byte for byte. */
const std::vector<std::string> _hard_names = {
   "with space.png", "new\nline.png", "bad\xff\xfeutf8.png", "-leading-dash.png", "<b>markup<i>&amp;.png",
   "50%.png", "caf\xc3\xa9.png",
};

/* A volume of the test's own: a small memory file system in a mount
 * namespace of this process, where it may make one (the superuser);
 * empty where it may not. */
std::string
own_volume(void)
{
   static bool private_mounts = !unshare(CLONE_NEWNS) && !mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
   if (!private_mounts) return "";
   const std::string d = temp_dir();
   if (mount("vimago-test", d.c_str(), "tmpfs", 0, "size=1m,mode=0755")) return "";
   return d;
}

} // namespace

TEST(TrashNames, PathEscape)
{
   struct Row { const char *what, *path, *escaped; };
   const Row rows[] = {
      { "plain", "/home/u/a.png", "/home/u/a.png" },
      { "unreserved kept", "/a-b_c.d!e~f*g'h(i).png", "/a-b_c.d!e~f*g'h(i).png" },
      { "space", "/a b.png", "/a%20b.png" },
      { "newline", "/a\nb.png", "/a%0Ab.png" },
      { "percent itself", "/50%.png", "/50%25.png" },
      { "bytes past ASCII", "/caf\xc3\xa9.png", "/caf%C3%A9.png" },
      { "invalid UTF-8", "/\xff.png", "/%FF.png" },
      { "markup", "/<b>&.png", "/%3Cb%3E%26.png" },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_trash_path_escape(r.path), r.escaped) << r.what;
}

TEST(TrashNames, FreeName)
{
   struct Row { const char *what, *name; std::vector<std::string> taken; const char *free; };
   const Row rows[] = {
      { "free as it is", "a.png", {}, "a.png" },
      { "taken once", "a.png", { "a.png" }, "a (2).png" },
      { "taken twice", "a.png", { "a.png", "a (2).png" }, "a (3).png" },
      { "the last dot only", "a.svg.gz", { "a.svg.gz" }, "a.svg (2).gz" },
      { "a hidden name keeps its dot", ".png", { ".png" }, ".png (2)" },
      { "no dot", "README", { "README" }, "README (2)" },
   };
   for (const Row &r : rows)
     EXPECT_EQ(vimago_trash_free_name(r.name, [&](const std::string &n) {
                  for (const std::string &t : r.taken)
                    if (t == n) return true;
                  return false;
               }),
               r.free)
        << r.what;
}

/* Past the longest name allowed, the stem is cut (never inside a UTF-8
 * character) and the extension kept; every name returned fits. */
TEST(TrashNames, FreeNameWithinALength)
{
   const std::string e3 = "\xc3\xa9\xc3\xa9\xc3\xa9"; /* three two-byte characters */
   struct Row { const char *what; std::string name; std::vector<std::string> taken; size_t max; std::string free; };
   const Row rows[] = {
      { "short enough as it is", "abc.png", {}, 8, "abc.png" },
      { "cut to fit, extension kept", "abcdefgh.png", {}, 8, "abcd.png" },
      { "cut and numbered when the cut is taken", "abcdefgh.png", { "abcde.png" }, 9, "a (2).png" },
      { "the whole name taken, numbered within the length", "abcd.png", { "abcd.png" }, 9, "a (2).png" },
      { "a character is not split", "a" + e3 + ".jpg", {}, 8, "a\xc3\xa9.jpg" },
      { "an extension longer than half is none", "a.bcdefghij", {}, 6, "a.bcde" },
   };
   for (const Row &r : rows)
     {
        const std::string got = vimago_trash_free_name(r.name, [&](const std::string &n) {
           for (const std::string &t : r.taken)
             if (t == n) return true;
           return false;
        }, r.max);
        EXPECT_EQ(got, r.free) << r.what;
        EXPECT_LE(got.size(), r.max) << r.what;
     }
}

/* A notice names a long file by its start and end, never splitting a
 * character, so that its words stay in sight. */
TEST(TrashNames, ANoticeNamesALongFileShortly)
{
   const std::string e = "\xc3\xa9"; /* a two-byte character */
   std::string e60;
   for (int i = 0; i < 60; i++) e60 += e;
   struct Row { const char *what; std::string name; std::string shown; };
   const Row rows[] = {
      { "a short name as it is", "a.jpg", "a.jpg" },
      { "48 characters as they are", std::string(44, 'x') + ".jpg", std::string(44, 'x') + ".jpg" },
      { "251 characters: its start and its end", std::string(251, 'x') + ".jpg",
        std::string(22, 'x') + "\u2026" + std::string(18, 'x') + ".jpg" },
      { "characters of two bytes counted as one", e60 + ".jpg",
        e60.substr(0, 44) + "\u2026" + e60.substr(0, 36) + ".jpg" },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_notice_name(r.name), r.shown) << r.what;
}

/* Files of hard names go to the home trash with their records and come
 * back, newest first; nothing is lost on the way. */
TEST_F(Trash, MoveAndPutBackNewestFirst)
{
   const std::string d = temp_dir();
   std::vector<Vimago_Trashed> moved;
   for (const std::string &name : _hard_names)
     {
        file_write(d + "/" + name, name);
        Vimago_Trashed t;
        std::string why;
        ASSERT_TRUE(vimago_trash_move((d + "/" + name).c_str(), &t, &why)) << name << ": " << why;
        EXPECT_FALSE(exists(d + "/" + name)) << name;
        EXPECT_EQ(t.original, d + "/" + name);
        EXPECT_EQ(t.file.rfind(trash + "/files/", 0), 0u) << t.file;
        EXPECT_EQ(file_read(t.file), name) << "the bytes, moved";
        std::string info = file_read(t.info);
        EXPECT_EQ(t.info, trash + "/info/" + t.file.substr(trash.size() + 7) + ".trashinfo");
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + vimago_trash_path_escape(d + "/" + name) + "\nDeletionDate=", 0), 0u)
           << info;
        EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=\nDeletionDate=2026-12-18T23:59:59\n").size() +
                                  vimago_trash_path_escape(d + "/" + name).size());
        moved.push_back(t);
     }

   /* a second file of a name the trash holds gets a name of its own */
   file_write(d + "/with space.png", "second");
   Vimago_Trashed again;
   std::string why;
   ASSERT_TRUE(vimago_trash_move((d + "/with space.png").c_str(), &again, &why)) << why;
   EXPECT_NE(again.file, moved[0].file);
   EXPECT_EQ(file_read(moved[0].file), "with space.png") << "the first stays whole";

   /* its place taken meanwhile: put back beside it, not over it */
   file_write(d + "/with space.png", "newer");
   std::string restored;
   ASSERT_TRUE(vimago_trash_restore(again, &restored, &why)) << why;
   EXPECT_EQ(restored, d + "/with space (2).png");
   EXPECT_EQ(file_read(d + "/with space.png"), "newer");
   EXPECT_EQ(file_read(restored), "second");
   EXPECT_FALSE(exists(again.info)) << "the record goes with the file";

   for (size_t i = moved.size(); i-- > 0;)
     {
        ASSERT_TRUE(vimago_trash_restore(moved[i], &restored, &why)) << why;
        const std::string name = _hard_names[i];
        EXPECT_EQ(restored, name == "with space.png" ? d + "/with space (3).png" : d + "/" + name);
        EXPECT_EQ(file_read(restored), name);
        EXPECT_FALSE(exists(moved[i].file));
        EXPECT_FALSE(exists(moved[i].info));
     }
   EXPECT_FALSE(vimago_trash_restore(moved[0], &restored, &why)) << "a second undo of the same file";
}

/* A file on another volume than the home trash goes to that volume's own
 * trash, named for the user, with a path relative to the volume's top. */
TEST_F(Trash, AnotherVolumeHasItsOwnTrash)
{
   /* the test's own volume, else /dev/shm, where what is made goes again */
   std::string top = own_volume(), made;
   if (top.empty())
     {
        struct stat home_st, shm_st;
        if (stat(test_home().c_str(), &home_st) || stat("/dev/shm", &shm_st) || home_st.st_dev == shm_st.st_dev)
          GTEST_SKIP() << "no second volume of the test's own nor at /dev/shm";
        top = "/dev/shm";
     }
   const std::string own = top + "/.Trash-" + std::to_string(getuid());
   if (!exists(own)) made = own;
   const std::string d = top + "/in it", name = "on the volume.png";
   ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
   file_write(d + "/" + name, "x");
   Vimago_Trashed t;
   std::string why;
   ASSERT_TRUE(vimago_trash_move((d + "/" + name).c_str(), &t, &why)) << why;
   EXPECT_EQ(t.file.rfind(own + "/files/", 0), 0u) << t.file;
   struct stat st;
   ASSERT_EQ(stat(own.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0700u);
   EXPECT_EQ(file_read(t.info).rfind("[Trash Info]\nPath=" + vimago_trash_path_escape("in it/" + name) + "\n", 0), 0u)
      << file_read(t.info);
   std::string restored;
   EXPECT_TRUE(vimago_trash_restore(t, &restored, &why)) << why;
   EXPECT_EQ(restored, d + "/" + name);
   ecore_file_recursive_rm(d.c_str());
   if (!made.empty())
     for (const std::string &dir : { made + "/files", made + "/info", made }) rmdir(dir.c_str());
   if (top != "/dev/shm") umount(top.c_str());
}

/* Where the file's folder can not be written, the file stays, the trash
 * keeps no record of it and the reason is the system's. The superuser
 * passes every permission: a read-only volume stops it. */
TEST_F(Trash, WhatNoTrashTakesStays)
{
   std::string why;
   Vimago_Trashed t;
   EXPECT_FALSE(vimago_trash_move((temp_dir() + "/missing.png").c_str(), &t, &why));
   EXPECT_EQ(why, "No such file or directory");
   std::string d = temp_dir(), expected = "Permission denied";
   if (geteuid() == 0)
     {
        d = own_volume();
        if (d.empty()) GTEST_SKIP() << "a read-only folder does not stop the superuser, and no volume can be made";
        expected = "Read-only file system";
     }
   file_write(d + "/a.png", "x");
   if (geteuid() == 0)
     ASSERT_EQ(mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
   else
     chmod(d.c_str(), 0555);
   const size_t records = dir_entries(trash + "/info").size();
   EXPECT_FALSE(vimago_trash_move((d + "/a.png").c_str(), &t, &why));
   EXPECT_EQ(why, expected);
   EXPECT_TRUE(exists(d + "/a.png"));
   EXPECT_EQ(dir_entries(trash + "/info").size(), records);
   EXPECT_EQ(dir_entries(trash + "/info").size(), dir_entries(trash + "/files").size());
   if (geteuid() == 0)
     umount(d.c_str());
   else
     chmod(d.c_str(), 0755);
}

/* Only the very file that went into the trash comes back: a link or
 * another file left under its name there stays where it is, and says so. */
TEST_F(Trash, OnlyTheFileTrashedIsPutBack)
{
   struct Row { const char *what; std::function<void(const std::string &trashed)> plant; };
   const Row rows[] = {
      { "a link to a system file", [](const std::string &t) { symlink("/etc/passwd", t.c_str()); } },
      { "a link to the file itself, moved elsewhere",
        [](const std::string &t) { rename(t.c_str(), (t + ".away").c_str()); symlink((t + ".away").c_str(), t.c_str()); } },
      { "another file of the same name", [](const std::string &t) { file_write(t, "planted"); } },
   };
   for (const Row &r : rows)
     {
        const std::string d = temp_dir();
        file_write(d + "/a.png", "mine");
        Vimago_Trashed t;
        std::string why, restored;
        ASSERT_TRUE(vimago_trash_move((d + "/a.png").c_str(), &t, &why)) << why;
        if (!strstr(r.what, "moved elsewhere")) { ASSERT_EQ(unlink(t.file.c_str()), 0); }
        r.plant(t.file);
        EXPECT_FALSE(vimago_trash_restore(t, &restored, &why)) << r.what;
        EXPECT_EQ(why, "the trash holds another file in its place") << r.what;
        EXPECT_FALSE(exists(d + "/a.png")) << r.what << ": nothing came into the folder";
        EXPECT_TRUE(exists(t.file)) << r.what << ": what was planted stays in the trash";
        EXPECT_TRUE(exists(t.info)) << r.what << ": and so does the record";
        unlink(t.file.c_str());
        unlink((t.file + ".away").c_str());
        unlink(t.info.c_str());
     }

   /* the file itself is still put back, a link as a link */
   const std::string d = temp_dir();
   ASSERT_EQ(symlink("/etc/passwd", (d + "/link.png").c_str()), 0);
   Vimago_Trashed t;
   std::string why, restored;
   ASSERT_TRUE(vimago_trash_move((d + "/link.png").c_str(), &t, &why)) << why;
   EXPECT_TRUE(vimago_trash_restore(t, &restored, &why)) << why;
   struct stat st;
   EXPECT_TRUE(!lstat(restored.c_str(), &st) && S_ISLNK(st.st_mode));
}

/* A name of the longest length a folder holds goes to the trash under a
 * shorter one there, its record keeping the whole path, and comes back
 * under its own name. */
TEST_F(Trash, TheLongestNameGoesAndComesBack)
{
   const std::string d = temp_dir();
   const std::vector<std::string> names = {
      std::string(251, 'a') + ".png",
      std::string(1, 'b') + [] { std::string s; for (int i = 0; i < 124; i++) s += "\xc3\xa9"; return s; }() + ".jpgx",
      std::string(255, 'c'),
   };
   for (const std::string &name : names)
     {
        ASSERT_LE(name.size(), 255u);
        file_write(d + "/" + name, name);
        Vimago_Trashed t;
        std::string why, restored;
        ASSERT_TRUE(vimago_trash_move((d + "/" + name).c_str(), &t, &why)) << name.size() << ": " << why;
        const std::string in_trash = t.file.substr(t.file.rfind('/') + 1);
        EXPECT_LE(in_trash.size() + strlen(".trashinfo"), 255u);
        EXPECT_EQ(t.info, trash + "/info/" + in_trash + ".trashinfo");
        EXPECT_EQ(file_read(t.info).rfind("[Trash Info]\nPath=" + vimago_trash_path_escape(d + "/" + name) + "\n", 0), 0u);
        EXPECT_EQ(file_read(t.file), name);
        ASSERT_TRUE(vimago_trash_restore(t, &restored, &why)) << why;
        EXPECT_EQ(restored, d + "/" + name);
        EXPECT_EQ(file_read(restored), name);
        EXPECT_FALSE(exists(t.info));
     }
}

namespace
{

/* The window on arguments as a shell gives them, run from a folder: its
 * list, the folder followed, Delete and Control+z. */
class TrashUndo : public Window_Test
{
 protected:
   void SetUp() override
   {
      efreet_init();
      _file_list_cmp = _file_cmp_name;
      char cwd[PATH_MAX];
      ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
      cwd_ = cwd;
   }
   void TearDown() override
   {
      Window_Test::TearDown();
      EXPECT_EQ(chdir(cwd_.c_str()), 0);
      efreet_shutdown();
   }
   void open_on(const std::string &from, std::vector<std::string> args)
   {
      window_open();
      ASSERT_EQ(chdir(from.c_str()), 0);
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      Eina_List *first = nullptr;
      std::string folder;
      Eina_List *list = vimago_main_list_open(static_cast<int>(argv.size()), argv.data(), &first, &folder);
      vimago_win_images_set(win, list, first);
      vimago_monitor_start(win, folder.c_str());
   }
   std::string cwd_;
};

} // namespace

/* The notice of a file of the longest name keeps its words in the window. */
TEST_F(TrashUndo, ALongNamesNoticeStaysInTheWindow)
{
   const std::string top = temp_dir(), folder = top + "/f", name = std::string(251, 'n') + ".png";
   ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
   image_write(folder + "/" + name, 8, 8, 0xff204060);
   image_write(folder + "/z.png", 8, 8, 0xff604020);
   open_on(top, { "f/" + name });
   evas_object_resize(win, 640, 480);
   loop_for(0.05);
   vimago_trash_delete(win);
   const char *text = vimago_notice_text_get(win);
   ASSERT_NE(text, nullptr);
   EXPECT_NE(std::string(text).find("moved to the trash"), std::string::npos) << text;
   Evas_Object *notify = static_cast<Evas_Object *>(evas_object_data_get(win, "vimago.notice"));
   Evas_Object *label = elm_object_content_get(notify);
   /* the text as laid out, which may run past the label's own box */
   const Evas_Object *text_object = edje_object_part_object_get(elm_layout_edje_get(label), "elm.text");
   ASSERT_NE(text_object, nullptr);
   Evas_Coord w = 0;
   loop_until([&] {
      evas_object_textblock_size_formatted_get(text_object, &w, nullptr);
      return w > 0;
   });
   EXPECT_GT(w, 0);
   EXPECT_LE(w, 640) << "the notice runs past the window";
}

/* Deletes and their undo, from a folder or of files given, by relative or
 * absolute paths, and a put-back file removed from outside: each file is
 * listed once, in its place, and only while it is there. */
TEST_F(TrashUndo, APutBackFileTakesItsOnePlace)
{
   struct Row
   {
      const char *what;
      std::vector<std::string> args; /* relative to the folder above f */
      bool absolute;
      std::string keys; /* D Delete, U Control+z, R Right */
      const char *removed; /* from outside afterwards */
      std::vector<std::string> walk;
      const char *shown;
   };
   const std::vector<std::string> all = { "a.png", "b.png", "c.png", "d.png", "e.png" };
   const Row rows[] = {
      { "a folder's file, relative: two deletes, two undos", { "./f/b.png" }, false, "DDUU", nullptr, all, "b.png" },
      { "the same, absolute", { "./f/b.png" }, true, "DDUU", nullptr, all, "b.png" },
      { "five deletes and five undos", { "f/a.png" }, false, "DDDDDUUUUU", nullptr, all, "a.png" },
      { "the put-back file removed from outside", { "./f/b.png" }, false, "DU", "b.png",
        { "a.png", "c.png", "d.png", "e.png" }, "c.png" },
      { "files given, relative", { "f/a.png", "./f/b.png", "f/../f/c.png" }, false, "RDU", nullptr,
        { "a.png", "b.png", "c.png" }, "b.png" },
      { "files given, absolute", { "f/a.png", "f/b.png", "f/c.png" }, true, "RDU", nullptr,
        { "a.png", "b.png", "c.png" }, "b.png" },
      { "files given: the put-back file removed from outside", { "f/a.png", "f/b.png", "f/c.png" }, false, "RDU",
        "b.png", { "a.png", "c.png" }, "c.png" },
   };
   for (const Row &r : rows)
     {
        SCOPED_TRACE(r.what);
        const std::string top = temp_dir();
        ASSERT_EQ(mkdir((top + "/f").c_str(), 0755), 0);
        for (const std::string &n : all) image_write(top + "/f/" + n, 8, 8, 0xff808080);
        std::vector<std::string> args = r.args;
        if (r.absolute)
          for (std::string &a : args) a = top + "/" + a;
        open_on(top, args);
        for (char k : r.keys)
          {
             if (k == 'D') vimago_trash_delete(win);
             if (k == 'U') vimago_trash_undo(win);
             if (k == 'R') vimago_win_move(win, Vimago_Move::NEXT);
             else folder_settle();
          }
        if (r.removed)
          {
             ASSERT_EQ(unlink((top + "/f/" + r.removed).c_str()), 0);
             folder_settle();
          }
        EXPECT_EQ(walk(), r.walk);
        EXPECT_EQ(shown(), r.shown);
        evas_object_del(win);
        win = nullptr;
        ASSERT_EQ(chdir(cwd_.c_str()), 0);
     }
}
