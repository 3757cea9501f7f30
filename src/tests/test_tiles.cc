/*
 * Checks how a large picture is cut into tiles, first as plain arithmetic and then in a real
 * window. The arithmetic tests feed tables to the planning, scale and orientation functions and
 * need no window. The window tests write a patterned JPEG, show it fitted, zoom in and then
 * inspect the image objects that the view holds for single regions. Tiles are started and finished
 * by the main loop, so these tests wait for them before looking. They also lower a global size
 * threshold for their duration, which the fixture puts back.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include "vimago_image.h"
#include "vimago_image_private.h"
#include "vimago_main.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

// Used inside EXPECT_TRUE, with str() supplying the values for a failure: the templates behind
// EXPECT_EQ would not find an operator in this unnamed namespace.
bool
operator==(const Vimago_Tile_Rect &a, const Vimago_Tile_Rect &b)
{
   return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// For example "11264,8704 512x296".
std::string
str(const Vimago_Tile_Rect &r)
{
   return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
}

} // namespace

/* Tiles of 512 pixels a side, in the rows below. */
TEST(Tiles, ThePlanAsksForTheRegionsInSightAtTheScaleOfTheZoom)
{
   struct Case
   {
      const char *name;
      // sw and sh are the stored pixels before any turn, dw and dh the size on screen after it.
      // With a quarter turn 2000 x 1000 stored is therefore drawn as 1000 x 2000.
      int sw, sh, orient, dw, dh;
      // In drawn pixels, counted from the picture's corner; it may reach past the picture.
      Vimago_Tile_Rect visible;
      size_t count;           /* tiles asked for */
      int scale;
      // In stored pixels, while draw is in drawn pixels. The two differ as soon as the picture is
      // scaled or turned.
      Vimago_Tile_Rect region; /* of the first tile */
      Vimago_Tile_Rect draw;
   };
   // A tile covers 512 times the scale in stored pixels. At 25 % that is 2048 stored and 512
   // drawn, so a view from 1000 to 1960 touches columns 1 to 3, the same goes for the rows, and 9
   // tiles result. At 5 % the scale stops at 8: 4096 stored pixels are drawn about 204.8 wide, so
   // 960 x 540 needs 5 x 3 tiles. With a quarter turn the top left corner shows the stored lower
   // left one, whose last row of tiles is 1000 - 512 = 488 high.
   const Case cases[] = {
      { "100 % from the corner", 12000, 9000, 0, 12000, 9000, { 0, 0, 960, 540 }, 4, 1, { 0, 0, 512, 512 }, { 0, 0, 512, 512 } },
      { "the far corner: tiles cut at the picture's edge", 12000, 9000, 0, 12000, 9000, { 11500, 8800, 960, 540 },
        2, 1, { 11264, 8704, 512, 296 }, { 11264, 8704, 512, 296 } },
      { "in sight past the picture counts for nothing", 12000, 9000, 0, 12000, 9000, { -500, -500, 600, 600 },
        1, 1, { 0, 0, 512, 512 }, { 0, 0, 512, 512 } },
      { "50 % decodes at half the size", 12000, 9000, 0, 6000, 4500, { 0, 0, 960, 540 }, 4, 2, { 0, 0, 1024, 1024 },
        { 0, 0, 512, 512 } },
      { "25 %", 12000, 9000, 0, 3000, 2250, { 1000, 1000, 960, 540 }, 9, 4, { 2048, 2048, 2048, 2048 },
        { 512, 512, 512, 512 } },
      { "5 % stays at an eighth", 30000, 30000, 0, 1500, 1500, { 0, 0, 960, 540 }, 15, 8, { 0, 0, 4096, 4096 },
        { 0, 0, 204, 204 } },
      { "400 % enlarges whole pixels", 12000, 9000, 0, 48000, 36000, { 2048, 0, 960, 540 }, 1, 1, { 512, 0, 512, 512 },
        { 2048, 0, 2048, 2048 } },
      { "an odd size at 33 %", 1001, 777, 0, 330, 256, { 0, 0, 960, 540 }, 1, 2, { 0, 0, 1001, 777 },
        { 0, 0, 330, 256 } },
      { "37 %: no scale of two fits, the next finer one", 5001, 3333, 0, 1850, 1233, { 0, 0, 100, 100 }, 1, 2,
        { 0, 0, 1024, 1024 }, { 0, 0, 378, 378 } },
      /* 2000 x 1000 stored; what shows in the corner is a different corner of the stored pixels */
      { "orientation none", 2000, 1000, 0, 2000, 1000, { 0, 0, 100, 100 }, 1, 1, { 0, 0, 512, 512 }, { 0, 0, 512, 512 } },
      { "a quarter turn", 2000, 1000, 1, 1000, 2000, { 0, 0, 100, 100 }, 1, 1, { 0, 512, 512, 488 }, { 0, 0, 488, 512 } },
      { "a half turn", 2000, 1000, 2, 2000, 1000, { 0, 0, 100, 100 }, 1, 1, { 1536, 512, 464, 488 }, { 0, 0, 464, 488 } },
      { "three quarter turns", 2000, 1000, 3, 1000, 2000, { 0, 0, 100, 100 }, 1, 1, { 1536, 0, 464, 512 },
        { 0, 0, 512, 464 } },
      { "mirrored left to right", 2000, 1000, 4, 2000, 1000, { 0, 0, 100, 100 }, 1, 1, { 1536, 0, 464, 512 },
        { 0, 0, 464, 512 } },
      { "mirrored top to bottom", 2000, 1000, 5, 2000, 1000, { 0, 0, 100, 100 }, 1, 1, { 0, 512, 512, 488 },
        { 0, 0, 512, 488 } },
      { "transposed", 2000, 1000, 6, 1000, 2000, { 0, 0, 100, 100 }, 1, 1, { 0, 0, 512, 512 }, { 0, 0, 512, 512 } },
      { "transversed", 2000, 1000, 7, 1000, 2000, { 0, 0, 100, 100 }, 1, 1, { 1536, 512, 464, 488 },
        { 0, 0, 488, 464 } },
      { "a quarter turn, lower down", 2000, 1000, 1, 1000, 2000, { 600, 1500, 10, 10 }, 1, 1, { 1024, 0, 512, 512 },
        { 488, 1024, 512, 512 } },
      { "nothing in sight", 12000, 9000, 0, 12000, 9000, { 12000, 0, 960, 540 }, 0, 0, {}, {} },
      { "no picture", 0, 0, 0, 0, 0, { 0, 0, 960, 540 }, 0, 0, {}, {} },
   };
   for (const Case &c : cases)
     {
        SCOPED_TRACE(c.name);
        std::vector<Vimago_Tile> tiles = vimago_tiles_plan(c.sw, c.sh, c.orient, c.dw, c.dh, c.visible, 512);
        // The count is asserted because tiles[0] is read below; cases that expect no tile stop
        // before that.
        ASSERT_EQ(tiles.size(), c.count);
        if (!c.count) continue;
        EXPECT_EQ(tiles[0].scale, c.scale);
        EXPECT_TRUE(tiles[0].region == c.region) << str(tiles[0].region);
        EXPECT_TRUE(tiles[0].draw == c.draw) << str(tiles[0].draw);
     }
}

/* Every drawn pixel of the picture is covered by exactly one tile, in each
 * orientation and at sizes that do not divide. */
TEST(Tiles, TheTilesCoverThePictureWithoutGapOrOverlap)
{
   struct Case { int sw, sh, dw, dh; };
   // The sizes lead to different scales: 1001 drawn at 330 is decoded at a half, 1301 at full
   // size, 2049 is enlarged, and 5001 drawn at 617 is decoded at an eighth.
   const Case cases[] = { { 1001, 777, 330, 256 }, { 1301, 1099, 1301, 1099 }, { 2049, 1023, 2869, 1432 },
                          { 5001, 3333, 617, 411 } };
   for (const Case &c : cases)
     for (int t : { 256, 512 })
       for (int o = 0; o < 8; o++)
         {
          // These four orientations swap width and height, so the drawn size is swapped to match.
          bool turned = o == 1 || o == 3 || o == 6 || o == 7;
          int dw = turned ? c.dh : c.dw, dh = turned ? c.dw : c.dh;
          SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " orientation " + std::to_string(o));
          // The whole picture is in sight, so the plan must return all of its tiles.
          std::vector<Vimago_Tile> tiles = vimago_tiles_plan(c.sw, c.sh, o, dw, dh, { 0, 0, dw, dh }, t);
          // One counter for each drawn pixel, raised by every tile that covers it.
          std::vector<unsigned char> cover(static_cast<size_t>(dw) * dh, 0);
          // From here on t is a tile and hides the tile size of the outer loop.
          for (const Vimago_Tile &t : tiles)
            {
               EXPECT_GT(t.region.w, 0);
               EXPECT_LE(t.region.x + t.region.w, c.sw);
               EXPECT_LE(t.region.y + t.region.h, c.sh);
               for (int y = t.draw.y; y < t.draw.y + t.draw.h; y++)
                 for (int x = t.draw.x; x < t.draw.x + t.draw.w; x++)
                   {
                      // Must come before the counter is raised, because a tile reaching past the
                      // picture would write outside the vector.
                      ASSERT_TRUE(x >= 0 && y >= 0 && x < dw && y < dh);
                      cover[static_cast<size_t>(y) * dw + x]++;
                   }
            }
          // A gap leaves a counter at 0 and an overlap takes it to 2. Both are missing from this
          // sum, so it equals the number of pixels only if neither occurs.
          size_t once = 0;
          for (unsigned char n : cover) once += n == 1;
          EXPECT_EQ(once, cover.size());
       }
}

TEST(Tiles, OrientationsFollowEXIFAndCompose)
{
   // The index is the EXIF value and the entry the view's own number: EXIF 6 gives 1, a quarter
   // turn, and EXIF 8 gives 3. Values outside 1 to 8 count as no turn.
   const int from_exif[] = { 0, 0, 4, 2, 5, 6, 1, 7, 3, 0 }; /* EXIF 0 to 9 */
   for (int e = 0; e <= 9; e++) EXPECT_EQ(vimago_tiles_orient_from_exif(e), from_exif[e]) << "EXIF " << e;
   struct Case { int first, then, both; };
   // Plain turns add up modulo four, so 3 then 2 gives 1. A mirroring done twice cancels out, and
   // mirrored left to right followed by a half turn is the same as mirrored top to bottom.
   const Case cases[] = {
      { 0, 5, 5 }, { 6, 0, 6 }, { 1, 1, 2 }, { 1, 3, 0 }, { 3, 2, 1 }, { 4, 4, 0 }, { 4, 2, 5 },
      { 6, 1, 4 },  /* transposed, then a quarter turn: mirrored left to right */
      { 7, 1, 5 }, { 5, 1, 6 }, { 4, 1, 7 }, { 2, 4, 5 },
   };
   for (const Case &c : cases)
     EXPECT_EQ(vimago_tiles_orient_compose(c.first, c.then), c.both) << c.first << " then " << c.then;
}

TEST(Tiles, ScalesArePowersOfTwoNeverBelowTheDrawnSize)
{
   struct Case { int stored, drawn, scale; };
   // The largest of 1, 2, 4 and 8 that still leaves at least the drawn size. 12000 halved is 6000,
   // enough for 6000 but not for 6001. For 2999 an eighth would give only 1500, so it stays at 4.
   const Case cases[] = { { 12000, 12000, 1 }, { 12000, 24000, 1 }, { 12000, 6001, 1 }, { 12000, 6000, 2 },
                          { 12000, 3000, 4 }, { 12000, 2999, 4 }, { 12000, 1500, 8 }, { 30000, 100, 8 } };
   for (const Case &c : cases)
     EXPECT_EQ(vimago_tiles_scale(c.stored, c.drawn), c.scale) << c.stored << " drawn " << c.drawn;
}

namespace
{

/* A JPEG of a pattern that tells every place from every other, with an
 * EXIF orientation (0: none). */
void
pattern_jpeg_write(const std::string &path, int w, int h, int orientation)
{
   // The window is never shown; it only supplies a canvas for the image object.
   Evas_Object *win = elm_win_add(nullptr, "writer", ELM_WIN_BASIC);
   Evas_Object *img = evas_object_image_add(evas_object_evas_get(win));
   evas_object_image_size_set(img, w, h);
   std::vector<unsigned int> px(static_cast<size_t>(w) * h);
   for (int y = 0; y < h; y++)
     for (int x = 0; x < w; x++)
       px[static_cast<size_t>(y) * w + x] = 0xff000000u | ((x * 255 / w) << 16) | ((y * 255 / h) << 8) |
                                            (((x / 64 + y / 64) & 1) ? 0xc0 : 0x30);
   evas_object_image_data_copy_set(img, px.data());
   std::string plain = path + ".plain.jpg";
   ASSERT_TRUE(evas_object_image_save(img, plain.c_str(), nullptr, "quality=95"));
   // Deleting the window takes the image object with it.
   evas_object_del(win);

   // The saved file is read back whole, so that the EXIF block can be put into its bytes.
   FILE *f = fopen(plain.c_str(), "rb");
   ASSERT_NE(f, nullptr);
   std::string bytes;
   char buf[65536];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
   fclose(f);
   unlink(plain.c_str());
   if (orientation)
     {
        ExifData *ed = exif_data_new();
        exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
        ExifEntry *e = exif_entry_new();
        // The entry is added to its directory before it is initialised, because libexif needs the
        // parent to fill it in. The value is then written in the byte order set for the whole
        // block.
        exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
        exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
        // The directory holds its own reference, so only the one from exif_entry_new() is given
        // up.
        exif_entry_unref(e);
        unsigned char *data = nullptr;
        unsigned int len = 0;
        exif_data_save_data(ed, &data, &len);
        exif_data_unref(ed);
        // A JPEG segment is a marker, a length of two bytes with the high one first, and the data.
        // The length counts its own two bytes: 300 bytes of data give 302, written as 01 2e.
        std::string app1 = "\xff\xe1";
        app1 += static_cast<char>((len + 2) >> 8);
        app1 += static_cast<char>((len + 2) & 0xff);
        app1.append(reinterpret_cast<char *>(data), len);
        free(data);
        // Offset 2 is right behind the start marker of the JPEG, before its first segment.
        bytes.insert(2, app1);
     }
   file_write(path, bytes);
}

// Gives each test a 400 x 300 window whose view uses tiles even for small files.
class TiledView : public Window_Test
{
 protected:
   void SetUp() override
   {
      // The threshold is a global that other tests in the same program share, so its value is kept
      // for TearDown().
      saved = _vimago_image_tiles_min_bytes;
      _vimago_image_tiles_min_bytes = 0; /* every reduced JPEG is tiled */
      window_open(400, 300);
   }
   void TearDown() override
   {
      _vimago_image_tiles_min_bytes = saved;
      Window_Test::TearDown();
   }
   /* The view's tiles: image members loaded by region. */
   std::vector<Evas_Object *> tiles(bool ready_only)
   {
      // The list is freed while it is walked; the objects stay with the view. The reduced picture
      // is a member too, but has no load region, so its width of 0 leaves it out. A tile counts as
      // ready once it is visible.
      std::vector<Evas_Object *> out;
      Eina_List *members = evas_object_smart_members_get(v->image);
      void *data;
      EINA_LIST_FREE(members, data)
        {
           Evas_Object *o = static_cast<Evas_Object *>(data);
           int rw = 0;
           evas_object_image_load_region_get(o, nullptr, nullptr, &rw, nullptr);
           if (rw > 0 && (!ready_only || evas_object_visible_get(o))) out.push_back(o);
        }
      return out;
   }
   Eina_List *one(const std::string &path) { return file_list({ path }); }

   size_t saved = 0;
};

/* The mean difference of a channel between the drawn tile and the same
 * place of the whole picture decoded at once. */
double
tile_error(Evas_Object *tile, Evas_Object *ref, int dx, int dy)
{
   int tw = 0, th = 0, rw = 0, rh = 0;
   evas_object_image_size_get(tile, &tw, &th);
   evas_object_image_size_get(ref, &rw, &rh);
   const unsigned int *tp = static_cast<const unsigned int *>(evas_object_image_data_get(tile, EINA_FALSE));
   const unsigned int *rp = static_cast<const unsigned int *>(evas_object_image_data_get(ref, EINA_FALSE));
   // Missing pixels, or a tile that reaches past the right or lower edge of the reference, give an
   // error far above the accepted limit instead of a read out of bounds.
   if (!tp || !rp || dx + tw > rw || dy + th > rh) return 1e9;
   // The stride is in bytes and a pixel takes four. A row can be longer than the width, so the
   // width cannot be used to step from row to row.
   int ts = evas_object_image_stride_get(tile) / 4, rs = evas_object_image_stride_get(ref) / 4;
   double sum = 0;
   for (int y = 0; y < th; y++)
     for (int x = 0; x < tw; x++)
       {
          unsigned int a = tp[y * ts + x], b = rp[(dy + y) * rs + dx + x];
          // The shifts 0, 8 and 16 pick blue, green and red; alpha is left out, which is why the
          // sum is divided by three channels.
          for (int k = 0; k < 24; k += 8) sum += std::abs(int((a >> k) & 255) - int((b >> k) & 255));
       }
   return sum / (3.0 * tw * th);
}

} // namespace

/* A rotated picture's tile is the right region of the stored pixels: at
 * 100 %, each tile shows what the whole decoded picture shows there, for
 * every EXIF orientation and after the user's turns. */
TEST_F(TiledView, EachTileShowsItsPlaceOfThePictureInEveryOrientation)
{
   const int W = 1400, H = 1000;
   for (int exif = 1; exif <= 8; exif++)
     for (int turns : { 0, 1 })
       {
          SCOPED_TRACE("EXIF " + std::to_string(exif) + ", turns " + std::to_string(turns));
          std::string path = dir + "/o" + std::to_string(exif) + "t" + std::to_string(turns) + ".jpg";
          // EXIF 1 means no turn and is tested with a file that has no EXIF block at all.
          pattern_jpeg_write(path, W, H, exif == 1 ? 0 : exif);
          log_clear();
          Eina_List *list = one(path);
          // Set before the picture is given to the window, so that it is first loaded reduced to
          // the window's size.
          vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
          vimago_win_images_set(win, list, list);
          ASSERT_TRUE(preloaded());
          if (turns) vimago_image_rotate(v->image, turns);
          /* (a transposed picture turned back is decoded smaller than the
           * window by the toolkit, and fitted needs its tiles) */
          if (!turns)
            {
               ASSERT_TRUE(loop_until([this] { return tiles(false).empty(); })) << "fitted, the reduced picture is enough";
            }
          vimago_image_zoom_set(v->image, 100);
          vimago_image_update(v->image);
          /* tiles start once the turn of the main loop is over */
          ASSERT_TRUE(loop_until([this] { return !tiles(false).empty(); }));
          // Waits until no tile is left hidden, so that the comparison covers the full set.
          ASSERT_TRUE(loop_until([this] { return tiles(true).size() == tiles(false).size(); }));

          Evas_Object *ref = evas_object_image_add(evas_object_evas_get(win));
          // A load option, so it is set before the file. The reference is then the whole picture
          // at full size with its EXIF turn applied, and the user's turn is put on top of it.
          evas_object_image_load_orientation_set(ref, EINA_TRUE);
          evas_object_image_file_set(ref, path.c_str(), nullptr);
          if (turns) evas_object_image_orient_set(ref, static_cast<Evas_Image_Orient>(turns));
          Evas_Object *img = image_view_img(v->image);
          Evas_Coord ix, iy;
          // The reduced picture fills the place of the whole one, so its corner is the origin. At
          // 100 % a tile's distance from it is directly its place in the reference.
          evas_object_geometry_get(img, &ix, &iy, nullptr, nullptr);
          int rw = 0, rh = 0;
          evas_object_image_size_get(ref, &rw, &rh);
          int vw = 0, vh = 0;
          vimago_image_size_get(v->image, &vw, &vh);
          EXPECT_EQ(vw, rw);
          EXPECT_EQ(vh, rh);
          for (Evas_Object *t : tiles(true))
            {
               Evas_Coord tx, ty, tw, th;
               evas_object_geometry_get(t, &tx, &ty, &tw, &th);
               int pw = 0, ph = 0;
               evas_object_image_size_get(t, &pw, &ph);
               EXPECT_EQ(pw, tw) << "at 100 % a tile is drawn pixel for pixel";
               EXPECT_EQ(ph, th);
               // The limit leaves room for small differences in decoding. A tile showing pixels
               // 512 columns away would be off by about 93 levels in red, or 31 as the mean of the
               // three channels.
               EXPECT_LT(tile_error(t, ref, tx - ix, ty - iy), 3.0) << "tile at " << tx - ix << "," << ty - iy;
            }
          evas_object_del(ref);
          // Completes the full circle, 1 + 3 quarter turns, so that the next file starts without a
          // turn; for 0 it stays 0.
          vimago_image_rotate(v->image, (4 - turns) & 3);
       }
}

/* Zooming back to the fitted view lets go of every tile; a new file too. */
TEST_F(TiledView, TilesGoWhenTheReducedPictureIsEnoughOrTheFileChanges)
{
   pattern_jpeg_write(dir + "/a.jpg", 1400, 1000, 0);
   image_write(dir + "/b.jpg", 1400, 1000, 0xff336699);
   Eina_List *list = one(dir + "/a.jpg");
   list = eina_list_merge(list, file_list({ dir + "/b.jpg" }));
   vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - a.jpg (1400 x 1000) 100%");
   ASSERT_TRUE(loop_until([this] { return !tiles(true).empty(); }));
   int lw = 0;
   evas_object_image_size_get(image_view_img(v->image), &lw, nullptr);
   // The base image is still the reduced one, although the view stands at 100 %.
   EXPECT_LT(lw, 1400) << "the whole picture is never decoded";
   size_t n = tiles(false).size();
   EXPECT_LE(n, 6u) << "a 400 x 300 window and its margin";

   /* scrolling to the far corner asks for its tile */
   Evas_Object *img = image_view_img(v->image);
   Evas_Coord ix, iy;
   evas_object_geometry_get(img, &ix, &iy, nullptr, nullptr);
   // Places the view so that the window lies over the picture's lower right part.
   evas_object_move(v->image, -1000, -700);
   auto corner = [this] {
      for (Evas_Object *t : tiles(true))
        {
           int rx = -1, ry = -1;
           evas_object_image_load_region_get(t, &rx, &ry, nullptr, nullptr);
           // The corner of the last tile: with a side of 256, column 5 starts at 1280 and row 3 at
           // 768, within 1400 x 1000.
           if (rx == 1280 && ry == 768) return true;
        }
      return false;
   };
   EXPECT_TRUE(loop_until(corner)) << "the far corner's tile is decoded and shown";
   EXPECT_LE(tiles(false).size(), 12u) << "the window, its margin and what is kept";
   evas_object_move(v->image, ix, iy);

   vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   vimago_image_update(v->image);
   EXPECT_TRUE(loop_until([this] { return tiles(false).empty(); }));
   // Tiles have to exist again before the file is changed, or finding none afterwards would prove
   // nothing.
   vimago_image_zoom_set(v->image, 200);
   vimago_image_update(v->image);
   ASSERT_TRUE(loop_until([this] { return !tiles(false).empty(); }));
   vimago_image_file_set(v->image, eina_list_next(list));
   EXPECT_TRUE(loop_until([this] { return tiles(false).empty(); }));
}

/* Scrolled, the view moves its members one by one: every tile stays on its
 * place of the picture, from wherever the scroll starts. */
TEST_F(TiledView, TilesStayOnTheirPlaceAsTheViewScrolls)
{
   pattern_jpeg_write(dir + "/a.jpg", 1400, 1000, 0);
   Eina_List *list = one(dir + "/a.jpg");
   vimago_image_zoom_mode_set(v->image, VIMAGO_ZOOM_MODE_BEST_FIT);
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(preloaded());
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   ASSERT_TRUE(loop_until([this] { return !tiles(true).empty(); }));
   Evas_Coord x0, y0;
   evas_object_geometry_get(v->image, &x0, &y0, nullptr, nullptr);
   const struct
   {
      const char *what;
      // Each offset is added to the position reached so far, so the last step ends 630 to the left
      // of the start and 415 above it.
      int dx, dy;
   } steps[] = {
      { "from the corner, right and down", -100, -50 },
      { "on, from there", -150, -75 },
      { "back up and left", 120, 60 },
      { "to the middle at once", -500, -350 },
   };
   int x = x0, y = y0;
   for (const auto &s : steps)
     {
        SCOPED_TRACE(s.what);
        x += s.dx;
        y += s.dy;
        // The places are checked right after the move, without a turn of the main loop, so the
        // move itself has to bring the tiles along.
        evas_object_move(v->image, x, y);
        Evas_Coord ix, iy;
        evas_object_geometry_get(image_view_img(v->image), &ix, &iy, nullptr, nullptr);
        for (Evas_Object *t : tiles(false))
          {
             if (!evas_object_visible_get(t)) continue;
             int rx = 0, ry = 0;
             evas_object_image_load_region_get(t, &rx, &ry, nullptr, nullptr);
             Evas_Coord tx, ty;
             evas_object_geometry_get(t, &tx, &ty, nullptr, nullptr);
             // The picture is neither turned nor scaled here, so a tile's region in the file is
             // also its distance from the picture's corner on screen.
             EXPECT_EQ(tx - ix, rx) << "the tile of " << rx << "," << ry;
             EXPECT_EQ(ty - iy, ry) << "the tile of " << rx << "," << ry;
          }
        // Lets the loop bring in tiles for the new position, so that the next step starts with
        // some on show.
        ASSERT_TRUE(loop_until([this] { return !tiles(true).empty(); }));
     }
}
