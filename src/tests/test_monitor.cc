#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <gtest/gtest.h>

#include "vimago_main.h"
#include "vimago_monitor.h"
#include "vimago_private.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

using C = Vimago_Monitor_Change;
using E = Vimago_Monitor_Event;

/* One event as the kernel writes it: the header, then the name padded. */
std::string
kernel_event(int wd, uint32_t mask, uint32_t cookie, const std::string &name)
{
   struct inotify_event ev = {};
   ev.wd = wd;
   ev.mask = mask;
   ev.cookie = cookie;
   ev.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() + 16) / 16 * 16);
   std::string out(reinterpret_cast<const char *>(&ev), sizeof(ev));
   std::string padded = name;
   padded.resize(ev.len, '\0');
   return out + padded;
}

} // namespace

/* A burst of events on one name comes down to one change. */
TEST(MonitorBurst, EventsOfOneNameCoalesce)
{
   struct Row
   {
      const char *what;
      std::vector<E> events;
      C change;
   };
   // The first event tells whether the file was there before: CREATED then DELETED leaves NONE,
   // while DELETED then CREATED means CHANGED.
   const Row rows[] = {
      { "a new file", { E::CREATED }, C::ADDED },
      { "a new file being written", { E::CREATED, E::MODIFIED, E::MODIFIED, E::MODIFIED }, C::ADDED },
      { "a file that came and went", { E::CREATED, E::MODIFIED, E::DELETED }, C::NONE },
      { "came, went and came again", { E::CREATED, E::DELETED, E::CREATED }, C::ADDED },
      { "removed", { E::DELETED }, C::REMOVED },
      { "rewritten in place", { E::MODIFIED, E::MODIFIED }, C::CHANGED },
      { "saved through a new file of its name", { E::DELETED, E::CREATED, E::MODIFIED }, C::CHANGED },
      { "rewritten, then removed", { E::MODIFIED, E::DELETED }, C::REMOVED },
      { "a rename over it", { E::CREATED }, C::ADDED },
   };
   for (const Row &r : rows)
     {
        Vimago_Monitor_Batch batch;
        for (E e : r.events) vimago_monitor_batch_add(&batch, "a.png", e);
        vimago_monitor_batch_add(&batch, "other.png", E::CREATED);
        // A name whose events cancel out keeps its entry, so NONE counts too.
        ASSERT_EQ(batch.size(), 2u) << r.what;
        EXPECT_EQ(batch["a.png"], r.change) << r.what;
        EXPECT_EQ(batch["other.png"], C::ADDED) << "names apart: " << r.what;
     }
}

/* The kernel's events, as one read gives them, make the burst: renames
 * paired by their cookie, the folder's own end, and the queue's overflow,
 * which says that events were lost. */
TEST(MonitorBurst, KernelEventsMakeTheBurst)
{
   struct Row
   {
      const char *what;
      std::string bytes;
      std::vector<std::pair<std::string, C>> names;
      std::vector<std::pair<std::string, std::string>> renamed;
      bool lost, self_gone;
   };
   const int wd = 3;
   const Row rows[] = {
      { "created and written", kernel_event(wd, IN_CREATE, 0, "a.png") + kernel_event(wd, IN_CLOSE_WRITE, 0, "a.png"),
        { { "a.png", C::ADDED } }, {}, false, false },
      { "a rename within the folder",
        kernel_event(wd, IN_MOVED_FROM, 7, "a.png") + kernel_event(wd, IN_MOVED_TO, 7, "b.png"),
        { { "a.png", C::REMOVED }, { "b.png", C::ADDED } }, { { "a.png", "b.png" } }, false, false },
      { "moved in and moved out: no pair",
        kernel_event(wd, IN_MOVED_TO, 8, "in.png") + kernel_event(wd, IN_MOVED_FROM, 9, "out.png"),
        { { "in.png", C::ADDED }, { "out.png", C::REMOVED } }, {}, false, false },
      { "the queue overflowed", kernel_event(wd, IN_DELETE, 0, "a.png") + kernel_event(-1, IN_Q_OVERFLOW, 0, ""),
        { { "a.png", C::REMOVED } }, {}, true, false },
      { "another watch's events are not the folder's", kernel_event(wd + 1, IN_CREATE, 0, "a.png"), {}, {}, false,
        false },
      { "a folder within is no picture", kernel_event(wd, IN_CREATE | IN_ISDIR, 0, "sub.png"), {}, {}, false, false },
      { "the folder itself went", kernel_event(wd, IN_DELETE_SELF, 0, "") + kernel_event(wd, IN_IGNORED, 0, ""), {},
        {}, false, true },
      { "a cut event is left", kernel_event(wd, IN_CREATE, 0, "a.png").substr(0, 20), {}, {}, false, false },
   };
   for (const Row &r : rows)
     {
        Vimago_Monitor_Burst burst;
        vimago_monitor_events_add(&burst, r.bytes.data(), r.bytes.size(), wd);
        EXPECT_EQ(burst.names.size(), r.names.size()) << r.what;
        for (const auto &[name, change] : r.names) EXPECT_EQ(burst.names[name], change) << r.what << ": " << name;
        EXPECT_EQ(burst.renamed.size(), r.renamed.size()) << r.what;
        for (const auto &[from, to] : r.renamed) EXPECT_EQ(burst.renamed[from], to) << r.what;
        EXPECT_EQ(burst.lost, r.lost) << r.what;
        EXPECT_EQ(burst.self_gone, r.self_gone) << r.what;
     }
}

namespace
{

/* A window on a folder followed while it changes from outside. */
class LiveFolder : public Window_Test
{
 protected:
   void SetUp() override { _file_list_cmp = _file_cmp_name; }
   static void _cb_moved(void *data, Evas_Object *, void *) { ++*static_cast<int *>(data); }
   /* The list of the folder, the named file shown; the folder followed
    * unless asked to wait (follow() then). */
   void open_on(const std::vector<std::string> &names, const std::string &shown, bool now = true)
   {
      window_open();
      for (const std::string &n : names) image_write(dir + "/" + n, 8, 8, 0xff808080);
      Eina_List *list = _file_list_dir_load(dir.c_str()), *first = list, *l;
      void *data;
      EINA_LIST_FOREACH(list, l, data)
        if (shown == ecore_file_file_get(static_cast<Vimago_File *>(data)->path)) first = l;
      vimago_win_images_set(win, list, first);
      ASSERT_TRUE(loop_until([&] { return log_count("vimago", " * _vimago_image_preloaded") > 0; }));
      evas_object_smart_callback_add(v->image, "file,changed", _cb_moved, &moves);
      if (now) follow();
   }
   void follow(void) { vimago_monitor_start(win, dir.c_str()); }
   void TearDown() override
   {
      if (v && v->image) evas_object_smart_callback_del_full(v->image, "file,changed", _cb_moved, &moves);
      Window_Test::TearDown();
   }
   int moves = 0;
};

std::vector<std::string>
numbered(const char *stem, int from, int to)
{
   std::vector<std::string> out;
   char name[64];
   for (int i = from; i < to; i++)
     {
        snprintf(name, sizeof(name), "%s_%03d.png", stem, i);
        out.push_back(name);
     }
   return out;
}

void
mv(const std::string &from, const std::string &to)
{
   ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << from;
}

} // namespace

/* Changes from outside, all at once: the view moves once, to a picture
 * that is there (the shown one's new name when it was renamed), and the
 * list holds what the folder holds. */
TEST_F(LiveFolder, ABurstMovesTheViewOnce)
{
   struct Row
   {
      const char *what;
      std::vector<std::string> names;
      std::string shown;
      std::function<void(const std::string &dir)> change;
      std::vector<std::string> walk;
      std::string then_shown;
      int moves;
   };
   const std::vector<std::string> f2 = numbered("f", 1, 3), f3 = numbered("f", 1, 4), f200 = numbered("f", 0, 200),
                                  f210 = numbered("f", 0, 210);
   std::vector<std::string> kept = numbered("f", 0, 5), tail = numbered("f", 205, 210);
   kept.insert(kept.end(), tail.begin(), tail.end());
   const Row rows[] = {
      { "every file replaced at once", f2, "f_001.png",
        [&](const std::string &d) {
           for (const std::string &n : f2) unlink((d + "/" + n).c_str());
           image_write(d + "/A.png", 8, 8, 0xff808080);
        },
        { "A.png" }, "A.png", 1 },
      { "every file of three renamed", f3, "f_001.png",
        [&](const std::string &d) {
           for (size_t i = 0; i < f3.size(); i++) mv(d + "/" + f3[i], d + "/" + numbered("g", 1, 4)[i]);
        },
        numbered("g", 1, 4), "g_001.png", 1 },
      { "every file of two hundred renamed", f200, "f_007.png",
        [&](const std::string &d) {
           const std::vector<std::string> g = numbered("g", 0, 200);
           for (size_t i = 0; i < f200.size(); i++) mv(d + "/" + f200[i], d + "/" + g[i]);
        },
        numbered("g", 0, 200), "g_007.png", 1 },
      { "two hundred removed at once, the shown one among them", f210, "f_005.png",
        [&](const std::string &d) {
           for (const std::string &n : numbered("f", 5, 205)) unlink((d + "/" + n).c_str());
        },
        kept, "f_205.png", 1 },
      { "the shown one renamed", { "a.png", "b.png", "c.png" }, "b.png",
        [](const std::string &d) { mv(d + "/b.png", d + "/z.png"); }, { "a.png", "c.png", "z.png" }, "z.png", 1 },
      { "the shown one renamed to a name that is no picture", { "a.png", "b.png", "c.png" }, "b.png",
        [](const std::string &d) { mv(d + "/b.png", d + "/b.txt"); }, { "a.png", "c.png" }, "c.png", 1 },
      { "another one renamed: the view stays", { "a.png", "b.png", "c.png" }, "b.png",
        [](const std::string &d) { mv(d + "/c.png", d + "/0.png"); }, { "0.png", "a.png", "b.png" }, "b.png", 0 },
   };
   for (const Row &r : rows)
     {
        SCOPED_TRACE(r.what);
        dir = temp_dir();
        open_on(r.names, r.shown);
        ASSERT_EQ(shown(), r.shown);
        log_clear();
        moves = 0;
        r.change(dir);
        folder_settle();
        EXPECT_EQ(walk(), r.walk);
        EXPECT_EQ(shown(), r.then_shown);
        EXPECT_EQ(moves, r.moves);
        EXPECT_EQ(log_count("vimago", "Could not load image"), 0);
        evas_object_smart_callback_del_full(v->image, "file,changed", _cb_moved, &moves);
        evas_object_del(win);
        win = nullptr;
        v = nullptr;
     }
}

/* Where events may have been lost, the folder is read again: the list
 * holds what is there, the shown picture stays when it still is, else the
 * one after its place is shown. The changes here happen before the folder
 * is followed, so that no event tells of them. */
TEST_F(LiveFolder, LostEventsReadTheFolderAgain)
{
   struct Row
   {
      const char *what;
      std::string shown;
      std::vector<std::string> walk;
      std::string then_shown;
      int moves;
   };
   const Row rows[] = {
      { "the shown one still there stays", "b.png", { "a.png", "b.png", "d.png" }, "b.png", 0 },
      { "the shown one gone: the one after its place", "c.png", { "a.png", "b.png", "d.png" }, "d.png", 1 },
   };
   for (const Row &r : rows)
     {
        SCOPED_TRACE(r.what);
        dir = temp_dir();
        open_on({ "a.png", "b.png", "c.png" }, r.shown, false);
        unlink((dir + "/c.png").c_str());
        image_write(dir + "/d.png", 8, 8, 0xff808080);
        follow();
        moves = 0;
        vimago_monitor_lost(win);
        folder_settle();
        EXPECT_EQ(walk(), r.walk);
        EXPECT_EQ(shown(), r.then_shown);
        EXPECT_EQ(moves, r.moves);
        evas_object_smart_callback_del_full(v->image, "file,changed", _cb_moved, &moves);
        evas_object_del(win);
        win = nullptr;
        v = nullptr;
     }
}

/* The kernel's own overflow: more events come than its queue holds while
 * the main loop is busy (here: not run), those past it are lost, and the
 * list still comes to hold what the folder holds. */
TEST_F(LiveFolder, TheKernelsOverflowIsCaughtUpWith)
{
   long queue = 0;
   std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
   if (queue <= 0 || queue > 100000) GTEST_SKIP() << "the kernel's queue holds " << queue << " events";
   dir = temp_dir();
   open_on({ "a.png", "b.png" }, "b.png");
   /* two events a file: made and closed */
   const int files = static_cast<int>(queue / 2 + 100);
   char name[32];
   for (int i = 0; i < files; i++)
     {
        snprintf(name, sizeof(name), "/n_%06d.png", i);
        int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
     }
   unlink((dir + "/a.png").c_str());
   /* the list: b.png, then every new file in order, each there */
   const auto whole = [&] {
      const std::vector<std::string> w = walk();
      return w.size() == static_cast<size_t>(files) + 1 && w.front() == "b.png" && w.back() == name + 1;
   };
   EXPECT_TRUE(loop_until(whole, 20.0)) << walk().size() << " listed of " << files + 1;
   EXPECT_GT(log_count("vimago", "were lost: it is read again"), 0);
   EXPECT_EQ(shown(), "b.png");
}
