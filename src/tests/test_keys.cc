/*
 * Checks how key presses become actions, first as a plain table lookup from modifier bits and two
 * key names, then in a real window over three small pictures. The window tests share one fixture
 * that writes the pictures, opens the window and waits for the first picture, so a test starts at
 * index 0 in best fit. Key events are built by hand and passed straight to the handler, with the
 * modifiers held on the canvas meanwhile. The last tests start from a one-file list and let a
 * pending hook swap in the whole one. Those hooks are plain function pointers, so what they need
 * sits in static locals that must be set again before use.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_image.h"
#include "vimago_keys.h"
#include "vimago_test.h"
#include "vimago_win.h"

using A = Vimago_Key_Action;

namespace
{

// Short names for the modifier bits, to be joined with | in the tables: C | S is Control and Shift
// held together.
constexpr unsigned C = VIMAGO_KEY_CONTROL, AL = VIMAGO_KEY_ALT, S = VIMAGO_KEY_SHIFT,
                   SU = VIMAGO_KEY_SUPER, M = VIMAGO_KEY_META, H = VIMAGO_KEY_HYPER;

// One lookup: the held modifiers and the two names of a key go in, and the action must come out.
// The text in what is printed when the row fails.
struct Key_Case
{
   const char *what;
   unsigned groups;
   // Name of the key itself, whatever Shift does to it: slash for the key that types a question
   // mark with Shift.
   const char *keyname;
   // Symbol the key gives with the modifiers applied, question in the same example. Both names may
   // be null, which must find no action.
   const char *key;
   A action;
};

} // namespace

TEST(KeyDispatch, EveryBindingAndWhatIsIgnored)
{
   // Rows whose two names differ show which one decides. Letters go by keyname: q with Q still
   // closes, while Q with Q finds nothing. Named keys and signs go by key: KP_Right with Right
   // moves on, and equal with plus zooms in. Shift has to match for letters, so Control with c
   // copies the file and Control+Shift with c its name.
   const Key_Case cases[] = {
      { "F11", 0, "F11", "F11", A::FULLSCREEN },
      { "f", 0, "f", "f", A::FULLSCREEN },
      { "space", 0, "space", "space", A::NEXT },
      { "Right", 0, "Right", "Right", A::NEXT },
      { "Down", 0, "Down", "Down", A::NEXT },
      { "Page Down", 0, "Next", "Next", A::NEXT },
      { "BackSpace", 0, "BackSpace", "BackSpace", A::PREVIOUS },
      { "Left", 0, "Left", "Left", A::PREVIOUS },
      { "Up", 0, "Up", "Up", A::PREVIOUS },
      { "Page Up", 0, "Prior", "Prior", A::PREVIOUS },
      { "Home", 0, "Home", "Home", A::FIRST },
      { "End", 0, "End", "End", A::LAST },
      { "plus", 0, "plus", "plus", A::ZOOM_IN },
      { "equal", 0, "equal", "equal", A::ZOOM_IN },
      { "minus", 0, "minus", "minus", A::ZOOM_OUT },
      { "b", 0, "b", "b", A::BEST_FIT },
      { "s", 0, "s", "s", A::SETTINGS },
      { "e", 0, "e", "e", A::EXIF },
      { "q", 0, "q", "q", A::CLOSE },
      { "n", 0, "n", "n", A::NATURAL_SIZE },
      { "Escape", 0, "Escape", "Escape", A::ESCAPE },
      { "Delete", 0, "Delete", "Delete", A::TRASH },
      { "keypad Delete", 0, "KP_Delete", "KP_Delete", A::TRASH },
      { "F5", 0, "F5", "F5", A::SLIDESHOW },
      { "F1", 0, "F1", "F1", A::KEY_SHEET },
      { "?", S, "slash", "question", A::KEY_SHEET },
      { "? from a key that needs no Shift", 0, "question", "question", A::KEY_SHEET },
      { "Control+c", C, "c", "c", A::COPY_FILE },
      { "Control+r", C, "r", "r", A::ROTATE_RIGHT },
      { "Control+q", C, "q", "q", A::CLOSE },
      { "Control+0", C, "0", "0", A::ZOOM_ACTUAL },
      { "Control+keypad 0", C, "KP_0", "KP_0", A::ZOOM_ACTUAL },
      { "Control+z", C, "z", "z", A::UNDO },
      { "Control+Shift+z is no undo", C | S, "z", "Z", A::NONE },
      { "Control+Shift+c", C | S, "c", "C", A::COPY_FILE_NAME },
      { "Control+Shift+r", C | S, "r", "R", A::ROTATE_LEFT },
      { "Alt+Home", AL, "Home", "Home", A::FIRST },
      { "Alt+End", AL, "End", "End", A::LAST },
      /* ignored */
      { "Shift+Right", S, "Right", "Right", A::NONE },
      { "Super+q", SU, "q", "q", A::NONE },
      { "Control+Alt+q", C | AL, "q", "q", A::NONE },
      { "Meta+q", M, "q", "q", A::NONE },
      { "Hyper+Home", H, "Home", "Home", A::NONE },
      { "Control+plus as xdotool sends it: Shift with the equal key", C | S, "equal", "plus", A::ZOOM_IN },
      { "Control+Shift+minus is underscore", C | S, "minus", "underscore", A::NONE },
      { "Control+f", C, "f", "f", A::NONE },
      { "Alt+q", AL, "q", "q", A::NONE },
      { "a modifier key alone", 0, "Control_L", "Control_L", A::NONE },
      { "a key of no row", 0, "x", "x", A::NONE },
      { "the keyname is tested for letters", 0, "q", "Q", A::CLOSE },
      { "the key is tested for names", 0, "KP_Right", "Right", A::NEXT },
      { "case counts", 0, "Q", "Q", A::NONE },
      { "no names", 0, nullptr, nullptr, A::NONE },
   };
   for (const Key_Case &c : cases)
     EXPECT_EQ(vimago_key_action_find(c.groups, c.keyname, c.key), c.action) << c.what;
}

TEST(KeyDispatch, ModifierGroupsComeFromTheCanvas)
{
   // The window is here for its canvas, which holds the modifier state that the tested function
   // reads.
   Evas_Object *win = elm_win_add(nullptr, "mods", ELM_WIN_BASIC);
   Evas *evas = evas_object_evas_get(win);
   struct Case { std::vector<const char *> held; unsigned groups; };
   // Meta, AltGr and ISO_Level3_Shift share one bit, so holding two of them gives the same groups
   // as holding one.
   const Case cases[] = {
      { {}, 0 },
      { { "Control" }, C },
      { { "Control", "Shift" }, C | S },
      { { "Alt" }, AL },
      { { "Super" }, SU },
      { { "Hyper" }, H },
      { { "Meta" }, M },
      { { "AltGr" }, M },
      { { "ISO_Level3_Shift" }, M },
      { { "AltGr", "Meta" }, M },
      { { "Control", "Alt", "Shift", "Super" }, C | AL | S | SU },
   };
   // A canvas ignores switching on a modifier it does not know, so the names are registered before
   // the first row.
   for (const char *m : { "Control", "Alt", "Shift", "Super", "Meta", "AltGr", "ISO_Level3_Shift", "Hyper" })
     evas_key_modifier_add(evas, m);
   for (const Case &c : cases)
     {
        for (const char *m : c.held) evas_key_modifier_on(evas, m);
        EXPECT_EQ(vimago_key_groups_get(evas_key_modifier_get(evas)), c.groups) << c.groups;
        // Released again before the next row, or the held keys would add up from row to row.
        for (const char *m : c.held) evas_key_modifier_off(evas, m);
     }
   evas_key_lock_on(evas, "Caps_Lock");
   EXPECT_EQ(vimago_key_groups_get(evas_key_modifier_get(evas)), 0u) << "locks are not looked at";
   evas_key_lock_off(evas, "Caps_Lock");
   evas_object_del(win);
}

namespace
{

/* A window on three pictures, driven by fed key events. */
class Keys : public Window_Test
{
 protected:
   void SetUp() override
   {
      // The order matters: the files must exist before the window is given their list, and the
      // delete callback must be in place before a test can close the window.
      dir = temp_dir();
      const char *names[] = { "1.png", "2.png", "3.png" };
      // Widths are 40, 50 and 60 at a height of 30. The zoom and natural size tests rely on the
      // first being 40x30.
      for (int i = 0; i < 3; i++) image_write(dir + "/" + names[i], 40 + 10 * i, 30, 0xff202020 + i);
      list = list_of({ names[0], names[1], names[2] });
      /* the buttons too, which wait for a first picture otherwise */
      ASSERT_NO_FATAL_FAILURE(window_open(800, 600, true));
      // Static, so the flag is still there if the window is deleted late in the teardown. A static
      // is initialised once, hence the reset on the next line for each test.
      static bool deleted;
      deleted = false;
      gone = &deleted;
      evas_object_event_callback_add(win, EVAS_CALLBACK_DEL,
                                     [](void *d, Evas *, Evas_Object *, void *) { *static_cast<bool *>(d) = true; },
                                     gone);
      // The second list argument is the node to show, here the head and so the first picture.
      vimago_win_images_set(win, list, list);
      loaded();
   }
   void TearDown() override
   {
      // A test may have closed the window itself, and the base class must not be left with a
      // pointer to it. gone is still null if the set-up stopped before the callback was added.
      if (gone && *gone) win = nullptr;
      Window_Test::TearDown();
   }
   /* Shows the folder's file alone, as start-up does while the folder is
    * read. */
   void stand_in_set(const char *name)
   {
      // The single node serves as the list and as the current position.
      Eina_List *stand_in = list_of({ name });
      vimago_win_images_set(win, stand_in, stand_in);
   }
   void loaded(void)
   {
      // Waits for the old picture to go before waiting for the new one, as the second wait alone
      // would be met at once by the picture still showing. The first has a short limit because the
      // hidden phase can be over before it is looked for.
      loop_until([this] { return !evas_object_visible_get(image_view_img(v->image)); }, 0.2);
      loop_until([this] { return evas_object_visible_get(image_view_img(v->image)); });
   }
   /* key is the symbol after the modifiers where it differs from keyname */
   void press(const char *keyname, unsigned groups = 0, const char *key = nullptr)
   {
      Evas *evas = evas_object_evas_get(win);
      // Control, Alt and Shift are the modifiers handled here; other bits in groups have no effect
      // on the event.
      const char *mods[] = { "Control", "Alt", "Shift" };
      const unsigned bits[] = { C, AL, S };
      for (int i = 0; i < 3; i++)
        if (groups & bits[i]) evas_key_modifier_on(evas, mods[i]);
      Evas_Event_Key_Down ev = {};
      ev.keyname = const_cast<char *>(keyname);
      ev.key = key ? key : keyname;
      // This points at the canvas's own modifier state and is no copy, so the modifiers have to
      // stay on until the handler has returned.
      ev.modifiers = const_cast<Evas_Modifier *>(evas_key_modifier_get(evas));
      // Called directly, so neither focus nor the main loop plays a part and callers can check the
      // result right after the press.
      vimago_key_handle(win, &ev);
      for (int i = 0; i < 3; i++) evas_key_modifier_off(evas, mods[i]);
   }
   int current(void) { return eina_list_data_idx(list, eina_list_data_get(v->image_current)); }

   Eina_List *list = nullptr;
   // Points at the flag set when the window is deleted; null until the window is open.
   bool *gone = nullptr;
};

} // namespace

TEST_F(Keys, NavigationStopsAtTheEnds)
{
   struct Step { const char *key; unsigned groups; int index; };
   // The steps build on each other: Left stays at 0, Right and space reach 2, and Next cannot go
   // further. The last two go from 2 back to 1 and stay there, as Shift+Right is bound to nothing.
   const Step steps[] = {
      { "Left", 0, 0 }, { "Right", 0, 1 }, { "space", 0, 2 }, { "Next", 0, 2 },
      { "Home", 0, 0 }, { "End", AL, 2 }, { "Home", AL, 0 }, { "End", 0, 2 },
      { "BackSpace", 0, 1 }, { "Right", S, 1 },
   };
   for (const Step &s : steps)
     {
        press(s.key, s.groups);
        EXPECT_EQ(current(), s.index) << s.key;
     }
   press("Home");
   // The picture moved to by the first Home must have finished loading before the log is cleared,
   // or its load would be counted against the second Home.
   loaded();
   log_clear();
   press("Home");
   loop_for(0.1);
   EXPECT_EQ(log_count("vimago", " * vimago_image_file_set : "), 0) << "Home on the first file reloads nothing";
}

TEST_F(Keys, ZoomKeysAndTheWheelFollowTheLadder)
{
   // Both sides give the same factor, 800 / 40 = 600 / 30 = 20, hence 2000 percent.
   EXPECT_EQ(vimago_image_zoom_get(v->image), 2000); /* 40x30 fitted to 800x600 */
   // The rungs are not evenly spaced: one step down from 2000 is 1900, while one step down from
   // 100 is 67.
   press("minus");
   EXPECT_EQ(vimago_image_zoom_get(v->image), 1900);
   press("0", C);
   EXPECT_EQ(vimago_image_zoom_get(v->image), 100);
   press("b");
   EXPECT_EQ(vimago_image_zoom_mode_get(v->image), VIMAGO_ZOOM_MODE_BEST_FIT);
   EXPECT_EQ(vimago_image_zoom_get(v->image), 2000);

   /* each event from 100 %: one rung in (133), out (67), or none */
   enum Kind { KEY, WHEEL };
   // Key rows use keyname and key, wheel rows use direction and z; the fields of the other kind
   // stay null or 0. zoom is the percentage expected afterwards.
   struct Zoom_Event { const char *what; Kind kind; unsigned groups; const char *keyname, *key; int direction, z, zoom; };
   // A negative z is a turn up and zooms in. Just its sign counts, so -3 gives 133 as -1 does. A
   // direction of 1 is the sideways wheel, which leaves the zoom alone.
   const Zoom_Event events[] = {
      { "=", KEY, 0, "equal", "equal", 0, 0, 133 },
      { "+ is Shift with the equal key", KEY, S, "equal", "plus", 0, 0, 133 },
      { "+ where it needs no Shift", KEY, 0, "plus", "plus", 0, 0, 133 },
      { "keypad +", KEY, 0, "KP_Add", "KP_Add", 0, 0, 133 },
      { "Control++ where it needs no Shift", KEY, C, "plus", "plus", 0, 0, 133 },
      { "Control++ with Shift", KEY, C | S, "equal", "plus", 0, 0, 133 },
      { "-", KEY, 0, "minus", "minus", 0, 0, 67 },
      { "keypad -", KEY, 0, "KP_Subtract", "KP_Subtract", 0, 0, 67 },
      { "Control+-", KEY, C, "minus", "minus", 0, 0, 67 },
      { "Alt+= is no zoom", KEY, AL, "equal", "equal", 0, 0, 100 },
      { "Shift+- is underscore", KEY, S, "minus", "underscore", 0, 0, 100 },
      { "Control+wheel up zooms in", WHEEL, C, nullptr, nullptr, 0, -1, 133 },
      { "Control+wheel down zooms out", WHEEL, C, nullptr, nullptr, 0, 1, 67 },
      { "a fast turn up is one rung", WHEEL, C, nullptr, nullptr, 0, -3, 133 },
      { "a fast turn down is one rung", WHEEL, C, nullptr, nullptr, 0, 2, 67 },
      { "the wheel alone scrolls", WHEEL, 0, nullptr, nullptr, 0, -1, 100 },
      { "Control+Shift+wheel", WHEEL, C | S, nullptr, nullptr, 0, -1, 100 },
      { "Control+the wheel sideways", WHEEL, C, nullptr, nullptr, 1, -1, 100 },
   };
   Evas *evas = evas_object_evas_get(win);
   for (const Zoom_Event &e : events)
     {
        // Back to 100 before each event, so that a row does not depend on the result of the one
        // before.
        vimago_image_zoom_set(v->image, 100);
        vimago_image_update(v->image);
        if (e.kind == KEY)
          press(e.keyname, e.groups, e.key);
        else
          {
             if (e.groups & C) evas_key_modifier_on(evas, "Control");
             if (e.groups & S) evas_key_modifier_on(evas, "Shift");
             Evas_Event_Mouse_Wheel ev = {};
             ev.direction = e.direction;
             ev.z = e.z;
             ev.modifiers = const_cast<Evas_Modifier *>(evas_key_modifier_get(evas));
             _cb_mouse_wheel(win, evas, v->event_mouse, &ev);
             evas_key_modifier_off(evas, "Control");
             evas_key_modifier_off(evas, "Shift");
          }
        EXPECT_EQ(vimago_image_zoom_get(v->image), e.zoom) << e.what;
     }
}

/* Control+0 keeps the point of the picture in the middle of the window
 * there, rather than showing the picture's top left corner. */
TEST_F(Keys, ActualSizeKeepsTheMiddleOfTheWindow)
{
   // Twice the window in both directions: it fits at 50 percent, and at 100 percent it can scroll
   // by up to 800 and 600.
   image_write(dir + "/big.png", 1600, 1200, 0xff406080);
   Eina_List *big = list_of({ "big.png" });
   vimago_win_images_set(win, big, big);
   loaded();
   Evas_Object *scroller = v->scroller;
   // A zoom of 0 stands for best fit. x and y are the scroll position before the key press, want_x
   // and want_y the one after it.
   struct Case { const char *what; int zoom; Evas_Coord x, y; Evas_Coord want_x, want_y; };
   // In the second row the middle of the window is at 600 + 400 = 1000 and 400 + 300 = 700.
   // Divided by 1.33 that is about 752 and 526 in the picture, and less half the window 352 and
   // 226. In the fourth, 2800 / 2 - 400 = 1000 is past the end and is held at 800.
   const Case cases[] = {
      { "fitted: the middle of the picture", 0, 0, 0, 400, 300 },
      { "zoomed in and scrolled", 133, 600, 400, 352, 226 },
      { "at the left and top edges", 133, 0, 0, 0, 0 },
      { "at the right and bottom edges", 200, 2400, 1800, 800, 600 },
      { "zoomed out: the middle again", 50, 0, 0, 400, 300 },
   };
   for (const Case &c : cases)
     {
        if (c.zoom)
          vimago_image_zoom_set(v->image, c.zoom);
        else
          vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
        vimago_image_update(v->image);
        // The loop has to run so that the scroller takes on the new content size; otherwise the
        // position asked for next could be cut to the old one.
        loop_for(0.05);
        Evas_Coord vw, vh;
        // Just the size of the visible region is wanted here. Asking for a region of exactly that
        // size makes its top left corner the scroll position.
        elm_scroller_region_get(scroller, nullptr, nullptr, &vw, &vh);
        elm_scroller_region_show(scroller, c.x, c.y, vw, vh);
        loop_for(0.05);
        press("0", C);
        loop_for(0.05);
        Evas_Coord x, y;
        elm_scroller_region_get(scroller, &x, &y, &vw, &vh);
        EXPECT_EQ(vimago_image_zoom_get(v->image), 100) << c.what;
        // The expected positions assume that the visible region is as wide as the window.
        EXPECT_EQ(vw, 800) << c.what;
        // One pixel of leeway for rounding in the division by the zoom.
        EXPECT_NEAR(x, c.want_x, 1) << c.what;
        EXPECT_NEAR(y, c.want_y, 1) << c.what;
     }
}

TEST_F(Keys, RotationKeysComeBackAfterFourTurns)
{
   Evas_Object *img = image_view_img(v->image);
   // The orientation counts quarter turns from 0 to 3, so four turns give 1, 2, 3 and 0 again. The
   // turn back after the loop then wraps from 0 to 3.
   for (int i = 1; i <= 4; i++)
     {
        press("r", C);
        EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), i % 4);
     }
   press("r", C | S);
   EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), 3);
}

TEST_F(Keys, NaturalSizeFitsTheWindowToThePicture)
{
   // The window takes the size of the first picture, 40x30, instead of the picture being scaled to
   // the window.
   press("n");
   Evas_Coord w, h;
   evas_object_geometry_get(win, nullptr, nullptr, &w, &h);
   EXPECT_EQ(w, 40);
   EXPECT_EQ(h, 30);
   EXPECT_EQ(vimago_image_zoom_get(v->image), 100);
}

TEST_F(Keys, EscapeHidesThePanelsThenCloses)
{
   // Collects the layout's state signals in the order they arrive, so that the test sees what the
   // theme is told as well as the flags.
   std::vector<std::string> seen;
   elm_layout_signal_callback_add(v->layout, "state,*", "vimago",
                                  [](void *d, Evas_Object *, const char *em, const char *) {
                                     static_cast<std::vector<std::string> *>(d)->push_back(em);
                                  }, &seen);
   // Pressed twice on purpose of the check below: the panel stays shown and a single show signal
   // is recorded, so the key opens and does not toggle.
   press("s");
   press("s");
   EXPECT_TRUE(v->settings_shown);
   press("e");
   EXPECT_TRUE(v->exif_shown);
   // Layout signals are queued and delivered from the main loop, so it must run before they are
   // compared.
   loop_for(0.05);
   EXPECT_EQ(seen, (std::vector<std::string>{ "state,settings,show", "state,exif,show" }));

   seen.clear();
   // One Escape hides both panels and leaves the window open. With nothing left to hide, the next
   // one closes it.
   press("Escape");
   loop_for(0.05);
   EXPECT_FALSE(v->settings_shown);
   EXPECT_FALSE(v->exif_shown);
   EXPECT_EQ(seen, (std::vector<std::string>{ "state,settings,hide", "state,exif,hide" }));
   EXPECT_FALSE(*gone);

   press("Escape");
   EXPECT_TRUE(*gone);
}

TEST_F(Keys, QClosesTheWindow)
{
   press("q", C);
   EXPECT_TRUE(*gone);
}

TEST_F(Keys, KeyDownWithoutAnEventIsASafetyCheck)
{
   log_clear();
   // With a null event the handler has to log the failed check once and return before it reads any
   // field.
   _cb_key_down(win, evas_object_evas_get(win), v->event_kbd, nullptr);
   EXPECT_EQ(log_count("", "safety check failed: event_info == NULL"), 1);
}

/* At start-up the window may hold a list of the given file alone while its
 * folder is read; the whole list is handed over by the pending hook. */
TEST_F(Keys, AMoveBeforeTheListIsCompleteActsOnTheWholeList)
{
   stand_in_set("2.png");
   static Eina_List *whole;
   static int completed;
   whole = list;
   completed = 0;
   // The hook puts in the whole list with the node at index 1, which is 2.png, the file already on
   // screen.
   vimago_win_images_pending_set(win, [](Evas_Object *w) {
      completed++;
      vimago_win_images_replace(w, whole, eina_list_nth_list(whole, 1));
   });
   loaded();
   char *title = vimago_image_title_get(v->image);
   ASSERT_NE(title, nullptr);

   /* Keys that do not move along the list do not wait for it. */
   press("equal");
   press("b");
   // Loading the picture and zooming have both happened by now, and neither has called the hook.
   EXPECT_EQ(completed, 0);

   log_clear();
   // The hook runs inside this move, and the step is then taken in the new list, from index 1 to
   // 2.
   press("Right");
   EXPECT_EQ(completed, 1) << "the move waited for the whole list";
   EXPECT_EQ(current(), 2) << "and went on from the same file in it";
   // Two steps back from 2 reach 0, and the count stays at 1: the hook is dropped once it has run.
   press("Left");
   press("Left");
   EXPECT_EQ(current(), 0);
   EXPECT_EQ(completed, 1);
   free(title);
}

TEST_F(Keys, TheWholeListKeepsThePictureOnScreen)
{
   stand_in_set("3.png");
   static Eina_List *whole;
   whole = list;
   vimago_win_images_pending_set(win, [](Evas_Object *w) {
      vimago_win_images_replace(w, whole, eina_list_nth_list(whole, 2));
   });
   loaded();
   // Copied into a string, as the window's own title text may be replaced before the comparison.
   std::string before = elm_win_title_get(win);

   log_clear();
   // Runs the hook without any move. The current file is the same in both lists, so the list is
   // swapped and the picture left as it is.
   vimago_win_images_wait(win);
   loop_for(0.05);
   EXPECT_EQ(log_count("vimago", " * vimago_image_file_set : "), 0) << "nothing is loaded again";
   EXPECT_EQ(current(), 2);
   // The window holds the very list it was handed, not a copy of it.
   EXPECT_EQ(v->images, list);
   EXPECT_EQ(before, elm_win_title_get(win));
   vimago_win_images_wait(win); /* a second wait has nothing to do */
   press("Left");
   EXPECT_EQ(current(), 1);
}

/* Every way to move goes through the window's one move, which waits for
 * a list still being read: from a key or from a control's button, over
 * the whole list or the given file's alone, at either end or between. */
TEST_F(Keys, EveryMoveWaitsForTheWholeListAndStopsAtTheEnds)
{
   enum Source { KEY, BUTTON };
   static Eina_List *whole;
   static int completed;
   static int start;
   // A new list for each pass. index looks in v->images and not in the fixture's list, whose nodes
   // the window does not use in this test.
   auto fresh = [this]() { return list_of({ "1.png", "2.png", "3.png" }); };
   auto index = [this]() { return eina_list_data_idx(v->images, eina_list_data_get(v->image_current)); };
   // Two sources, two list states, three positions and two directions make 24 passes; the trace
   // text tells which one failed.
   for (Source source : { KEY, BUTTON })
     for (bool being_read : { false, true })
       for (int position : { 0, 1, 2 })
         for (bool next : { true, false })
           {
              SCOPED_TRACE(std::string(source == KEY ? "key" : "button") + (being_read ? ", list being read" : ", whole list") +
                           ", at " + std::to_string(position) + (next ? ", next" : ", previous"));
              whole = fresh();
              completed = 0;
              // The hook cannot capture the loop variable, so it reads the position from this
              // static.
              start = position;
              if (being_read)
                {
                   // The files are numbered from 1, so position 0 is 1.png.
                   stand_in_set(std::to_string(position + 1).append(".png").c_str());
                   vimago_win_images_pending_set(win, [](Evas_Object *w) {
                      completed++;
                      vimago_win_images_replace(w, whole, eina_list_nth_list(whole, start));
                   });
                }
              else
                vimago_win_images_set(win, whole, eina_list_nth_list(whole, position));
              // The button is pressed by sending its clicked callback to the control in the
              // layout, so no pointer event or layout pass is needed.
              if (source == KEY)
                press(next ? "Right" : "Left");
              else
                evas_object_smart_callback_call(elm_layout_content_get(v->layout, next ? "vimago.next" : "vimago.prev"),
                                                "clicked", nullptr);
              EXPECT_EQ(completed, being_read ? 1 : 0);
              EXPECT_EQ(v->images, whole);
              // The index is held to 0 to 2: next from 2 stays at 2, previous from 0 stays at 0,
              // and from 1 the move goes to 2 or 0.
              EXPECT_EQ(index(), next ? std::min(position + 1, 2) : std::max(position - 1, 0));
           }

   /* a node of the given file's list is the same file's in the whole one */
   whole = fresh();
   // The hook makes the first file current, although 3.png is shown. Arriving at index 2 below
   // therefore has to come from the node asked for, not from where the hook left off.
   start = 0;
   stand_in_set("3.png");
   Eina_List *given = v->images;
   vimago_win_images_pending_set(win, [](Evas_Object *w) {
      vimago_win_images_replace(w, whole, eina_list_nth_list(whole, start));
   });
   // The node belongs to the one-file list, which the hook replaces during this call, so it is
   // matched to the same file's place in the whole list.
   vimago_win_move(win, Vimago_Move::NODE, given);
   EXPECT_EQ(v->images, whole);
   EXPECT_EQ(index(), 2);
   vimago_win_move(win, Vimago_Move::FIRST);
   EXPECT_EQ(index(), 0);
   vimago_win_move(win, Vimago_Move::LAST);
   EXPECT_EQ(index(), 2);
}
