/*
 * Drives a whole viewer window, then its built theme file, and checks what the two say to each
 * other. The Window tests share a fixture that opens a window on a cleared configuration. They
 * reach its state through the record stored on the window object, raise toolkit events by hand and
 * read back titles, styles and theme signals. The Theme tests open no viewer: they load the theme
 * into plain toolkit windows and feed pointer events to the canvas. Theme signals are queued, so a
 * test runs the main loop between causing one and looking for it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_test.h"
#include "vimago_theme.h"
#include "vimago_win.h"

namespace
{

Vimago *
record(Evas_Object *win)
{
   // The pointer is borrowed from the window. Once the window is deleted it must not be used, so
   // tests fetch it again through a live window.
   return static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
}

/* Signals seen on a layout, as "signal|source". */
struct Signal_Log
{
   std::vector<std::string> seen;

   void watch(Evas_Object *layout, const char *pattern)
   {
      // The pattern is a glob over the signal name, while the source must be "vimago". The log's
      // own address is the callback data, so a log must not be copied or moved once it watches.
      elm_layout_signal_callback_add(layout, pattern, "vimago", _cb, this);
   }
   bool has(const std::string &signal) const
   {
      // The match is exact: has("state,win,normal") looks for the entry "state,win,normal|vimago",
      // however many times it was seen.
      for (const std::string &s : seen)
        if (s == signal + "|vimago") return true;
      return false;
   }
   static void _cb(void *data, Evas_Object *obj EINA_UNUSED, const char *emission, const char *source)
   {
      static_cast<Signal_Log *>(data)->seen.push_back(std::string(emission) + "|" + source);
   }
};

class Window : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      // The stored configuration has to go before the window is made, or settings left by an
      // earlier test could shape this one.
      config_dir_clear();
      log_clear();
      win = vimago_win_add();
      ASSERT_NE(win, nullptr);
      evas_object_resize(win, 800, 600);
      evas_object_show(win);
      // Lets the show and the first layout be processed, so the test body starts from a settled
      // window.
      loop_for(0.05);
   }
   void TearDown() override
   {
      // A test that deletes the window itself sets win to null, which keeps it from being deleted
      // twice here. The short loop run after it lets deferred work finish before the next test.
      if (win) evas_object_del(win);
      loop_for(0.01);
   }
   Evas_Object *win = nullptr;
};

} // namespace

TEST_F(Window, OpensThemedAndTitledVimagoWithItsOwnRecord)
{
   Vimago *v = record(win);
   ASSERT_NE(v, nullptr);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago");
   EXPECT_NE(v->config, nullptr);
   const char *file = nullptr, *group = nullptr;
   elm_layout_file_get(v->layout, &file, &group);
   EXPECT_EQ(std::string(file), test_data_dir() + "/vimago/themes/default.edj");
   EXPECT_STREQ(group, "vimago/core");
   // No focus event has been raised yet, so this is the style a new window starts with. It is the
   // same one the "focused" event brings back.
   EXPECT_STREQ(elm_object_style_get(v->bg), "grad_vert_focus_title_match");
   EXPECT_EQ(elm_object_part_content_get(v->layout, "vimago.image"), v->scroller);
   EXPECT_EQ(elm_object_part_content_get(v->layout, "vimago.events"), v->event_mouse);
   EXPECT_FALSE(evas_object_visible_get(v->event_blank));
   EXPECT_STREQ(elm_object_focus_highlight_style_get(v->event_kbd), "blank");
}

TEST_F(Window, TwoWindowsHaveTwoConfigurations)
{
   Evas_Object *other = vimago_win_add();
   ASSERT_NE(other, nullptr);
   EXPECT_NE(record(other)->config, record(win)->config);
   evas_object_del(other);
}

TEST_F(Window, BackgroundFollowsTheFocus)
{
   Vimago *v = record(win);
   // Smart callbacks run before the call returns, so the style can be read at once, without a loop
   // run or a window manager that really moves the focus.
   evas_object_smart_callback_call(win, "unfocused", nullptr);
   EXPECT_STREQ(elm_object_style_get(v->bg), "default");
   evas_object_smart_callback_call(win, "focused", nullptr);
   EXPECT_STREQ(elm_object_style_get(v->bg), "grad_vert_focus_title_match");
}

TEST_F(Window, FullscreenChangesReachTheThemeAndHoldBlanking)
{
   Vimago *v = record(win);
   Signal_Log signals;
   signals.watch(v->layout, "state,win,*");

   // Raising the event by hand tests only the answer to it, and the window need not really become
   // fullscreen. The blanking flag is checked in both directions, so one that is set and never
   // given back would fail.
   evas_object_smart_callback_call(win, "fullscreen", nullptr);
   loop_for(0.05);
   EXPECT_TRUE(signals.has("state,win,fullscreen"));
   EXPECT_TRUE(elm_win_noblank_get(win));

   evas_object_smart_callback_call(win, "unfullscreen", nullptr);
   loop_for(0.05);
   EXPECT_TRUE(signals.has("state,win,normal"));
   EXPECT_FALSE(elm_win_noblank_get(win));
}

TEST_F(Window, FullscreenToggleHidesTheTitleAtOnce)
{
   Vimago *v = record(win);
   Signal_Log signals;
   signals.watch(v->layout, "state,title,*");
   vimago_win_fullscreen_toggle(win);
   loop_for(0.05);
   EXPECT_TRUE(signals.has("state,title,hide"));
   // Looking for "show" too makes the test fail if the title flashes up during the toggle, even
   // when it ends hidden.
   EXPECT_FALSE(signals.has("state,title,show"));
}

TEST_F(Window, ThemePathIsComputedOnceAndGroupsAreChecked)
{
   Vimago *v = record(win);
   const char *path = v->theme_file;
   ASSERT_NE(path, nullptr);
   EXPECT_TRUE(vimago_theme_apply(win, "vimago/core"));
   // This compares addresses, not text: a path worked out again into another buffer would fail
   // even with the same characters.
   EXPECT_EQ(v->theme_file, path);
   EXPECT_FALSE(vimago_theme_apply(win, "vimago/no-such-group"));
   EXPECT_FALSE(vimago_theme_apply(nullptr, "vimago/core"));
   EXPECT_FALSE(vimago_theme_apply(win, nullptr));
   // Applying the good group again after three refusals shows that a failed call leaves the window
   // able to take a theme.
   EXPECT_TRUE(vimago_theme_apply(win, "vimago/core"));
}

/* The first thing a user with nothing to look at sees says so. */
TEST_F(Window, NoListShowsTheErrorStateAtOnce)
{
   Vimago *v = record(win);
   Signal_Log signals;
   signals.watch(v->layout, "state,error,*");
   // A null Eina_List is an empty list, so this is the case of no pictures at all.
   vimago_win_images_set(win, nullptr, nullptr);
   loop_for(0.05);
   EXPECT_EQ(v->images, nullptr);
   EXPECT_EQ(v->image_current, nullptr);
   EXPECT_TRUE(signals.has("state,error,show"));
   EXPECT_STREQ(elm_win_title_get(win), "Vimago");
   // The call needs somewhere to put the state's value, but only the state's name is checked.
   double val;
   EXPECT_STREQ(edje_object_part_state_get(elm_layout_edje_get(v->layout), "error_text", &val), "shown");
}

TEST_F(Window, CopiesWithoutAPictureDoNothing)
{
   // No picture has been set in this window, so each call has to cope with an empty record.
   // Reaching the title check at all is part of the test.
   vimago_win_filename_copy(win);
   vimago_win_file_copy(win);
   vimago_win_title_update(win);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago");
}

TEST_F(Window, DeletingTheWindowReleasesTheRecordAndItsTimers)
{
   Vimago *v = record(win);
   // A lambda without captures converts to the C callback type, so the counter has to be static.
   // It is reset because a static keeps its value when the test is repeated in one process.
   static int fired = 0;
   fired = 0;
   auto cb = [](void *) -> Eina_Bool { fired++; return ECORE_CALLBACK_CANCEL; };
   // The test's own timers go into the record's fields, where deleting the window has to find and
   // cancel them. The loop then runs for 0.1 s against timers of 0.01 s, so a surviving timer
   // would have fired and raised the count.
   v->controls_timer = ecore_timer_add(0.01, cb, nullptr);
   v->settings_timer = ecore_timer_add(0.01, cb, nullptr);
   v->exif_timer = ecore_timer_add(0.01, cb, nullptr);
   evas_object_del(win);
   win = nullptr;
   loop_for(0.1);
   EXPECT_EQ(fired, 0);
}

/* The theme offers the layout's parts and every widget style the program
 * asks for. */
TEST(Theme, OffersTheLayoutPartsAndTheWidgetStyles)
{
   const std::string file = test_data_dir() + "/vimago/themes/default.edj";
   for (const char *group : { "vimago/core", "elm/button/base/overlay", "elm/hover/base/popout",
                              "elm/frame/base/border", "elm/bg/base/grad_vert_focus_title_match",
                              "elm/bg/base/default", "elm/cursor/blank/default",
                              "elm/focus_highlight/top/blank",
                              /* the menu whole: a style left to the toolkit's theme drew
                               * "Open with" and its submenu in the toolkit's grey */
                              "elm/hover/base/menu/default", "elm/menu/item/default",
                              "elm/menu/item_with_submenu/default", "elm/hover/base/submenu/default" })
     EXPECT_TRUE(edje_file_group_exists(file.c_str(), group)) << group;

   // The window is needed only for its canvas, on which the bare edje object is made to look into
   // the group.
   Evas_Object *win = elm_win_add(nullptr, "theme", ELM_WIN_BASIC);
   Evas_Object *edje = edje_object_add(evas_object_evas_get(win));
   ASSERT_TRUE(edje_object_file_set(edje, file.c_str(), "vimago/core"));
   for (const char *part : { "vimago.image", "vimago.events", "vimago.prev", "vimago.next",
                             "vimago.rotleft", "vimago.rotright", "vimago.zoomin", "vimago.zoomout",
                             "vimago.zoomval", "vimago.fullscreen", "vimago.menu", "vimago.close",
                             "vimago.error", "vimago.exif.panel", "vimago.settings.panel",
                             "vimago.title" })
     EXPECT_TRUE(edje_object_part_exists(edje, part)) << part;
   evas_object_del(win);
}

/* The theme answers the pointer over a control with the fade signals. */
TEST(Theme, ControlsReportThePointerEnteringAndLeaving)
{
   const std::string file = test_data_dir() + "/vimago/themes/default.edj";
   Evas_Object *win = elm_win_add(nullptr, "theme", ELM_WIN_BASIC);
   Evas_Object *ly = elm_layout_add(win);
   ASSERT_TRUE(elm_layout_file_set(ly, file.c_str(), "vimago/core"));
   evas_object_resize(ly, 900, 600);
   evas_object_resize(win, 900, 600);
   evas_object_show(ly);
   evas_object_show(win);
   Signal_Log signals;
   signals.watch(ly, "image,*");
   elm_layout_signal_emit(ly, "state,controls,show", "vimago");
   // Gives the controls time to appear before the geometry is read and the pointer moved.
   loop_for(0.5);

   Evas_Coord x, y, w, h;
   edje_object_part_geometry_get(elm_layout_edje_get(ly), "vimago.rotleft", &x, &y, &w, &h);
   // A part that is missing or not laid out has no width, and the pointer would then be aimed at
   // nothing.
   ASSERT_GT(w, 0);
   Evas *evas = evas_object_evas_get(win);
   // The pointer starts in the corner, so the next move counts as entering the control and the one
   // back as leaving it. Part geometry is relative to the layout, which lies at 0,0, so it serves
   // as canvas coordinates: a part at x 100, 40 wide, is hit at 120.
   evas_event_feed_mouse_move(evas, 1, 1, 0, nullptr);
   evas_event_feed_mouse_move(evas, x + w / 2, y + h / 2, 0, nullptr);
   loop_for(0.05);
   evas_event_feed_mouse_move(evas, 1, 1, 0, nullptr);
   loop_for(0.05);
   EXPECT_TRUE(signals.has("image,stopfade,rotleft"));
   EXPECT_TRUE(signals.has("image,startfade,rotleft"));
   evas_object_del(win);
}

/* The frame style's close button gives the frame's "close" event. */
TEST(Theme, FrameBorderCloseButtonClosesTheFrame)
{
   Evas_Object *win = elm_win_add(nullptr, "frame", ELM_WIN_BASIC);
   Evas_Object *frame = elm_frame_add(win);
   elm_object_style_set(frame, "border");
   elm_object_text_set(frame, "Panel");
   evas_object_resize(frame, 300, 200);
   evas_object_resize(win, 300, 200);
   evas_object_show(frame);
   evas_object_show(win);
   static int closed = 0;
   closed = 0;
   evas_object_smart_callback_add(frame, "close", [](void *, Evas_Object *, void *) { closed++; }, nullptr);
   loop_for(0.2);

   Evas_Coord x, y, w, h;
   edje_object_part_geometry_get(elm_layout_edje_get(frame), "close", &x, &y, &w, &h);
   ASSERT_GT(w, 0);
   Evas *evas = evas_object_evas_get(win);
   // The move comes first because the canvas gives button events to what lies under the pointer.
   // Press and release on the same spot make one click, and the count must be exactly one.
   evas_event_feed_mouse_move(evas, x + w / 2, y + h / 2, 0, nullptr);
   evas_event_feed_mouse_down(evas, 1, EVAS_BUTTON_NONE, 0, nullptr);
   evas_event_feed_mouse_up(evas, 1, EVAS_BUTTON_NONE, 0, nullptr);
   loop_for(0.1);
   EXPECT_EQ(closed, 1);
   evas_object_del(win);
}
