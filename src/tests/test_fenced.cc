#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "fenced_test.h"
#include "vimago_decode.h"
#include "vimago_icc.h"
#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_test.h"

namespace
{

/* The picture as ImageMagick decodes it, unpremultiplied RGBA bytes. */
std::vector<unsigned char>
_reference(const std::string &path, int w, int h)
{
   return shell_bytes("convert '" + path + "[0]' -depth 8 rgba:-", static_cast<size_t>(w) * h * 4);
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

/* Pearson's correlation of two series. */
double
_correlation(const std::vector<double> &a, const std::vector<double> &b)
{
   double ma = 0, mb = 0;
   for (size_t i = 0; i < a.size(); i++) ma += a[i], mb += b[i];
   ma /= double(a.size());
   mb /= double(b.size());
   double ab = 0, aa = 0, bb = 0;
   for (size_t i = 0; i < a.size(); i++)
     {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
     }
   return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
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
      ASSERT_TRUE(shell_ok("convert -seed 1 -size 96x64 plasma:fractal -depth 8 '" + dir + "/src.png'"));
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
      /* %o drawn into %r by the renderer the toolkit's loader uses, when the
       * reference is a drawing (ImageMagick's own renderer draws edges as
       * the machine's build of it does) */
      const char *oracle = nullptr;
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
                 "<rect width=\"96\" height=\"64\" fill=\"#c33\"/>"
                 "<rect width=\"48\" height=\"32\" fill=\"#36c\"/></svg>' >%o",
        0.01, false, "rsvg-convert %o -o %r" },
      { "a.ico", "convert %s %o", 0.01 },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name;
        std::string cmd = c.make;
        if (size_t at = cmd.find("%s"); at != std::string::npos) cmd.replace(at, 2, "'" + dir + "/src.png'");
        cmd.replace(cmd.find("%o"), 2, "'" + out + "'");
        ASSERT_TRUE(shell_ok(cmd));
        /* the pixels as stored: colour is compared on its own */
        Vimago_Fenced_Options as_stored;
        as_stored.colour = false;
        Fenced_Outcome o = fenced_decode(out, as_stored);
        ASSERT_TRUE(o.decoded) << o.why;
        EXPECT_EQ(o.picture.w, 96);
        EXPECT_EQ(o.picture.h, 64);
        std::string ref_path = c.lossless ? dir + "/src.png" : out;
        if (c.oracle)
          {
             std::string draw = c.oracle;
             draw.replace(draw.find("%o"), 2, "'" + out + "'");
             ref_path = out + ".png";
             draw.replace(draw.find("%r"), 2, "'" + ref_path + "'");
             ASSERT_TRUE(shell_ok(draw));
          }
        std::vector<unsigned char> ref = _reference(ref_path, o.picture.w, o.picture.h);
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
   ASSERT_TRUE(shell_ok("convert -size 400x300 plasma: 'heic:" + dir + "/in.heic'"));
   std::string heic = file_bytes(dir + "/in.heic");
   size_t ispe = heic.find("ispe");
   ASSERT_NE(ispe, std::string::npos);
   heic.replace(ispe + 8, 8, std::string("\0\0\x0f\xa0\0\0\x0b\xb8", 8)); /* 4000 x 3000 */
   file_write(dir + "/large.heic", heic);
   Fenced_Outcome o = fenced_decode(dir + "/large.heic");
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w * 10000 + o.picture.h, 400 * 10000 + 300);

   /* a decoder that crashes outright */
   vimago_fenced_decoder_set(VIMAGO_TEST_CRASHCHECK);
   o = fenced_decode(dir + "/large.heic");
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);
   EXPECT_FALSE(o.decoded);
   EXPECT_EQ(o.why, "its decoder crashed (signal 11) in its fenced process");

   file_write(dir + "/noise.tga", std::string(4000, '\x7f'));
   o = fenced_decode(dir + "/noise.tga");
   EXPECT_FALSE(o.decoded);
   EXPECT_FALSE(o.why.empty());

   o = fenced_decode(dir + "/missing.tga");
   EXPECT_FALSE(o.decoded);
   EXPECT_EQ(o.why, "its fenced decoder could not open it");

   ASSERT_TRUE(shell_ok("convert -size 3000x3000 plasma:fractal '" + dir + "/big.tiff'"));
   Vimago_Fenced_Options quick;
   quick.seconds = 0.001;
   o = fenced_decode(dir + "/big.tiff", quick);
   EXPECT_FALSE(o.decoded);
   EXPECT_EQ(o.why, "its decoder took more than 0 seconds");

   Fenced_Outcome never;
   Vimago_Fenced *run = vimago_fenced_decode((dir + "/big.tiff").c_str(), {}, fenced_outcome_cb, &never);
   ASSERT_NE(run, nullptr);
   vimago_fenced_cancel(run);
   loop_for(0.5);
   EXPECT_FALSE(never.ended);
}

/* The budget's scale-down, and the orientation a file stores. */
TEST_F(Fenced, ScalesDownAndTurnsAsAsked)
{
   ASSERT_TRUE(shell_ok("convert '" + dir + "/src.png' '" + dir + "/a.tiff'"));
   Vimago_Fenced_Options half;
   half.scale_down = 2;
   Fenced_Outcome o = fenced_decode(dir + "/a.tiff", half);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 48);
   EXPECT_EQ(o.picture.h, 32);

   ASSERT_TRUE(shell_ok("avifenc -s 10 --irot 1 '" + dir + "/src.png' '" + dir + "/turned.avif' >/dev/null"));
   o = fenced_decode(dir + "/turned.avif", half);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 32);
   EXPECT_EQ(o.picture.h, 48);
   EXPECT_EQ(o.picture.full_w, 64);
   Vimago_Fenced_Options stored;
   stored.orient = false;
   o = fenced_decode(dir + "/turned.avif", stored);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 96);
}

/* The process may read its picture and nothing else of the user's; a
 * system call that decoding does not make (a socket, starting a program)
 * kills it. */
TEST_F(Fenced, TheProcessOpensNothingElse)
{
   if (!_landlock()) GTEST_SKIP() << "no Landlock in this kernel";
   ASSERT_TRUE(shell_ok("convert '" + dir + "/src.png' '" + dir + "/a.tga'"));
   file_write(dir + "/secret.txt", "secret");
   const std::string fenced = std::string(VIMAGO_TEST_DECODER) + " %s 1 1 0 1 '" + dir + "/a.tga' 3>/dev/null";
   const struct
   {
      std::string arg;
      int status; /* 0 let through, 1 refused */
      int signal; /* killed by it */
   } cases[] = {
      { "--try-open='" + dir + "/a.tga'", 0, 0 },
      { "--try-open='" + dir + "/secret.txt'", 1, 0 },
      { "--try-open=" + test_home(), 1, 0 },
      { "--try-open=/etc/passwd", 1, 0 },
      { "--try-socket", 0, SIGSYS },
      { "--try-exec", 0, SIGSYS },
   };
   for (const auto &c : cases)
     {
        std::string cmd = fenced;
        cmd.replace(cmd.find("%s"), 2, c.arg);
        const int status = system(cmd.c_str());
        /* the shell tells a signal as 128 + its number, or is replaced */
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : code > 128 ? code - 128 : 0;
        EXPECT_EQ(signal, c.signal) << c.arg;
        if (!c.signal) { EXPECT_EQ(code, c.status) << c.arg; }
     }
}

TEST_F(Fenced, ConvertsEmbeddedProfilesAsLcmsDoes)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/";
   const std::string tag = " -size 16x16 xc:'rgb(60,160,90)' -depth 8 -profile " + icc + "a98.icc ";
   ASSERT_TRUE(shell_ok("convert" + tag + "'" + dir + "/a98.jpg'"));
   ASSERT_TRUE(shell_ok("convert" + tag + "'" + dir + "/a98.png'"));
   ASSERT_TRUE(shell_ok("convert" + tag + "-compress none '" + dir + "/a98.tiff'"));
   ASSERT_TRUE(shell_ok("jpgicc -q 100 '" + dir + "/a98.jpg' '" + dir + "/ref.jpg' >/dev/null 2>&1"));
   ASSERT_TRUE(shell_ok("tificc '" + dir + "/a98.tiff' '" + dir + "/ref.tiff' >/dev/null 2>&1"));
   ASSERT_TRUE(shell_ok("tificc -o " + icc + "rommrgb.icc '" + dir + "/a98.tiff' '" + dir + "/romm.tiff' >/dev/null 2>&1"));
   /* a profile of grey in a colour picture, and one whose bytes are damaged */
   ASSERT_TRUE(shell_ok("convert -size 16x16 xc:'rgb(60,160,90)' -depth 8 -profile " + icc + "sgray.icc '" + dir +
                   "/grey.tiff' 2>/dev/null || cp '" + dir + "/a98.tiff' '" + dir + "/grey.tiff'"));
   std::string cut = file_bytes(dir + "/a98.jpg");
   size_t icc_at = cut.find("ICC_PROFILE");
   ASSERT_NE(icc_at, std::string::npos);
   for (size_t i = icc_at + 14 + 128; i < icc_at + 14 + 400 && i < cut.size(); i++) cut[i] = '\x5a';
   file_write(dir + "/damaged.jpg", cut);

   auto pixel = [](const Fenced_Outcome &o) {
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
   const std::string romm = file_bytes(icc + "rommrgb.icc");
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
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.decoded) << o.why;
        const std::vector<int> got = pixel(o);
        EXPECT_TRUE(near(got, c.expect)) << got[0] << "," << got[1] << "," << got[2];
        EXPECT_EQ(o.picture.profile, c.converted);
     }
}

namespace
{

/* A PNG chunk: its length, type, data and check. */
std::string
_png_chunk(const char *type, const std::string &data)
{
   std::string c;
   const uint32_t n = static_cast<uint32_t>(data.size());
   for (int s = 24; s >= 0; s -= 8) c += char(n >> s);
   c += std::string(type, 4) + data;
   const uint32_t crc = static_cast<uint32_t>(
     crc32(0, reinterpret_cast<const Bytef *>(c.data() + 4), static_cast<uInt>(c.size() - 4)));
   for (int s = 24; s >= 0; s -= 8) c += char(crc >> s);
   return c;
}

std::string
_deflated(const std::string &in)
{
   uLongf n = compressBound(static_cast<uLong>(in.size()));
   std::string out(n, '\0');
   compress(reinterpret_cast<Bytef *>(out.data()), &n, reinterpret_cast<const Bytef *>(in.data()),
            static_cast<uLong>(in.size()));
   out.resize(n);
   return out;
}

/* A 16 x 16 PNG of one colour (of one grey when grey), 8 bits a sample,
 * with the chunks given before its pixels. */
std::string
_png_of(const std::string &chunks, bool grey, const std::vector<int> &rgb)
{
   const int channels = grey ? 1 : 3;
   std::string raw;
   for (int y = 0; y < 16; y++)
     {
        raw += '\0';
        for (int x = 0; x < 16; x++)
          for (int c = 0; c < channels; c++) raw += char(rgb[static_cast<size_t>(c)]);
     }
   const std::string ihdr = be32(16) + be32(16) + std::string{ 8, char(grey ? 0 : 2), 0, 0, 0 };
   return std::string("\x89PNG\r\n\x1a\n", 8) + _png_chunk("IHDR", ihdr) + chunks + _png_chunk("IDAT", _deflated(raw)) +
          _png_chunk("IEND", "");
}

std::string
_iccp(const std::string &profile)
{
   return _png_chunk("iCCP", std::string("icc\0\0", 5) + _deflated(profile));
}


} // namespace

/* What stands for a profile: PNG's sRGB, gAMA and cHRM chunks in their
 * order of precedence, EXIF's colour space and DCF index, a WebP's ICCP,
 * and the profiles that do not fit their picture (of grey on colour, of
 * RGB on grey, of CMYK, deflated to a bomb). Each is converted as lcms2's
 * own tools or the transfer's formula convert it, or shown as stored. */
TEST_F(Fenced, ConvertsWhatStandsForAProfile)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/";
   const std::string a98 = file_bytes(icc + "a98.icc");
   ASSERT_FALSE(a98.empty());
   const std::vector<int> stored = { 60, 160, 90 };
   const std::string colour = " -size 16x16 xc:'rgb(60,160,90)' -depth 8 ";
   /* Adobe RGB, as jpgicc converts the same picture with its profile */
   ASSERT_TRUE(shell_ok("convert" + colour + "-profile " + icc + "a98.icc '" + dir + "/a98.jpg'"));
   ASSERT_TRUE(shell_ok("jpgicc -q 100 '" + dir + "/a98.jpg' '" + dir + "/ref.jpg' >/dev/null 2>&1"));
   const std::vector<unsigned char> ref = _reference(dir + "/ref.jpg", 16, 16);
   ASSERT_FALSE(ref.empty());
   const std::vector<int> adobe = { ref[0], ref[1], ref[2] };
   /* the DCF option file, in a JPEG and a TIFF; and sRGB said by Exif */
   const std::string exif = "exiftool -q -overwrite_original -ColorSpace=Uncalibrated -InteropIndex=R03 ";
   ASSERT_TRUE(shell_ok("convert" + colour + "'" + dir + "/dcf.jpg' && " + exif + "'" + dir + "/dcf.jpg'"));
   ASSERT_TRUE(shell_ok("convert" + colour + "-compress none '" + dir + "/dcf.tiff' && " + exif + "'" + dir + "/dcf.tiff'"));
   ASSERT_TRUE(shell_ok("convert" + colour + "'" + dir + "/r98.jpg' && exiftool -q -overwrite_original "
                   "-ColorSpace=Uncalibrated -InteropIndex=R98 '" + dir + "/r98.jpg'"));
   ASSERT_TRUE(shell_ok("convert" + colour + "'" + dir + "/exif-srgb.jpg' && exiftool -q -overwrite_original "
                   "-ColorSpace=sRGB '" + dir + "/exif-srgb.jpg'"));
   ASSERT_TRUE(shell_ok("convert" + colour + "-profile " + icc + "a98.icc '" + dir + "/a98.webp'"));
   /* a grey picture with a grey profile, as tificc converts it */
   ASSERT_TRUE(shell_ok("convert -size 16x16 xc:'gray(100)' -colorspace gray -depth 8 '" + dir + "/g.png'"));
   const std::vector<unsigned char> g = _reference(dir + "/g.png", 16, 16);
   ASSERT_FALSE(g.empty());
   ASSERT_TRUE(shell_ok("convert '" + dir + "/g.png' -profile " + icc + "sgray.icc -compress none '" + dir +
                   "/g.tiff' && tificc '" + dir + "/g.tiff' '" + dir + "/gref.tiff' >/dev/null 2>&1"));
   const std::vector<unsigned char> gref = _reference(dir + "/gref.tiff", 16, 16);
   ASSERT_FALSE(gref.empty());

   const std::string gama_1 = _png_chunk("gAMA", be32(100000));
   /* Adobe RGB's white, primaries and gamma, in PNG's chunks */
   std::string adobe_chrm;
   for (uint32_t v : { 31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000 }) adobe_chrm += be32(v);
   const std::string gama_adobe = _png_chunk("gAMA", be32(45471)) + _png_chunk("cHRM", adobe_chrm);
   const std::string srgb = _png_chunk("sRGB", std::string(1, '\0'));
   const std::vector<int> linear = { srgb_encoded(60 / 255.0), srgb_encoded(160 / 255.0), srgb_encoded(90 / 255.0) };
   const std::vector<int> grey = { g[0], g[0], g[0] };
   const struct
   {
      const char *name;
      std::string bytes; /* written, or made above when empty */
      Icc_Coding coding;
      std::vector<int> expect;
      bool converted;
   } cases[] = {
      { "gamma-1.png", _png_of(gama_1, false, stored), Icc_Coding::GAMMA, linear, true },
      { "gamma-chromaticities.png", _png_of(gama_adobe, false, stored), Icc_Coding::GAMMA, adobe, true },
      { "gamma-of-srgb.png", _png_of(_png_chunk("gAMA", be32(45455)), false, stored), Icc_Coding::SRGB, stored,
        false },
      { "chromaticities-alone.png", _png_of(_png_chunk("cHRM", adobe_chrm), false, stored), Icc_Coding::NONE, stored,
        false },
      { "srgb-over-gamma.png", _png_of(srgb + gama_1, false, stored), Icc_Coding::SRGB, stored, false },
      { "iccp-over-srgb.png", _png_of(_iccp(a98) + srgb + gama_1, false, stored), Icc_Coding::ZLIB, adobe, true },
      { "dcf.jpg", "", Icc_Coding::ADOBE_RGB, adobe, true },
      { "dcf.tiff", "", Icc_Coding::ADOBE_RGB, adobe, true },
      { "r98.jpg", "", Icc_Coding::NONE, stored, false },
      { "exif-srgb.jpg", "", Icc_Coding::SRGB, stored, false },
      { "a98.webp", "", Icc_Coding::RAW, adobe, true },
      { "grey-profile-grey.tiff", "", Icc_Coding::RAW, { gref[0], gref[1], gref[2] }, true },
      { "grey-profile-colour.png", _png_of(_iccp(file_bytes(icc + "sgray.icc")), false, stored), Icc_Coding::ZLIB,
        stored, false },
      { "rgb-profile-grey.png", _png_of(_iccp(a98), true, { g[0] }), Icc_Coding::ZLIB, grey, false },
      { "cmyk-profile.png", _png_of(_iccp(file_bytes(icc + "default_cmyk.icc")), false, stored), Icc_Coding::ZLIB,
        stored, false },
      { "bomb-profile.png", _png_of(_iccp(a98 + std::string(64u << 20, '\0')), false, stored), Icc_Coding::ZLIB,
        stored, false },
   };
   ASSERT_TRUE(shell_ok("mv '" + dir + "/g.tiff' '" + dir + "/grey-profile-grey.tiff'"));
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        if (!c.bytes.empty()) file_write(path, c.bytes);
        const std::string bytes = file_bytes(path);
        const Icc_Found found =
          vimago_icc_find(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        EXPECT_EQ(int(found.coding), int(c.coding));
        Fenced_Outcome o = fenced_decode(path);
        ASSERT_TRUE(o.decoded) << o.why;
        const uint32_t p = o.pixels[3 * 16 + 3];
        const int got[3] = { int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255) };
        for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], c.expect[static_cast<size_t>(k)], 2) << "channel " << k;
        EXPECT_EQ(o.picture.profile, c.converted);
     }
}

/* A CR3 shows the largest of the JPEGs it holds: its full-size one, not
 * its thumbnail. */
TEST_F(Fenced, ACameraFileShowsItsLargestEmbeddedPicture)
{
   ASSERT_TRUE(shell_ok("convert -size 160x120 xc:blue '" + dir + "/thumb.jpg'"));
   ASSERT_TRUE(shell_ok("convert -size 320x240 xc:'rgb(200,100,50)' -quality 95 '" + dir + "/full.jpg'"));
   ASSERT_TRUE(shell_ok("python3 '" VIMAGO_TEST_DATA "/../e2e/mkcr3.py' '" + dir + "/thumb.jpg' '" + dir + "/full.jpg' '" +
                   dir + "/a.cr3'"));
   Fenced_Outcome o = fenced_decode(dir + "/a.cr3");
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(o.picture.w, 320);
   EXPECT_EQ(o.picture.h, 240);
   const uint32_t p = o.pixels[0];
   EXPECT_NEAR(int((p >> 16) & 255), 200, 3);
   EXPECT_NEAR(int(p & 255), 50, 3);
   /* one without any: nothing to show */
   file_write(dir + "/empty.cr3", file_bytes(dir + "/a.cr3").substr(0, 40));
   o = fenced_decode(dir + "/empty.cr3");
   EXPECT_FALSE(o.decoded);
}

/* An animated AVIF and an animated JPEG XL come back whole: every frame,
 * each with its duration, converted and scaled as a still picture is. */
TEST_F(Fenced, AnAnimationComesBackWithItsFramesAndDurations)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/a98.icc";
   const std::string d = "'" + dir + "/";
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -size 16x12 xc:'#ff0000' r.png && convert -size 16x12 xc:'#00ff00' g.png"
                   " && convert -size 16x12 xc:'#0000ff' b.png && convert -size 16x12 xc:'rgb(60,160,90)' -profile " +
                   icc + " p.png"));
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && avifenc -s 10 -l --timescale 1000 --duration 100 r.png --duration 200 g.png"
                   " --duration 300 b.png a.avif >/dev/null 2>&1"));
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -delay 10 r.png -delay 20 g.png -delay 30 b.png -loop 0 a.gif"
                   " && cjxl a.gif a.jxl >/dev/null 2>&1 && gif2webp -quiet a.gif -o a.webp"));
   /* frames with a profile, and the still picture of the same colour */
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && avifenc -s 10 -l p.png p.png tagged.avif >/dev/null 2>&1"
                   " && avifenc -s 10 -l p.png still.avif >/dev/null 2>&1"));
   const std::vector<uint32_t> colours = { 0xffff0000, 0xff00ff00, 0xff0000ff };
   Vimago_Fenced_Options all;
   all.frames = 64u << 20;
   for (const char *name : { "a.avif", "a.jxl", "a.webp" })
     {
        SCOPED_TRACE(name);
        Fenced_Outcome o = fenced_decode(dir + "/" + name, all);
        ASSERT_TRUE(o.decoded) << o.why;
        ASSERT_EQ(o.picture.frames, 3);
        EXPECT_EQ(o.delays, (std::vector<uint32_t>{ 100, 200, 300 }));
        for (int f = 0; f < 3; f++) EXPECT_EQ(o.pixels[static_cast<size_t>(f) * 16 * 12 + 6 * 16 + 8], colours[f]);
        /* half the size, each frame */
        Vimago_Fenced_Options half = all;
        half.scale_down = 2;
        o = fenced_decode(dir + "/" + name, half);
        ASSERT_EQ(o.picture.frames, 3);
        EXPECT_EQ(o.picture.w * 100 + o.picture.h, 8 * 100 + 6);
        EXPECT_EQ(o.pixels[2 * 8 * 6 + 3 * 8 + 4], colours[2]);
        /* not asked for: the first frame */
        o = fenced_decode(dir + "/" + name);
        EXPECT_EQ(o.picture.frames, 1);
        EXPECT_TRUE(o.first_only.empty());
     }
   Fenced_Outcome still = fenced_decode(dir + "/still.avif");
   Fenced_Outcome tagged = fenced_decode(dir + "/tagged.avif", all);
   ASSERT_TRUE(still.decoded && tagged.decoded);
   ASSERT_EQ(tagged.picture.frames, 2);
   EXPECT_TRUE(still.picture.profile);
   EXPECT_TRUE(tagged.picture.profile);
   EXPECT_EQ(tagged.pixels[16 * 12 + 5], still.pixels[5]);
   EXPECT_NE(still.pixels[5], 0xff3ca05au); /* converted, not as stored */
   /* a WebP's frames (two all but alike), which the toolkit decodes, converted each */
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -delay 10 p.png -size 16x12 xc:'rgb(62,160,90)' -loop 0 p.gif && gif2webp -quiet p.gif -o p.webp"
                   " && webpmux -set icc " + icc + " p.webp -o tagged.webp >/dev/null 2>&1"));
   tagged = fenced_decode(dir + "/tagged.webp", all);
   ASSERT_TRUE(tagged.decoded) << tagged.why;
   ASSERT_EQ(tagged.picture.frames, 2);
   EXPECT_TRUE(tagged.picture.profile);
   for (int f = 0; f < 2; f++)
     {
        const uint32_t p = tagged.pixels[static_cast<size_t>(f) * 16 * 12 + 5];
        EXPECT_LE(int((p >> 16) & 255), 2) << "frame " << f;
        EXPECT_NEAR(int((p >> 8) & 255), 161, 2) << "frame " << f;
        EXPECT_NEAR(int(p & 255), 85, 2) << "frame " << f;
     }
}

/* An animation that would not fit, or whose frames are damaged, or whose
 * header claims what it does not hold, comes back as its first frame or
 * as a failure, never as a crash or a decode past the budget. */
TEST_F(Fenced, AHostileAnimationEndsAsItsFirstFrameOrFails)
{
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && for i in 1 2 3 4; do convert -seed $i -size 64x48 plasma: f$i.png; done"
                   " && avifenc -s 10 f1.png f2.png f3.png f4.png a.avif >/dev/null 2>&1"
                   " && convert -delay 10 f1.png f2.png f3.png f4.png -loop 0 a.gif && cjxl a.gif a.jxl >/dev/null 2>&1"));
   const std::string avif = file_bytes(dir + "/a.avif"), jxl = file_bytes(dir + "/a.jxl");
   /* the sample count of the AVIF's track raised past what it holds */
   std::string claims = avif;
   const size_t stsz = claims.find("stsz");
   ASSERT_NE(stsz, std::string::npos);
   claims.replace(stsz + 12, 4, std::string("\x0f\xff\xff\xff", 4));
   file_write(dir + "/claims.avif", claims);
   /* an AVIF whose pictures say 60000 x 60000 */
   std::string huge = avif;
   for (size_t at = 0; (at = huge.find("ispe", at)) != std::string::npos; at += 4)
     huge.replace(at + 8, 8, std::string("\0\0\xea\x60\0\0\xea\x60", 8));
   file_write(dir + "/huge.avif", huge);
   file_write(dir + "/cut.jxl", jxl.substr(0, jxl.size() * 3 / 4));
   file_write(dir + "/cut.avif", avif.substr(0, avif.size() * 3 / 4));
   const struct
   {
      const char *name;
      uint64_t frames_budget;
      const char *first_only; /* NULL: a failure is as good */
   } cases[] = {
      { "a.avif", 3 * 64 * 48 * 4, "its frames would take more memory than a picture may" },
      { "a.jxl", 3 * 64 * 48 * 4, "its frames would take more memory than a picture may" },
      { "cut.jxl", 64u << 20, "its frames are damaged" },
      { "cut.avif", 64u << 20, nullptr },
      { "claims.avif", 64u << 20, nullptr },
      { "huge.avif", 64u << 20, nullptr },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        Vimago_Fenced_Options options;
        options.frames = c.frames_budget;
        options.memory = 256u << 20;
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.ended);
        if (o.decoded) { EXPECT_EQ(o.picture.frames, 1); }
        if (c.first_only)
          {
             ASSERT_TRUE(o.decoded) << o.why;
             EXPECT_EQ(o.first_only, c.first_only);
             EXPECT_EQ(o.picture.w, 64);
          }
        else if (!o.decoded)
          {
             EXPECT_EQ(o.why.find("crashed"), std::string::npos) << o.why;
          }
     }
}

/* Asked for a box, the decoder hands back no more pixels than cover it
 * once fitted, with the picture's own size beside, never fewer than the
 * budget's scale-down leaves. */
TEST_F(Fenced, HandsBackThePixelsItsBoxNeeds)
{
   ASSERT_TRUE(shell_ok("convert '" + dir + "/src.png' '" + dir + "/a.tiff' && convert '" + dir + "/src.png' '" + dir +
                   "/a.heic' && convert '" + dir + "/src.png' '" + dir + "/a.psd' && convert '" + dir +
                   "/src.png' -profile /usr/share/color/icc/ghostscript/a98.icc '" + dir + "/a.jpg'"));
   struct Case
   {
      int least, box_w, box_h;
      int w, h;
   };
   const Case cases[] = {
      { 1, 24, 16, 24, 16 }, /* a quarter covers the box */
      { 1, 30, 30, 32, 21 }, /* fitted by its width: a third */
      { 1, 0, 0, 96, 64 },   /* no box: all of it */
      { 2, 200, 200, 48, 32 }, /* the budget's half, whatever the box */
      { 4, 48, 32, 24, 16 },
   };
   for (const char *name : { "a.tiff", "a.heic", "a.psd", "a.jpg" })
     for (const Case &c : cases)
       {
          SCOPED_TRACE(std::string(name) + " " + std::to_string(c.box_w) + "x" + std::to_string(c.box_h));
          Vimago_Fenced_Options options;
          options.scale_down = c.least;
          options.box_w = c.box_w;
          options.box_h = c.box_h;
          Fenced_Outcome o = fenced_decode(dir + "/" + name, options);
          ASSERT_TRUE(o.decoded) << o.why;
          /* the JPEG decoder divides by 2, 4 or 8 only */
          const bool jpeg = !strcmp(name, "a.jpg") && c.w == 32;
          EXPECT_EQ(o.picture.w, jpeg ? 48 : c.w);
          EXPECT_EQ(o.picture.h, jpeg ? 32 : c.h);
          EXPECT_EQ(o.picture.full_w, 96);
          EXPECT_EQ(o.picture.full_h, 64);
       }
}

/* A camera's raw file: its embedded preview while that covers the box,
 * its development otherwise, both turned as the camera was held. */
TEST_F(Fenced, ARawFileShowsItsPreviewUntilMoreIsAsked)
{
   ASSERT_TRUE(shell_ok("convert '" + dir + "/src.png' -depth 8 rgb:'" + dir + "/raw.rgb' && convert -size 48x32 xc:blue '" +
                   dir + "/preview.jpg'"));
   for (const char *orientation : { "1", "6" })
     ASSERT_TRUE(shell_ok(std::string("python3 '" VIMAGO_TEST_DATA "/../e2e/mkdng.py' 96 64 '") + dir + "/raw.rgb' '" + dir +
                     "/preview.jpg' '" + dir + "/o" + orientation + ".dng' " + orientation));
   struct Case
   {
      const char *name;
      int box_w, box_h;
      int w, h, full_w, full_h;
      bool preview;
   };
   const Case cases[] = {
      { "o1.dng", 40, 30, 48, 32, 96, 64, true },
      { "o1.dng", 60, 40, 96, 64, 96, 64, false },
      { "o1.dng", 0, 0, 96, 64, 96, 64, false },
      { "o6.dng", 20, 30, 32, 48, 64, 96, true },
      { "o6.dng", 0, 0, 64, 96, 64, 96, false },
   };
   const std::string source = file_bytes(dir + "/raw.rgb");
   for (const Case &c : cases)
     {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.box_w));
        Vimago_Fenced_Options options;
        options.box_w = c.box_w;
        options.box_h = c.box_h;
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.decoded) << o.why;
        EXPECT_EQ(o.picture.w, c.w);
        EXPECT_EQ(o.picture.h, c.h);
        EXPECT_EQ(o.picture.full_w, c.full_w);
        EXPECT_EQ(o.picture.full_h, c.full_h);
        const uint32_t p = o.pixels[o.pixels.size() / 2];
        if (c.preview)
          {
             EXPECT_GT(p & 255, 200u) << "the blue preview";
             EXPECT_LT((p >> 16) & 255, 30u);
          }
        else
          {
             /* The development against the raw data it was written from,
              * turned as asked: developed, the values go through a curve,
              * so they follow the data's rather than equal them. */
             std::vector<double> a, b;
             for (int y = 0; y < c.h; y++)
               for (int x = 0; x < c.w; x++)
                 {
                    const int sx = c.w == 96 ? x : y, sy = c.w == 96 ? y : 63 - x;
                    a.push_back((o.pixels[size_t(y) * c.w + x] >> 8) & 255);
                    b.push_back(static_cast<unsigned char>(source[(size_t(sy) * 96 + sx) * 3 + 1]));
                 }
             EXPECT_GT(_correlation(a, b), 0.9);
          }
     }
   /* a preview in Adobe RGB, said by its profile or by its Exif, is shown
    * in sRGB as lcms2 converts it, as the development is */
   const std::string a98 = "/usr/share/color/icc/ghostscript/a98.icc";
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -size 48x32 xc:'rgb(60,160,90)' -profile " + a98 +
                   " a98.jpg && jpgicc a98.jpg ref.jpg >/dev/null 2>&1 && convert -size 48x32 xc:'rgb(60,160,90)' "
                   "dcf.jpg && exiftool -q -overwrite_original -ColorSpace=Uncalibrated -InteropIndex=R03 dcf.jpg"));
   const std::vector<unsigned char> ref = _reference(dir + "/ref.jpg", 48, 32);
   ASSERT_FALSE(ref.empty());
   for (const char *name : { "a98", "dcf" })
     {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shell_ok(std::string("python3 '" VIMAGO_TEST_DATA "/../e2e/mkdng.py' 96 64 '") + dir + "/raw.rgb' '" +
                        dir + "/" + name + ".jpg' '" + dir + "/" + name + ".dng'"));
        Vimago_Fenced_Options options;
        options.box_w = 40;
        options.box_h = 30;
        Fenced_Outcome o = fenced_decode(dir + "/" + name + ".dng", options);
        ASSERT_TRUE(o.decoded) << o.why;
        ASSERT_EQ(o.picture.w, 48);
        EXPECT_TRUE(o.picture.profile);
        const uint32_t p = o.pixels[o.pixels.size() / 2];
        EXPECT_NEAR(int((p >> 16) & 255), ref[0], 2);
        EXPECT_NEAR(int((p >> 8) & 255), ref[1], 2);
        EXPECT_NEAR(int(p & 255), ref[2], 2);
     }
   /* the development is sRGB's, converted only for a display of its own profile */
   const std::string romm = file_bytes("/usr/share/color/icc/ghostscript/rommrgb.icc");
   Vimago_Fenced_Options to_romm;
   to_romm.display = romm.data();
   to_romm.display_size = romm.size();
   EXPECT_FALSE(fenced_decode(dir + "/o1.dng").picture.profile);
   EXPECT_TRUE(fenced_decode(dir + "/o1.dng", to_romm).picture.profile);
}

/* The decoder started ahead for the next picture goes when none comes for
 * it, and the next picture then starts one of its own. */
TEST_F(Fenced, TheDecoderStartedAheadGoesWhenNoPictureComes)
{
   ASSERT_TRUE(shell_ok("convert '" + dir + "/src.png' '" + dir + "/a.tiff'"));
   vimago_fenced_spare_idle_set(0.3);
   for (int round = 0; round < 2; round++)
     {
        Fenced_Outcome o = fenced_decode(dir + "/a.tiff");
        EXPECT_TRUE(o.decoded) << o.why;
        EXPECT_TRUE(vimago_fenced_spare_waits());
        EXPECT_TRUE(loop_until([] { return !vimago_fenced_spare_waits(); }, 3.0));
     }
   vimago_fenced_spare_idle_set(60.0);
}

namespace
{

/* A w x h RGB TIFF of one colour in strips of 16 rows, compressed, every
 * strip the same bytes: a huge picture in a few kilobytes. */
std::string
_tiff_of(uint32_t w, uint32_t h, const unsigned char rgb[3])
{
   constexpr uint32_t rps = 16;
   std::string rows;
   for (uint32_t i = 0; i < w * rps; i++) rows.append(reinterpret_cast<const char *>(rgb), 3);
   const std::string strip = _deflated(rows);
   const uint32_t strips = (h + rps - 1) / rps;
   auto le16 = [](uint32_t v) { return std::string{ char(v), char(v >> 8) }; };
   auto le32 = [](uint32_t v) { return std::string{ char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; };
   const uint32_t ifd = (8 + uint32_t(strip.size()) + 1) & ~1u, entries = 10;
   const uint32_t bps = ifd + 2 + entries * 12 + 4, offsets = bps + 6, counts = offsets + 4 * strips;
   std::string t = "II*" + std::string(1, '\0') + le32(ifd) + strip;
   t.resize(ifd, '\0');
   t += le16(entries);
   const uint32_t e[][4] = { { 256, 4, 1, w },        { 257, 4, 1, h },      { 258, 3, 3, bps },
                             { 259, 3, 1, 8 },        { 262, 3, 1, 2 },      { 273, 4, strips, offsets },
                             { 277, 3, 1, 3 },        { 278, 4, 1, rps },    { 279, 4, strips, counts },
                             { 284, 3, 1, 1 } };
   for (const auto &f : e) t += le16(f[0]) + le16(f[1]) + le32(f[2]) + (f[1] == 3 && f[2] == 1 ? le16(f[3]) + le16(0) : le32(f[3]));
   t += le32(0) + le16(8) + le16(8) + le16(8);
   for (uint32_t i = 0; i < strips; i++) t += le32(8);
   for (uint32_t i = 0; i < strips; i++) t += le32(uint32_t(strip.size()));
   return t;
}

} // namespace

/* A TIFF far larger than the memory a picture may take is read a band at
 * a time and reduced as it comes: it shows scaled down, as a JPEG of its
 * size does, whatever the budget. */
TEST_F(Fenced, AHugeTiffShowsScaledDownWithinTheBudget)
{
   const unsigned char rgb[3] = { 30, 120, 200 };
   const std::string path = dir + "/huge.tiff";
   file_write(path, _tiff_of(16000, 16000, rgb));
   for (uint64_t budget : { UINT64_C(1) << 30, UINT64_C(256) << 20 })
     {
        SCOPED_TRACE(std::to_string(budget >> 20) + " MiB");
        _image_budget_set(budget);
        const File_Check check = _file_check(path.c_str());
        _image_budget_set(0);
        ASSERT_FALSE(check.verdict.refused) << check.verdict.why;
        Vimago_Fenced_Options options;
        options.memory = budget * 2 + (UINT64_C(512) << 20);
        options.scale_down = check.verdict.scale_down;
        options.box_w = 960;
        options.box_h = 540;
        Fenced_Outcome o = fenced_decode(path, options);
        ASSERT_TRUE(o.decoded) << o.why;
        EXPECT_GE(o.picture.h, 540);
        EXPECT_LE(o.picture.h, 1080);
        EXPECT_EQ(o.picture.w, o.picture.h);
        EXPECT_EQ(o.picture.full_w, 16000);
        EXPECT_EQ(o.picture.full_h, 16000);
        const uint32_t p = o.pixels[o.pixels.size() / 2 + size_t(o.picture.w) / 2];
        EXPECT_EQ(p, 0xff1e78c8u);
     }
   remove(path.c_str());
}

/* The answer comes back in shared memory that the viewer maps and shows
 * for as long as the picture is on screen: a process that still holds it
 * after its decoder is gone (here one that left the decoder's group) can
 * not shrink it under the viewer. */
TEST_F(Fenced, TheAnswerCanNotBeShrunkUnderTheViewer)
{
   const std::string stand_in = dir + "/shrinks";
   file_write(stand_in, R"(#!/usr/bin/python3
import os, struct, sys, time
if any(a.startswith("--wait=") for a in sys.argv[1:]):
    sys.exit(0)
d = os.path.dirname(os.path.abspath(sys.argv[0]))
w = h = 16
os.ftruncate(3, 64 + w * h * 4)
os.pwrite(3, bytes([0x99, 0x66, 0x33, 0xff]) * (w * h), 64)
os.pwrite(3, struct.pack("<16I", 0x44474d56, 1, w, h, w, h, 0, 0, 0, 1, *[0] * 6), 0)
r, w = os.pipe()
if os.fork() == 0:
    os.setsid()
    os.write(w, b"x")
    for i in range(4000):
        if os.path.exists(d + "/go"):
            break
        time.sleep(0.005)
    try:
        os.ftruncate(3, 0)
        said = "shrunk"
    except OSError:
        said = "refused"
    open(d + "/said.tmp", "w").write(said)
    os.rename(d + "/said.tmp", d + "/said")
    os._exit(0)
os.read(r, 1)
os._exit(0)
)");
   ASSERT_EQ(chmod(stand_in.c_str(), 0755), 0);
   struct Shrunk
   {
      std::string dir;
      Fenced_Outcome o;
   } shrunk = { dir, {} };
   /* once the viewer has the answer mapped, the other process tries */
   auto done = [](void *data, const Vimago_Fenced_Picture *picture, const char *why) {
      Shrunk *s = static_cast<Shrunk *>(data);
      file_write(s->dir + "/go", "");
      for (int i = 0; i < 2000 && access((s->dir + "/said").c_str(), F_OK); i++) usleep(5000);
      fenced_outcome_cb(&s->o, picture, why);
   };
   vimago_fenced_decoder_set(stand_in.c_str());
   Vimago_Fenced *run = vimago_fenced_decode((dir + "/any.tiff").c_str(), {}, done, &shrunk);
   ASSERT_NE(run, nullptr);
   EXPECT_TRUE(loop_until([&] { return shrunk.o.ended; }, 20.0));
   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);
   EXPECT_EQ(file_bytes(dir + "/said"), "refused");
   ASSERT_TRUE(shrunk.o.decoded) << shrunk.o.why;
   EXPECT_EQ(shrunk.o.pixels.back(), 0xff336699u);
}
