/* The PNG decoder against the toolkit's own loader: the same pixels, in
 * the same layout, or a refusal that leaves the file to the toolkit. */

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <Ecore_Evas.h>
#include <gtest/gtest.h>
#include <spng.h>

#include "vimago_image.h"
#include "vimago_image_private.h"
#include "vimago_png.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

struct Png_Case
{
   const char *name;
   /* a shell command; SRC is a 61x47 picture with alpha, DST the file */
   const char *make;
   bool decodes;
};

constexpr Png_Case PNG_CASES[] = {
   { "8-bit RGB", "convert SRC -alpha off PNG24:DST", true },
   { "8-bit RGBA", "convert SRC PNG32:DST", true },
   { "16-bit RGBA", "convert SRC -depth 16 PNG64:DST", true },
   { "16-bit grey", "convert SRC -alpha off -colorspace Gray -depth 16 -define png:color-type=0 DST", true },
   { "grey and alpha", "convert SRC -colorspace Gray -define png:color-type=4 DST", true },
   { "interlaced", "convert SRC -interlace PNG PNG32:DST", true },
   { "palette with transparency", "convert SRC -colors 64 PNG8:DST", true },
   { "1-bit grey", "convert SRC -alpha off -monochrome -define png:bit-depth=1 DST", true },
   { "grey with a transparent level", "convert -size 61x47 gradient:black-white -depth 8 -transparent 'rgb(128,128,128)' -define png:color-type=0 DST", true },
   /* a damaged note beside the picture is dropped, as the toolkit does */
   { "bad CRC of a text chunk",
     "convert SRC -set comment hello PNG32:DST && printf 'X' | dd of=DST bs=1 seek=$(grep -abo tEXt DST | head -1 | cut -d: -f1 | awk '{print $1 + 6}') conv=notrunc status=none",
     true },
   { "bad CRC of the pixels",
     "convert SRC PNG32:DST && printf 'X' | dd of=DST bs=1 seek=$(grep -abo IDAT DST | head -1 | cut -d: -f1 | awk '{print $1 + 40}') conv=notrunc status=none",
     false },
   { "cut in its pixels", "convert SRC PNG32:DST && truncate -s -300 DST", false },
   { "cut in its header", "convert SRC PNG32:DST && truncate -s 20 DST", false },
   { "a JPEG", "convert SRC JPEG:DST", false },
};

/* The toolkit's decode of a file: ARGB words, or nothing. */
std::vector<uint32_t>
_toolkit_decode(const std::string &path, int *w, int *h, bool *alpha)
{
   Ecore_Evas *ee = ecore_evas_buffer_new(1, 1);
   Evas_Object *img = evas_object_image_add(ecore_evas_get(ee));
   evas_object_image_file_set(img, path.c_str(), nullptr);
   std::vector<uint32_t> px;
   *w = *h = 0;
   if (evas_object_image_load_error_get(img) == EVAS_LOAD_ERROR_NONE)
     {
        evas_object_image_size_get(img, w, h);
        *alpha = evas_object_image_alpha_get(img);
        const uint32_t *data = static_cast<const uint32_t *>(evas_object_image_data_get(img, EINA_FALSE));
        if (data && *w > 0 && *h > 0) px.assign(data, data + size_t(*w) * *h);
        if (data) evas_object_image_data_set(img, const_cast<uint32_t *>(data));
     }
   ecore_evas_free(ee);
   return px;
}

void
_replace(std::string &s, const std::string &from, const std::string &to)
{
   for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
     s.replace(at, from.size(), to);
}

/* A PNG of one white row, written by libspng: ImageMagick here writes
 * no side past 16,000. */
bool
_png_row_write(const std::string &path, uint32_t w)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f) return false;
   spng_ctx *enc = spng_ctx_new(SPNG_CTX_ENCODER);
   spng_set_png_file(enc, f);
   spng_ihdr ihdr = { w, 1, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0 };
   spng_set_ihdr(enc, &ihdr);
   std::vector<unsigned char> row(size_t(w) * 3, 255);
   const int err = spng_encode_image(enc, row.data(), row.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
   spng_ctx_free(enc);
   return fclose(f) == 0 && !err;
}

/* The mean of the factor x factor block of a w x h picture that the
 * reduced pixel x, y stands for, fewer at the edges. */
uint32_t
_block_mean(const std::vector<uint32_t> &px, int w, int h, int factor, int x, int y)
{
   unsigned sum[4] = { 0, 0, 0, 0 }, n = 0;
   for (int sy = factor * y; sy < std::min(h, factor * (y + 1)); sy++)
     for (int sx = factor * x; sx < std::min(w, factor * (x + 1)); sx++, n++)
       for (int c = 0; c < 4; c++) sum[c] += (px[size_t(sy) * w + sx] >> (24 - 8 * c)) & 0xff;
   uint32_t p = 0;
   for (int c = 0; c < 4; c++) p |= ((sum[c] + n / 2) / n) << (24 - 8 * c);
   return p;
}

} // namespace

TEST(Png, DecodesAsTheToolkitDoesOrLeavesItToIt)
{
   const std::string dir = temp_dir();
   const std::string src = dir + "/src.png";
   /* colours and alpha that vary everywhere, so that a swapped channel or
    * a different premultiplication shows */
   ASSERT_EQ(system(("convert -size 61x47 -seed 5 plasma:red-blue \\( -size 61x47 gradient:white-'gray(10%)' \\) "
                     "-alpha off -compose CopyOpacity -composite PNG32:" + src).c_str()), 0);
   for (const Png_Case &c : PNG_CASES)
     {
        SCOPED_TRACE(c.name);
        const std::string dst = dir + "/" + std::string(c.name) + ".png";
        std::string cmd = c.make;
        _replace(cmd, "SRC", "'" + src + "'");
        _replace(cmd, "DST", "'" + dst + "'");
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

        Vimago_Png png;
        const bool decoded = vimago_png_decode(dst.c_str(), UINT64_C(1) << 30, 0, 0, &png);
        ASSERT_EQ(decoded, c.decodes) << (png.why ? png.why : "");
        if (!decoded)
          {
             EXPECT_FALSE(png.pixels);
             EXPECT_TRUE(png.why);
             continue;
          }
        int w, h;
        bool alpha = false;
        const std::vector<uint32_t> expect = _toolkit_decode(dst, &w, &h, &alpha);
        ASSERT_EQ(png.w, w);
        ASSERT_EQ(png.h, h);
        ASSERT_EQ(expect.size(), size_t(w) * h);
        EXPECT_EQ(png.alpha, alpha);
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < expect.size(); i++)
          if (png.pixels[i] != expect[i] && !differ++) first = i;
        EXPECT_EQ(differ, 0u) << "first at " << first % w << "," << first / w << ": " << std::hex
                              << png.pixels[first] << " against " << expect[first];

        /* reduced by 3 to cover a box, with the odd blocks of the edges */
        ASSERT_TRUE(vimago_png_decode(dst.c_str(), UINT64_C(1) << 30, 20, 15, &png));
        ASSERT_EQ(png.w, 21);
        ASSERT_EQ(png.h, 16);
        differ = 0;
        for (int y = 0; y < png.h; y++)
          for (int x = 0; x < png.w; x++)
            differ += png.pixels[size_t(y) * png.w + x] != _block_mean(expect, w, h, 3, x, y);
        EXPECT_EQ(differ, 0u);
     }
}

TEST(Png, RefusesWhatPassesTheBudgetOrTheToolkitsSides)
{
   const std::string dir = temp_dir();
   /* a few kilobytes that decode to 64 MB */
   const std::string bomb = dir + "/bomb.png";
   ASSERT_EQ(system(("convert -size 4000x4000 xc:white PNG24:" + bomb).c_str()), 0);
   Vimago_Png png;
   EXPECT_FALSE(vimago_png_decode(bomb.c_str(), UINT64_C(64000000) - 1, 0, 0, &png));
   EXPECT_STREQ(png.why, "would take more memory than allowed");
   EXPECT_TRUE(vimago_png_decode(bomb.c_str(), UINT64_C(64000000), 0, 0, &png));
   EXPECT_EQ(png.pixels[size_t(4000) * 4000 - 1], 0xffffffffu);

   /* reduced as its rows come, it holds only the result and a few rows:
    * counted so, whatever its whole size */
   const uint64_t reduced = vimago_png_decode_bytes(4000, 4000, 40, false);
   EXPECT_LT(reduced, UINT64_C(200000));
   EXPECT_TRUE(vimago_png_decode(bomb.c_str(), reduced, 100, 100, &png)) << png.why;
   EXPECT_EQ(png.w, 100);
   EXPECT_EQ(png.pixels[size_t(100) * 100 - 1], 0xffffffffu);
   EXPECT_FALSE(vimago_png_decode(bomb.c_str(), reduced - 1, 100, 100, &png));
   /* never by less than the least factor asked, box or none */
   EXPECT_TRUE(vimago_png_decode(bomb.c_str(), UINT64_C(1) << 30, 0, 0, &png, 8));
   EXPECT_EQ(png.w, 500);
   /* an interlaced one is decoded whole, whatever the box */
   const std::string woven = dir + "/woven.png";
   ASSERT_EQ(system(("convert -size 4000x4000 xc:white -interlace PNG PNG24:" + woven).c_str()), 0);
   EXPECT_FALSE(vimago_png_decode(woven.c_str(), UINT64_C(64000000) - 1, 100, 100, &png));
   EXPECT_TRUE(vimago_png_decode(woven.c_str(), UINT64_C(64000000), 100, 100, &png));
   EXPECT_EQ(png.w, 100);

   /* a side past what the toolkit counts in, within the budget */
   const std::string wide = dir + "/wide.png";
   ASSERT_TRUE(_png_row_write(wide, 32767));
   EXPECT_TRUE(vimago_png_decode(wide.c_str(), UINT64_C(1) << 30, 0, 0, &png));
   ASSERT_TRUE(_png_row_write(wide, 32768));
   EXPECT_FALSE(vimago_png_decode(wide.c_str(), UINT64_C(1) << 30, 0, 0, &png));
   EXPECT_FALSE(vimago_png_decode((dir + "/missing.png").c_str(), UINT64_C(1) << 30, 0, 0, &png));
}

namespace
{

/* The view in a window, for the PNG path's way to the screen. */
class PngView : public Window_Test
{
 protected:
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(window_open());
      evas_object_smart_callback_add(v->image, "preloaded", _cb_preloaded, &preloads);
   }
   static void _cb_preloaded(void *data, Evas_Object *, void *) { ++*static_cast<int *>(data); }

   /* The view's picture against the toolkit's whole decode of the file. */
   void expect_pixels_of(const std::string &name)
   {
      int w, h;
      bool alpha;
      const std::vector<uint32_t> expect = _toolkit_decode(dir + "/" + name, &w, &h, &alpha);
      Evas_Object *img = image_view_img(v->image);
      int iw = 0, ih = 0;
      evas_object_image_size_get(img, &iw, &ih);
      ASSERT_EQ(iw, w);
      ASSERT_EQ(ih, h);
      const uint32_t *px = static_cast<const uint32_t *>(evas_object_image_data_get(img, EINA_FALSE));
      ASSERT_NE(px, nullptr);
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), px));
      evas_object_image_data_set(img, const_cast<uint32_t *>(px));
   }

   int preloads = 0;
};

} // namespace

TEST_F(PngView, APngLargerThanTheWindowIsReducedToItByTheMeanOfItsPixels)
{
   ASSERT_EQ(system(("convert -size 1601x1201 -seed 3 plasma:green-yellow PNG24:" + dir + "/big.png").c_str()), 0);
   Eina_List *list = list_of({ "big.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(loop_until([&] { return preloads > 0; }));
   loop_for(0.1);
   EXPECT_EQ(preloads, 1);
   /* the title and the layout count in the picture's own pixels */
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - big.png (1601 x 1201) 50%");
   EXPECT_TRUE(evas_object_visible_get(image_view_img(v->image)));
   int w, h;
   bool alpha;
   const std::vector<uint32_t> whole = _toolkit_decode(dir + "/big.png", &w, &h, &alpha);
   Evas_Object *img = image_view_img(v->image);
   int iw = 0, ih = 0;
   evas_object_image_size_get(img, &iw, &ih);
   ASSERT_EQ(iw, 801);
   ASSERT_EQ(ih, 601);
   const uint32_t *px = static_cast<const uint32_t *>(evas_object_image_data_get(img, EINA_FALSE));
   ASSERT_NE(px, nullptr);
   /* a pixel inside, and the last one, made of a single source pixel */
   for (auto [x, y] : { std::pair{ 0, 0 }, std::pair{ 400, 300 }, std::pair{ 800, 0 }, std::pair{ 800, 600 } })
     EXPECT_EQ(px[size_t(y) * iw + x], _block_mean(whole, w, h, 2, x, y)) << x << "," << y;
   evas_object_image_data_set(img, const_cast<uint32_t *>(px));

   /* at 100 % the whole picture takes its place */
   preloads = 0;
   vimago_image_zoom_set(v->image, 100);
   vimago_image_update(v->image);
   ASSERT_TRUE(loop_until([&] {
      int a = 0, b = 0;
      evas_object_image_size_get(image_view_img(v->image), &a, &b);
      return a == 1601 && b == 1201;
   }));
}

TEST_F(PngView, TheFirstPictureDecodedBeforeTheViewIsTakenOver)
{
   ASSERT_EQ(system(("convert -size 300x200 -seed 4 plasma:red-blue PNG32:" + dir + "/first.png").c_str()), 0);
   vimago_image_early_start((dir + "/first.png").c_str(), v->config, 800, 600);
   loop_for(0.2);
   Eina_List *list = list_of({ "first.png" });
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(loop_until([&] { return preloads > 0; }));
   loop_for(0.1);
   EXPECT_EQ(preloads, 1);
   expect_pixels_of("first.png");
}

TEST_F(PngView, WhatLibspngRefusesIsTheToolkitsAndALateDecodeIsDropped)
{
   /* pixels of a bad checksum: the toolkit's loader decides, once */
   const std::string bad = dir + "/bad.png";
   ASSERT_EQ(system(("convert -size 64x48 xc:red PNG24:" + bad + " && printf 'X' | dd of=" + bad +
                     " bs=1 seek=$(grep -abo IDAT " + bad + " | head -1 | cut -d: -f1 | awk '{print $1 + 8}')"
                     " conv=notrunc status=none").c_str()), 0);
   image_write(dir + "/b.jpg", 40, 80, 0xff00ff00);
   ASSERT_EQ(system(("convert -size 1200x900 -seed 5 plasma: PNG24:" + dir + "/slow.png").c_str()), 0);
   image_write(dir + "/c.jpg", 40, 80, 0xff0000ff);
   ASSERT_EQ(system(("cp " + dir + "/slow.png " + dir + "/far.png").c_str()), 0);
   Eina_List *list = list_of({ "bad.png", "slow.png", "b.jpg", "c.jpg", "far.png" });
   log_clear();
   vimago_win_images_set(win, list, list);
   ASSERT_TRUE(loop_until([&] { return preloads > 0; }));
   loop_for(0.1);
   EXPECT_EQ(preloads, 1);
   EXPECT_EQ(log_count("vimago", "Could not load image '" + bad + "'"), 1);

   /* another picture while the PNG decodes: the last one is shown, with
    * its own pixels, whatever the PNG's decode became */
   loop_for(VIMAGO_BURST_MOVES * 2);
   vimago_image_file_set(v->image, eina_list_next(list));
   vimago_image_file_set(v->image, eina_list_nth_list(list, 2));
   ASSERT_TRUE(loop_until([&] { return vimago_image_shown_get(v->image) &&
                                       !strcmp(vimago_image_file_get(v->image), (dir + "/b.jpg").c_str()); }));
   loop_for(0.3);
   EXPECT_STREQ(vimago_image_file_get(v->image), (dir + "/b.jpg").c_str());
   EXPECT_STREQ(elm_win_title_get(win), "Vimago - b.jpg (40 x 80) 750%");
   int w = 0, h = 0;
   evas_object_image_size_get(image_view_img(v->image), &w, &h);
   EXPECT_EQ(w, 40);
   EXPECT_EQ(h, 80);

   /* the window goes while a PNG decodes (one that no neighbour's decode
    * holds): its end finds no view (the sanitizer build checks) */
   loop_for(VIMAGO_BURST_MOVES * 2);
   vimago_image_file_set(v->image, eina_list_last(list));
   evas_object_del(win);
   win = nullptr;
   loop_for(0.3);
}
