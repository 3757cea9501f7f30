#include <cmath>
#include <string>
#include <vector>

#include <Ecore_Evas.h>
#include <gtest/gtest.h>

#include "vimago_image.h"
#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

const std::string fixtures = VIMAGO_TEST_DATA;

struct Change
{
   double at; /* seconds after the preload ended */
   unsigned int frame; /* the frame's colour */
};

constexpr unsigned int RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff;
constexpr unsigned int MAGENTA = 0xff00ff, CYAN = 0x00ffff;

class Animation : public Window_Test
{
 protected:
   void SetUp() override
   {
      /* the controls built now: built after the first picture, they would
       * hold the main loop back while the frames are timed */
      ASSERT_NO_FATAL_FAILURE(window_open(400, 300, true));
      list = file_list({ "anim3.gif", "anim2.webp", "still1.gif" }, fixtures);
      v->images = list;
   }

   Eina_List *node(int i) { return eina_list_nth_list(list, i); }

   /* Shows a node and waits for its preload; false when it never ends. */
   bool show(int i)
   {
      log_clear();
      vimago_image_file_set(v->image, node(i));
      bool done = loop_until([] { return log_count("vimago", " * _vimago_image_preloaded") > 0; });
      start = ecore_time_get();
      return done;
   }

   /* The colour drawn at x, y of the window, rendered now (0 where there
    * is nothing to read). */
   unsigned int pixel_at(int x, int y)
   {
      Ecore_Evas *ee = ecore_evas_ecore_evas_get(evas_object_evas_get(win));
      ecore_evas_manual_render(ee);
      const unsigned int *pixels = static_cast<const unsigned int *>(ecore_evas_buffer_pixels_get(ee));
      if (!pixels) return 0;
      int w;
      ecore_evas_geometry_get(ee, nullptr, nullptr, &w, nullptr);
      return pixels[y * w + x] & 0xffffff;
   }

   /* The colour drawn in the middle of the window: which frame is on
    * screen. */
   unsigned int colour(void)
   {
      int w, h;
      ecore_evas_geometry_get(ecore_evas_ecore_evas_get(evas_object_evas_get(win)), nullptr, nullptr, &w, &h);
      return pixel_at(w / 2, h / 2);
   }

   /* The frames drawn, as their colours, and when, for a while. */
   std::vector<Change> watch(double seconds, int at_most = 100)
   {
      std::vector<Change> changes;
      unsigned int shown = colour();
      loop_until([&] {
         unsigned int now = colour();
         if (now != shown)
           {
              changes.push_back({ ecore_time_get() - start, now });
              shown = now;
           }
         return static_cast<int>(changes.size()) >= at_most;
      }, seconds);
      return changes;
   }

   static void expect_changes(const std::vector<Change> &got, const std::vector<Change> &want)
   {
      ASSERT_GE(got.size(), want.size());
      for (size_t i = 0; i < want.size(); i++)
        {
           EXPECT_EQ(got[i].frame, want[i].frame) << std::hex << "change " << i;
           EXPECT_NEAR(got[i].at, want[i].at, 0.07) << "change " << i;
        }
   }

   Eina_List *list = nullptr;
   double start = 0;
};

} // namespace

TEST_F(Animation, AGifPlaysEachFrameForItsOwnDelay)
{
   ASSERT_TRUE(show(0));
   EXPECT_EQ(colour(), RED);
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_ERR, "timer duration : 0.100000"));
   expect_changes(watch(1.2, 4), { { 0.1, GREEN }, { 0.3, BLUE }, { 0.6, RED }, { 0.7, GREEN } });
}

TEST_F(Animation, AWebPAlternatesItsTwoFrames)
{
   ASSERT_TRUE(show(1));
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_ERR, "timer duration : 0.150000"));
   EXPECT_EQ(colour(), MAGENTA);
   expect_changes(watch(1.0, 3), { { 0.15, CYAN }, { 0.45, MAGENTA }, { 0.6, CYAN } });
}

TEST_F(Animation, ASingleFrameStartsNoTimer)
{
   ASSERT_TRUE(show(2));
   EXPECT_EQ(log_count("vimago", "timer duration"), 0);
   EXPECT_TRUE(watch(0.3).empty());
}

TEST_F(Animation, PlayAnimatedOffShowsTheFirstFrameOnly)
{
   v->config->play_animated = EINA_FALSE;
   ASSERT_TRUE(show(0));
   EXPECT_EQ(log_count("vimago", "timer duration"), 0);
   EXPECT_EQ(colour(), RED);
   EXPECT_TRUE(watch(0.4).empty());
}

TEST_F(Animation, AnotherFileStopsTheTimerAtOnce)
{
   ASSERT_TRUE(show(0));
   ASSERT_EQ(watch(0.5, 1).size(), 1u); /* the GIF is at its frame 2, frame 3 due soon */
   ASSERT_TRUE(show(1));
   /* frame 1 first, and only the WebP's own schedule moves it now */
   EXPECT_EQ(colour(), MAGENTA);
   expect_changes(watch(0.7, 2), { { 0.15, CYAN }, { 0.45, MAGENTA } });
}

TEST_F(Animation, TheSameNodeAgainDoesNotRestart)
{
   ASSERT_TRUE(show(0));
   ASSERT_EQ(watch(0.5, 1).size(), 1u);
   vimago_image_file_set(v->image, node(0));
   std::vector<Change> next = watch(0.5, 1);
   ASSERT_EQ(next.size(), 1u);
   EXPECT_EQ(next[0].frame, BLUE);
}

TEST_F(Animation, ZoomAndFitLeaveItPlaying)
{
   ASSERT_TRUE(show(0));
   vimago_image_zoom_set(v->image, 200);
   vimago_image_update(v->image);
   vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   vimago_image_update(v->image);
   expect_changes(watch(0.5, 2), { { 0.1, GREEN }, { 0.3, BLUE } });
}

TEST_F(Animation, ShownAgainItPlaysFromFrameOne)
{
   ASSERT_TRUE(show(0));
   ASSERT_EQ(watch(0.5, 1).size(), 1u);
   ASSERT_TRUE(show(2));
   ASSERT_TRUE(show(0));
   EXPECT_EQ(colour(), RED);
   expect_changes(watch(0.5, 2), { { 0.1, GREEN }, { 0.3, BLUE } });
}

TEST_F(Animation, NoFrameOutlivesItsWindow)
{
   ASSERT_TRUE(show(0));
   evas_object_del(win);
   win = nullptr;
   loop_for(0.4); /* a step left behind would run on freed memory here */
   SUCCEED();
}

/* Rotating draws the animation turned: its frames keep their timing, the
 * view reports the turned size, and it still plays after moving away and
 * back. */
TEST_F(Animation, RotatingKeepsItPlaying)
{
   ASSERT_TRUE(show(0));
   vimago_image_rotate(v->image, 1);
   int w = 0, h = 0;
   vimago_image_size_get(v->image, &w, &h);
   EXPECT_EQ(w, 12);
   EXPECT_EQ(h, 16);
   expect_changes(watch(0.5, 2), { { 0.1, GREEN }, { 0.3, BLUE } });
   ASSERT_TRUE(show(2));
   ASSERT_TRUE(show(0));
   expect_changes(watch(0.5, 2), { { 0.1, GREEN }, { 0.3, BLUE } });
}

TEST_F(Animation, ATurnedAnimationShowsItsPixelsTurned)
{
   /* two frames: left half red then green, right half blue */
   const std::string dir = temp_dir();
   const std::string gif = dir + "/turn.gif";
   const std::string cmd = "convert -size 20x20 xc:'#ff0000' -size 20x20 xc:'#0000ff' +append " + dir + "/a.png && "
                           "convert -size 20x20 xc:'#00ff00' -size 20x20 xc:'#0000ff' +append " + dir + "/b.png && "
                           "convert -delay 20 " + dir + "/a.png -delay 20 " + dir + "/b.png -loop 0 " + gif;
   ASSERT_EQ(system(cmd.c_str()), 0);
   list = eina_list_merge(list, file_list({ gif }));
   v->images = list;
   ASSERT_TRUE(show(3));

   /* a quarter turn clockwise brings the left half to the top */
   vimago_image_rotate(v->image, 1);
   EXPECT_EQ(pixel_at(200, 60), RED);
   EXPECT_EQ(pixel_at(200, 240), BLUE);
   EXPECT_TRUE(loop_until([&] { return pixel_at(200, 60) == GREEN; }, 1.0));
   /* and three more bring it back */
   vimago_image_rotate(v->image, 3);
   EXPECT_EQ(pixel_at(120, 150), GREEN);
   EXPECT_EQ(pixel_at(280, 150), BLUE);
}

/* A turn is the picture's own: the next one starts unturned, whichever
 * kind either is. */
TEST_F(Animation, EveryPictureStartsUnturned)
{
   const std::string still = temp_dir() + "/still.png";
   image_write(still, 20, 10, 0xff808080);
   list = eina_list_merge(list, file_list({ still }));
   v->images = list;
   struct Case { const char *what; int from, to, w, h; };
   const Case cases[] = {
      /* each from another picture than the last one shown */
      { "a GIF, then an animated WebP", 0, 1, 16, 12 },
      { "a GIF, then a GIF of one frame", 0, 2, 16, 12 },
      { "an animated WebP, then a GIF", 1, 0, 16, 12 },
      { "a still picture, then an animated WebP", 3, 1, 16, 12 },
      { "a GIF, then a still picture", 0, 3, 20, 10 },
   };
   for (const Case &c : cases)
     {
        ASSERT_TRUE(show(c.from)) << c.what;
        vimago_image_rotate(v->image, 1);
        ASSERT_TRUE(show(c.to)) << c.what;
        loop_until([this] { return vimago_image_shown_get(v->image); }, 1.0);
        int w = 0, h = 0;
        vimago_image_size_get(v->image, &w, &h);
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
        Evas_Object *img = image_view_img(v->image);
        EXPECT_FALSE(evas_object_map_enable_get(img)) << c.what << ": not drawn turned";
        EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), 0) << c.what << ": not re-oriented";
     }
}

TEST_F(Animation, FramesOfTenMillisecondsOrLessStayATenthOfASecond)
{
   const struct { double given, shown; } cases[] = {
      { 0.0, 0.1 }, { -1.0, 0.1 }, { 0.005, 0.1 }, { 0.010, 0.1 },
      { 0.011, 0.011 }, { 0.1, 0.1 }, { 2.5, 2.5 },
   };
   for (const auto &c : cases)
     EXPECT_DOUBLE_EQ(_vimago_image_frame_delay(c.given), c.shown) << c.given;
}

/* A WebP whose frames say 0 ms: it plays at ten frames a second instead of
 * spinning the main loop. */
TEST_F(Animation, ZeroDelayFramesPlayAtTheMinimumDelay)
{
   list = eina_list_merge(list, file_list({ fixtures + "/zero2.webp" }));
   v->images = list;
   ASSERT_TRUE(show(3));
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_ERR, "timer duration : 0.100000"));
   EXPECT_EQ(colour(), MAGENTA);
   expect_changes(watch(0.5, 3), { { 0.1, CYAN }, { 0.2, MAGENTA }, { 0.3, CYAN } });
}

/* Animated AVIF, JPEG XL and PNG, decoded in the fenced process, play as the
 * toolkit's animations do: each frame for its own duration, round and
 * round, and the slideshow waits for one whole round. */
TEST_F(Animation, AnAvifAndAJpegXlPlayEachFrameForItsOwnDuration)
{
   const std::string dir = temp_dir();
   const std::string cmd = "cd '" + dir + "' && convert -size 16x12 xc:'#ff0000' r.png && "
                           "convert -size 16x12 xc:'#00ff00' g.png && convert -size 16x12 xc:'#0000ff' b.png && "
                           "avifenc -s 10 -l --timescale 1000 --duration 100 r.png --duration 200 g.png "
                           "--duration 300 b.png a.avif >/dev/null 2>&1 && "
                           "convert -delay 10 r.png -delay 20 g.png -delay 30 b.png -loop 0 a.gif && "
                           "cjxl a.gif a.jxl >/dev/null 2>&1 && "
                           "python3 '" VIMAGO_TEST_DATA "/../e2e/mkapng.py' unit .";
   ASSERT_EQ(system(cmd.c_str()), 0);
   list = eina_list_merge(list, file_list({ "a.avif", "a.jxl", "timed.png" }, dir));
   v->images = list;
   for (int i : { 3, 4, 5 })
     {
        SCOPED_TRACE(i == 3 ? "AVIF" : i == 4 ? "JPEG XL" : "PNG");
        ASSERT_TRUE(show(i));
        EXPECT_EQ(colour(), RED);
        EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_ERR, "timer duration : 0.100000"));
        EXPECT_DOUBLE_EQ(vimago_image_anim_length_get(v->image), 0.6);
        /* each frame for its own time, counted from the first change: the
         * frames come from another process, and when the first is drawn
         * after the preload's end depends on the machine's load */
        const std::vector<Change> got = watch(1.4, 4);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_NEAR(got[0].at, 0.1, 0.15);
        const std::vector<Change> want = { { 0.1, GREEN }, { 0.3, BLUE }, { 0.6, RED }, { 0.7, GREEN } };
        for (size_t c = 0; c < want.size(); c++)
          {
             EXPECT_EQ(got[c].frame, want[c].frame) << std::hex << "change " << c;
             EXPECT_NEAR(got[c].at - got[0].at, want[c].at - want[0].at, 0.07) << "change " << c;
          }
     }
   /* turned, it goes on playing */
   vimago_image_rotate(v->image, 1);
   int w = 0, h = 0;
   vimago_image_size_get(v->image, &w, &h);
   EXPECT_EQ(w * 100 + h, 12 * 100 + 16);
   EXPECT_EQ(watch(0.7, 2).size(), 2u);
   /* not played: its first frame, and no timer; a PNG stays in the viewer */
   v->config->play_animated = EINA_FALSE;
   for (int i : { 3, 5 })
     {
        const unsigned fenced = vimago_fenced_decodes();
        ASSERT_TRUE(show(i));
        EXPECT_EQ(log_count("vimago", "timer duration"), 0);
        EXPECT_EQ(colour(), RED);
        EXPECT_TRUE(watch(0.4).empty());
        if (i == 5) { EXPECT_EQ(vimago_fenced_decodes(), fenced); }
     }
}

/* After its first round a GIF plays from the frames kept as that round
 * decoded them: the same pixels, turned with the picture, and where a
 * frame is see-through the frame before it does not show through. */
TEST_F(Animation, RoundsAfterTheFirstShowTheSameFrames)
{
   /* left half red then clear, right half clear then green, each frame
    * drawn on a cleared canvas */
   const std::string dir = temp_dir();
   const std::string gif = dir + "/clear.gif";
   const std::string cmd = "convert -size 20x20 xc:'#ff0000' -size 20x20 xc:none +append " + dir + "/a.png && "
                           "convert -size 20x20 xc:none -size 20x20 xc:'#00ff00' +append " + dir + "/b.png && "
                           "convert -dispose background -delay 20 " + dir + "/a.png -delay 20 " + dir +
                           "/b.png -loop 0 " + gif;
   ASSERT_EQ(system(cmd.c_str()), 0);
   list = eina_list_merge(list, file_list({ gif }));
   v->images = list;
   ASSERT_TRUE(show(3));
   /* the window's own background, which is not one colour */
   auto clear = [](unsigned int c) { return c != RED && c != GREEN; };
   ASSERT_TRUE(clear(pixel_at(280, 150)));
   ASSERT_EQ(pixel_at(120, 150), RED);
   /* rounds two and three: each frame as the first round drew it */
   for (int round = 2; round <= 3; round++)
     {
        const double from = 0.4 * (round - 1);
        ASSERT_TRUE(loop_until([&] { return ecore_time_get() - start > from + 0.05 && pixel_at(120, 150) == RED; }, 1.0))
          << "round " << round;
        EXPECT_TRUE(clear(pixel_at(280, 150))) << "round " << round;
        ASSERT_TRUE(loop_until([&] { return pixel_at(280, 150) == GREEN; }, 1.0)) << "round " << round;
        EXPECT_TRUE(clear(pixel_at(120, 150))) << "round " << round;
     }
   /* a quarter turn clockwise brings the left half to the top */
   vimago_image_rotate(v->image, 1);
   EXPECT_TRUE(loop_until([&] { return pixel_at(200, 60) == RED && clear(pixel_at(200, 240)); }, 1.0));
   EXPECT_TRUE(loop_until([&] { return pixel_at(200, 240) == GREEN && clear(pixel_at(200, 60)); }, 1.0));
}
