/*
 * Tests the picture view from its pure functions up to real windows. The first part needs no
 * window: zoom steps, layouts, titles, load states and failure texts, each as a table. The rest
 * runs on the ImageView fixture, which writes pictures to a temporary folder, shows them in an 800
 * x 600 window, turns the main loop until the decode is reported and then reads titles, log lines,
 * printed layouts and decoded sizes. Because waits count log lines, a test clears the log before
 * the step it waits for. The fenced decoder's path and the budget outlive a window, so tests that
 * change them set them back.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Ecore_File.h>
#include <gtest/gtest.h>

#include "vimago_image.h"
#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_main.h"
#include "vimago_test.h"
#include "vimago_win.h"

TEST(ZoomLadder, StepsUpAndDownTheRungs)
{
   struct Case { int z; int up; int down; }; /* -1: unchanged */
   // A step goes to the nearest rung strictly above or below, so 150, between 133 and 200, moves
   // to either of them. Under the ladder a step in lands on its first rung, 2, and a step out does
   // nothing. Over its top, as with 2500, both steps leave the zoom as it is.
   const Case cases[] = {
      { 100, 133, 67 },   /* on a rung */
      { 150, 200, 133 },  /* between rungs */
      { 34, 50, 33 },
      { 2, 5, -1 },       /* the bottom rung */
      { 2000, -1, 1900 }, /* the top rung */
      { 1, 2, -1 },       /* under the ladder: in to its first rung, never further out */
      { 0, 2, -1 },
      { 2500, -1, -1 },
      { 6000, -1, -1 },   /* a fitted tiny picture */
      { 37, 50, 33 },
   };
   for (const Case &c : cases)
     {
        // Set to a value that is no rung, so that a step that reports success without writing its
        // result is noticed.
        int next = -1;
        EXPECT_EQ(vimago_image_zoom_step_up(c.z, &next), c.up != -1) << c.z;
        if (c.up != -1) { EXPECT_EQ(next, c.up) << c.z; }
        next = -1;
        EXPECT_EQ(vimago_image_zoom_step_down(c.z, &next), c.down != -1) << c.z;
        if (c.down != -1) { EXPECT_EQ(next, c.down) << c.z; }
     }
}

// The picture fills one side of the window, the other side is computed and cut to whole pixels,
// and what is left over is split evenly.
TEST(Layout, BestFitScalesToTheWindow)
{
   struct Case { const char *what; int ww, wh, iw, ih; Vimago_Image_Layout out; };
   // The percentage comes from the side that was computed. 3 x 1000 gives a width of 1.8, cut to
   // 1, and 1 of 3 is 33. 16667 x 1000 gives a height of 47, so 4.7 becomes 5 and y is (600 - 47)
   // / 2 = 276. 640 x 480 becomes 720 wide, 112.5 rounded to 113. An empty picture or window must
   // come back without a division by zero.
   const Case cases[] = {
      { "large wide picture", 800, 600, 1600, 1200, { 800, 600, 0, 0, 50 } },
      { "tall picture", 800, 600, 400, 600, { 400, 600, 200, 0, 100 } },
      { "tiny picture is enlarged", 800, 600, 10, 10, { 600, 600, 100, 0, 6000 } },
      { "percentage from the computed side", 800, 600, 3, 1000, { 1, 600, 399, 0, 33 } },
      { "no picture", 800, 600, 0, 0, { 0, 0, 0, 0, 100 } },
      { "a window of nothing", 0, 0, 640, 480, { 0, 0, 0, 0, 0 } },
      { "the largest pictures do not overflow", 1920, 1080, 65000, 65000, { 1080, 1080, 420, 0, 2 } },
      { "4.7 % is rounded to 5, not cut to 4", 800, 600, 16667, 1000, { 800, 47, 0, 276, 5 } },
      { "a half rounds up", 960, 540, 640, 480, { 720, 540, 120, 0, 113 } },
   };
   for (const Case &c : cases)
     {
        Vimago_Image_Layout l = vimago_image_layout_best_fit(c.ww, c.wh, c.iw, c.ih);
        EXPECT_EQ(l.vw, c.out.vw) << c.what;
        EXPECT_EQ(l.vh, c.out.vh) << c.what;
        EXPECT_EQ(l.x, c.out.x) << c.what;
        EXPECT_EQ(l.y, c.out.y) << c.what;
        EXPECT_EQ(l.zoom, c.out.zoom) << c.what;
     }
}

TEST(Layout, AJpegIsDecodedAtTheScaleThatCoversItFitted)
{
   struct Case { const char *what; int64_t w, h; int bw, bh; int scale; };
   // The scale is the largest of 1, 2, 4 and 8 whose result still covers the picture as fitted,
   // not the whole window. 3264 x 2448 is fitted as 720 x 540: a quarter, 816 x 612, covers that
   // and an eighth, 408 x 306, does not. 3000 x 2000 is fitted as 810 x 540, which a quarter, 750
   // x 500, falls short of. 12000 x 9000 would allow a sixteenth but stops at 8.
   const Case cases[] = {
      { "4:3 in a 16:9 window goes a step past the window's box", 3264, 2448, 960, 540, 4 },
      { "of the window's shape, as the box gives", 1920, 1080, 960, 540, 2 },
      { "stored tall, it still covers the window turned", 2448, 3264, 960, 540, 4 },
      { "3:2 stays at a half: a quarter would not cover it", 3000, 2000, 960, 540, 2 },
      { "the sides round up as the decoder's do", 2881, 2161, 960, 540, 4 },
      { "at most an eighth", 12000, 9000, 960, 540, 8 },
      { "smaller than the window: whole", 800, 600, 960, 540, 1 },
      { "no box: whole", 4000, 3000, 0, 0, 1 },
      { "no size: whole", 0, 0, 960, 540, 1 },
   };
   for (const Case &c : cases)
     EXPECT_EQ(_vimago_image_jpeg_fit_scale(c.w, c.h, c.bw, c.bh), c.scale) << c.what;
}

TEST(Layout, NormalZoomCentresOnlyWhatIsSmaller)
{
   struct Case { const char *what; int ww, wh, iw, ih, zoom; Vimago_Image_Layout out; };
   // A side larger than the window starts at 0 and not at a negative offset; a smaller one is
   // centred, each side for itself. At 50 %, 1000 x 500 becomes 500 x 250 and sits at (800 - 500)
   // / 2 = 150 and (600 - 250) / 2 = 175. A picture without size is a point in the middle.
   const Case cases[] = {
      { "150% is larger than the window", 800, 600, 1000, 500, 150, { 1500, 750, 0, 0, 150 } },
      { "50% is centred", 800, 600, 1000, 500, 50, { 500, 250, 150, 175, 50 } },
      { "wider only", 800, 600, 1000, 100, 100, { 1000, 100, 0, 250, 100 } },
      { "no picture sits at the centre", 800, 600, 0, 0, 100, { 0, 0, 400, 300, 100 } },
      { "a huge zoom of a large picture", 800, 600, 60000, 60000, 2000, { 1200000, 1200000, 0, 0, 2000 } },
   };
   for (const Case &c : cases)
     {
        Vimago_Image_Layout l = vimago_image_layout_normal(c.ww, c.wh, c.iw, c.ih, c.zoom);
        EXPECT_EQ(l.vw, c.out.vw) << c.what;
        EXPECT_EQ(l.vh, c.out.vh) << c.what;
        EXPECT_EQ(l.x, c.out.x) << c.what;
        EXPECT_EQ(l.y, c.out.y) << c.what;
     }
}

TEST(Title, NamesTheFileItsSizeAndZoomCutAt1023)
{
   // The returned string belongs to the caller and is released with free().
   char *t = vimago_image_title_format("/home/u/pics/beach.jpg", 4000, 3000, 25);
   EXPECT_STREQ(t, "beach.jpg (4000 x 3000) 25%");
   free(t);
   const std::string long_name(2000, 'n');
   t = vimago_image_title_format(("/d/" + long_name).c_str(), 1, 2, 3);
   EXPECT_EQ(strlen(t), 1023u);
   // With a name of 2000 characters the size and zoom fall off the end: the cut is made on the
   // finished title and does not shorten the name to keep them.
   EXPECT_EQ(std::string(t), (long_name + " (1 x 2) 3%").substr(0, 1023));
   free(t);
}

namespace
{

/* A JPEG's bytes with the size in its frame header changed: the decoder
 * believes the header and decodes what data there is. */
std::string
jpeg_sized(std::string bytes, int w, int h)
{
   // Goes from segment to segment after the two start bytes. The bound keeps the length and the
   // four size bytes inside the string; without a frame header in reach the bytes come back as
   // they were. The caller's string is not touched, as the parameter is a copy.
   for (size_t i = 2; i + 9 < bytes.size();)
     {
        unsigned char m = static_cast<unsigned char>(bytes[i + 1]);
        size_t len = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
        // Frame headers lie in c0 to cf, but c4 (Huffman tables), c8 (reserved) and cc (arithmetic
        // conditioning) share the range and hold no size. Writing into one of those would damage a
        // table instead.
        if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc)
          {
             const char size[4] = { static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8),
                                    static_cast<char>(w) };
             // Offset 5 skips the marker, the length and the precision byte. The height is first:
             // 65000 is written as fd e8.
             bytes.replace(i + 5, 4, size, 4);
             break;
          }
        i += 2 + len;
     }
   return bytes;
}

/* Each event in each state: the table of the view's one state. */
TEST(LoadState, EachEventInEachState)
{
   using S = Load_State;
   using E = Load_Event;
   // Its order is the order of the columns in the table below; the two are matched by index alone,
   // so a new event has to be added at the same place in both.
   const E events[] = { E::FILE_SET, E::CHECK_START, E::BUDGET_WAIT, E::DECODE_START, E::DECODE_DONE, E::FAIL, E::DRAWN };
   struct Row { S from; S to[7]; };
   // FILE_SET leads back to IDLE from all states and is the one way out of FAILED. DRAWN counts in
   // DECODED and nowhere else, so a redraw during loading does not pass for a shown picture. A
   // late FAIL does not take down a picture that is already SHOWN, and a decode that ends without
   // having started changes nothing.
   const Row rows[] = {
      /*              FILE_SET  CHECK_START  BUDGET_WAIT DECODE_START  DECODE_DONE  FAIL       DRAWN */
      { S::IDLE,     { S::IDLE, S::CHECKING, S::WAITING, S::DECODING, S::IDLE,     S::FAILED, S::IDLE } },
      { S::CHECKING, { S::IDLE, S::CHECKING, S::WAITING, S::DECODING, S::CHECKING, S::FAILED, S::CHECKING } },
      { S::WAITING,  { S::IDLE, S::WAITING,  S::WAITING, S::DECODING, S::WAITING,  S::FAILED, S::WAITING } },
      { S::DECODING, { S::IDLE, S::DECODING, S::DECODING, S::DECODING, S::DECODED, S::FAILED, S::DECODING } },
      { S::DECODED,  { S::IDLE, S::DECODED,  S::DECODED, S::DECODED,  S::DECODED,  S::FAILED, S::SHOWN } },
      { S::SHOWN,    { S::IDLE, S::SHOWN,    S::SHOWN,   S::SHOWN,    S::SHOWN,    S::SHOWN,  S::SHOWN } },
      { S::FAILED,   { S::IDLE, S::FAILED,   S::FAILED,  S::FAILED,   S::FAILED,   S::FAILED, S::FAILED } },
   };
   for (const Row &r : rows)
     for (int i = 0; i < 7; i++)
       EXPECT_EQ(vimago_image_load_next(r.from, events[i]), r.to[i])
          << "state " << static_cast<int>(r.from) << ", event " << static_cast<int>(events[i]);
}

/* Each reason a failure gives, from the header checks, the budget, the
 * fenced decoder and the toolkit, as the line under the picture's name. */
TEST(LoadState, AReasonReadsAsAUsersLine)
{
   struct Row { const char *why, *line; };
   // Reasons from different sources are matched by their wording, so changing a message where it
   // is made can change what the user reads here. Numbers are carried over: 30000 x 30000 x 4
   // bytes are 3433 MiB in both texts. A reason without a row of its own still gets a capital
   // letter.
   const Row rows[] = {
      { "its decoder crashed (signal 9) in its fenced process", "Its decoder crashed on this file" },
      { "its decoder took more than 15 seconds", "Its decoder took too long on this file" },
      { "decoding its 30000 x 30000 pixels would take 3433 MiB, more than the 1024 MiB a picture may",
        "Too large: it needs 3433 MiB, more than the 1024 MiB a picture may use" },
      { "its frames would take more memory than a picture may", "Too large: it needs more memory than a picture may use" },
      { "its size of 70000 x 70000 is more than its decoder can count", "Too large for its decoder" },
      { "File is not a known format", "Not a picture of a known format" },
      { "File (or file path) does not exist", "The file is missing or could not be read" },
      { "File corrupt (but was detected as a known format)", "The file is damaged" },
      { "its PNG data is cut short", "The file is damaged: it is cut short" },
      { "it holds far more scans than any encoder writes, each decoded over the whole picture",
        "The file is damaged: it holds far too many scans" },
      { "its fenced decoder could not open it", "The file could not be read" },
      /* a reason of no row, as a sentence */
      { "its pixels could not be shown", "Its pixels could not be shown" },
      { "", "" },
   };
   for (const Row &r : rows)
     {
        char buf[256];
        vimago_image_reason_format(r.why, buf, sizeof(buf));
        EXPECT_STREQ(buf, r.line) << r.why;
     }
   /* cut to the buffer, never past it */
   char small[8];
   // The full line would be "The file is empty"; eight bytes leave room for seven characters and
   // the terminator.
   vimago_image_reason_format("it is empty", small, sizeof(small));
   EXPECT_STREQ(small, "The fil");
}

/* A window with its image view over a folder of real pictures. */
class ImageView : public Window_Test
{
 protected:
   void SetUp() override
   {
      // The titles in the tests follow from these sizes in an 800 x 600 window: 64 x 48 fits at
      // 1250 %, 40 x 80 at 750 % (600 / 80) and 1600 x 1200 at 50 %.
      dir = temp_dir();
      image_write(dir + "/a.png", 64, 48, 0xffff0000);
      image_write(dir + "/b.jpg", 40, 80, 0xff00ff00);
      image_write(dir + "/c.png", 1600, 1200, 0xff0000ff);
      /* the controls built now rather than in the middle of a test */
      window_open(800, 600, true);
   }
   // Goes to the view directly, without handing the window a new list. The node has to belong to
   // the list that the window holds, or be null for no picture.
   void show(Eina_List *node)
   {
      vimago_image_file_set(v->image, node);
   }
   /* the error state's line under the name */
   std::string error_reason()
   {
      // The layout gives null for a text not set, which cannot be put in a std::string.
      const char *t = elm_layout_text_get(v->layout, "error_reason");
      return t ? t : "";
   }
};

/* Waits until the view's picture is decoded w pixels wide. */
bool
decoded_width_wait(Evas_Object *view, int w)
{
   // The image object is asked for on each turn, because a further decode may replace it; a
   // pointer kept from before the wait could be the old one.
   return loop_until([view, w] {
      int got = 0;
      evas_object_image_size_get(image_view_img(view), &got, nullptr);
      return got == w;
   });
}

} // namespace

TEST_F(ImageView, ShowsAPictureFittedAndCentred)
{
   Eina_List *list = list_of({ "b.jpg", "a.png" });
   // The capture starts before the picture is set, as the layout lines are printed while it loads.
   // Fitted to the height, 40 x 80 becomes 300 x 600 and leaves (800 - 300) / 2 = 250 on the left.
   Stdout_Capture out;
   vimago_win_images_set(win, list, list);
   EXPECT_EQ(v->image_current, list);
   ASSERT_TRUE(preloaded());
   const std::string text = out.text();
   EXPECT_NE(text.find("fit window : 800 600\nfit image  : 40 80\nfit out : 250 0  300 600  750%\n"),
             std::string::npos) << text;
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 750%");
   EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
   Evas_Coord x, y, w, h;
   evas_object_geometry_get(image_view_img(v->image), &x, &y, &w, &h);
   EXPECT_EQ(x, 250);
   EXPECT_EQ(w, 300);
   EXPECT_EQ(h, 600);
   EXPECT_EQ(vimago_image_zoom_mode_get(v->image), VIMAGO_ZOOM_MODE_BEST_FIT);
   EXPECT_STREQ(vimago_image_file_get(v->image), (dir + "/b.jpg").c_str());
}

TEST_F(ImageView, WhileLoadingNothingIsLaidOutOrShown)
{
   Eina_List *list = list_of({ "c.png" });
   vimago_win_images_set(win, list, list);
   // Cleared after the load began, so the counts below belong to the update and the show that
   // follow. The picture is expected to be still loading then, as the main loop has not run since.
   log_clear();
   Stdout_Capture out;
   vimago_image_update(v->image);
   evas_object_show(v->image);
   EXPECT_EQ(out.text(), "");
   // The update reports that it is loading and returns before any layout; the decode that ends
   // later does the layout, as the title at the end shows.
   EXPECT_EQ(log_count("vimago", "loading: 1 ("), 1);
   EXPECT_EQ(log_count("vimago", "size: "), 0);
   EXPECT_FALSE(evas_object_visible_get(image_view_img(v->image)));
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - c.png (1600 x 1200) 50%");
}

/* A picture is decoded by what its bytes are, whatever its name says. */
TEST_F(ImageView, AFileNamedForAnotherFormatIsDecodedByItsBytes)
{
   // One frame of 6 x 4, all 24 pixels of index 1. It is built by hand and the other sources are
   // written by image_write.
   const std::string gif = gif_with(6, 4, { gif_frame_data(std::vector<int>(24, 1)) });
   struct Row { const char *what, *source, *name; int w, h; };
   const Row rows[] = {
      { "a JPEG named .png", "s.jpg", "jpeg.png", 40, 30 },
      { "a JPEG named .webp", "s.jpg", "jpeg.webp", 40, 30 },
      { "a JPEG named .gif", "s.jpg", "jpeg.gif", 40, 30 },
      { "a JPEG named .tif", "s.jpg", "jpeg.tif", 40, 30 },
      { "a GIF named .png", "s.gif", "gif.png", 6, 4 },
      { "a PNG named .jpg", "s.png", "png.jpg", 50, 20 },
      { "a WebP named .png", "s.webp", "webp.png", 30, 60 },
   };
   image_write(dir + "/s.jpg", 40, 30, 0xff804020);
   image_write(dir + "/s.png", 50, 20, 0xff208040);
   image_write(dir + "/s.webp", 30, 60, 0xff402080);
   file_write(dir + "/s.gif", gif);
   for (const Row &r : rows)
     {
        std::ifstream in(dir + "/" + r.source, std::ios::binary);
        // Copies the bytes unchanged, so that the name is the one thing wrong with the file.
        file_write(dir + "/" + r.name, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
     }
   std::vector<std::string> names;
   for (const Row &r : rows) names.push_back(r.name);
   Eina_List *list = file_list(names, dir);
   vimago_win_images_set(win, list, list);
   // The node advances once per row, and the list was built from the rows in the same order, so
   // the two stay in step.
   Eina_List *node = list;
   for (const Row &r : rows)
     {
        show(node);
        ASSERT_TRUE(loop_until([&] { return vimago_image_shown_get(v->image); })) << r.what;
        EXPECT_EQ(vimago_image_error_get(v->image), nullptr) << r.what << ": " << vimago_image_error_get(v->image);
        int w = 0, h = 0;
        vimago_image_size_get(v->image, &w, &h);
        EXPECT_EQ(w, r.w) << r.what;
        EXPECT_EQ(h, r.h) << r.what;
        char want[64];
        snprintf(want, sizeof(want), "Vimago - %s (%d x %d) ", r.name, r.w, r.h);
        // The title can follow the picture by a moment and is waited for. The comparison stops
        // before the percentage: the rows are about the size and the name.
        ASSERT_TRUE(loop_until([&] { return !strncmp(elm_win_title_get(win), want, strlen(want)); }))
           << r.what << ": " << elm_win_title_get(win);
        node = eina_list_next(node);
     }
}

TEST_F(ImageView, NoNodeShowsTheErrorAndKeepsThePicture)
{
   Eina_List *list = list_of({ "a.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   // Static because a callback that captures nothing cannot reach a local. The assignment after it
   // matters when the test is repeated in one process, where the initialiser does not run again.
   static bool error_shown = false;
   error_shown = false;
   elm_layout_signal_callback_add(v->layout, "state,error,show", "vimago",
                                  [](void *, Evas_Object *, const char *, const char *) { error_shown = true; },
                                  nullptr);
   show(nullptr);
   // The signal is delivered from the main loop and not from the call, so the loop has to turn
   // before it can be seen.
   loop_for(0.05);
   EXPECT_TRUE(error_shown);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago");
   // A null node is an error to show and not a move: the current node stays, so the user can go on
   // from there.
   EXPECT_EQ(v->image_current, list);
   EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
}

TEST_F(ImageView, TheCurrentNodeIsNotReloaded)
{
   Eina_List *list = list_of({ "a.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   log_clear();
   // The node shown already is passed again. Neither the log line of a file being set nor that of
   // a finished decode may appear, as a reload would drop the zoom and cost a decode.
   show(list);
   loop_for(0.1);
   EXPECT_EQ(log_count("vimago", " * vimago_image_file_set : "), 0);
   EXPECT_EQ(log_count("vimago", " * _vimago_image_preloaded"), 0);
}

TEST_F(ImageView, BadFilesFailAndTheNextOneLoads)
{
   /* A Photoshop file of 16 bits a channel cut short in its sections. */
   std::string psd("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\3\0\0\0\4\0\x10\0\3", 26);
   psd += std::string(10, '\0');
   file_write(dir + "/deep.psd", psd);
   file_write(dir + "/text.png", "this is not a picture at all, only words\n");
   file_write(dir + "/empty.jpg", "");
   ecore_file_mkpath((dir + "/folder.png").c_str());
   symlink((dir + "/missing.png").c_str(), (dir + "/dangling.png").c_str());
   std::ifstream jpg(dir + "/b.jpg", std::ios::binary);
   std::string bytes((std::istreambuf_iterator<char>(jpg)), std::istreambuf_iterator<char>());
   file_write(dir + "/truncated.jpg", bytes.substr(0, bytes.size() / 2));
   // The bytes ff and fe do not occur in UTF-8, but a Linux file name may hold them. The file must
   // be found by its raw name while the title has to be converted.
   file_write(dir + "/bad\xff\xfe" "name.png", "still not a picture");
   /* a decoder that ends without an error but with no picture: a height
    * of 65000 comes back as -536 */
   file_write(dir + "/tall.jpg", jpeg_sized(bytes, 1, 65000));
   /* a FIFO would block whoever opens it, the neighbours' prefetch too */
   mkfifo((dir + "/pipe.png").c_str(), 0600);

   /* fails: 1 always, 0 never; -1 may go either way (a truncated JPEG is
    * decoded as far as it goes, or refused, depending on where it ends) */
   struct Case { const char *name; int fails; const char *reason; /* the error state's second line */ };
   const Case cases[] = {
      { "deep.psd", 1, "The file is damaged" },
      { "text.png", 1, "Not a picture of a known format" },
      { "empty.jpg", 1, "The file is empty" },
      { "folder.png", 1, "Not a file: a folder, a pipe or a device" },
      { "dangling.png", 1, "The file is missing or could not be read" },
      { "bad\xff\xfe" "name.png", 1, "Not a picture of a known format" },
      { "pipe.png", 1, "Not a file: a folder, a pipe or a device" },
      { "truncated.jpg", -1, nullptr },
      { "tall.jpg", 1, "The file is damaged: it gives no size" },
   };
   for (const Case &c : cases)
     {
        SCOPED_TRACE(c.name);
        // The bad file stands between two good ones, so both reaching it and leaving it are
        // tested.
        Eina_List *list = list_of({ "a.png", c.name, "b.jpg" });
        /* the wait is for this picture's decode, not the last one's */
        log_clear();
        vimago_win_images_set(win, list, list);
        ASSERT_TRUE(preloaded());
        log_clear();
        show(eina_list_next(list));
        const std::string path = dir + "/" + c.name;
        /* a file of no known format fails in the fenced process: its
         * answer is waited for, under a loaded machine too */
        if (c.fails == 1)
          loop_until([&] { return log_count("vimago", "Could not load image '" + path + "' : \"") > 0; });
        // Goes on after the first failure was logged, so that a second report of the same file
        // would be counted too.
        loop_for(0.3);
        const int failed = log_count("vimago", "Could not load image '" + path + "' : \"");
        if (c.fails != -1) { EXPECT_EQ(failed, c.fails); }
        // The hint about loaders is written once per failure; for the row that may go either way
        // this compares the two counts with each other.
        EXPECT_EQ(log_count("vimago", "Verify that the Evas loader is available for this image if you think it is a valid image"),
                  failed);
        if (failed)
          {
             /* named itself, never with the size or zoom of the one before */
             EXPECT_FALSE(evas_object_visible_get(image_view_img(v->image)));
             /* the window manager's title in valid UTF-8: a byte that is
              * not goes as U+FFFD */
             std::string titled = c.name;
             // Each of the two bytes becomes the three bytes of U+FFFD. The loop ends because ef
             // bf bd holds neither of the bytes searched for. The error text in the layout keeps
             // the raw name, as the next comparison shows.
             for (size_t i; (i = titled.find_first_of("\xff\xfe")) != std::string::npos;)
               titled.replace(i, 1, "\xEF\xBF\xBD");
             EXPECT_EQ(std::string(elm_win_title_get(win)), "Vimago - " + titled);
             EXPECT_EQ(std::string(elm_layout_text_get(v->layout, "error_text")), std::string("Can not show ") + c.name);
             if (c.reason)
               {
                  EXPECT_TRUE(loop_until([&] { return error_reason() == c.reason; }))
                     << error_reason() << " for " << vimago_image_error_get(v->image);
               }
             double val;
             EXPECT_STREQ(edje_object_part_state_get(elm_layout_edje_get(v->layout), "error_text", &val), "shown");
             EXPECT_STREQ(edje_object_part_state_get(elm_layout_edje_get(v->layout), "error_reason", &val), "shown");
          }
        log_clear();
        show(eina_list_last(list));
        ASSERT_TRUE(preloaded());
        EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 750%");
        EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
        double val;
        // The state changes by a transition in the theme, so it is waited for rather than read
        // once.
        ASSERT_TRUE(loop_until([this, &val] {
           return !strcmp(edje_object_part_state_get(elm_layout_edje_get(v->layout), "error_text", &val), "default");
        })) << "the error state goes with the next picture";
     }
}

/* What the fenced decoder's end says reaches the error state. */
TEST_F(ImageView, AFencedDecoderThatCrashesSaysSoUnderTheName)
{
   ASSERT_EQ(std::system(("convert -size 30x20 xc:blue '" + dir + "/d.tiff'").c_str()), 0);
   // Replaces the decoder by a program that crashes on purpose, before the list is set, so that
   // the first decode of the TIFF already runs it.
   vimago_fenced_decoder_set(VIMAGO_TEST_CRASHCHECK);
   Eina_List *list = list_of({ "d.tiff" });
   vimago_win_images_set(win, list, list);
   const bool said = loop_until([&] { return error_reason() == "Its decoder crashed on this file"; }, 20);
   // The result is kept in a variable and checked afterwards, so that the real decoder is back in
   // place before an expectation can fail. The next tests would otherwise run the crashing one.
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);
   EXPECT_TRUE(said) << error_reason();
   EXPECT_STREQ(elm_layout_text_get(v->layout, "error_text"), "Can not show d.tiff");
   // The stored reason keeps the signal number for the log; the line under the name leaves it out.
   EXPECT_STREQ(vimago_image_error_get(v->image), "its decoder crashed (signal 11) in its fenced process");
}

TEST_F(ImageView, RotationTurnsByQuartersAndLaysOutInBothModes)
{
   Eina_List *list = list_of({ "a.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   Evas_Object *img = image_view_img(v->image);
   struct Step { int turns; int orient; };
   // Turns add up modulo four: 0, 1, 2, then 2 + 3 = 5, which is 1, then 2, 3 and 0 again. A turn
   // to the left is given as 3.
   for (Step s : { Step{ 1, 1 }, Step{ 1, 2 }, Step{ 3, 1 }, Step{ 1, 2 }, Step{ 1, 3 }, Step{ 1, 0 } })
     {
        vimago_image_rotate(v->image, s.turns);
        EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), s.orient);
     }
   {
      // The capture has its own block so that it ends before the second one starts.
      Stdout_Capture out;
      vimago_image_rotate(v->image, 1);
      EXPECT_NE(out.text().find("fit image  : 48 64\n"), std::string::npos);
   }
   /* in normal mode too the box turns with the picture, and the title */
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   Stdout_Capture out;
   // The picture was turned by one quarter above, so three more bring it upright. At 100 % it is
   // 64 x 48, centred at (800 - 64) / 2 = 368 and (600 - 48) / 2 = 276.
   vimago_image_rotate(v->image, 3);
   EXPECT_NE(out.text().find("nor image  : 64 48\nnor zoom   : 100\nfit out : 368 276  64 48  \n"),
             std::string::npos) << out.text();
   Evas_Coord w, h;
   evas_object_geometry_get(img, nullptr, nullptr, &w, &h);
   EXPECT_EQ(w, 64);
   EXPECT_EQ(h, 48);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - a.png (64 x 48) 100%");
}

/* A turn asked for while the picture is decoding waits for the decoding
 * to end; the toolkit must not re-orient pixels it is still writing. */
TEST_F(ImageView, ARotationWhileDecodingWaitsForThePicture)
{
   // A file not shown before, so its decode has still to be done when the turn is asked for.
   image_write(dir + "/fresh.png", 64, 48, 0xff00ff00);
   Eina_List *list = list_of({ "fresh.png" });
   vimago_win_images_set(win, list, list);
   Evas_Object *img = image_view_img(v->image);
   // On a fast machine the decode may be over already; there is nothing to wait for then, and the
   // test is skipped and not failed.
   if (evas_object_visible_get(img)) GTEST_SKIP() << "the picture was decoded at once";
   vimago_image_rotate(v->image, 1);
   EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), 0);
   ASSERT_TRUE(preloaded());
   // The turn was remembered and applied once the pixels were complete. The title then counts the
   // turned sides: 48 x 64 is 450 x 600 in the window, 937.5 % rounded to 938.
   EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), 1);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - fresh.png (48 x 64) 938%");
}

/* The toolkit writes out of bounds when it re-orients a picture that
 * failed, or one still decoding when the user moves on: neither is
 * touched, and the next picture comes as any other, upright (the toolkit
 * drops a picture's orientation at a file change). */
TEST_F(ImageView, ATurnOfAFailedOrLeftPictureTouchesNoPixels)
{
   std::ifstream in(dir + "/b.jpg", std::ios::binary);
   const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
   // The first 100 bytes are enough to be recognised as a JPEG but not to be decoded.
   file_write(dir + "/cut.jpg", jpeg.substr(0, 100));
   image_write(dir + "/fresh.png", 64, 48, 0xff00ff00);
   image_write(dir + "/fresh2.png", 64, 48, 0xff0000ff);
   Eina_List *list = list_of({ "cut.jpg", "fresh.png", "fresh2.png" });
   vimago_win_images_set(win, list, list);
   Evas_Object *img = image_view_img(v->image);
   ASSERT_TRUE(loop_until([&] { return log_count("vimago", "Could not load image '" + dir + "/cut.jpg'") == 1; }));
   vimago_image_rotate(v->image, 1);
   EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), 0) << "the failed picture is left alone";
   log_clear();
   show(eina_list_nth_list(list, 1));
   ASSERT_TRUE(preloaded());
   // A turn asked for while the failed picture was current must not be saved up for this one:
   // turned, it would read 48 x 64.
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - fresh.png (64 x 48) 1250%");

   log_clear();
   show(eina_list_nth_list(list, 2));
   // Asked for while fresh2.png is still loading and left at once by the next line, so the turn
   // belongs to a picture that may never be completed. It must not reach fresh.png either.
   vimago_image_rotate(v->image, 1);
   show(eina_list_nth_list(list, 1));
   /* two moves this close are a burst: the picture left may still be
    * shown on the way */
   EXPECT_TRUE(loop_until([this] { return !strcmp(elm_win_title_get(win), "Vimago - fresh.png (64 x 48) 1250%"); }))
      << elm_win_title_get(win);
}

TEST_F(ImageView, ZoomCarriesOverUnlessBestFitAtStartup)
{
   for (bool best_fit : { true, false })
     {
        SCOPED_TRACE(best_fit);
        v->config->best_fit_startup = best_fit;
        Eina_List *list = list_of({ "a.png", "b.jpg" });
        // Forgets the node of the last round, so that the second round loads its first picture
        // like the first one did.
        v->image_current = nullptr;
        vimago_win_images_set(win, list, list);
        ASSERT_TRUE(preloaded());
        // A zoom set by hand switches to normal mode, which is the state that is or is not carried
        // over to the next picture.
        vimago_image_zoom_set(v->image, 200);
        vimago_image_update(v->image);
        log_clear();
        show(eina_list_next(list));
        ASSERT_TRUE(preloaded());
        if (best_fit)
          {
             EXPECT_EQ(vimago_image_zoom_mode_get(v->image), VIMAGO_ZOOM_MODE_BEST_FIT);
             EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 750%");
          }
        else
          {
             EXPECT_EQ(vimago_image_zoom_mode_get(v->image), VIMAGO_ZOOM_MODE_NORMAL);
             EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 200%");
          }
     }
}

TEST_F(ImageView, ZoomStepsFollowTheLadderFromTheFittedPercentage)
{
   Eina_List *list = list_of({ "c.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   EXPECT_EQ(vimago_image_zoom_get(v->image), 50);
   vimago_image_zoom_increase(v->image);
   EXPECT_EQ(vimago_image_zoom_mode_get(v->image), VIMAGO_ZOOM_MODE_NORMAL);
   EXPECT_EQ(vimago_image_zoom_get(v->image), 67);
   // Changing the mode does not compute a new percentage; that is the work of the layout in
   // vimago_image_update. Code that reads the zoom between the two calls gets the old number.
   vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   EXPECT_EQ(vimago_image_zoom_get(v->image), 67) << "the old percentage until the next update";
   Stdout_Capture out;
   // From 67 the two steps go to 50 and 33. 33 % of 1600 x 1200 is 528 x 396, placed at (800 -
   // 528) / 2 = 136 and (600 - 396) / 2 = 102. The output is compared at its start, since a second
   // layout may follow.
   vimago_image_zoom_decrease(v->image);
   vimago_image_zoom_decrease(v->image);
   vimago_image_update(v->image);
   /* 33% has an entry in the zoom popout: selecting it lays out once more */
   EXPECT_EQ(out.text().rfind("nor window : 800 600\nnor image  : 1600 1200\nnor zoom   : 33\n"
                              "fit out : 136 102  528 396  \n", 0), 0u);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - c.png (1600 x 1200) 33%");
}

TEST_F(ImageView, CallsWithoutAViewAreSafetyChecks)
{
   log_clear();
   // A plain rectangle has no view data, so it stands for an object passed by mistake. Each of the
   // five calls must log one failed check and return its default: 100 for the zoom, 0 for the
   // mode, null for the title.
   Evas_Object *rect = evas_object_rectangle_add(evas_object_evas_get(win));
   vimago_image_update(rect);
   vimago_image_file_set(rect, nullptr);
   EXPECT_EQ(vimago_image_zoom_get(rect), 100);
   EXPECT_EQ(vimago_image_zoom_mode_get(rect), 0);
   EXPECT_EQ(vimago_image_title_get(rect), nullptr);
   EXPECT_EQ(log_count("", "safety check failed: sd == NULL"), 5);
   EXPECT_EQ(vimago_image_add(nullptr), nullptr);
   EXPECT_EQ(log_count("", "safety check failed: win == NULL"), 1);
   evas_object_del(rect);
}

namespace
{

/* The files that the view's hidden prefetch images hold, decoded. */
std::vector<std::string>
prefetched(Evas_Object *view)
{
   std::vector<std::string> names;
   Evas_Object *img = image_view_img(view);
   // The list of members is a new one that the caller owns; EINA_LIST_FREE releases its nodes
   // while going through it, and the objects themselves stay.
   Eina_List *members = evas_object_smart_members_get(view);
   void *data;
   EINA_LIST_FREE(members, data)
     {
        Evas_Object *o = static_cast<Evas_Object *>(data);
        // Leaves out the object on screen and the members that are no images. The shown file can
        // still be in the result through a hidden image of its own, which is why the expected
        // lists below contain the current picture.
        if (o == img || strcmp(evas_object_type_get(o), "image")) continue;
        if (evas_object_data_get(o, "vimago.picture")) continue;
        const char *path = nullptr;
        evas_object_image_file_get(o, &path, nullptr);
        int w = 0, h = 0;
        evas_object_image_size_get(o, &w, &h);
        // A width above 0 means that the pixels are there; an image that is still loading or has
        // failed has none and is not counted.
        if (path && w > 0) names.push_back(ecore_file_file_get(path));
     }
   std::sort(names.begin(), names.end());
   return names;
}

} // namespace

TEST_F(ImageView, TheNeighboursAreDecodedAheadAndFailuresWaitTheirTurn)
{
   file_write(dir + "/bad.png", "not a picture");
   std::string psd("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\3\0\0\0\4\0\x10\0\3", 26);
   /* its sections' lengths cut short */
   file_write(dir + "/deep.psd", psd + std::string(10, '\0'));
   Eina_List *list = list_of({ "a.png", "b.jpg", "c.png", "bad.png", "deep.psd" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   // The outcome of the wait is not checked, because the comparison after it fails with the actual
   // names, which says more.
   loop_until([this] { return prefetched(v->image).size() == 2; });
   EXPECT_EQ(prefetched(v->image), (std::vector<std::string>{ "a.png", "b.jpg" }));

   log_clear();
   // With b.jpg in the middle, the one before and the one after are both held. One step further
   // a.png is two away and must be released, and bad.png, now a neighbour, fails in silence.
   show(eina_list_nth_list(list, 1));
   ASSERT_TRUE(preloaded());
   loop_until([this] { return prefetched(v->image).size() == 3; });
   EXPECT_EQ(prefetched(v->image), (std::vector<std::string>{ "a.png", "b.jpg", "c.png" }));

   log_clear();
   show(eina_list_nth_list(list, 2));
   ASSERT_TRUE(preloaded());
   loop_for(0.3);
   EXPECT_EQ(prefetched(v->image), (std::vector<std::string>{ "b.jpg", "c.png" }))
      << "a.png let go of; bad.png failed";
   EXPECT_EQ(log_count("vimago", "Could not load image"), 0) << "a neighbour that fails says nothing";
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - c.png (1600 x 1200) 50%");

   // The same file that failed in silence as a neighbour has to be reported now that the user
   // looks at it, and just once. An error kept from the decode ahead must not swallow the message.
   show(eina_list_nth_list(list, 3));
   loop_for(0.3);
   EXPECT_EQ(log_count("vimago", "Could not load image '" + dir + "/bad.png'"), 1) << "shown, it fails aloud";
   show(eina_list_nth_list(list, 4));
   loop_for(0.3);
   EXPECT_EQ(log_count("vimago", "Could not load image '" + dir + "/deep.psd'"), 1);
}

TEST_F(ImageView, ALargePictureIsDecodedSmallThenWholeWhenAZoomAsks)
{
   image_write(dir + "/big.jpg", 3200, 2400, 0xff336699);
   Eina_List *list = list_of({ "big.jpg" });
   Stdout_Capture out;
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   int lw = 0, lh = 0;
   evas_object_image_size_get(image_view_img(v->image), &lw, &lh);
   // At a quarter, 3200 x 2400 gives exactly the window's 800 x 600, so the bounds ask for fewer
   // pixels than the whole and no fewer than the window shows.
   EXPECT_LT(lw, 3200) << "decoded at about the window's size";
   EXPECT_GE(lw, 800);
   EXPECT_GE(lh, 600);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (3200 x 2400) 25%");
   EXPECT_NE(out.text().find("fit image  : 3200 2400\nfit out : 0 0  800 600  25%\n"), std::string::npos)
      << "the layout counts in the picture's own pixels";

   vimago_image_rotate(v->image, 1);
   // Turned, the height of 3200 is fitted to 600 and the width becomes 450: 450 of 2400 is 18.75
   // %, shown as 19. The percentage counts from the full picture and not from the reduced pixels.
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (2400 x 3200) 19%");
   vimago_image_rotate(v->image, 3);

   // At 100 % the reduced pixels are too few. They stay on screen until the full decode arrives,
   // so the size is waited for and not read at once.
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   ASSERT_TRUE(decoded_width_wait(v->image, 3200)) << "the whole picture follows in the background";
   // Fetched again because the full picture may be held by another object than the reduced one.
   Evas_Object *img = image_view_img(v->image);
   EXPECT_TRUE(evas_object_visible_get(img));
   Evas_Coord w, h;
   evas_object_geometry_get(img, nullptr, nullptr, &w, &h);
   EXPECT_EQ(w, 3200);
   EXPECT_EQ(h, 2400);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (3200 x 2400) 100%");
   // A second layout after the swap must not change the title: the size now comes from the full
   // pixels, and nothing may be scaled twice.
   vimago_image_update(v->image);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (3200 x 2400) 100%");
   EXPECT_STREQ(vimago_image_file_get(v->image), (dir + "/big.jpg").c_str());

   /* fitted again, the reduced picture comes back and the whole one goes */
   vimago_image_rotate(v->image, 1);
   vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   vimago_image_update(v->image);
   // The picture is turned here, so its decoded height runs along the original width; that is why
   // the second result is the one compared with 3200. A height of 0 would mean that nothing is
   // decoded yet.
   ASSERT_TRUE(loop_until([this] {
      int w = 0;
      evas_object_image_size_get(image_view_img(v->image), nullptr, &w);
      return w > 0 && w < 3200;
   })) << "the reduced picture is decoded again";
   img = image_view_img(v->image);
   EXPECT_TRUE(evas_object_visible_get(img));
   EXPECT_EQ(static_cast<int>(evas_object_image_orient_get(img)), 1) << "turned as the whole one was";
   vimago_image_update(v->image);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (2400 x 3200) 19%") << "counted in the own pixels";
   // Turned back, the picture must give the same numbers as at the beginning, and a new zoom must
   // start the whole decode once more.
   vimago_image_rotate(v->image, 3);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (3200 x 2400) 25%");
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   ASSERT_TRUE(decoded_width_wait(v->image, 3200)) << "and a zoom that needs it brings the whole one back";
}

/* A JPEG of another shape than the window has only the pixels it shows
 * fitted decoded, and the whole picture once a zoom asks for it. */
TEST_F(ImageView, AJpegOfAnotherShapeIsDecodedForItsFittedSize)
{
   image_write(dir + "/wide.jpg", 1600, 400, 0xff336699);
   Eina_List *list = list_of({ "wide.jpg" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   int lw = 0, lh = 0;
   evas_object_image_size_get(image_view_img(v->image), &lw, &lh);
   // 1600 x 400 is fitted as 800 x 200, which a half gives exactly. A scale chosen to fill the
   // window's height of 600 would have kept the whole picture.
   EXPECT_EQ(lw, 800) << "a half covers it fitted in 800 x 600";
   EXPECT_EQ(lh, 200);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - wide.jpg (1600 x 400) 50%");
   vimago_image_rotate(v->image, 1);
   // Turned, it is fitted as 150 x 600 and reads 37.5 %, rounded to 38. The decoded half is then
   // 200 x 800, still more than is shown, so no second decode is started.
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - wide.jpg (400 x 1600) 38%");
   EXPECT_EQ(_vimago_image_path_get(SMART_DATA_GET(v->image)->hires), nullptr) << "turned, it still covers its fit";
   vimago_image_rotate(v->image, 3);
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   ASSERT_TRUE(decoded_width_wait(v->image, 1600)) << "the whole picture follows a zoom";
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - wide.jpg (1600 x 400) 100%");
}

/* A picture of a format decoded in the fenced process comes back with the
 * pixels the window shows, then with more as a zoom asks, and with fewer
 * again once the zoom is left; a camera's raw file shows its embedded
 * preview first and its development once zoomed past the preview. */
TEST_F(ImageView, AFencedPictureIsDecodedForTheWindowThenForTheZoom)
{
   // The sources come from command-line tools, and their exit status is asserted, so a missing
   // tool stops the test here and not as a puzzling decode failure later.
   ASSERT_EQ(system(("convert -size 3200x2400 xc:'#336699' '" + dir + "/big.tiff'").c_str()), 0);
   /* a photograph with a profile: converted the same at each size */
   ASSERT_EQ(system(("convert -size 3200x2400 xc:'rgb(60,160,90)' -profile /usr/share/color/icc/ghostscript/a98.icc '" +
                     dir + "/a98.jpg'").c_str()), 0);
   // The raw file is blue and its embedded preview yellow, so the colour on screen tells which of
   // the two is being shown.
   ASSERT_EQ(system(("convert -size 1600x1200 xc:'rgb(0,0,255)' -depth 8 rgb:'" + dir + "/raw.rgb' && convert -size 800x600 "
                     "xc:'rgb(255,255,0)' '" + dir + "/preview.jpg' && python3 '" VIMAGO_TEST_DATA
                     "/../e2e/mkdng.py' 1600 1200 '" + dir + "/raw.rgb' '" + dir + "/preview.jpg' '" + dir +
                     "/cam.dng'").c_str()), 0);
   struct Case
   {
      const char *name;
      int fit_w;          /* the pixels handed back for the window */
      int zoom, zoom_w;   /* those for a zoom */
      // The width on screen, which can differ from the pixels decoded: the raw file at 67 % is
      // developed at its full 1600 but drawn 1600 x 67 / 100 = 1072 wide.
      int drawn_w;
      const char *fitted, *zoomed;
      bool tagged;
   };
   const Case cases[] = {
      { "big.tiff", 800, 100, 3200, 3200, "Vimago - big.tiff (3200 x 2400) 25%", "Vimago - big.tiff (3200 x 2400) 100%",
        false },
      { "cam.dng", 800, 67, 1600, 1072, "Vimago - cam.dng (1600 x 1200) 50%", "Vimago - cam.dng (1600 x 1200) 67%",
        false },
      { "a98.jpg", 800, 100, 3200, 3200, "Vimago - a98.jpg (3200 x 2400) 25%", "Vimago - a98.jpg (3200 x 2400) 100%",
        true },
   };
   Eina_List *list = list_of({ "big.tiff", "cam.dng", "a98.jpg" });
   vimago_win_images_set(win, list, list);
   for (const Case &c : cases)
     {
        SCOPED_TRACE(c.name);
        auto shown_w = [this] {
           int w = 0;
           evas_object_image_size_get(image_view_img(v->image), &w, nullptr);
           return w;
        };
        if (strcmp(c.name, "big.tiff"))
          {
             log_clear();
             // The search stops where the comparison returns 0, so strcmp on the file names fits
             // as it is. The first file needs no search: it was shown when the list was set.
             show(eina_list_search_unsorted_list(list, [](const void *d, const void *n) {
                return strcmp(ecore_file_file_get(static_cast<const Vimago_File *>(d)->path), static_cast<const char *>(n));
             }, c.name));
          }
        ASSERT_TRUE(preloaded());
        EXPECT_EQ(shown_w(), c.fit_w);
        EXPECT_STREQ(elm_win_title_get(win), c.fitted) << "the title keeps the picture's own size";
        // The first pixel, with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Its
        // value is copied, because the object it comes from may be replaced by the zoom's decode.
        const uint32_t first = static_cast<const uint32_t *>(
           evas_object_image_data_get(image_view_img(v->image), EINA_FALSE))[0];
        vimago_image_zoom_set(v->image, c.zoom);
        vimago_image_update(v->image);
        ASSERT_TRUE(loop_until([&] { return shown_w() == c.zoom_w; })) << "more pixels follow for the zoom";
        Evas_Coord w = 0;
        evas_object_geometry_get(image_view_img(v->image), nullptr, nullptr, &w, nullptr);
        EXPECT_EQ(w, c.drawn_w) << "drawn at the zoom's size";
        vimago_image_update(v->image);
        EXPECT_STREQ(elm_win_title_get(win), c.zoomed);
        const uint32_t now = static_cast<const uint32_t *>(
           evas_object_image_data_get(image_view_img(v->image), EINA_FALSE))[0];
        if (!strcmp(c.name, "cam.dng"))
          {
             // Yellow has full green and blue has next to none, so green separates preview and
             // development, with room for the losses of compression.
             EXPECT_GT((first >> 8) & 255, 200u) << "the yellow preview first";
             EXPECT_LT((now >> 8) & 255, 60u) << "then the blue development";
             EXPECT_GT(now & 255, 150u);
          }
        if (c.tagged)
          {
             /* rgb(60,160,90) in Adobe RGB is (0,161,85) in sRGB */
             EXPECT_LE((first >> 16) & 255, 3u) << "converted for the window";
             EXPECT_LE((now >> 16) & 255, 3u) << "and for the zoom";
          }
        vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
        vimago_image_update(v->image);
        // The raw file is left out: the two others were decoded at 3200 for the zoom and must give
        // those pixels back once fitted.
        if (c.zoom_w == 3200)
          {
             EXPECT_TRUE(loop_until([&] { return shown_w() < 3200; })) << "fitted again, the whole picture goes";
          }
        EXPECT_STREQ(elm_win_title_get(win), c.fitted);
     }

   /* turned, each new decode is turned as the picture is */
   show(list);
   // Waits until the view shows an object that carries the fenced decoder's mark; before that a
   // turn would meet the picture that is being left.
   ASSERT_TRUE(loop_until([this] { return evas_object_data_get(image_view_img(v->image), "vimago.fenced"); }));
   vimago_image_rotate(v->image, 1);
   for (int zoom : { 100, 25 })
     {
        SCOPED_TRACE(zoom);
        // A new decode arrives in a new object, so comparing the pointers shows that the pixels
        // were replaced and not just stretched.
        const Evas_Object *before = image_view_img(v->image);
        vimago_image_zoom_set(v->image, zoom);
        vimago_image_update(v->image);
        ASSERT_TRUE(loop_until([&] { return image_view_img(v->image) != before; })) << "decoded again";
        int w = 0, h = 0;
        evas_object_image_size_get(image_view_img(v->image), &w, &h);
        // The file is 4:3, so turned by a quarter its decode must be 3:4: 2400 x 3200 at 100 % and
        // 600 x 800 at 25 %. Pixels handed back unturned would fail this.
        EXPECT_EQ(w * 4, h * 3) << w << "x" << h;
        EXPECT_EQ(w, zoom == 100 ? 2400 : 600);
     }
}

/* Pictures whose header claims more than a picture may take: refused with
 * a reason, before any decoder (the view's or the neighbours') sees them;
 * a JPEG is decoded at the size that fits instead. */
TEST_F(ImageView, WhatPassesTheBudgetIsRefusedOrDecodedSmaller)
{
   std::ifstream jpg(dir + "/b.jpg", std::ios::binary);
   std::string bytes((std::istreambuf_iterator<char>(jpg)), std::istreambuf_iterator<char>());
   /* 6000 x 6000 takes 137 MiB, more than the budget of this test */
   file_write(dir + "/huge.jpg", jpeg_sized(bytes, 6000, 6000));
   std::string progressive = jpeg_sized(bytes, 30000, 30000);
   // The marker ff c0 announces a baseline picture and ff c2 a progressive one. Changing this byte
   // alone makes the header claim that the decoder has to keep all coefficients, at 30000 square,
   // so reducing the size does not help.
   size_t sof = progressive.find("\xff\xc0");
   ASSERT_NE(sof, std::string::npos);
   progressive[sof + 1] = '\xc2';
   file_write(dir + "/progressive.jpg", progressive);
   std::string png_head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x80\0\0\0\x80\0\x01\0\0\0\0", 29);
   file_write(dir + "/wrap.png", png_head + std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));

   Eina_List *list = list_of({ "a.png", "wrap.png", "huge.jpg", "progressive.jpg", "b.jpg" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   loop_until([this] { return prefetched(v->image).size() == 1; });
   // Time in which a decode of wrap.png would show, as an absence cannot be waited for.
   loop_for(0.2);
   EXPECT_EQ(prefetched(v->image), (std::vector<std::string>{ "a.png" })) << "the neighbour is never decoded";

   struct Case { const char *name; const char *why; };
   const Case refused[] = {
      { "wrap.png", "its size of 32768 x 32768 is more than its decoder can count" },
      { "progressive.jpg", "decoding its 30000 x 30000 pixels would take " },
   };
   for (const Case &c : refused)
     {
        SCOPED_TRACE(c.name);
        log_clear();
        show(eina_list_search_unsorted_list(list, [](const void *d, const void *n) {
           return strcmp(ecore_file_file_get(static_cast<const Vimago_File *>(d)->path), static_cast<const char *>(n));
        }, c.name));
        const std::string path = dir + "/" + c.name;
        // Read right after the call without turning the main loop: the refusal is decided from the
        // header while the file is being set.
        EXPECT_EQ(log_count("vimago", "Could not load image '" + path + "' : \""), 1);
        EXPECT_EQ(log_count("vimago", "Verify that the Evas loader is available"), 1);
        EXPECT_EQ(log_count("vimago", "Refused '" + path + "': " + c.why), 1);
        EXPECT_FALSE(evas_object_visible_get(image_view_img(v->image)));
     }

   log_clear();
   // Lowered to 64 MiB just before the JPEG is shown, so its 137 MiB no longer fit whole and a
   // reduced decode is the way to show it.
   _image_budget_set(64u << 20);
   show(eina_list_nth_list(list, 2));
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - huge.jpg (6000 x 6000) 10%") << "the title keeps the real size";
   int lw = 0, lh = 0;
   evas_object_image_size_get(image_view_img(v->image), &lw, &lh);
   // Half the sides would take 34 MiB and fit the budget too, but the window shows 600 x 600 and
   // an eighth, 750 square, is enough for that. The smaller need decides, not the budget.
   EXPECT_EQ(lw, 750) << "decoded at an eighth, which covers it fitted in the window";
   EXPECT_EQ(lh, 750);
   EXPECT_EQ(log_count("vimago", "Refused"), 0);
   _image_budget_set(0);
}

/* A zoom asks for the whole picture: with less budget than that, it gets
 * the most that the budget allows, and the title keeps the real size. */
TEST_F(ImageView, AZoomGetsNoMoreThanTheBudgetAllows)
{
   image_write(dir + "/big.jpg", 3200, 2400, 0xff336699);
   _image_budget_set(8u << 20); /* 3200 x 2400 takes 29 MiB; half of it 7 */
   Eina_List *list = list_of({ "big.jpg" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (3200 x 2400) 25%");
   // 100 % asks for the whole 29 MiB, over the budget of 8. The half, 1600 x 1200 x 4 = 7,680,000
   // bytes, is the most that fits.
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   EXPECT_TRUE(loop_until([this] {
      int w = 0;
      evas_object_image_size_get(image_view_img(v->image), &w, nullptr);
      return w == 1600;
   })) << "the half-size picture follows, never the whole";
   // Leaves time for a further decode; the size is then read again to show that the half was the
   // final answer and not a step on the way.
   loop_for(0.3);
   int w = 0, h = 0;
   evas_object_image_size_get(image_view_img(v->image), &w, &h);
   EXPECT_EQ(w, 1600);
   EXPECT_EQ(h, 1200);
   vimago_image_update(v->image);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.jpg (3200 x 2400) 100%");
   Evas_Coord gw, gh;
   evas_object_geometry_get(image_view_img(v->image), nullptr, nullptr, &gw, &gh);
   EXPECT_EQ(gw, 3200) << "drawn at the zoom's size";
   _image_budget_set(0);
}

/* A GIF whose data is damaged is decoded apart first, and only its first
 * frame is shown: the decoder spins for good or crashes on some of them,
 * at the first frame or a later one. A whole GIF is decoded in the view. */
TEST_F(ImageView, DamagedGifsAreDecodedApartAndShownStill)
{
   std::vector<int> pixels(64 * 48);
   // Runs of eight pixels that turn over after 512, which is every eight rows of a 64-pixel line:
   // a chequered pattern.
   for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i / 8 + i / 512) % 2;
   const std::string whole = gif_frame_data(pixels);
   file_write(dir + "/whole.gif", gif_with(64, 48, { whole, whole }));
   // The second frame's codes stop at 1500 of the 3072 pixels, while the first frame is whole. The
   // damage is therefore found by following the later frames too.
   file_write(dir + "/half.gif", gif_with(64, 48, { whole, gif_frame_data(pixels, 1500) }));
   ASSERT_TRUE(ecore_file_cp(VIMAGO_TEST_DATA "/spin.gif", (dir + "/spin.gif").c_str()));
   ASSERT_TRUE(ecore_file_cp(VIMAGO_TEST_DATA "/cut.gif", (dir + "/cut.gif").c_str()));
   Eina_List *list = list_of({ "whole.gif", "half.gif", "spin.gif", "cut.gif", "b.jpg" });
   Evas_Object *img = image_view_img(v->image);

   /* a decoder that always crashes: a file it saw would be refused */
   vimago_fenced_decoder_set(VIMAGO_TEST_CRASHCHECK);
   // The whole GIF must show although the fenced decoder in place crashes on whatever it gets,
   // which proves that an intact file does not go there.
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - whole.gif (64 x 48) 1250%");
   EXPECT_TRUE(loop_until([&] { return evas_object_image_animated_frame_get(img) == 2; }, 2.0)) << "it plays";
   show(eina_list_nth_list(list, 1));
   // The damaged file does go to the fenced decoder, and so ends with that decoder's crash as its
   // reason.
   EXPECT_TRUE(loop_until([&] {
      return log_count("vimago", "Refused '" + dir + "/half.gif': its decoder crashed (signal 11)") == 1;
   }));
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);

   /* a damaged one: decoded apart, then shown still */
   const struct
   {
      int index;
      const char *title;
   } stills[] = { { 1, "Vimago - half.gif (64 x 48) 1250%" }, { 2, "Vimago - spin.gif (64 x 48) 1250%" } };
   for (const auto &still : stills)
     {
        SCOPED_TRACE(still.title);
        // Returns to the whole GIF first, so that each damaged one is reached by a real change of
        // file. The log is cleared afterwards, and the one message counted below belongs to the
        // still.
        show(list);
        ASSERT_TRUE(preloaded());
        log_clear();
        show(eina_list_nth_list(list, still.index));
        EXPECT_TRUE(loop_until([&] { return !strcmp(elm_win_title_get(win), still.title); }));
        EXPECT_EQ(log_count("vimago", "only the first is shown"), 1);
        int ticks = 0;
        // Counts turns of the main loop while the still is on screen. At 0.05 seconds about 20
        // ticks fit in the second that follows; a decoder spinning on this loop would let through
        // next to none, and more than 10 are asked for to leave room on a loaded machine.
        Ecore_Timer *tick = ecore_timer_add(0.05, [](void *data) {
           ++*static_cast<int *>(data);
           return ECORE_CALLBACK_RENEW;
        }, &ticks);
        loop_for(1.0);
        ecore_timer_del(tick);
        EXPECT_GT(ticks, 10) << "the main loop went on";
        EXPECT_FALSE(evas_object_image_animated_get(img)) << "its first frame, still";
        EXPECT_EQ(log_count("vimago", "Refused"), 0);
     }

   /* one whose first frame crashes the decoder costs only its process */
   log_clear();
   show(eina_list_nth_list(list, 3));
   // The text is matched up to "(signal" without a number, as the test does not depend on which
   // signal ends the process.
   EXPECT_TRUE(loop_until([&] {
      return log_count("vimago", "Refused '" + dir + "/cut.gif': its decoder crashed (signal") == 1;
   }));
   EXPECT_EQ(log_count("vimago", "Could not load image '" + dir + "/cut.gif'"), 1);
   // The failure must leave the view usable: an ordinary picture is shown next.
   show(eina_list_nth_list(list, 4));
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 750%");
}

/* An animation that a fenced decode hands back whole counts with all its
 * frames: the neighbours decoded ahead make room for it, and none is
 * decoded beside it past the budget. */
TEST_F(ImageView, AFencedAnimationCountsWithAllItsFrames)
{
   const std::string frame = "'" + dir + "/f.png'";
   ASSERT_EQ(system(("convert -size 128x128 xc:gray " + frame + " && avifenc -s 10 -l " + frame + " " + frame + " " +
                   frame + " '" + dir + "/anim.avif' >/dev/null 2>&1").c_str()), 0);
   /* three frames of 64 KiB, beside either neighbour's 12 KiB */
   _image_budget_set(200u << 10);
   Eina_List *list = list_of({ "b.jpg", "a.png", "anim.avif" });
   // Starts on the middle picture with the animation as a neighbour. The list expected below holds
   // the two small pictures and not the animation.
   vimago_win_images_set(win, list, eina_list_nth_list(list, 1));
   ASSERT_TRUE(preloaded());
   loop_until([this] { return prefetched(v->image).size() == 2; });
   ASSERT_EQ(prefetched(v->image), (std::vector<std::string>{ "a.png", "b.jpg" }));
   show(eina_list_nth_list(list, 2));
   // Three frames of 128 x 128 x 4 bytes take 192 KiB of the 200. The 8 KiB left are less than
   // either small picture needs, so both have to be released; counted as one frame, the animation
   // would have left room for them.
   ASSERT_TRUE(loop_until([this] { return vimago_fenced_frame_count_get(image_view_img(v->image)) == 3; }));
   loop_for(0.3);
   EXPECT_EQ(prefetched(v->image), std::vector<std::string>{});
   _image_budget_set(0);
}

/* A frame change decodes on the main loop: frames past 4K UHD are not
 * played. */
TEST_F(ImageView, AnimationsPast4KShowTheirFirstFrameOnly)
{
   std::vector<int> pixels(64 * 48, 1);
   const std::string frame = gif_frame_data(pixels);
   // The canvas is 4000 x 2200 while the stored frames are 64 x 48. The limit is judged by the
   // canvas, as the log line with its size shows.
   file_write(dir + "/wide.gif", gif_with(4000, 2200, { frame, frame }, 64, 48));
   Eina_List *list = list_of({ "wide.gif" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - wide.gif (4000 x 2200) 20%");
   EXPECT_EQ(log_count("vimago", "The frames of '" + dir + "/wide.gif' are 4000 x 2200, too large to play: only the first is shown"), 1);
   // Long enough for an animation to reach its second frame; the number read after it must still
   // be 1.
   loop_for(0.4);
   EXPECT_EQ(evas_object_image_animated_frame_get(image_view_img(v->image)), 1);
}

/* The fragile formats are decoded in a separate process first: a good
 * file shows after it, a failure or a crash there costs only that file. */
TEST_F(ImageView, FragileFormatsAreDecodedApartFirst)
{
   /* 30 x 20, 32 bits, top first */
   std::string tga_head("\0\0\2\0\0\0\0\0\0\0\0\0\x1e\0\x14\0\x20\x28", 18);
   std::string pixels;
   // The bytes are in the order blue, green, red, alpha, so each pixel is an opaque magenta.
   for (int i = 0; i < 30 * 20; i++) pixels += std::string("\xff\0\xff\xff", 4);
   file_write(dir + "/d.tga", tga_head + pixels);
   file_write(dir + "/e.tga", tga_head + pixels);
   /* colour-mapped: its decoder refuses it */
   std::string mapped("\0\1\1\0\0\0\1\x18\0\0\0\0\x1e\0\x14\0\x08\x20", 18);
   file_write(dir + "/short.tga", mapped + std::string(768, '\x40') + std::string(600, '\x01'));

   Eina_List *list = list_of({ "a.png", "d.tga", "short.tga", "b.jpg", "e.tga" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   log_clear();
   // The time until the picture is shown is recorded with the test result and not compared with a
   // limit, which would depend on the machine.
   const double t0 = ecore_time_get();
   const unsigned decodes = vimago_fenced_decodes();
   show(eina_list_nth_list(list, 1));
   EXPECT_FALSE(evas_object_visible_get(image_view_img(v->image))) << "nothing decoded in the viewer yet";
   ASSERT_TRUE(preloaded());
   RecordProperty("check_ms", static_cast<int>((ecore_time_get() - t0) * 1000));
   // The width is fitted to 800 and the height, 533.3, is cut to 533. The percentage comes from
   // that cut side: 533 / 20 is 26.65, hence 2665 and not 2667.
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - d.tga (30 x 20) 2665%");
   /* decoded once, there: the view holds its pixels, not the file */
   EXPECT_EQ(vimago_fenced_decodes(), decodes + 1);
   // The image object has no path because it was given pixels. The file's name has to be asked of
   // the view, which still knows it.
   EXPECT_EQ(_vimago_image_path_get(image_view_img(v->image)), nullptr);
   EXPECT_STREQ(vimago_image_file_get(v->image), (dir + "/d.tga").c_str());
   int pw = 0, ph = 0;
   evas_object_image_size_get(image_view_img(v->image), &pw, &ph);
   // Puts both sides in one number, 30 x 20 as 3020, so that a mismatch prints the two together.
   // After a quarter turn it must be 2030.
   EXPECT_EQ(pw * 100 + ph, 30 * 100 + 20);
   /* its pixels turn as any picture's */
   vimago_image_rotate(v->image, 1);
   evas_object_image_size_get(image_view_img(v->image), &pw, &ph);
   EXPECT_EQ(pw * 100 + ph, 20 * 100 + 30);
   loop_for(0.1);
   vimago_image_rotate(v->image, -1);

   log_clear();
   show(eina_list_nth_list(list, 2));
   const std::string path = dir + "/short.tga";
   EXPECT_TRUE(loop_until([&] { return log_count("vimago", "Refused '" + path + "': ") == 1; }));
   EXPECT_EQ(log_count("vimago", "Could not load image '" + path + "'"), 1);
   EXPECT_EQ(log_count("vimago", "Verify that the Evas loader"), 1);

   vimago_fenced_decoder_set(VIMAGO_TEST_CRASHCHECK);
   log_clear();
   // d.tga was shown well a moment ago. It has to go through the decoder again, which now crashes,
   // and not be served from the earlier success.
   show(eina_list_nth_list(list, 1));
   EXPECT_TRUE(loop_until([&] {
      return log_count("vimago", "Refused '" + dir + "/d.tga': its decoder crashed (signal 11) in its fenced process") == 1;
   }));
   EXPECT_EQ(log_count("vimago", "Could not load image '" + dir + "/d.tga'"), 1);

   /* a decoder whose path has a space: no shell reads it */
   const std::string spaced = dir + "/a decoder";
   // A link with a blank in its name leads to the crashing decoder. Were the path split at the
   // blank, the program would not start and the reason would not be a crash.
   ASSERT_EQ(symlink(VIMAGO_TEST_CRASHCHECK, spaced.c_str()), 0);
   vimago_fenced_decoder_set(spaced.c_str());
   log_clear();
   show(eina_list_nth_list(list, 4));
   EXPECT_TRUE(loop_until([&] {
      return log_count("vimago", "Refused '" + dir + "/e.tga': its decoder crashed (signal 11) in its fenced process") == 1;
   }));
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);

   /* a key while a decode runs: the decode is let go of */
   log_clear();
   // The second call comes before the first decode can answer. The view must end on b.jpg, and the
   // decode left behind must neither replace it nor be logged as refused.
   show(eina_list_nth_list(list, 1));
   show(eina_list_nth_list(list, 3));
   ASSERT_TRUE(preloaded());
   loop_for(0.5);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 750%");
   EXPECT_EQ(log_count("vimago", "Refused"), 0);
   EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
}


/* A decoder that breaks its fence (here, one made to open a socket once
 * fenced) is killed: the view says why and the next picture shows. */
TEST_F(ImageView, ADecoderThatBreaksItsFenceIsKilledAndTheViewGoesOn)
{
   ASSERT_EQ(system(("convert -size 30x20 xc:red '" + dir + "/d.tiff' && convert -size 30x20 xc:blue '" + dir +
                     "/e.tiff'").c_str()), 0);
   const std::string breaker = dir + "/breaker";
   // A small script starts the real decoder with one option more and passes its own arguments on
   // unchanged; the quotes around $@ keep paths with blanks whole.
   file_write(breaker, "#!/bin/sh\nexec '" VIMAGO_TEST_DECODER "' --try-socket \"$@\"\n");
   ASSERT_EQ(chmod(breaker.c_str(), 0755), 0);
   Eina_List *list = list_of({ "d.tiff", "e.tiff" });
   vimago_fenced_decoder_set(breaker.c_str());
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(loop_until([] { return log_count("vimago", "Could not load image") > 0; }));
   // SIGSYS is the signal with which Linux ends a process that makes a system call its filter
   // forbids. Finding it in the reason shows that the fence stopped the decoder and not an
   // ordinary error.
   EXPECT_EQ(log_count("vimago", "Refused '" + dir + "/d.tiff': its decoder crashed (signal " + std::to_string(SIGSYS) +
                                    ") in its fenced process"), 1);
   EXPECT_FALSE(evas_object_visible_get(image_view_img(v->image)));
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);
   log_clear();
   // The second TIFF goes through a fresh process with the normal decoder, so the kill of the
   // first must leave nothing behind in the view.
   show(eina_list_next(list));
   ASSERT_TRUE(preloaded());
   EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - e.tiff (30 x 20) 2665%");
}
/* The view tells its window what happens, in order: the file changes,
 * the picture is laid out and then on screen; or it fails, with why. */
TEST_F(ImageView, TellsItsOwnerWhatHappensInOrder)
{
   // Static for the callbacks, which capture nothing, and cleared for a repeated run. The event's
   // name is handed over as the data pointer; it is a literal and outlives the view.
   static std::vector<std::string> events;
   events.clear();
   for (const char *name : { "changed", "file,changed", "loaded", "load,error" })
     evas_object_smart_callback_add(v->image, name, [](void *data, Evas_Object *, void *info) {
        std::string e = static_cast<const char *>(data);
        // The info pointer is read as a path for the file change and the error alone; the other
        // two events are recorded by name.
        if (info && e != "changed" && e != "loaded") e += std::string(" ") + ecore_file_file_get(static_cast<const char *>(info));
        // The same event several times in a row is kept once. A layout may be done more than once,
        // and the test is about the order of the events, not their number.
        if (events.empty() || events.back() != e) events.push_back(e);
     }, name);
   file_write(dir + "/text.png", "not a picture");
   Eina_List *list = list_of({ "a.png", "text.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(loop_until([] { return !events.empty() && events.back() == "loaded"; }));
   EXPECT_EQ(events, (std::vector<std::string>{ "file,changed a.png", "changed", "loaded" }));
   EXPECT_EQ(vimago_image_error_get(v->image), nullptr);

   events.clear();
   show(eina_list_next(list));
   // Compared by its beginning, because the file's name has been appended to the event.
   ASSERT_TRUE(loop_until([] { return !events.empty() && events.back().rfind("load,error", 0) == 0; }));
   ASSERT_EQ(events.size(), 2u);
   EXPECT_EQ(events[0], "file,changed text.png");
   // A file that fails becomes the current one all the same, so that a move from here goes on to
   // its neighbours.
   EXPECT_EQ(v->image_current, eina_list_next(list));
   ASSERT_NE(vimago_image_error_get(v->image), nullptr);
   EXPECT_NE(std::string(vimago_image_error_get(v->image)), "");
}

/* Moves faster than pictures decode: pictures are shown as the burst goes
 * (the one decoding is let finish), rather than none until it ends, and
 * it ends on the last one. */
TEST_F(ImageView, ABurstOfMovesShowsPicturesOnTheWayAndEndsOnTheLast)
{
   std::vector<std::string> names;
   for (int i = 0; i < 80; i++)
     {
        // Numbered from 100, so all names have the same length and sort in the order in which they
        // are made.
        names.push_back("burst-" + std::to_string(100 + i) + ".png");
        image_write(dir + "/" + names.back(), 1600, 1200, 0xff000000 + i * 3000);
     }
   Eina_List *list = list_of(names);
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   loop_for(0.2);
   static int laid_out;
   static std::string last;
   laid_out = 0;
   evas_object_smart_callback_add(v->image, "changed", [](void *, Evas_Object *o, void *) {
      const char *path = vimago_image_file_get(o);
      // Counts a picture when its path differs from the last one laid out, so repeated layouts of
      // one picture count once.
      if (path && last != path) laid_out++, last = path;
   }, nullptr);
   // Set to the picture already on screen, so that another layout of it before the first move is
   // not taken for progress.
   last = vimago_image_file_get(v->image);
   // 79 moves lead from the first of the 80 pictures to the last. One more or less would change
   // the end that is tested below.
   struct Burst { Evas_Object *win; int left; } burst = { win, 79 };
   // A move every 2 ms stands for a key held down. The timer removes itself when its callback
   // returns ECORE_CALLBACK_CANCEL after the last move.
   Ecore_Timer *timer = ecore_timer_add(0.002, [](void *data) -> Eina_Bool {
      Burst *b = static_cast<Burst *>(data);
      vimago_win_move(b->win, Vimago_Move::NEXT);
      return --b->left > 0 ? ECORE_CALLBACK_RENEW : ECORE_CALLBACK_CANCEL;
   }, &burst);
   ASSERT_TRUE(loop_until([&] { return burst.left == 0; }));
   // Taken as soon as the last move is made, before the loop runs on. Pictures laid out afterwards
   // do not count as shown during the burst.
   const int during = laid_out;
   EXPECT_GE(during, 2) << "pictures were shown while the keys came";
   EXPECT_EQ(v->image_current, eina_list_last(list));
   ASSERT_TRUE(loop_until([&] { return last == dir + "/" + names.back(); })) << "the burst ends on the last one";
   (void)timer;
}

/* A photograph tagged with a colour profile is decoded once, in the
 * fenced process, and shown in its true colours, its profile found past
 * the first part of the file too; with colour management off it is
 * decoded in the viewer as stored. */
TEST_F(ImageView, TaggedPicturesShowInTheirColours)
{
   const std::string a98 = "/usr/share/color/icc/ghostscript/a98.icc";
   ASSERT_EQ(system(("convert -size 64x48 xc:'rgb(60,160,90)' -profile " + a98 + " '" + dir + "/a98.jpg'").c_str()), 0);
   /* the same profile, its size said past 300 KB of nothing after it */
   ASSERT_EQ(system(("python3 -c \"import struct, sys; p = bytearray(open(sys.argv[1], 'rb').read()) + "
                     "bytes(300 << 10); p[0:4] = struct.pack('>I', len(p)); open(sys.argv[2], 'wb').write(p)\" " +
                     a98 + " '" + dir + "/big.icc'")
                      .c_str()),
             0);
   ASSERT_EQ(system(("convert -size 64x48 xc:'rgb(60,160,90)' -profile '" + dir + "/big.icc' '" + dir + "/big.jpg'")
                      .c_str()),
             0);
   Eina_List *list = list_of({ "a.png", "a98.jpg", "big.jpg", "b.jpg" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   // The stored red is 60. Converted from the profile to the window's colours it is close to 0, so
   // at most 3 proves the conversion, while 50 to 70 proves that the value was left as stored. The
   // fenced field says how many decodes the fenced process may add: one with colour management,
   // none without.
   const struct
   {
      const char *name;
      unsigned nth;
      bool colour;
      unsigned fenced;
      int red_at_most, red_at_least;
   } cases[] = {
      { "a98.jpg", 1, true, 1, 3, 0 },
      { "a98.jpg", 1, false, 0, 70, 50 },
      { "big.jpg", 2, true, 1, 3, 0 },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(std::string(c.name) + (c.colour ? ", colour management on" : ", off"));
        v->config->color_management = c.colour;
        log_clear();
        // Goes to b.jpg between the rows, since showing the current node again loads nothing and
        // two rows use the same file.
        show(eina_list_last(list));
        ASSERT_TRUE(preloaded());
        // Read after b.jpg has loaded, so that a decode started for it does not count towards the
        // row.
        const unsigned decodes = vimago_fenced_decodes();
        log_clear();
        show(eina_list_nth_list(list, c.nth));
        ASSERT_TRUE(preloaded());
        EXPECT_EQ(vimago_fenced_decodes(), decodes + c.fenced);
        EXPECT_EQ(std::string(elm_win_title_get(win)), std::string("Vimago - ") + c.name + " (64 x 48) 1250%");
        Evas_Object *img = image_view_img(v->image);
        const uint32_t *p = static_cast<const uint32_t *>(evas_object_image_data_get(img, EINA_FALSE));
        ASSERT_NE(p, nullptr);
        const int red = int((p[3 * 64 + 3] >> 16) & 255);
        // Hands the pixel pointer back to the object it came from, unchanged, once the value has
        // been read from it. The pixel looked at is the fourth of the fourth row, 3 * 64 + 3.
        evas_object_image_data_set(img, const_cast<uint32_t *>(p));
        EXPECT_LE(red, c.red_at_most);
        EXPECT_GE(red, c.red_at_least);
     }
}

namespace
{

// The checksum that PNG chunks carry, computed bit by bit. It starts with all bits set and is
// inverted at the end; for the type "IEND" without data it gives ae 42 60 82.
uint32_t
crc32_of(const std::string &bytes)
{
   uint32_t c = 0xffffffffu;
   for (unsigned char b : bytes)
     {
        c ^= b;
        // 0u - (c & 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial
        // is applied or not without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
     }
   return ~c;
}

std::string
be32(uint32_t v)
{
   return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

/* A grey PNG of any width, its pixels in stored (uncompressed) blocks: no
 * encoder has to hold a side past what the toolkit does. */
std::string
png_grey(uint32_t w, uint32_t h)
{
   std::string raw;
   for (uint32_t y = 0; y < h; y++)
     {
        // Each row begins with a filter byte, 0 for none. Without it the rows would be shifted
        // against each other.
        raw += '\0';
        // A ramp from black at the left to nearly white: at a width of 40000 the last pixel is
        // 39999 * 255 / 40000 = 254.
        for (uint32_t x = 0; x < w; x++) raw += char(x * 255 / w);
     }
   std::string z = "\x78\x01";
   uint32_t a = 1, b = 0;
   // The Adler-32 sum that closes a zlib stream: a starts at 1 and adds the bytes, b adds up the
   // values of a, both modulo 65521. It covers the raw bytes and not the block headers.
   for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
   // A stored block has a 16-bit length, so 65535 bytes is the most it can take. 100 rows of 40001
   // bytes make 4,000,100 bytes and 62 blocks.
   for (size_t at = 0; at < raw.size(); at += 65535)
     {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        // The first byte of a block is 1 for the last block and 0 for the others; the length and
        // its complement follow, low byte first. A reader would go on past the data if no block
        // were marked as the last.
        z += char(at + n == raw.size() ? 1 : 0);
        z += char(n & 0xff), z += char(n >> 8), z += char(~n & 0xff), z += char((~n >> 8) & 0xff);
        z += raw.substr(at, n);
     }
   // Stored high byte first, unlike the block lengths, with b in the upper half.
   z += be32((b << 16) | a);
   auto chunk = [](const std::string &type, const std::string &data) {
      // The length counts the data alone, while the checksum covers the type and the data.
      return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32_of(type + data));
   };
   return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5)) +
          chunk("IDAT", z) + chunk("IEND", "");
}

} // namespace

/* A stitched panorama wider than the toolkit's decoders hold is decoded
 * at a scale that fits them, and titled with its own size. */
TEST_F(ImageView, APanoramaPastTheDecodersLargestSideIsShownWithItsOwnSize)
{
   file_write(dir + "/wide.png", png_grey(40000, 100));
   Eina_List *list = list_of({ "wide.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   EXPECT_EQ(log_count("vimago", "Could not load image"), 0);
   EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
   // 800 of 40000 pixels is 2 %, and the height of 100 becomes 2. The title has to use 40000,
   // although the decoded width is smaller.
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - wide.png (40000 x 100) 2%");
   int w = 0;
   evas_object_image_size_get(image_view_img(v->image), &w, nullptr);
   EXPECT_GT(w, 0);
   EXPECT_LE(w, 32767);
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   // No decode of the full width can follow this zoom, so there is no size to wait for; the loop
   // is given some time and the width is checked again.
   loop_for(0.3);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - wide.png (40000 x 100) 100%") << "zoomed, still its own size";
   evas_object_image_size_get(image_view_img(v->image), &w, nullptr);
   EXPECT_LE(w, 32767) << "never decoded past the side the decoders hold";
}

/* An animation longer than the part of it that the check reads is walked
 * whole on a thread: intact, it plays; its damage alone would keep it
 * still. (Where the check still walks the whole file itself, there is
 * nothing left to walk aside.) */
TEST_F(ImageView, ALargeAnimationIsWalkedAsideAndPlays)
{
   const int side = 1400;
   std::vector<int> pixels(side * side);
   // Runs of seven pixels that turn over every 9000. At 1400 square the frame has 1,960,000 of
   // them, which is meant to make the file longer than what the check reads.
   for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i / 7 + i / 9000) % 2;
   const std::string frame = gif_frame_data(pixels);
   file_write(dir + "/long.gif", gif_with(side, side, { frame, frame }));
   const File_Check check = _file_check((dir + "/long.gif").c_str());
   ASSERT_EQ(check.kind, File_Kind::ANIMATED);
   // Skipping keeps the test honest: if the check reached the end by itself, nothing would be left
   // for the thread and the rest would pass without testing it.
   if (check.header.walked) GTEST_SKIP() << "the check walked the whole file";
   EXPECT_EQ(check.header.damage, nullptr) << "not walked is no damage";
   Eina_List *list = list_of({ "long.gif", "b.jpg" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - long.gif (1400 x 1400) 43%");
   Evas_Object *img = image_view_img(v->image);
   // Reaching the second frame within the wait shows that the walk has answered and found no
   // damage, as a damaged GIF stays on its first frame.
   EXPECT_TRUE(loop_until([&] { return evas_object_image_animated_frame_get(img) == 2; }, 3.0)) << "it plays";
   EXPECT_EQ(log_count("vimago", "only the first is shown"), 0);

   /* moved on before the walk answers: the answer is the old file's */
   show(list);
   // Away and back without turning the loop, so the answers of earlier walks may arrive while the
   // same path is current again. The view must end up on the GIF with its right title.
   show(eina_list_next(list));
   show(list);
   ASSERT_TRUE(loop_until([&] { return !strcmp(elm_win_title_get(win), "Vimago - long.gif (1400 x 1400) 43%"); }));
   EXPECT_STREQ(vimago_image_file_get(v->image), (dir + "/long.gif").c_str());
}

/* An EXIF orientation that the toolkit's loader misses (its segment after
 * an ICC profile) is applied by the view: the title, the layout and the
 * turns agree with it; with automatic orientation off it is not. */
TEST_F(ImageView, AnOrientationTheLoaderMissesIsAppliedByTheView)
{
   image_write(dir + "/plain.jpg", 64, 48, 0xff3060c0);
   std::ifstream in(dir + "/plain.jpg", std::ios::binary);
   const std::string plain(std::istreambuf_iterator<char>(in), {});
   size_t body = 2;
   while (body + 4 < plain.size() && plain[body] == '\xff' && (plain[body + 1] == '\xe0' || plain[body + 1] == '\xe1'))
     body += 2 + ((static_cast<unsigned char>(plain[body + 2]) << 8) | static_cast<unsigned char>(plain[body + 3]));
   // Writes the n low bytes of v, lowest first: le(0x112, 2) gives 12 01.
   auto le = [](unsigned v, int n) {
      std::string s;
      for (int i = 0; i < n; i++) s += char((v >> (8 * i)) & 0xff);
      return s;
   };
   auto segment = [](char marker, const std::string &data) {
      const size_t n = data.size() + 2;
      return std::string("\xff", 1) + marker + char(n >> 8) + char(n & 0xff) + data;
   };
   auto exif = [&](int o) {
      return segment('\xe1', std::string("Exif\0\0II*\0", 10) + le(8, 4) + le(1, 2) + le(0x112, 2) + le(3, 2) +
                                 le(1, 4) + le(o, 2) + le(0, 2) + le(0, 4));
   };
   const std::string icc = segment('\xe2', std::string("ICC_PROFILE\0\1\1", 14) + std::string(128, '\0'));
   const std::string soi("\xff\xd8", 2);
   // The Exif follows the ICC profile, the order in which the loader does not see it. The
   // picture's own APP0 and APP1 segments were skipped above, so no other orientation can take
   // part.
   file_write(dir + "/turned.jpg", soi + icc + exif(6) + plain.substr(body));
   file_write(dir + "/mirrored.jpg", soi + icc + exif(5) + plain.substr(body));
   // Makes sure that the file is of the kind under test. If the loader began to read this
   // orientation, the value would be 0 and the rows below would test nothing of the view's own
   // turn.
   ASSERT_EQ(_file_check((dir + "/turned.jpg").c_str()).header.orientation_missed, 6);

   struct Case { const char *name; bool automatic; const char *title; const char *turned; };
   // Orientations 6 and 5 both swap the sides, the second with a mirroring, so both titles give 48
   // x 64: 450 x 600 in the window, 938 %. With automatic orientation off the stored 64 x 48
   // stays, at 1250 %.
   const Case cases[] = {
      { "turned.jpg", true, "Vimago - turned.jpg (48 x 64) 938%", "Vimago - turned.jpg (64 x 48) 1250%" },
      { "mirrored.jpg", true, "Vimago - mirrored.jpg (48 x 64) 938%", "Vimago - mirrored.jpg (64 x 48) 1250%" },
      { "turned.jpg", false, "Vimago - turned.jpg (64 x 48) 1250%", "Vimago - turned.jpg (48 x 64) 938%" },
   };
   for (const Case &c : cases)
     {
        SCOPED_TRACE(std::string(c.name) + (c.automatic ? ", automatic" : ", as stored"));
        v->config->automatic_orientation = c.automatic;
        /* decoded by the toolkit: a tagged file would go to the fenced decoder */
        v->config->color_management = false;
        Eina_List *list = list_of({ c.name });
        log_clear();
        vimago_win_images_set(win, list, list);
        ASSERT_TRUE(preloaded());
        EXPECT_STREQ(elm_win_title_get(win), c.title);
        Evas_Coord w, h;
        evas_object_geometry_get(image_view_img(v->image), nullptr, nullptr, &w, &h);
        // The box on screen is taller than wide exactly when the orientation was applied, so the
        // layout is checked apart from the title.
        EXPECT_EQ(w < h, c.automatic) << "laid out as titled";
        // The user's turn is added to the one from the Exif, so the sides swap once more; three
        // further quarters complete the circle and must give the first title again.
        vimago_image_rotate(v->image, 1);
        EXPECT_STREQ(elm_win_title_get(win), c.turned);
        vimago_image_rotate(v->image, 3);
        EXPECT_STREQ(elm_win_title_get(win), c.title) << "and back";
     }
}
