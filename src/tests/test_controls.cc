/*
 * Drives the overlay controls of an image window through the real toolkit and checks what the
 * layout, the popout, the menu and the side panels do in answer. The tests act by calling the
 * controls' functions, emitting layout signals, sending "clicked" to widgets or feeding pointer
 * motion. They then run the main loop for a while, since signals, timers and layout take effect
 * there, and read the outcome from the window's record, widget geometry, captured standard output
 * or the log. Most work on the fixture's one window, whose record is v; those that need a fresh
 * state or must delete a window add their own.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_controls.h"
#include "vimago_image.h"
#include "vimago_panels.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

/* Signals the program sends its layout, as "signal". */
struct Signals
{
   // Emissions in the order they arrived, duplicates kept, so a test can check the order of a hide
   // and a show as well as their presence.
   std::vector<std::string> seen;

   // The layout keeps the address of this object as callback data. The object must therefore stay
   // where it is, and outlive either the layout or the registration.
   void watch(Evas_Object *layout, const char *pattern)
   {
      elm_layout_signal_callback_add(layout, pattern, "vimago", _cb, this);
   }
   // Static because the toolkit takes a plain function pointer; the object comes back through
   // data. With a pattern such as "state,*" the emission is the signal that matched, so that is
   // what gets stored.
   static void _cb(void *data, Evas_Object *, const char *emission, const char *)
   {
      static_cast<Signals *>(data)->seen.push_back(emission);
   }
   // Joins the signals with single spaces for comparing with one literal: two entries give
   // "state,exif,hide state,settings,show", and none gives "", which is how a table row says that
   // nothing was sent.
   std::string text(void) const
   {
      std::string s;
      for (const std::string &e : seen) s += (s.empty() ? "" : " ") + e;
      return s;
   }
};

// Reads the record stored on the window under the key "vimago". The result is null for a window
// that carries no such data. Tests use it for windows they add themselves, where the fixture's v
// does not apply.
Vimago *
record(Evas_Object *win)
{
   return static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
}

// Opens an 800 x 600 window for each test and adds lookups into the zoom popout. The size matters
// to the expected zooms: a 1600 x 1200 picture fits it at 50%.
class Controls : public Window_Test
{
 protected:
   void SetUp() override { window_open(800, 600, true); }

   /* The label of the selected entries of the popout, " "-separated. */
   std::string selected(void)
   {
      // The joined text shows a surplus selection as well as a missing one: "" means no entry is
      // selected, and two labels would mean the old one was not cleared.
      std::string s;
      Eina_List *l;
      void *data;
      EINA_LIST_FOREACH(v->zoom_items, l, data)
        {
           Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(data);
           if (elm_list_item_selected_get(zi->item))
             s += (s.empty() ? "" : " ") + std::string(elm_object_item_text_get(zi->item));
        }
      return s;
   }
   // Finds a zoom entry by its exact label, percent sign included. It returns null when no label
   // matches, so callers pass only labels from the popout's fixed set.
   Vimago_Zoom_Item *entry(const char *label)
   {
      Eina_List *l;
      void *data;
      EINA_LIST_FOREACH(v->zoom_items, l, data)
        {
           Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(data);
           if (!strcmp(elm_object_item_text_get(zi->item), label)) return zi;
        }
      return nullptr;
   }
   // The button in the popout's own middle part, which repeats the zoom label and closes the
   // popout when clicked. It is null if that part is empty.
   Evas_Object *middle(void) { return elm_object_part_content_get(v->hover, "middle"); }
   /* Shows one picture of 1600 x 1200 and waits for it. */
   void picture_show(void)
   {
      // Both sides are twice those of the 800 x 600 window, so best fit is 800 / 1600 = 600 / 1200
      // = 50%. The labels expected as "50%" rest on this.
      image_write(dir + "/c.png", 1600, 1200, 0xff0000ff);
      Eina_List *list = list_of({ "c.png" });
      vimago_win_images_set(win, list, list);
      // A failed assertion here leaves only this helper; the calling test is marked failed but
      // goes on.
      ASSERT_TRUE(preloaded());
   }
};

struct Control_Case
{
   const char *part;
   // A pointer to a member of the record, so one table can name a different icon field in each
   // row; it is read as v->*c.icon once the window exists.
   Evas_Object *Vimago::*icon;
   const char *name;
};

} // namespace

TEST_F(Controls, EveryButtonSitsInItsPartWithItsIcon)
{
   const Control_Case cases[] = {
      { "vimago.zoomout", &Vimago::icon_zoomout, "zoom-out" },
      { "vimago.zoomin", &Vimago::icon_zoomin, "zoom-in" },
      { "vimago.rotleft", &Vimago::icon_rotleft, "object-rotate-left" },
      { "vimago.rotright", &Vimago::icon_rotright, "object-rotate-right" },
      { "vimago.prev", &Vimago::icon_prev, "go-previous" },
      { "vimago.next", &Vimago::icon_next, "go-next" },
      { "vimago.close", &Vimago::icon_close, "window-close" },
      { "vimago.fullscreen", &Vimago::icon_fullscreen, "view-fullscreen" },
      { "vimago.menu", &Vimago::icon_menu, "menu" },
   };
   for (const Control_Case &c : cases)
     {
        Evas_Object *bt = elm_layout_content_get(v->layout, c.part);
        ASSERT_NE(bt, nullptr) << c.part;
        EXPECT_STREQ(elm_object_style_get(bt), "overlay") << c.part;
        // Checked before the two expectations that follow, which would otherwise compare against,
        // or ask the name of, a null icon.
        ASSERT_NE(v->*c.icon, nullptr) << c.part;
        EXPECT_EQ(elm_object_content_get(bt), v->*c.icon) << c.part;
        EXPECT_STREQ(elm_icon_standard_get(v->*c.icon), c.name) << c.part;
     }

   /* The zoom value: a button over a spacer in a table, that may take the focus. */
   Evas_Object *tb = elm_layout_content_get(v->layout, "vimago.zoomval");
   ASSERT_NE(tb, nullptr);
   EXPECT_EQ(elm_table_child_get(tb, 0, 0) != nullptr, true);
   EXPECT_STREQ(elm_object_style_get(v->zoomval), "overlay");
   EXPECT_EQ(elm_object_content_get(v->zoomval), nullptr);

   Evas_Object *error = elm_layout_content_get(v->layout, "vimago.error");
   ASSERT_NE(error, nullptr);
   EXPECT_STREQ(elm_icon_standard_get(error), "dialog-error");
   // The message after the macro is evaluated only on failure, that is, when there is at least one
   // line, so front() is not called on an empty list.
   EXPECT_TRUE(log_lines().empty()) << log_lines().front().message;
}

TEST_F(Controls, ThePopoutHangsOverTheZoomValueWithItsTenEntries)
{
   EXPECT_STREQ(elm_object_style_get(v->hover), "popout");
   EXPECT_EQ(elm_hover_target_get(v->hover), v->zoomval);
   EXPECT_EQ(elm_hover_parent_get(v->hover), win);
   EXPECT_FALSE(evas_object_visible_get(v->hover));
   ASSERT_NE(middle(), nullptr);
   EXPECT_STREQ(elm_object_style_get(middle()), "overlay");

   const std::vector<std::pair<std::string, int>> want = {
      { "2000%", 2000 }, { "1500%", 1500 }, { "1000%", 1000 }, { "500%", 500 }, { "200%", 200 },
      { "133%", 133 },   { "100%", 100 },   { "50%", 50 },     { "33%", 33 },   { "Best fit", 0 },
   };
   // Pairs in list order, so the one comparison below covers labels, percentages, their order and
   // their number. Best fit is carried as percent 0.
   std::vector<std::pair<std::string, int>> got;
   Eina_List *l;
   void *data;
   Evas_Object *list = nullptr;
   EINA_LIST_FOREACH(v->zoom_items, l, data)
     {
        Vimago_Zoom_Item *zi = static_cast<Vimago_Zoom_Item *>(data);
        got.emplace_back(elm_object_item_text_get(zi->item), zi->percent);
        // Overwritten on each pass; what remains is the list widget that holds the last entry. It
        // stays null if there were no entries, which the later assertion catches.
        list = elm_object_item_widget_get(zi->item);
     }
   EXPECT_EQ(got, want);
   ASSERT_NE(list, nullptr);
   EXPECT_EQ(elm_list_mode_get(list), ELM_LIST_EXPAND);
   /* the list and its spacer, in the table over the target */
   Evas_Object *top = elm_object_part_content_get(v->hover, "top");
   ASSERT_NE(top, nullptr);
   int w, h;
   evas_object_size_hint_min_get(top, &w, &h);
   EXPECT_GE(w, 100);
   EXPECT_GE(h, 160);

   // The cast is there because the foreach macro assigns the list to the non-const iterator l; the
   // list itself is only read.
   Eina_List *items = const_cast<Eina_List *>(elm_menu_items_get(v->menu));
   std::vector<std::string> labels;
   EINA_LIST_FOREACH(items, l, data)
     labels.push_back(elm_object_item_text_get(static_cast<Elm_Object_Item *>(data)));
   EXPECT_EQ(labels, (std::vector<std::string>{ "Settings", "Exif", "Copy filename", "Copy file", "Move to trash", "Slideshow", "Open with" }));
   EXPECT_FALSE(evas_object_visible_get(v->menu));
}

/* In a window too low for its ten entries the list scrolls inside a card
 * that ends at the window's top; in a tall one it is whole again. */
TEST_F(Controls, TheZoomListKeepsInsideALowWindow)
{
   picture_show();
   Evas_Object *top = elm_object_part_content_get(v->hover, "top");
   ASSERT_NE(top, nullptr);
   // The low height comes twice, so the list must change to scrolling, back to expanded and to
   // scrolling again; a mode that is set once and kept would fail.
   for (const int h : { 300, 900, 300 })
     {
        evas_object_resize(win, 640, h);
        /* the bar laid out at the bottom of the new size first */
        ASSERT_TRUE(loop_until([&] {
           Evas_Coord zy = 0, zh = 0;
           evas_object_geometry_get(v->zoomval, nullptr, &zy, nullptr, &zh);
           return zh > 0 && zy + zh <= h && zy > h - 150;
        })) << "window of " << h;
        evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
        loop_for(0.1);
        Evas_Coord y = 0, th = 0;
        evas_object_geometry_get(top, nullptr, &y, nullptr, &th);
        // The card grows upwards from the bar, so a list too tall for the window would show as a
        // negative top edge.
        EXPECT_GE(y, 0) << "window of " << h;
        Evas_Object *list = static_cast<Evas_Object *>(evas_object_data_get(v->hover, "vimago.list"));
        EXPECT_EQ(elm_list_mode_get(list), h == 300 ? ELM_LIST_SCROLL : ELM_LIST_EXPAND) << "window of " << h;
        // Closed before the next resize, so that each height is tested with a popout newly opened
        // by its click.
        elm_hover_dismiss(v->hover);
        loop_for(0.1);
     }
}

/* The auto-hide: every event from every state. (Shown without a hold or a
 * countdown no longer happens: leaving a control arms the countdown.) */
TEST_F(Controls, AutoHideStateTable)
{
   // The states are derived from three fields of the record by state() below. HELD means that a
   // fade stop came with no fade start since; HIDDEN_HELD is the same hold while the controls are
   // not shown.
   enum class S { HIDDEN, HIDDEN_HELD, COUNTING, HELD, IDLE };
   enum class E { MOVE, FADE_START, FADE_STOP, EXPIRY };
   struct Row
   {
      const char *what;
      S from;
      E event;
      S to;
      const char *signals; /* what the layout is told */
   };
   const Row rows[] = {
      { "move from hidden shows and counts down", S::HIDDEN, E::MOVE, S::COUNTING, "state,controls,show" },
      { "move from hidden, held, shows without a timer", S::HIDDEN_HELD, E::MOVE, S::HELD, "state,controls,show" },
      { "move while counting down only restarts", S::COUNTING, E::MOVE, S::COUNTING, "" },
      { "move while held does nothing", S::HELD, E::MOVE, S::HELD, "" },
      { "fade start while hidden", S::HIDDEN, E::FADE_START, S::HIDDEN, "" },
      { "fade start while hidden and held", S::HIDDEN_HELD, E::FADE_START, S::HIDDEN, "" },
      { "fade start while counting goes on counting", S::COUNTING, E::FADE_START, S::COUNTING, "" },
      /* the pointer may have left the window from the control: no motion follows */
      { "fade start while held counts down", S::HELD, E::FADE_START, S::COUNTING, "" },
      { "fade stop while hidden holds", S::HIDDEN, E::FADE_STOP, S::HIDDEN_HELD, "" },
      { "fade stop while hidden and held", S::HIDDEN_HELD, E::FADE_STOP, S::HIDDEN_HELD, "" },
      { "fade stop while counting cancels the timer", S::COUNTING, E::FADE_STOP, S::HELD, "" },
      { "fade stop while held", S::HELD, E::FADE_STOP, S::HELD, "" },
      /* the duration passes */
      { "counting down hides", S::COUNTING, E::EXPIRY, S::HIDDEN, "state,controls,hide" },
      { "hidden stays", S::HIDDEN, E::EXPIRY, S::HIDDEN, "" },
      { "hidden and held stays", S::HIDDEN_HELD, E::EXPIRY, S::HIDDEN_HELD, "" },
      { "held never hides", S::HELD, E::EXPIRY, S::HELD, "" },
   };
   // The signal goes in with source "vimago", as if the layout's theme had sent it. The short loop
   // is needed because emitted signals are delivered from the main loop, not within the call.
   auto fade = [](Evas_Object *w, const char *sig) {
      elm_layout_signal_emit(record(w)->layout, sig, "vimago");
      loop_for(0.02);
   };
   // Brings a new window, which starts hidden, to the row's starting state using the same calls
   // and signals the rows test. HELD is reached in two steps: the timer start shows the controls,
   // then the fade stop cancels the countdown and leaves them shown.
   auto enter = [&](Evas_Object *w, S s) {
      switch (s)
        {
         case S::HIDDEN: break;
         case S::HIDDEN_HELD: fade(w, "image,stopfade,next"); break;
         case S::COUNTING: vimago_controls_timer_start(w); break;
         case S::HELD: vimago_controls_timer_start(w); fade(w, "image,stopfade,menu"); break;
         case S::IDLE:
           vimago_controls_timer_start(w);
           fade(w, "image,stopfade,menu");
           fade(w, "image,startfade,menu");
           break;
        }
      loop_for(0.02);
   };
   // The order of the tests decides the answer: a hidden record is told apart only by its hold,
   // and a running timer counts as COUNTING whatever the hold says. IDLE is still reported, so a
   // shown record with neither timer nor hold fails its row instead of passing as another state.
   auto state = [](Vimago *r) {
      if (!r->controls_shown) return r->controls_hovered ? S::HIDDEN_HELD : S::HIDDEN;
      if (r->controls_timer) return S::COUNTING;
      return r->controls_hovered ? S::HELD : S::IDLE;
   };

   auto check = [&](const Row &r, Evas_Object *w, const Signals &sig) {
      EXPECT_EQ(state(record(w)), r.to) << r.what;
      EXPECT_EQ(sig.text(), r.signals) << r.what;
   };

   // Sized in full before the loop because watch() hands the address of each element to a layout;
   // a vector that grew would move its elements and leave those addresses dangling.
   std::vector<Signals> logs(sizeof(rows) / sizeof(rows[0]));
   // Row numbers whose event is the passing of time. They also index wins and logs, since one
   // window is added per row in the same order.
   std::vector<size_t> expiring;
   std::vector<Evas_Object *> wins;
   Stdout_Capture out;
   for (size_t i = 0; i < logs.size(); i++)
     {
        const Row &r = rows[i];
        Evas_Object *w = vimago_win_add();
        ASSERT_NE(w, nullptr);
        vimago_win_controls_need(w);
        wins.push_back(w);
        // Set before enter(), so that a countdown started there already uses the short duration.
        record(w)->config->duration_controls = 1;
        evas_object_resize(w, 400, 300);
        evas_object_show(w);
        enter(w, r.from);
        // Confirms the starting state, so that a row cannot pass merely because its window never
        // got there.
        ASSERT_EQ(state(record(w)), r.from) << r.what;
        // Watched only from here on, so the signals of getting into the state are left out. A
        // COUNTING row, for instance, was shown by enter() and yet expects "".
        logs[i].watch(record(w)->layout, "state,controls,*");
        Ecore_Timer *timer = record(w)->controls_timer;
        switch (r.event)
          {
           case E::MOVE: vimago_controls_timer_start(w); break;
           case E::FADE_START: fade(w, "image,startfade,zoomin"); break;
           case E::FADE_STOP: fade(w, "image,stopfade,zoomin"); break;
           // The continue belongs to the for loop, not the switch: the row skips the check below
           // and is checked after the common wait.
           case E::EXPIRY: expiring.push_back(i); continue;
          }
        loop_for(0.02);
        check(r, w, logs[i]);
        // The state alone cannot tell a restarted timer from a deleted and newly made one, so the
        // pointer saved before the event is compared as well.
        if (r.from == S::COUNTING && r.to == S::COUNTING)
          {
             EXPECT_EQ(record(w)->controls_timer, timer) << r.what << ": the same timer goes on";
          }
     }
   /* one wait serves every expiry */
   loop_for(1.3);
   for (size_t i : expiring) check(rows[i], wins[i], logs[i]);
   std::string printed = out.text();
   EXPECT_NE(printed.find("start fade\n"), std::string::npos);
   EXPECT_NE(printed.find("stop fade\n"), std::string::npos);
   // The windows go while logs is still alive, because their layouts hold the addresses of its
   // elements as callback data.
   for (Evas_Object *w : wins) evas_object_del(w);
}

// One update has to bring four things into line: the label in the bar, the label in the popout,
// the selected entry and the remembered zoom. A zoom without an entry of its own must clear the
// selection.
TEST_F(Controls, UpdateLabelsTheZoomAndSelectsItsEntry)
{
   /* a window never laid out: the first update walks the list */
   Evas_Object *fresh = vimago_win_add();
   ASSERT_NE(fresh, nullptr);
   vimago_controls_init(fresh);
   Vimago *f = record(fresh);
   // The value before the first update is none of the entries' percentages, so the update after it
   // cannot mistake the zoom for one already shown.
   EXPECT_EQ(f->zoom_last, -999);
   {
      Stdout_Capture out;
      vimago_controls_update(fresh);
   }
   EXPECT_EQ(f->zoom_last, vimago_image_zoom_get(f->image));
   // The entries run 2000, 1500, 1000, 500, 200, 133, 100, so index 6 is 100%. The percent is
   // checked next, so a changed order is noticed.
   Vimago_Zoom_Item *hundred = static_cast<Vimago_Zoom_Item *>(eina_list_nth(f->zoom_items, 6));
   EXPECT_EQ(hundred->percent, 100);
   EXPECT_TRUE(elm_list_item_selected_get(hundred->item));
   evas_object_del(fresh);

   picture_show();
   struct Case
   {
      const char *what;
      int zoom; /* -1: best fit */
      const char *label;
      const char *selected;
   };
   // Each row starts from the zoom the row before it left. The order alternates between listed and
   // unlisted values, so 67 after 100 shows that an old selection is dropped, and the second best
   // fit that it comes back.
   const Case cases[] = {
      { "best fit selects Best fit, the label shows the percentage", -1, "50%", "Best fit" },
      { "100 selects 100%", 100, "100%", "100%" },
      { "67 is not in the list", 67, "67%", "" },
      { "133 is", 133, "133%", "133%" },
      { "300 is not", 300, "300%", "" },
      { "back to best fit", -1, "50%", "Best fit" },
      { "200 from the zoom ladder", 200, "200%", "200%" },
   };
   for (const Case &c : cases)
     {
        // A new capture for each case keeps what the update prints out of the test's own output;
        // the text is read and dropped.
        Stdout_Capture out;
        if (c.zoom < 0)
          vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
        else
          vimago_image_zoom_set(v->image, c.zoom);
        vimago_image_update(v->image);
        (void)out.text();
        loop_for(0.01);
        EXPECT_STREQ(elm_object_text_get(v->zoomval), c.label) << c.what;
        EXPECT_STREQ(elm_object_text_get(middle()), c.label) << c.what;
        EXPECT_EQ(selected(), c.selected) << c.what;
        // Best fit is remembered as 0, the percent of its entry, and not as the 50 that the label
        // shows. Its entry is thus the one selected, even when the fitted size happens to equal a
        // listed zoom.
        EXPECT_EQ(v->zoom_last, c.zoom < 0 ? 0 : c.zoom) << c.what;
     }
}

// Updating the image selects the matching entry, the selection runs that entry's handler, and the
// handler updates the image again. The test pins down that this circle ends after one nested
// round.
TEST_F(Controls, SelectingAnEntryRunsItsHandlerOnceAndTheNestedUpdateReturns)
{
   picture_show();
   // Drops what loading the picture logged, so the count of handler calls below starts at zero.
   log_clear();
   Stdout_Capture out;
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   std::string printed = out.text();
   /* the outer layout pass and the handler's own, no more */
   size_t passes = 0;
   // Counts the occurrences by searching again from one past the last match. The text is printed
   // once in each layout pass, so two matches mean the outer pass and the one made from within the
   // handler.
   for (size_t at = printed.find("nor zoom   : 100"); at != std::string::npos;
        at = printed.find("nor zoom   : 100", at + 1))
     passes++;
   EXPECT_EQ(passes, 2u);
   EXPECT_EQ(log_count("vimago", " * _vimago_ctrl_zoom_100_cb"), 1);
   EXPECT_EQ(selected(), "100%");
}

// Follows the way of a user: open the popout, select an entry, and find the popout closed with
// mode, zoom, label and selection all in agreement.
TEST_F(Controls, PickingAnEntryZoomsAndClosesThePopout)
{
   picture_show();
   struct Case
   {
      const char *entry;
      int mode;
      int zoom;
      const char *label;
   };
   // Neighbouring rows name different entries, so each pick changes the selection and its handler
   // has something to do. Best fit expects 50 because of the picture's size against the window's.
   const Case cases[] = {
      { "100%", VIMAGO_ZOOM_MODE_NORMAL, 100, "100%" },
      { "Best fit", VIMAGO_ZOOM_MODE_BEST_FIT, 50, "50%" },
      { "2000%", VIMAGO_ZOOM_MODE_NORMAL, 2000, "2000%" },
      { "33%", VIMAGO_ZOOM_MODE_NORMAL, 33, "33%" },
   };
   Stdout_Capture out;
   for (const Case &c : cases)
     {
        evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
        EXPECT_TRUE(evas_object_visible_get(v->hover)) << c.entry;
        // Selecting the item from code runs the same selection callback as a click on it would.
        elm_list_item_selected_set(entry(c.entry)->item, EINA_TRUE);
        loop_for(0.3);
        EXPECT_FALSE(evas_object_visible_get(v->hover)) << c.entry;
        EXPECT_EQ(vimago_image_zoom_mode_get(v->image), c.mode) << c.entry;
        EXPECT_EQ(vimago_image_zoom_get(v->image), c.zoom) << c.entry;
        EXPECT_STREQ(elm_object_text_get(v->zoomval), c.label) << c.entry;
        EXPECT_EQ(selected(), c.entry);
     }
   /* the middle button closes it and leaves the zoom alone */
   evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
   evas_object_smart_callback_call(middle(), "clicked", nullptr);
   loop_for(0.3);
   EXPECT_FALSE(evas_object_visible_get(v->hover));
   // 33 is what the last row above left; the middle button must close the popout without applying
   // a zoom.
   EXPECT_EQ(vimago_image_zoom_get(v->image), 33);
   EXPECT_NE(out.text().find(" *** zoomval cb\n"), std::string::npos);
}

// Uses a plain toolkit window that has no record attached. The update must return after one log
// entry for the null record instead of reading through it.
TEST_F(Controls, UpdateWithoutARecordIsASafetyCheck)
{
   Evas_Object *other = elm_win_add(nullptr, "other", ELM_WIN_BASIC);
   vimago_controls_update(other);
   EXPECT_EQ(log_count("", "safety check failed: vimago == NULL"), 1);
   evas_object_del(other);
}

/* The menu items as a click runs them: the panels' flags and signals. */
TEST_F(Controls, MenuShowsOnePanelAtATimeAndAlwaysCloses)
{
   // Looks up a menu item by label and gives null if there is none. The cast on the last return is
   // needed because the lambda's return type is deduced, and a bare nullptr would not agree with
   // the other return.
   auto item = [&](const char *label) {
      Eina_List *l;
      void *data;
      EINA_LIST_FOREACH(const_cast<Eina_List *>(elm_menu_items_get(v->menu)), l, data)
        {
           Elm_Object_Item *it = static_cast<Elm_Object_Item *>(data);
           if (!strcmp(elm_object_item_text_get(it), label)) return it;
        }
      return static_cast<Elm_Object_Item *>(nullptr);
   };
   struct Case
   {
      const char *what;
      const char *pick;
      bool settings, exif; /* shown before */
      const char *signals;
      bool settings_after, exif_after;
   };
   // A panel being replaced is hidden before the other is shown, and a panel already shown gets no
   // second signal. With both open, picking Exif therefore sends only the settings' hide.
   const Case cases[] = {
      { "Settings shows the settings", "Settings", false, false, "state,settings,show", true, false },
      { "Settings again only closes the menu", "Settings", true, false, "", true, false },
      { "Settings hides the EXIF panel", "Settings", false, true, "state,exif,hide state,settings,show", true, false },
      { "Exif hides the settings", "Exif", true, false, "state,settings,hide state,exif,show", false, true },
      { "Exif again", "Exif", false, true, "", false, true },
      { "both open, Exif", "Exif", true, true, "state,settings,hide", false, true },
      { "Copy filename with no file", "Copy filename", true, false, "", true, false },
      { "Copy file with no file", "Copy file", false, true, "", false, true },
   };
   for (const Case &c : cases)
     {
        // The flags are written directly, which sends no signal, so that whatever is recorded
        // below comes from the pick alone.
        v->settings_shown = c.settings;
        v->exif_shown = c.exif;
        Signals signals;
        signals.watch(v->layout, "state,*");
        elm_menu_open(v->menu);
        loop_for(0.05);
        ASSERT_TRUE(evas_object_visible_get(v->menu)) << c.what;
        // Sends the signal that the item's theme sends on a click, so the item's callback and the
        // closing of the menu both run as they would for a user.
        elm_object_item_signal_emit(item(c.pick), "elm,action,click", "elm");
        loop_for(0.1);
        // Must come before signals goes out of scope at the end of the pass: the layout lives on
        // and would otherwise call back into a destroyed object in the next case.
        elm_layout_signal_callback_del(v->layout, "state,*", "vimago", Signals::_cb);
        EXPECT_EQ(signals.text(), c.signals) << c.what;
        EXPECT_EQ(v->settings_shown, c.settings_after) << c.what;
        EXPECT_EQ(v->exif_shown, c.exif_after) << c.what;
        EXPECT_FALSE(evas_object_visible_get(v->menu)) << c.what;
     }
   /* the first Settings built the panel into its part */
   EXPECT_TRUE(v->settings_created);
   EXPECT_NE(elm_layout_content_get(v->layout, "vimago.settings.panel"), nullptr);
}

/* The window goes while the controls' callbacks are pending: nothing may
 * run on the freed record (the sanitizer build checks). */
TEST_F(Controls, ClosingTheWindowWithTheTimerPopoutOrMenuPendingIsSafe)
{
   picture_show();
   // 0 leaves only the controls' timer start behind, 1 adds an open popout and 2 an open menu.
   for (int open = 0; open < 3; open++)
     {
        Evas_Object *w = vimago_win_add();
        ASSERT_NE(w, nullptr);
        vimago_win_controls_need(w);
        Vimago *r = record(w);
        r->config->duration_controls = 0;
        evas_object_resize(w, 400, 300);
        evas_object_show(w);
        vimago_controls_timer_start(w);
        if (open == 1) evas_object_smart_callback_call(r->zoomval, "clicked", nullptr);
        if (open == 2) evas_object_smart_callback_call(elm_layout_content_get(r->layout, "vimago.menu"), "clicked", nullptr);
        // Deleted before the main loop runs again, so whatever was queued by the calls above is
        // still outstanding. The loop after it gives such callbacks the time to run, if they were
        // not cancelled.
        evas_object_del(w);
        loop_for(0.1);
     }
   /* closing from the close button itself */
   Evas_Object *close = elm_layout_content_get(v->layout, "vimago.close");
   // The countdown and the popout are both active here while the close button, itself part of the
   // window, handles its own click.
   vimago_controls_timer_start(win);
   evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
   evas_object_smart_callback_call(close, "clicked", nullptr);
   // The click has closed the window, so the fixture's pointer is cleared and nothing later uses
   // or deletes it again.
   win = nullptr;
   loop_for(0.2);
   // There is no value to compare: getting this far without a crash or a sanitizer report is the
   // result.
   SUCCEED();
}

// The same "clicked" event has to open a closed menu and close an open one. The loop runs between
// the clicks so that visibility is read after the menu has settled.
TEST_F(Controls, TheMenuButtonTogglesTheMenu)
{
   Evas_Object *button = elm_layout_content_get(v->layout, "vimago.menu");
   evas_object_smart_callback_call(button, "clicked", nullptr);
   loop_for(0.1);
   EXPECT_TRUE(evas_object_visible_get(v->menu));
   evas_object_smart_callback_call(button, "clicked", nullptr);
   loop_for(0.1);
   EXPECT_FALSE(evas_object_visible_get(v->menu));
}

// Checks both sides of the rule: the auto-hide takes an open popout and menu with it, and sends
// nothing to a popout that is already closed.
TEST_F(Controls, HidingTheControlsClosesThePopoutAndTheMenu)
{
   v->config->duration_controls = 1;
   vimago_controls_timer_start(win);
   evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
   elm_menu_open(v->menu);
   /* the pointer away from both */
   evas_event_feed_mouse_move(evas_object_evas_get(win), 790, 10, 0, nullptr);
   loop_for(0.2);
   // Both must be seen open first; otherwise the expectations after the hide would hold without
   // anything having been closed.
   ASSERT_TRUE(evas_object_visible_get(v->hover));
   ASSERT_TRUE(evas_object_visible_get(v->menu));
   loop_until([&] { return !v->controls_shown; }, 2.0);
   // The shown flag changes before the popups have finished closing, so their visibility is read
   // only after a further wait.
   loop_for(0.4);
   EXPECT_FALSE(evas_object_visible_get(v->hover));
   EXPECT_FALSE(evas_object_visible_get(v->menu));
   /* a normal window never blanks the pointer */
   EXPECT_FALSE(evas_object_visible_get(v->event_blank));

   /* A closed popout is left alone: its closing would take the focus from
    * a side panel. */
   static int dismissed = 0;
   // The counter is static because the callback is a lambda without captures, as a C function
   // pointer requires. It is reset here because a static keeps its value if the test is repeated
   // in one process.
   dismissed = 0;
   evas_object_smart_callback_add(v->hover, "dismissed", [](void *, Evas_Object *, void *) { dismissed++; },
                                  nullptr);
   // A second countdown, this time with the popout closed. No "dismissed" may arrive when it runs
   // out.
   vimago_controls_timer_start(win);
   loop_until([&] { return !v->controls_shown; }, 2.0);
   loop_for(0.4);
   EXPECT_EQ(dismissed, 0);
}

/* The pointer resting on an open menu or zoom list holds the auto-hide,
 * however long it rests there; once it is off them, the hide closes both. */
TEST_F(Controls, AMenuOrListUnderThePointerOutlastsTheAutoHide)
{
   struct Case
   {
      const char *what;
      bool menu;
   };
   const Case cases[] = { { "the context menu", true }, { "the zoom list", false } };
   Evas *e = evas_object_evas_get(win);
   for (const Case &c : cases)
     {
        v->config->duration_controls = 1;
        vimago_controls_timer_start(win);
        Evas_Object *popup = c.menu ? v->menu : v->hover;
        if (c.menu)
          {
             elm_menu_move(v->menu, 300, 200);
             elm_menu_open(v->menu);
          }
        else
          evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
        loop_for(0.2);
        ASSERT_TRUE(evas_object_visible_get(popup)) << c.what;
        // The object to rest on: the first menu item, or the card in the popout's top part. The
        // menu and hover objects are not used, as their own geometry need not be where the visible
        // part is.
        Evas_Object *on = c.menu ? elm_menu_item_object_get(static_cast<Elm_Object_Item *>(
                                     eina_list_data_get(elm_menu_items_get(v->menu))))
                                 : elm_object_part_content_get(v->hover, "top");
        Evas_Coord x, y, w, h;
        evas_object_geometry_get(on, &x, &y, &w, &h);
        evas_event_feed_mouse_move(e, x + w / 2, y + h / 2, 0, nullptr);
        // More than twice the duration of 1, so a hold that merely delayed the hide by one
        // countdown would be found out.
        loop_for(2.5);
        EXPECT_TRUE(evas_object_visible_get(popup)) << c.what;
        EXPECT_TRUE(v->controls_shown) << c.what;

        // Near the window's corner, away from both popups. The hold ends with this move, and the
        // controls have up to 3 seconds to count down and hide.
        evas_event_feed_mouse_move(e, 5, 5, 0, nullptr);
        loop_until([&] { return !v->controls_shown; }, 3.0);
        loop_for(0.4);
        EXPECT_FALSE(v->controls_shown) << c.what;
        EXPECT_FALSE(evas_object_visible_get(popup)) << c.what;
     }
}

namespace
{

// A rectangle in window coordinates, used to check that widgets are neither cut off by the window
// nor overlapping.
struct Box
{
   Evas_Coord x, y, w, h;
   // Touching an edge still counts as inside: x 300 with w 20 fits a width of 320, and w 21 does
   // not.
   bool inside(Evas_Coord W, Evas_Coord H) const { return x >= 0 && y >= 0 && x + w <= W && y + h <= H; }
   // Strict comparisons, so boxes that share only an edge do not meet: 0 to 10 and 10 to 20 are
   // clear of each other, while 0 to 11 and 10 to 20 overlap.
   bool meets(const Box &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

Box
box_of(Evas_Object *o)
{
   Box b = {};
   evas_object_geometry_get(o, &b.x, &b.y, &b.w, &b.h);
   return b;
}

} // namespace

/* Every control the bar shows lies whole inside the window, clear of the
 * other controls and of any open side panel; a narrow window leaves out
 * the lesser controls rather than cutting them. */
TEST_F(Controls, EveryShownControlIsWholeAndUncoveredAtEachSizeAndPanel)
{
   const char *parts[] = { "vimago.prev", "vimago.next", "vimago.rotleft", "vimago.rotright", "vimago.zoomout",
                           "vimago.zoomval", "vimago.zoomin", "vimago.fullscreen", "vimago.menu", "vimago.close" };
   struct Size { int w, h; size_t fewest; };
   // fewest is the least number of parts that must show at scale 1.0, out of the ten above. It is
   // a lower bound, so a bar that finds room for more still passes.
   const Size sizes[] = { { 1920, 1080, 10 }, { 960, 540, 10 }, { 500, 320, 7 }, { 200, 150, 4 } };
   for (double scale : { 1.0, 1.5 })
     {
        elm_config_scale_set(scale);
        // The inner loop's counter is a pair of bits: 1 is the settings panel and 2 the EXIF
        // panel, so 0 to 3 covers neither, each alone and both.
        for (const Size &size : sizes)
          for (int panels = 0; panels < 4; panels++)
            {
               // Names the combination in failure messages. Only the first three characters of the
               // scale are kept, so "1.500000" reads "1.5".
               std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " scale " +
                                  std::to_string(scale).substr(0, 3) + " panels " +
                                  (panels & 1 ? "settings " : "") + (panels & 2 ? "exif" : "");
               evas_object_resize(win, size.w, size.h);
               // Both panels are hidden first, so that each combination starts from the same point
               // whatever the pass before it left open.
               vimago_panel_hide(win, Vimago_Panel::SETTINGS);
               vimago_panel_hide(win, Vimago_Panel::EXIF);
               if (panels & 1) vimago_panel_show(win, Vimago_Panel::SETTINGS);
               if (panels & 2) vimago_panel_show(win, Vimago_Panel::EXIF);
               // Shows the controls again, since they may have hidden themselves during earlier
               // passes and hidden parts are skipped below.
               vimago_controls_timer_start(win);
               loop_for(0.7);
               /* what shows of a panel: the theme cuts one that needs more room */
               Box clip = {};
               edje_object_part_geometry_get(elm_layout_edje_get(v->layout), "panels_clip", &clip.x, &clip.y, &clip.w,
                                             &clip.h);
               // Intersects a panel's box with the clip. The far edges are worked out before x and
               // y are moved, because they depend on the old values. With a clip from 0 to 200, a
               // panel at 150 with w 100 ends at 200 and keeps w 50; one wholly outside gets 0
               // rather than a negative size.
               auto cut = [&clip](Box b) {
                  Evas_Coord x2 = std::min(b.x + b.w, clip.x + clip.w), y2 = std::min(b.y + b.h, clip.y + clip.h);
                  b.x = std::max(b.x, clip.x), b.y = std::max(b.y, clip.y);
                  b.w = std::max(0, x2 - b.x), b.h = std::max(0, y2 - b.y);
                  return b;
               };
               std::vector<Box> covers;
               if (panels & 1) covers.push_back(cut(box_of(elm_layout_content_get(v->layout, "vimago.settings.panel"))));
               if (panels & 2) covers.push_back(cut(box_of(v->exif_panel)));
               for (const Box &c : covers)
                 EXPECT_TRUE(c.inside(size.w, size.h)) << what << ": a panel at " << c.x << "," << c.y << " " << c.w
                                                       << "x" << c.h;
               std::vector<Box> shown;
               for (const char *part : parts)
                 {
                    Evas_Object *o = elm_layout_content_get(v->layout, part);
                    // A part the bar left out for lack of room is not a fault in itself; the count
                    // after the loop limits how many may be missing.
                    if (!evas_object_visible_get(o)) continue;
                    Box b = box_of(o);
                    EXPECT_TRUE(b.inside(size.w, size.h))
                       << what << ": " << part << " at " << b.x << "," << b.y << " " << b.w << "x" << b.h;
                    for (const Box &c : covers) EXPECT_FALSE(b.meets(c)) << what << ": " << part << " under a panel";
                    // Each part is compared with those accepted before it, which tests every pair
                    // of shown parts once.
                    for (const Box &s : shown) EXPECT_FALSE(b.meets(s)) << what << ": " << part << " over another";
                    shown.push_back(b);
                 }
               // At scale 1.5 the table's count does not apply: windows at least 960 wide must
               // still show all ten, narrower ones only two. Those two are the close and menu
               // buttons, which are then required by name.
               size_t fewest = scale > 1.0 ? (size.w >= 960 ? 10 : 2) : size.fewest;
               EXPECT_GE(shown.size(), fewest) << what;
               EXPECT_TRUE(evas_object_visible_get(elm_layout_content_get(v->layout, "vimago.close"))) << what;
               EXPECT_TRUE(evas_object_visible_get(elm_layout_content_get(v->layout, "vimago.menu"))) << what;
            }
     }
   // The scale belongs to the toolkit's configuration and not to this window, so it is put back
   // for the tests that follow.
   elm_config_scale_set(1.0);
}

/* Every item of the menu lies whole inside the window, opened at the
 * pointer or from its button: the toolkit's menu does not scroll, and in
 * a small window at a large scale its last items were out of reach. */
TEST_F(Controls, TheMenusItemsAreAllInsideASmallWindow)
{
   struct Case { int w, h; double scale; };
   for (Case c : { Case{ 960, 540, 1.0 }, Case{ 320, 240, 1.0 }, Case{ 320, 240, 2.0 }, Case{ 400, 200, 1.5 } })
     {
        elm_config_scale_set(c.scale);
        evas_object_resize(win, c.w, c.h);
        vimago_controls_timer_start(win);
        loop_for(0.3);
        for (bool button : { false, true })
          {
             std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " scale " +
                                std::to_string(c.scale).substr(0, 3) + (button ? " from its button" : " at the pointer");
             if (button)
               evas_object_smart_callback_call(elm_layout_content_get(v->layout, "vimago.menu"), "clicked", nullptr);
             else
               {
                  // A third across and a sixth down, for example 106,40 in a 320 x 240 window. The
                  // menu has to find room for its items from there.
                  elm_menu_move(v->menu, c.w / 3, c.h / 6);
                  elm_menu_open(v->menu);
               }
             loop_for(0.3);
             ASSERT_TRUE(evas_object_visible_get(v->menu)) << what;
             const Eina_List *l;
             void *data;
             EINA_LIST_FOREACH(elm_menu_items_get(v->menu), l, data)
               {
                  Elm_Object_Item *it = static_cast<Elm_Object_Item *>(data);
                  Box b = box_of(elm_menu_item_object_get(it));
                  // The width test keeps an item that was never laid out, with an empty box at the
                  // origin, from passing as inside.
                  EXPECT_TRUE(b.w > 0 && b.inside(c.w, c.h))
                     << what << ": " << elm_object_item_text_get(it) << " at " << b.x << "," << b.y << " " << b.w
                     << "x" << b.h;
               }
             // The menu must be closed before the next round, because its button toggles: a click
             // on a menu still open would close it, and the assertion above would fail.
             elm_menu_close(v->menu);
             loop_for(0.4);
          }
     }
   elm_config_scale_set(1.0);
}

namespace
{

/* The widgets of a type under an object, shown or not. */
void
widgets_of(Evas_Object *o, const char *type, std::vector<Evas_Object *> &out)
{
   // The check for a widget comes first because the tree also holds plain canvas objects, which
   // have no widget type to compare.
   if (elm_object_widget_check(o) && !strcmp(elm_object_widget_type_get(o), type)) out.push_back(o);
   // The list returned belongs to the caller, and the free macro below releases its nodes while
   // walking them; the member objects stay untouched. An object without members gives an empty
   // list, which ends the recursion.
   Eina_List *members = evas_object_smart_members_get(o);
   void *m;
   EINA_LIST_FREE(members, m) widgets_of(static_cast<Evas_Object *>(m), type, out);
}

} // namespace

/* Each panel is as wide as its widgets ask, and at most half the window:
 * a fullscreen window gave each some 620 pixels of the screen. In small
 * windows and at a large scale the spinners keep their arrows inside the
 * card and the EXIF actions stay at its foot. */
TEST_F(Controls, ThePanelsFitTheirWidgetsAtEachSizeAndScale)
{
   // The sizes run from a full screen down to 320 x 240, with both panels open at once, so that
   // each has to keep to its own half.
   struct Size { int w, h; };
   for (double scale : { 1.0, 1.5 })
     {
        elm_config_scale_set(scale);
        for (Size size : { Size{ 1920, 1080 }, Size{ 640, 480 }, Size{ 500, 320 }, Size{ 320, 240 } })
          {
             std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) + " scale " +
                                std::to_string(scale).substr(0, 3);
             evas_object_resize(win, size.w, size.h);
             vimago_panel_show(win, Vimago_Panel::SETTINGS);
             vimago_panel_show(win, Vimago_Panel::EXIF);
             loop_for(0.7);
             Evas_Object *settings = elm_layout_content_get(v->layout, "vimago.settings.panel");
             Box s = box_of(settings), e = box_of(v->exif_panel);
             EXPECT_LE(s.x + s.w, size.w / 2) << what << ": the settings past half the window";
             EXPECT_GE(e.x, size.w / 2) << what << ": the EXIF panel past half the window";
             // Only here is half the window, 960 pixels, well beyond both limits, so the widths
             // show what the widgets ask for. The limits grow with the scale: 300 and 500 become
             // 450 and 750 at 1.5.
             if (size.w == 1920)
               {
                  EXPECT_LE(s.w, ELM_SCALE_SIZE(300)) << what << ": the settings wider than their widgets";
                  EXPECT_LE(e.w, ELM_SCALE_SIZE(500)) << what << ": the EXIF panel wider than its widgets";
               }
             std::vector<Evas_Object *> spinners;
             widgets_of(settings, "Elm_Spinner", spinners);
             EXPECT_EQ(spinners.size(), 4u);
             for (Evas_Object *o : spinners)
               {
                  Box b = box_of(o);
                  // The right edge is what counts, since a spinner wider than its card would lose
                  // the arrow at that end.
                  EXPECT_LE(b.x + b.w, s.x + s.w) << what << ": a spinner's arrow cut at " << b.x << "+" << b.w;
               }
             /* the rows' scroller, then the actions under it */
             Evas_Object *outer = elm_object_content_get(v->exif_panel);
             // This call returns a new list, which is freed once the first child has been
             // measured; the children remain the box's own.
             Eina_List *children = elm_box_children_get(outer);
             Box rows = box_of(static_cast<Evas_Object *>(eina_list_data_get(children)));
             eina_list_free(children);
             std::vector<Evas_Object *> buttons;
             widgets_of(outer, "Elm_Button", buttons);
             size_t actions = 0;
             for (Evas_Object *o : buttons)
               {
                  // The search finds buttons of every kind under the panel. Those without a text
                  // are passed over, so only the labelled actions are counted and measured.
                  if (!elm_object_text_get(o)) continue;
                  Box b = box_of(o);
                  actions++;
                  // The search also returns hidden widgets, so being found is not enough and
                  // visibility is checked separately.
                  EXPECT_TRUE(evas_object_visible_get(o)) << what << ": " << elm_object_text_get(o);
                  EXPECT_GE(b.y, rows.y + rows.h) << what << ": " << elm_object_text_get(o) << " not at the foot";
                  EXPECT_TRUE(b.x >= e.x && b.x + b.w <= e.x + e.w && b.y + b.h <= e.y + e.h)
                     << what << ": " << elm_object_text_get(o) << " out of the card";
               }
             EXPECT_EQ(actions, 3u) << what;
          }
     }
   elm_config_scale_set(1.0);
}

/* An open zoom list follows the window: laid out again in a lower one,
 * inside it; closed when the narrower bar leaves the zoom value out (it
 * stayed drawn over the buttons that took its place). */
TEST_F(Controls, AnOpenZoomListFollowsTheWindowsSize)
{
   Evas_Object *list = nullptr;
   // The list widget is reached through one of its entries, and is kept so that its box can be
   // measured after the resize.
   for (Vimago_Zoom_Item *zi : { entry("Best fit") })
     list = elm_object_item_widget_get(zi->item);
   ASSERT_NE(list, nullptr);
   vimago_controls_timer_start(win);
   evas_object_smart_callback_call(v->zoomval, "clicked", nullptr);
   loop_for(0.3);
   ASSERT_TRUE(evas_object_visible_get(v->hover));

   // Lower but still wide enough for the zoom value, so the popout has to stay open and be laid
   // out again without a new click.
   evas_object_resize(win, 600, 220);
   loop_for(0.3);
   ASSERT_TRUE(evas_object_visible_get(v->hover)) << "the zoom value is still in the bar";
   Box l = box_of(list), z = box_of(v->zoomval);
   EXPECT_GE(l.y, 0) << "the list runs off the window's top";
   EXPECT_LE(l.y + l.h, z.y) << "the list over the zoom value";
   // An empty box could satisfy the two edge checks above, so the list must also have some height.
   EXPECT_GT(l.h, 0);

   // Narrow enough that the bar drops the zoom value, the popout's target, so here the popout has
   // to close by itself.
   evas_object_resize(win, 320, 240);
   loop_for(0.3);
   EXPECT_FALSE(evas_object_visible_get(v->hover)) << "the list stays without its zoom value";
}
