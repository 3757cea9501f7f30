#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <Efreet.h>
#include <gtest/gtest.h>

#include "vimago_test.h"
#include "vimago_trash.h"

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
