#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_decode.h"
#include "vimago_image_fenced.h"
#include "vimago_test.h"

namespace
{

/* One fenced decode, run to its end. */
struct Outcome
{
   bool ended = false;
   bool decoded = false;
   std::string why;
   Vimago_Fenced_Picture picture = {};
   std::vector<uint32_t> pixels;
};

void
_outcome_cb(void *data, const Vimago_Fenced_Picture *picture, const char *why)
{
   Outcome *o = static_cast<Outcome *>(data);
   o->ended = true;
   if (picture)
     {
        o->decoded = true;
        o->picture = *picture;
        o->pixels.assign(picture->pixels, picture->pixels + static_cast<size_t>(picture->w) * picture->h);
        o->picture.pixels = nullptr;
     }
   if (why) o->why = why;
}

Outcome
_decode(const std::string &path, Vimago_Fenced_Options options = {})
{
   Outcome o;
   Vimago_Fenced *run = vimago_fenced_decode(path.c_str(), options, _outcome_cb, &o);
   EXPECT_NE(run, nullptr);
   if (run) { EXPECT_TRUE(loop_until([&] { return o.ended; }, 20.0)) << path; }
   return o;
}

std::string
file_read(const std::string &path)
{
   std::string bytes;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f) return bytes;
   char buf[65536];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
   fclose(f);
   return bytes;
}

bool
_sh(const std::string &cmd)
{
   return system(cmd.c_str()) == 0;
}

/* The picture as ImageMagick decodes it, unpremultiplied RGBA bytes. */
std::vector<unsigned char>
_reference(const std::string &path, int w, int h)
{
   std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
   FILE *p = popen(("convert '" + path + "[0]' -depth 8 rgba:-").c_str(), "r");
   if (!p) return {};
   size_t n = fread(rgba.data(), 1, rgba.size(), p);
   pclose(p);
   if (n != rgba.size()) return {};
   return rgba;
}

/* The mean difference of a channel, over the opaque pixels. */
double
_mean_difference(const std::vector<uint32_t> &argb, const std::vector<unsigned char> &rgba)
{
   double sum = 0;
   size_t n = 0;
   for (size_t i = 0; i < argb.size(); i++)
     {
        const uint32_t p = argb[i];
        if ((p >> 24) != 255 || rgba[i * 4 + 3] != 255) continue;
        sum += std::abs(int((p >> 16) & 255) - rgba[i * 4]) + std::abs(int((p >> 8) & 255) - rgba[i * 4 + 1]) +
               std::abs(int(p & 255) - rgba[i * 4 + 2]);
        n += 3;
     }
   return n ? sum / double(n) : 999;
}

bool
_landlock(void)
{
   return syscall(SYS_landlock_create_ruleset, nullptr, 0, 1 /* LANDLOCK_CREATE_RULESET_VERSION */) >= 1;
}

} // namespace

class Fenced : public ::testing::Test
{
 protected:
   void SetUp() override
   {
      dir = temp_dir();
      ASSERT_TRUE(_sh("convert -seed 1 -size 96x64 plasma:fractal -depth 8 '" + dir + "/src.png'"));
   }
   std::string dir;
};

/* Each fragile format decodes in the fenced process to the pixels another
 * decoder finds in it, and the fence held. */
TEST_F(Fenced, DecodesEachFormatAsAnotherDecoderDoes)
{
   const struct
   {
      const char *name;
      const char *make; /* %s: the source PNG, %o: the fixture */
      double tolerance; /* lossy formats differ by their decoders' rounding */
      bool lossless = false; /* compared with the source, not another decode */
   } cases[] = {
      { "a.ppm", "convert %s %o", 0.01 },
      { "a.xpm", "convert %s %o", 0.01 },
      { "a.tiff", "convert %s %o", 0.01 },
      { "deep.tiff", "convert %s -depth 16 %o", 0.01 }, /* 16 bits a channel */
      { "a.psd", "convert %s -depth 8 %o", 0.01 },
      { "a.jp2", "convert %s -quality 100 %o", 1.5 },
      { "a.heic", "convert %s -quality 95 %o", 2.5 },
      { "a.avif", "avifenc -s 10 -l %s %o >/dev/null 2>&1", 0.01, true },
      { "a.jxl", "cjxl -d 0 %s %o 2>/dev/null", 0.01, true },
      { "a.svg", "printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"96\" height=\"64\">"
                 "<rect width=\"96\" height=\"64\" fill=\"#c33\"/></svg>' >%o",
        1.0 },
      { "a.ico", "convert %s %o", 0.01 },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name;
        std::string cmd = c.make;
        if (size_t at = cmd.find("%s"); at != std::string::npos) cmd.replace(at, 2, "'" + dir + "/src.png'");
        cmd.replace(cmd.find("%o"), 2, "'" + out + "'");
        ASSERT_TRUE(_sh(cmd));
        /* the pixels as stored: colour is compared on its own */
        Vimago_Fenced_Options as_stored;
        as_stored.colour = false;
        Outcome o = _decode(out, as_stored);
        ASSERT_TRUE(o.decoded) << o.why;
        EXPECT_EQ(o.picture.w, 96);
        EXPECT_EQ(o.picture.h, 64);
        std::vector<unsigned char> ref = _reference(c.lossless ? dir + "/src.png" : out, o.picture.w, o.picture.h);
        ASSERT_FALSE(ref.empty());
        EXPECT_LE(_mean_difference(o.pixels, ref), c.tolerance);
        uint32_t fence = VIMAGO_FENCE_LIMITS | VIMAGO_FENCE_SECCOMP | (_landlock() ? uint32_t(VIMAGO_FENCE_LANDLOCK) : 0u);
        EXPECT_EQ(o.picture.fence, fence);
     }
}

/* A decoder that crashes or runs past its time takes only its own process
 * down; the answer says why. A decode nobody waits for is killed. */
TEST_F(Fenced, CrashesTimeoutsAndFailuresAreTheProcessOwn)
{
   /* a HEIF whose declared size is larger than its coded picture: the
    * toolkit's HEIF decoder writes out of bounds on it; libheif gives the
    * picture it holds */
   ASSERT_TRUE(_sh("convert -size 400x300 plasma: 'heic:" + dir + "/in.heic'"));
   std::string heic = file_read(dir + "/in.heic");
   size_t ispe = heic.find("ispe");
   ASSERT_NE(ispe, std::string::npos);
   heic.replace(ispe + 8, 8, std::string("\0\0\x0f\xa0\0\0\x0b\xb8", 8)); /* 4000 x 3000 */
   file_write(dir + "/large.heic", heic);
   Outcome o = _decode(dir + "/large.heic");
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w * 10000 + o.picture.h, 400 * 10000 + 300);

   /* a decoder that crashes outright */
   vimago_fenced_decoder_set(VIMAGO_TEST_CRASHCHECK);
   o = _decode(dir + "/large.heic");
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);
   EXPECT_FALSE(o.decoded);
   EXPECT_EQ(o.why, "its decoder crashed (signal 11) in its fenced process");

   file_write(dir + "/noise.tga", std::string(4000, '\x7f'));
   o = _decode(dir + "/noise.tga");
   EXPECT_FALSE(o.decoded);
   EXPECT_FALSE(o.why.empty());

   o = _decode(dir + "/missing.tga");
   EXPECT_FALSE(o.decoded);
   EXPECT_EQ(o.why, "its fenced decoder could not open it");

   ASSERT_TRUE(_sh("convert -size 3000x3000 plasma:fractal '" + dir + "/big.tiff'"));
   Vimago_Fenced_Options quick;
   quick.seconds = 0.001;
   o = _decode(dir + "/big.tiff", quick);
   EXPECT_FALSE(o.decoded);
   EXPECT_EQ(o.why, "its decoder took more than 0 seconds");

   Outcome never;
   Vimago_Fenced *run = vimago_fenced_decode((dir + "/big.tiff").c_str(), {}, _outcome_cb, &never);
   ASSERT_NE(run, nullptr);
   vimago_fenced_cancel(run);
   loop_for(0.5);
   EXPECT_FALSE(never.ended);
}

/* The budget's scale-down, and the orientation a file stores. */
TEST_F(Fenced, ScalesDownAndTurnsAsAsked)
{
   ASSERT_TRUE(_sh("convert '" + dir + "/src.png' '" + dir + "/a.tiff'"));
   Vimago_Fenced_Options half;
   half.scale_down = 2;
   Outcome o = _decode(dir + "/a.tiff", half);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 48);
   EXPECT_EQ(o.picture.h, 32);

   ASSERT_TRUE(_sh("avifenc -s 10 --irot 1 '" + dir + "/src.png' '" + dir + "/turned.avif' >/dev/null"));
   o = _decode(dir + "/turned.avif", half);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 32);
   EXPECT_EQ(o.picture.h, 48);
   EXPECT_EQ(o.picture.full_w, 64);
   Vimago_Fenced_Options stored;
   stored.orient = false;
   o = _decode(dir + "/turned.avif", stored);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 96);
}

/* The process may read its picture and nothing else of the user's, and
 * opens no socket. */
TEST_F(Fenced, TheProcessOpensNothingElse)
{
   if (!_landlock()) GTEST_SKIP() << "no Landlock in this kernel";
   ASSERT_TRUE(_sh("convert '" + dir + "/src.png' '" + dir + "/a.tga'"));
   file_write(dir + "/secret.txt", "secret");
   const std::string fenced = std::string(VIMAGO_TEST_DECODER) + " %s 1 1 0 1 '" + dir + "/a.tga' 3>/dev/null";
   const struct
   {
      std::string arg;
      int status; /* 0 let through, 1 refused */
   } cases[] = {
      { "--try-open='" + dir + "/a.tga'", 0 },
      { "--try-open='" + dir + "/secret.txt'", 1 },
      { "--try-open=" + test_home(), 1 },
      { "--try-open=/etc/passwd", 1 },
      { "--try-socket", 1 },
   };
   for (const auto &c : cases)
     {
        std::string cmd = fenced;
        cmd.replace(cmd.find("%s"), 2, c.arg);
        int status = system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arg;
     }
}

/* A picture with an embedded profile is converted to sRGB (or to the
 * display's profile) as lcms2's own tools convert it; one whose profile is
 * damaged, or of another colour space, is shown as stored. */
TEST_F(Fenced, ConvertsEmbeddedProfilesAsLcmsDoes)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/";
   const std::string tag = " -size 16x16 xc:'rgb(60,160,90)' -depth 8 -profile " + icc + "a98.icc ";
   ASSERT_TRUE(_sh("convert" + tag + "'" + dir + "/a98.jpg'"));
   ASSERT_TRUE(_sh("convert" + tag + "'" + dir + "/a98.png'"));
   ASSERT_TRUE(_sh("convert" + tag + "-compress none '" + dir + "/a98.tiff'"));
   ASSERT_TRUE(_sh("jpgicc -q 100 '" + dir + "/a98.jpg' '" + dir + "/ref.jpg' >/dev/null 2>&1"));
   ASSERT_TRUE(_sh("tificc '" + dir + "/a98.tiff' '" + dir + "/ref.tiff' >/dev/null 2>&1"));
   ASSERT_TRUE(_sh("tificc -o " + icc + "rommrgb.icc '" + dir + "/a98.tiff' '" + dir + "/romm.tiff' >/dev/null 2>&1"));
   /* a profile of grey in a colour picture, and one whose bytes are damaged */
   ASSERT_TRUE(_sh("convert -size 16x16 xc:'rgb(60,160,90)' -depth 8 -profile " + icc + "sgray.icc '" + dir +
                   "/grey.tiff' 2>/dev/null || cp '" + dir + "/a98.tiff' '" + dir + "/grey.tiff'"));
   std::string cut = file_read(dir + "/a98.jpg");
   size_t icc_at = cut.find("ICC_PROFILE");
   ASSERT_NE(icc_at, std::string::npos);
   for (size_t i = icc_at + 14 + 128; i < icc_at + 14 + 400 && i < cut.size(); i++) cut[i] = '\x5a';
   file_write(dir + "/damaged.jpg", cut);

   auto pixel = [](const Outcome &o) {
      const uint32_t p = o.pixels.empty() ? 0 : o.pixels[3 * 16 + 3];
      return std::vector<int>{ int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255) };
   };
   auto reference = [&](const std::string &name) {
      std::vector<unsigned char> ref = _reference(dir + "/" + name, 16, 16);
      return ref.empty() ? std::vector<int>{} : std::vector<int>{ ref[0], ref[1], ref[2] };
   };
   auto near = [](const std::vector<int> &a, const std::vector<int> &b) {
      if (a.size() != 3 || b.size() != 3) return false;
      for (int c = 0; c < 3; c++)
        if (std::abs(a[c] - b[c]) > 2) return false;
      return true;
   };
   const std::string romm = file_read(icc + "rommrgb.icc");
   const struct
   {
      const char *name;
      bool colour;
      const std::string *display;
      std::vector<int> expect;
      bool converted;
   } cases[] = {
      { "a98.jpg", true, nullptr, reference("ref.jpg"), true },
      { "a98.png", true, nullptr, reference("ref.jpg"), true },
      { "a98.tiff", true, nullptr, reference("ref.tiff"), true },
      { "a98.tiff", true, &romm, reference("romm.tiff"), true },
      { "a98.tiff", false, nullptr, { 60, 160, 90 }, false },
      { "grey.tiff", true, nullptr, { 60, 160, 90 }, false },
      { "damaged.jpg", true, nullptr, { 60, 160, 90 }, false },
   };
   EXPECT_TRUE(near(reference("ref.jpg"), { 0, 161, 85 }));
   for (const auto &c : cases)
     {
        SCOPED_TRACE(std::string(c.name) + (c.colour ? "" : ", colour off") + (c.display ? ", to ROMM" : ""));
        Vimago_Fenced_Options options;
        options.colour = c.colour;
        if (c.display)
          {
             options.display = c.display->data();
             options.display_size = c.display->size();
          }
        Outcome o = _decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.decoded) << o.why;
        const std::vector<int> got = pixel(o);
        EXPECT_TRUE(near(got, c.expect)) << got[0] << "," << got[1] << "," << got[2];
        EXPECT_EQ(o.picture.profile, c.converted);
     }
}

/* A CR3 shows the largest of the JPEGs it holds: its full-size one, not
 * its thumbnail. */
TEST_F(Fenced, ACameraFileShowsItsLargestEmbeddedPicture)
{
   ASSERT_TRUE(_sh("convert -size 160x120 xc:blue '" + dir + "/thumb.jpg'"));
   ASSERT_TRUE(_sh("convert -size 320x240 xc:'rgb(200,100,50)' -quality 95 '" + dir + "/full.jpg'"));
   ASSERT_TRUE(_sh("python3 '" VIMAGO_TEST_DATA "/../e2e/mkcr3.py' '" + dir + "/thumb.jpg' '" + dir + "/full.jpg' '" +
                   dir + "/a.cr3'"));
   Outcome o = _decode(dir + "/a.cr3");
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 320);
   EXPECT_EQ(o.picture.h, 240);
   const uint32_t p = o.pixels[0];
   EXPECT_NEAR(int((p >> 16) & 255), 200, 3);
   EXPECT_NEAR(int(p & 255), 50, 3);
   /* one without any: nothing to show */
   file_write(dir + "/empty.cr3", file_read(dir + "/a.cr3").substr(0, 40));
   o = _decode(dir + "/empty.cr3");
   EXPECT_FALSE(o.decoded);
}
