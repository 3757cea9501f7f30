/* The settings panel in a headless window: its widgets, and the
 * configuration file on disk after every change. */

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <gtest/gtest.h>

#include "vimago_config.h"
#include "vimago_keys.h"
#include "vimago_settings.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

// The path has no trailing slash, so the tests append "/base.cfg" to reach the file itself, or
// list the folder to see what a save left in it.
std::string
config_dir(void)
{
   return test_home() + "/.config/vimago/config";
}

/* What the next start-up would read. */
struct On_Disk
{
   // The file is read once, when the object is made, so a change saved later needs a new On_Disk
   // to be seen. The object owns the configuration: keep it as a local, since a copy would free
   // the same one twice.
   Config *c = vimago_config_load();
   ~On_Disk() { vimago_config_free(c); }
};

/* The panel's rows, top to bottom, as the widgets the box holds. */
enum Row
{
   // The values index rows, so they must follow the order in which the panel packs its box;
   // captions and the separator count as rows too. ROW_COUNT comes out as 18, and open() compares
   // it with the number of children. Two swapped rows would pass that count and show up only in
   // the checks of texts and values.
   GEOMETRY, CURRENT, WIDTH_LABEL, WIDTH, HEIGHT_LABEL, HEIGHT, FULLSCREEN, SEPARATOR,
   ORIENTATION, BEST_FIT, ANIMATED, DURATION_LABEL, DURATION, ORDER_LABEL, ORDER, SLIDESHOW_LABEL, SLIDESHOW,
   SLIDESHOW_LOOP, ROW_COUNT
};

// Fixture that opens the real panel and drives it through its widgets. The window is opened by
// open() and not by SetUp(), so a test can first store a configuration for the panel to read.
class SettingsPanel : public ::testing::Test
{
 protected:
   void SetUp() override { config_dir_clear(); }
   void TearDown() override
   {
      // A test that deletes the window itself sets win to null, which keeps it from being deleted
      // a second time here.
      if (win) evas_object_del(win);
      // Work the deletion left for the main loop gets its turn now and not in the middle of the
      // next test.
      loop_for(0.01);
   }
   // An ASSERT that fails in here leaves only open(), not the test that called it. The widgets are
   // appended to rows and order_line, so both must be empty before a second call.
   void open(int w = 800, int h = 600)
   {
      win = vimago_win_add();
      ASSERT_NE(win, nullptr);
      // The state belongs to the window and is only borrowed here: v must not be used once win is
      // deleted.
      v = static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
      evas_object_resize(win, w, h);
      evas_object_show(win);
      // The panel is requested by the same action a key triggers; its frame is looked up in the
      // layout only afterwards.
      vimago_key_action_do(win, Vimago_Key_Action::SETTINGS);
      frame = elm_layout_content_get(v->layout, "vimago.settings.panel");
      ASSERT_NE(frame, nullptr);
      Evas_Object *box = elm_object_content_get(scroller());
      // The list is a fresh one that the caller has to free. EINA_LIST_FREE drops its nodes while
      // walking it, and the widgets stay with the box.
      Eina_List *children = elm_box_children_get(box);
      void *o;
      EINA_LIST_FREE(children, o) rows.push_back(static_cast<Evas_Object *>(o));
      ASSERT_EQ(rows.size(), size_t(ROW_COUNT));
      // The order row is a box of its own with three radios, so it is taken apart the same way.
      // Indexing rows is possible here because the size was asserted just before.
      children = elm_box_children_get(rows[ORDER]);
      EINA_LIST_FREE(children, o) order_line.push_back(static_cast<Evas_Object *>(o));
      ASSERT_EQ(order_line.size(), 3u);
   }
   /* The frame holds the scrolled column, then the line of a failed save. */
   Evas_Object *outer(void) { return elm_object_content_get(frame); }
   // Only the first child is wanted. The outer box may have a second one after a failed save, so
   // the number of children is not checked.
   Evas_Object *scroller(void)
   {
      Eina_List *children = elm_box_children_get(outer());
      Evas_Object *first = static_cast<Evas_Object *>(eina_list_data_get(children));
      eina_list_free(children);
      return first;
   }
   /* A click on a check, as the widget reports it. */
   void toggle(Row r)
   {
      // The state is set before the callback is called: the handler gets no event data, so the
      // widget is the only place to read the new value from.
      elm_check_state_set(rows[r], !elm_check_state_get(rows[r]));
      evas_object_smart_callback_call(rows[r], "changed", nullptr);
   }
   void spin(Row r, double value)
   {
      elm_spinner_value_set(rows[r], value);
      evas_object_smart_callback_call(rows[r], "changed", nullptr);
   }
   void pick(int radio)
   {
      // The radios form one group, so setting the value through the first one sets it for all
      // three. The number is both the group's value and the index in order_line: 0 alphabetic, 1
      // date, 2 natural. The callback is then raised on the radio that was picked.
      elm_radio_value_set(order_line[0], radio);
      evas_object_smart_callback_call(order_line[radio], "changed", nullptr);
   }
   void click_current(void) { evas_object_smart_callback_call(rows[CURRENT], "clicked", nullptr); }
   // The cast drops the fraction, so a spinner standing at 640.7 reads as 640.
   int spinner(Row r) { return static_cast<int>(elm_spinner_value_get(rows[r])); }
   bool enabled(Row r) { return !elm_object_disabled_get(rows[r]); }
   // Feeds a key press to the canvas, without a release. A modifier has to be known to the canvas
   // before it can be switched on, and it is switched off at the end so that the next key comes
   // without it.
   void key(const char *k, const char *modifier = nullptr)
   {
      Evas *evas = evas_object_evas_get(win);
      if (modifier)
        {
           evas_key_modifier_add(evas, modifier);
           evas_key_modifier_on(evas, modifier);
        }
      // The canvas hands key events to the focused object, so the frame needs the focus before the
      // key is fed.
      evas_object_focus_set(frame, EINA_TRUE);
      evas_event_feed_key_down(evas, k, k, nullptr, nullptr, 0, nullptr);
      if (modifier) evas_key_modifier_off(evas, modifier);
   }

   // Null while no window is open; TearDown() relies on that.
   Evas_Object *win = nullptr;
   Vimago *v = nullptr;
   Evas_Object *frame = nullptr;
   // Borrowed widgets, indexed by Row. They die with the window, so a test that opens a second one
   // clears them.
   std::vector<Evas_Object *> rows;
   std::vector<Evas_Object *> order_line;
};

} // namespace

TEST_F(SettingsPanel, IsBuiltOnceWithItsTextsRangesAndStates)
{
   open(800, 600);
   EXPECT_TRUE(v->settings_created);
   EXPECT_TRUE(v->settings_shown);
   EXPECT_STREQ(elm_object_style_get(frame), "border");
   EXPECT_STREQ(elm_object_text_get(frame), "Settings");

   struct Text { Row row; const char *text; };
   for (Text t : { Text{ GEOMETRY, "Always open at size" }, Text{ CURRENT, "Set Current:" },
                   Text{ WIDTH_LABEL, "Width:" }, Text{ HEIGHT_LABEL, "Height:" },
                   Text{ FULLSCREEN, "Fullscreen at startup" },
                   Text{ ORIENTATION, "Automatic orientation of images" }, Text{ BEST_FIT, "Always best fit" },
                   Text{ ANIMATED, "Play animated images" },
                   Text{ DURATION_LABEL, "Display duration of controls:" },
                   Text{ SLIDESHOW_LABEL, "Slideshow delay (seconds):" },
                   Text{ SLIDESHOW_LOOP, "Slideshow starts over after the last" } })
     EXPECT_STREQ(elm_object_text_get(rows[t.row]), t.text) << t.text;
   EXPECT_STREQ(elm_object_text_get(rows[ORDER_LABEL]), "Image order:");
   EXPECT_STREQ(elm_object_text_get(order_line[0]), "alphabetic");
   EXPECT_STREQ(elm_object_text_get(order_line[1]), "date");
   EXPECT_STREQ(elm_object_text_get(order_line[2]), "natural");

   struct Range { Row row; double min, max; int value; };
   // The window is 800 x 600. Its width lies within 2 to 960 and is shown as it is, while its
   // height is past the limit of 540 and is shown as 540.
   for (Range r : { Range{ WIDTH, 2, 960, 800 }, Range{ HEIGHT, 1, 540, 540 }, Range{ DURATION, 1, 20, 10 },
                    Range{ SLIDESHOW, 1, 60, 5 } })
     {
        double min, max;
        elm_spinner_min_max_get(rows[r.row], &min, &max);
        EXPECT_EQ(min, r.min) << r.row;
        EXPECT_EQ(max, r.max) << r.row;
        EXPECT_EQ(spinner(r.row), r.value) << "the window's size, limited to the range: " << r.row;
        EXPECT_TRUE(elm_spinner_editable_get(rows[r.row]));
     }
   EXPECT_FALSE(elm_check_state_get(rows[GEOMETRY]));
   EXPECT_FALSE(enabled(CURRENT) || enabled(WIDTH) || enabled(HEIGHT)) << "off until Always open at size";
   EXPECT_TRUE(enabled(DURATION));
   EXPECT_FALSE(elm_check_state_get(rows[FULLSCREEN]));
   EXPECT_TRUE(elm_check_state_get(rows[ORIENTATION]));
   EXPECT_TRUE(elm_check_state_get(rows[BEST_FIT]));
   EXPECT_TRUE(elm_check_state_get(rows[ANIMATED]));
   EXPECT_EQ(elm_radio_value_get(order_line[0]), 0);

   // Called directly, past the key action, on a window that already has its panel. Comparing the
   // frame's pointer tells a kept panel from an equal one built anew.
   vimago_settings_init(win);
   EXPECT_EQ(elm_layout_content_get(v->layout, "vimago.settings.panel"), frame) << "a second request builds nothing";
   EXPECT_TRUE(dir_entries(config_dir()).empty()) << "building writes nothing";
}

TEST_F(SettingsPanel, AStoredSizeAndOrderAreShown)
{
   /* a stored size past the default start-up size is shown as it is, and a
    * step of its arrow starts from it, not from the default */
   struct Case { int w, h; };
   for (Case k : { Case{ 333, 222 }, Case{ 1920, 1080 } })
     {
        SCOPED_TRACE(k.w);
        Config *c = vimago_config_load();
        c->custom_geometry = EINA_TRUE;
        c->cg_width = k.w;
        c->cg_height = k.h;
        c->order = 1;
        c->duration_controls = 4;
        vimago_config_save(c);
        // The save has to be finished before open() reads the file.
        vimago_config_save_wait();
        vimago_config_free(c);
        open(800, 600);
        EXPECT_EQ(spinner(WIDTH), k.w);
        EXPECT_EQ(spinner(HEIGHT), k.h);
        EXPECT_EQ(spinner(DURATION), 4);
        EXPECT_TRUE(enabled(CURRENT) && enabled(WIDTH) && enabled(HEIGHT));
        EXPECT_EQ(elm_radio_value_get(order_line[0]), 1);
        // The steps go to 332 and to 1919. The height is not touched and must come back from disk
        // unchanged: 1080, and not the 540 that limits the spinner by default.
        spin(WIDTH, k.w - 1);
        vimago_config_save_wait();
        Config *disk = vimago_config_load();
        EXPECT_EQ(disk->cg_width, k.w - 1);
        EXPECT_EQ(disk->cg_height, k.h);
        vimago_config_free(disk);
        evas_object_del(win);
        win = nullptr;
        // The next round calls open() again on the same fixture. Without clearing, rows would hold
        // 36 widgets and its size check would fail.
        rows.clear();
        order_line.clear();
        loop_for(0.01);
     }
}

TEST_F(SettingsPanel, EveryChangeIsOnDiskWhenItsHandlerReturns)
{
   open(800, 600);
   struct Step
   {
      // Not only a label for failures: a step with "order" in its text is also checked for the
      // line its handler prints.
      const char *what;
      std::function<void()> change;
      // Run twice for each step, on the configuration read from disk and on the one in memory.
      std::function<bool(const Config *)> stored;
   };
   // The order matters, since a toggle flips what earlier steps left. While the size is not kept,
   // a width of 500 stays in the spinner and the configuration keeps 960. Switching the size on
   // then stores both spinners, 500 and the 540 to which the window's height of 600 was limited.
   // The fractions in 3.9 and 640.7 check that the stored values are cut, not rounded, to 3 and
   // 640.
   const Step steps[] = {
      { "Fullscreen at startup on", [&] { toggle(FULLSCREEN); }, [](const Config *c) { return c->fullscreen_startup; } },
      { "Fullscreen at startup off", [&] { toggle(FULLSCREEN); }, [](const Config *c) { return !c->fullscreen_startup; } },
      { "orientation off", [&] { toggle(ORIENTATION); }, [](const Config *c) { return !c->automatic_orientation; } },
      { "best fit off", [&] { toggle(BEST_FIT); }, [](const Config *c) { return !c->best_fit_startup; } },
      { "animation off", [&] { toggle(ANIMATED); }, [](const Config *c) { return !c->play_animated; } },
      { "animation on", [&] { toggle(ANIMATED); }, [](const Config *c) { return c->play_animated; } },
      { "duration 3", [&] { spin(DURATION, 3.9); }, [](const Config *c) { return c->duration_controls == 3; } },
      { "slideshow delay 12", [&] { spin(SLIDESHOW, 12); }, [](const Config *c) { return c->slideshow_delay == 12; } },
      { "slideshow loop on", [&] { toggle(SLIDESHOW_LOOP); }, [](const Config *c) { return c->slideshow_loop; } },
      { "date order", [&] { pick(1); }, [](const Config *c) { return c->order == 1; } },
      { "natural order", [&] { pick(2); }, [](const Config *c) { return c->order == 2; } },
      { "alphabetic order", [&] { pick(0); }, [](const Config *c) { return c->order == 0; } },
      { "width while the size is not kept: nothing stored",
        [&] { spin(WIDTH, 500); }, [](const Config *c) { return c->cg_width == 960 && !c->custom_geometry; } },
      { "Always open at size on stores the spinners",
        [&] { toggle(GEOMETRY); },
        [](const Config *c) { return c->custom_geometry && c->cg_width == 500 && c->cg_height == 540; } },
      { "width", [&] { spin(WIDTH, 640.7); }, [](const Config *c) { return c->cg_width == 640; } },
      { "height", [&] { spin(HEIGHT, 480); }, [](const Config *c) { return c->cg_height == 480; } },
      { "Always open at size off keeps the size",
        [&] { toggle(GEOMETRY); },
        [](const Config *c) { return !c->custom_geometry && c->cg_width == 640 && c->cg_height == 480; } },
   };
   for (const Step &s : steps)
     {
        // The capture must be in place before the change, because the order's handler prints while
        // it runs.
        Stdout_Capture out;
        s.change();
        std::string printed = out.text();
        On_Disk disk;
        EXPECT_TRUE(s.stored(disk.c)) << s.what << " (on disk)";
        EXPECT_TRUE(s.stored(v->config)) << s.what << " (in memory)";
        if (strstr(s.what, "order"))
          {
             EXPECT_EQ(printed, std::string("radio group value : ") + (strstr(s.what, "date") ? "1" : strstr(s.what, "natural") ? "2" : "0") + "\n");
          }
     }
   // The last step switched the fixed size off, so its three widgets are disabled again.
   EXPECT_FALSE(enabled(WIDTH) || enabled(HEIGHT) || enabled(CURRENT));
   // Nothing but the configuration itself remains, so no helper file of a save is left beside it.
   EXPECT_EQ(dir_entries(config_dir()), std::vector<std::string>{ "base.cfg" });
}

TEST_F(SettingsPanel, SetCurrentPutsTheStoredSizeBack)
{
   open(800, 600);
   toggle(GEOMETRY);
   spin(WIDTH, 700);
   spin(HEIGHT, 400);
   // Written behind the panel's back: the spinners still show 700 x 400, so only the click can
   // bring 300 x 200 into them.
   v->config->cg_width = 300; /* as another change would leave it */
   v->config->cg_height = 200;
   click_current();
   EXPECT_EQ(spinner(WIDTH), 300);
   EXPECT_EQ(spinner(HEIGHT), 200);
   {
      On_Disk disk;
      EXPECT_EQ(disk.c->cg_width, 300);
      EXPECT_EQ(disk.c->cg_height, 200);
   }

   // The size is switched off before the folder is cleared, since this toggle saves too. The file
   // found at the end must then come from the click.
   toggle(GEOMETRY);
   config_dir_clear();
   click_current();
   EXPECT_EQ(spinner(WIDTH), 300) << "with the size not kept the spinners stay";
   vimago_config_save_wait();
   EXPECT_EQ(dir_entries(config_dir()), std::vector<std::string>{ "base.cfg" }) << "but the file is written";
}

TEST_F(SettingsPanel, EscapeHidesShiftEscapeDoesNotAndCloseHides)
{
   open();
   std::vector<std::string> seen;
   // The pattern catches both show and hide. Edje delivers signals from the main loop, so the show
   // emitted during open() is still queued here and becomes the first entry of seen.
   elm_layout_signal_callback_add(v->layout, "state,settings,*", "vimago",
                                  [](void *d, Evas_Object *, const char *em, const char *) {
                                     static_cast<std::vector<std::string> *>(d)->push_back(em);
                                  }, &seen);
   key("Escape", "Shift");
   EXPECT_TRUE(v->settings_shown);
   EXPECT_NE(v->settings_timer, nullptr) << "the focus returns all the same";
   // The result of the wait is dropped; the check after it reports a timer that is still pending
   // after a second.
   loop_until([this] { return !v->settings_timer; }, 1.0);
   EXPECT_EQ(v->settings_timer, nullptr);

   // The main loop does not run between the two keys, so Escape arrives while the focus return of
   // the first key is still due.
   key("x");
   key("Escape");
   EXPECT_FALSE(v->settings_shown);
   loop_until([this] { return !v->settings_timer; }, 1.0);
   EXPECT_EQ(v->settings_timer, nullptr) << "both timers ran";

   vimago_key_action_do(win, Vimago_Key_Action::SETTINGS);
   EXPECT_TRUE(v->settings_shown);
   // This is the signal of the frame's own close button. It is queued like the others, so the loop
   // has to run before the panel can be hidden.
   edje_object_signal_emit(elm_layout_edje_get(frame), "elm,action,close", "elm");
   loop_for(0.05);
   EXPECT_FALSE(v->settings_shown);
   EXPECT_EQ(seen, (std::vector<std::string>{ "state,settings,show", "state,settings,hide", "state,settings,show",
                                              "state,settings,hide" }));
}

TEST_F(SettingsPanel, NothingRunsAfterTheWindowIsGone)
{
   open();
   key("a");
   key("b");
   // Without a pending timer the deletion below would prove nothing.
   EXPECT_NE(v->settings_timer, nullptr);
   evas_object_del(win);
   win = nullptr;
   loop_for(0.25); /* a focus return left behind would run on the freed window here */
}

/* The column fits the panel of a small window: the order's radios beside
 * their caption reached past it, cut and scrolled sideways. */
TEST_F(SettingsPanel, TheColumnFitsThePanelOfASmallWindow)
{
   open(640, 480);
   // Sizes are worked out in the main loop, so the geometry is read only after it has run for a
   // while.
   loop_for(0.3);
   Evas_Object *scroller = this->scroller();
   Evas_Object *box = elm_object_content_get(scroller);
   Evas_Coord vw = 0, bw = 0;
   // The visible width of the scroller is compared with the least width the column needs. If the
   // column needed more, it would scroll sideways. A width of zero would mean no layout yet, hence
   // the ASSERT.
   elm_scroller_region_get(scroller, nullptr, nullptr, &vw, nullptr);
   evas_object_size_hint_min_get(box, &bw, nullptr);
   ASSERT_GT(vw, 0);
   EXPECT_LE(bw, vw);
   Evas_Coord fx, fw, rx, rw;
   evas_object_geometry_get(frame, &fx, nullptr, &fw, nullptr);
   for (Evas_Object *radio : order_line)
     {
        // Both right edges are in canvas coordinates, so they can be compared directly.
        evas_object_geometry_get(radio, &rx, nullptr, &rw, nullptr);
        EXPECT_LE(rx + rw, fx + fw) << elm_object_text_get(radio);
     }
}

namespace
{

/* Ways a configuration folder refuses a save, each with its undoing. */
struct Refusal
{
   const char *what;
   std::function<bool(const std::string &dir)> make; /* false: cannot be made here */
   // Called only after make returned true.
   std::function<void(const std::string &dir)> undo;
};

// True only if the command ends with status 0; its output is thrown away.
bool
_sh(const std::string &cmd)
{
   return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST_F(SettingsPanel, AFolderThatCannotBeWrittenLosesNothingOnDisk)
{
   // The file to be protected holds two values unlike the defaults, animation off and a duration
   // of 7, so a fallback to defaults would be noticed.
   Config *c = vimago_config_load();
   c->play_animated = EINA_FALSE;
   c->duration_controls = 7;
   vimago_config_save(c);
   vimago_config_free(c);
   const std::string dir = config_dir();
   // The copy lies beside the folder and not in it, because the folder is mounted over and filled
   // below.
   const std::string saved = dir + "/../saved.cfg";
   ASSERT_TRUE(_sh("cp " + dir + "/base.cfg " + saved));

   // Each entry works on the folder in place. A folder must be a mount point before it can be
   // remounted read-only, hence the two mounts in a row. For the full disk, dd is meant to run
   // until no space is left and ends with an error, so its result is ignored and the entry still
   // counts as made.
   const Refusal refusals[] = {
      { "a read-only folder",
        [](const std::string &d) {
           if (geteuid() != 0) return chmod(d.c_str(), 0500) == 0;
           /* root writes into a mode 0500 folder: make it a read-only mount */
           return _sh("mount --bind " + d + " " + d) && _sh("mount -o remount,ro,bind " + d);
        },
        [](const std::string &d) {
           if (geteuid() != 0) chmod(d.c_str(), 0700);
           else umount2(d.c_str(), MNT_DETACH); /* Eet may still map a file there */
        } },
      { "a full disk",
        [saved](const std::string &d) {
           /* a small file system holding the file, then filled to the last block */
           return _sh("mount -t tmpfs -o size=64k,mode=0700 tmpfs " + d) && _sh("cp " + saved + " " + d + "/base.cfg") &&
                  (_sh("dd if=/dev/zero of=" + d + "/fill bs=1k"), true);
        },
        [](const std::string &d) { umount2(d.c_str(), MNT_DETACH); } },
   };
   open();
   for (const Refusal &r : refusals)
     {
        if (!r.make(dir))
          {
             /* Only root mounts; as root a refusal that cannot be made is a fault of the test. */
             if (geteuid() == 0) ADD_FAILURE() << r.what << ": could not be set up";
             else printf("skipped: %s (mounting needs root)\n", r.what);
             continue;
          }
        toggle(ANIMATED);
        spin(DURATION, 12);
        EXPECT_TRUE(v->config->play_animated) << r.what << ": the panel keeps the value in memory";
        EXPECT_EQ(v->config->duration_controls, 12) << r.what;
        EXPECT_TRUE(_sh("cmp " + dir + "/base.cfg " + saved)) << r.what << ": the file on disk is the old one";
        {
           // The block frees the configuration before undo takes the mount away.
           On_Disk disk;
           EXPECT_FALSE(disk.c->play_animated) << r.what;
           EXPECT_EQ(disk.c->duration_controls, 7) << r.what;
        }
        r.undo(dir);
        // Back to animation off and 7, the values of the saved copy. Otherwise the next refusal
        // would start with animation on, and its toggle would switch it off instead of on.
        toggle(ANIMATED);
        spin(DURATION, 7);
     }
   /* Writable again: the next change is saved. */
   toggle(ANIMATED);
   On_Disk disk;
   EXPECT_TRUE(disk.c->play_animated);
}

/* A save that fails says so under the column, until a save gets through;
 * the value stays in memory. */
TEST_F(SettingsPanel, AFailedSaveShowsNotSavedUntilOneGetsThrough)
{
   open();
   Evas_Object *box = outer();
   // Gives the text of the last child if it is a label, else an empty string. Without a failed
   // save the last child is the scroller, which is no label.
   auto last_text = [box]() -> std::string {
      Eina_List *children = elm_box_children_get(box);
      Evas_Object *last = static_cast<Evas_Object *>(eina_list_data_get(eina_list_last(children)));
      eina_list_free(children);
      const char *t = elm_object_widget_type_get(last) && !strcmp(elm_object_widget_type_get(last), "Elm_Label")
                         ? elm_object_text_get(last) : nullptr;
      return t ? t : "";
   };
   // The first change puts base.cfg on disk, so that there is a file to replace. Fullscreen goes
   // on here, off with the next toggle, then on and off again.
   toggle(FULLSCREEN);
   vimago_config_save_wait();
   const std::string file = config_dir() + "/base.cfg";
   ASSERT_EQ(unlink(file.c_str()), 0);
   // A folder under the file's name stops a save for root as well, which a read-only mode would
   // not.
   ASSERT_EQ(mkdir(file.c_str(), 0700), 0);

   toggle(FULLSCREEN);
   // Searching backwards from position 0 can match only there, so this asks whether the text
   // starts with these words.
   EXPECT_EQ(last_text().rfind("Not saved: ", 0), 0u) << last_text();
   EXPECT_NE(last_text().find("a folder is in its place"), std::string::npos) << last_text();
   EXPECT_EQ(v->config->fullscreen_startup, EINA_FALSE) << "the value stays in memory";
   toggle(FULLSCREEN);
   EXPECT_EQ(last_text().rfind("Not saved: ", 0), 0u) << "the line stays while saves fail";

   rmdir(file.c_str());
   toggle(FULLSCREEN);
   // The line may go a little after the save, so the loop gets time to remove it.
   loop_for(0.4);
   EXPECT_EQ(last_text(), "") << "a good save takes the line away";
}
