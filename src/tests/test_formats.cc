/* The fenced decoder's own decoders (Photoshop, Netpbm, CMYK through its
 * profile) and the TIFFs libtiff reads for it, each against pixels the
 * test made itself or against lcms2's own tools. */

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fenced_test.h"
#include "vimago_decode.h"
#include "vimago_image_fenced.h"
#include "vimago_test.h"

namespace
{

/* A Photoshop file by hand: its header, colour data, resources, a layer
 * section of the given count (none when 0), and its merged picture's
 * channels raw. */
std::string
_psd(unsigned mode, unsigned depth, uint32_t w, uint32_t h, const std::vector<std::string> &planes,
     const std::string &colours = "", const std::string &resources = "", int layers = 0)
{
   std::string f = "8BPS" + be16(1) + std::string(6, '\0') + be16(unsigned(planes.size())) + be32(h) + be32(w) +
                   be16(depth) + be16(mode);
   f += be32(uint32_t(colours.size())) + colours + be32(uint32_t(resources.size())) + resources;
   const std::string info = layers ? be32(2) + be16(unsigned(layers) & 0xffff) : "";
   f += be32(uint32_t(info.size())) + info + be16(0);
   for (const std::string &p : planes) f += p;
   return f;
}

uint32_t
_premul(unsigned r, unsigned g, unsigned b, unsigned a)
{
   return a << 24 | ((r * a + 127) / 255) << 16 | ((g * a + 127) / 255) << 8 | ((b * a + 127) / 255);
}

/* Where two pictures differ by more than a level in a channel, or "". */
std::string
_first_difference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want, int w, int tolerance = 1)
{
   if (got.size() != want.size()) return "sizes differ";
   for (size_t i = 0; i < got.size(); i++)
     for (int s = 0; s < 32; s += 8)
       if (std::abs(int((got[i] >> s) & 255) - int((want[i] >> s) & 255)) > tolerance)
         {
            char buf[128];
            snprintf(buf, sizeof(buf), "at %zu,%zu: %08x, not %08x", i % size_t(w), i / size_t(w), got[i], want[i]);
            return buf;
         }
   return "";
}

} // namespace

class FencedFormats : public ::testing::Test
{
 protected:
   void SetUp() override { dir = temp_dir(); }
   std::string dir;
};

/* Each variant of the formats decoded here, written by another program from
 * samples this test made, decodes to those samples (premultiplied). The
 * picture is large enough that a plain file passes 64 KiB. */
TEST_F(FencedFormats, EachVariantDecodesToTheSamplesItWasMadeFrom)
{
   constexpr int w = 161, h = 121;
   /* colours that differ along each side, an alpha that varies, inks */
   auto r = [](int x, int) { return unsigned(x * 255 / (w - 1)); };
   auto g = [](int, int y) { return unsigned((y * 37) % 256); };
   auto b = [](int x, int y) { return unsigned(((x / 8 + y / 8) % 2) * 200 + 30); };
   auto a = [](int x, int y) { return unsigned((x * 7 + y * 11) % 256); };
   auto grey = [](int x, int y) { return unsigned((x * 3 + y * 5) % 256); };
   auto ink = [](int x, int y, int c) { return unsigned((x * (c + 1) * 5 + y * (4 - c) * 3) % 256); };
   /* 16-bit samples whose low bytes count in their rounding */
   auto deep = [](int x, int y) { return unsigned((x * 401 + y * 97) % 65536); };
   auto bit = [](int x, int y) { return (x + 2 * y) % 3 == 0; };
   std::string rgb, rgba, grey8, deep16, cmyk, bits;
   for (int y = 0; y < h; y++)
     for (int x = 0; x < w; x++)
       {
          rgb += { char(r(x, y)), char(g(x, y)), char(b(x, y)) };
          rgba += { char(r(x, y)), char(g(x, y)), char(b(x, y)), char(a(x, y)) };
          grey8 += char(grey(x, y));
          for (int c = 0; c < 3; c++) deep16 += be16(deep(x + c * 13, y));
          for (int c = 0; c < 4; c++) cmyk += char(ink(x, y, c));
          bits += bit(x, y) ? '\0' : '\xff';
       }
   for (const auto &[name, bytes] : { std::pair<const char *, const std::string &>{ "rgb", rgb }, { "rgba", rgba },
                                      { "gray", grey8 }, { "deep", deep16 }, { "cmyk", cmyk }, { "bits", bits } })
     file_write(dir + "/src." + name, bytes);
   /* 8 bits from 16, rounded */
   auto to8 = [](unsigned v) { return (v + 128) / 257; };
   using Want = std::function<uint32_t(int, int)>;
   const Want want_rgb = [&](int x, int y) { return _premul(r(x, y), g(x, y), b(x, y), 255); };
   const Want want_rgba = [&](int x, int y) { return _premul(r(x, y), g(x, y), b(x, y), a(x, y)); };
   const Want want_grey = [&](int x, int y) { return _premul(grey(x, y), grey(x, y), grey(x, y), 255); };
   const Want want_deep = [&](int x, int y) {
      return _premul(to8(deep(x, y)), to8(deep(x + 13, y)), to8(deep(x + 26, y)), 255);
   };
   /* a picture of inks and no profile: each ink taken off white */
   const Want want_cmyk = [&](int x, int y) {
      const unsigned k = 255 - ink(x, y, 3);
      return _premul(((255 - ink(x, y, 0)) * k + 127) / 255, ((255 - ink(x, y, 1)) * k + 127) / 255,
                     ((255 - ink(x, y, 2)) * k + 127) / 255, 255);
   };
   const Want want_bits = [&](int x, int y) { return bit(x, y) ? 0xff000000u : 0xffffffffu; };
   const std::string size = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 ";
   const std::string deep_in = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                               " -depth 16 -endian MSB rgb:src.deep -depth 16 ";
   const struct
   {
      const char *name;
      std::string make; /* run in the test's folder */
      const Want &want;
   } cases[] = {
      { "a.psd", size + "rgb:src.rgb a.psd", want_rgb }, /* PackBits */
      { "raw.psd", size + "rgb:src.rgb -compress none raw.psd", want_rgb },
      { "alpha.psd", size + "rgba:src.rgba alpha.psd", want_rgba },
      { "deep.psd", deep_in + "deep.psd", want_deep },
      { "grey.psd", size + "gray:src.gray grey.psd", want_grey },
      { "cmyk.psd", size + "cmyk:src.cmyk cmyk.psd", want_cmyk },
      { "deep-cmyk.psd", size + "cmyk:src.cmyk -depth 16 deep-cmyk.psd", want_cmyk },
      { "indexed.psd", size + "gray:src.bits -type palette indexed.psd", want_bits },
      { "large.psb", size + "rgba:src.rgba PSB:large.psb", want_rgba },
      { "plain.pbm", size + "gray:src.bits -compress none plain.pbm", want_bits },
      { "plain.pgm", size + "gray:src.gray -compress none plain.pgm", want_grey },
      { "plain.ppm", size + "rgb:src.rgb -compress none plain.ppm", want_rgb },
      { "raw.pbm", size + "gray:src.bits raw.pbm", want_bits },
      { "raw.pgm", size + "gray:src.gray raw.pgm", want_grey },
      { "raw.ppm", size + "rgb:src.rgb raw.ppm", want_rgb },
      { "deep.ppm", deep_in + "deep.ppm", want_deep },
      { "deep-plain.ppm", deep_in + "-compress none deep-plain.ppm", want_deep },
      { "big.tiff", size + "rgb:src.rgb TIFF64:big.tiff", want_rgb },
      { "big-be.tiff", size + "rgb:src.rgb -endian MSB TIFF64:big-be.tiff", want_rgb },
      { "unassociated.tiff", size + "rgba:src.rgba unassociated.tiff", want_rgba },
      { "associated.tiff", size + "rgba:src.rgba -define tiff:alpha=associated associated.tiff", want_rgba },
   };
   Vimago_Fenced_Options as_stored;
   as_stored.colour = false;
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(shell_ok("cd '" + dir + "' && " + c.make));
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, as_stored);
        EXPECT_TRUE(o.decoded) << o.why;
        EXPECT_EQ(o.picture.w, w);
        EXPECT_EQ(o.picture.h, h);
        if (o.picture.w != w || o.picture.h != h) continue;
        std::vector<uint32_t> want(size_t(w) * h);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) want[size_t(y) * w + x] = c.want(x, y);
        EXPECT_EQ(_first_difference(o.pixels, want, w), "");
     }
}

/* What no converter writes: a bitmap, an indexed picture with a
 * transparent index, a plain file of another maxval with comments between
 * its numbers, and PackBits runs that cross a row's end. */
TEST_F(FencedFormats, FilesMadeByHandDecode)
{
   constexpr uint32_t B = 0xff000000, W = 0xffffffff;
   /* 10 x 2: a bitmap's rows are padded to whole bytes; a set bit is black */
   const std::string bitmap = _psd(0, 1, 10, 2, { std::string("\xa0\x40\x01\x80", 4) });
   std::string palette(768, '\0');
   for (int i = 0; i < 256; i++) palette[size_t(i)] = char(i), palette[size_t(512 + i)] = char(255 - i);
   const std::string transparent = "8BIM" + be16(1047) + std::string(2, '\0') + be32(2) + be16(3);
   const std::string indexed = _psd(2, 8, 4, 1, { std::string("\x01\x03\x05\xff", 4) }, palette, transparent);
   /* RGB and its transparency (the layer count's sign says so), each
    * channel a run: -3 repeats the next byte 4 times, -128 is nothing */
   std::string rle = "8BPS" + be16(1) + std::string(6, '\0') + be16(4) + be32(1) + be32(4) + be16(8) + be16(3);
   rle += be32(0) + be32(0) + be32(6) + be32(2) + be16(0xffff) + be16(1);
   rle += be16(2) + be16(3) + be16(5) + be16(2);
   rle += std::string("\xfd\xc8", 2) + std::string("\x80\xfd\x10", 3) + std::string("\x01\x20\x30\xfe\x40", 5) +
          std::string("\xfd\x80", 2);
   const std::string pgm = "P2\n# made by hand\n3 2\n1000\n0 500 # half\n1000\n250\n750 2000\n";
   const struct
   {
      const char *name;
      std::string bytes;
      std::vector<uint32_t> want;
   } cases[] = {
      { "bitmap.psd", bitmap, { B, W, B, W, W, W, W, W, W, B, W, W, W, W, W, W, W, B, B, W } },
      { "indexed.psd", indexed, { 0xff0100fe, 0x00000000, 0xff0500fa, 0xffff0000 } },
      { "rle.psd", rle, { _premul(200, 16, 32, 128), _premul(200, 16, 48, 128), _premul(200, 16, 64, 128),
                          _premul(200, 16, 64, 128) } },
      { "plain.pgm", pgm, { 0xff000000, 0xff808080, 0xffffffff, 0xff404040, 0xffbfbfbf, 0xffffffff } },
   };
   Vimago_Fenced_Options as_stored;
   as_stored.colour = false;
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        file_write(dir + "/" + c.name, c.bytes);
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, as_stored);
        EXPECT_TRUE(o.decoded) << o.why;
        if (o.decoded) { EXPECT_EQ(_first_difference(o.pixels, c.want, o.picture.w, 0), ""); }
     }
}

/* Files that claim what they do not hold fail with a reason, or show what
 * they hold; none takes its decoder down, and a size past the memory
 * given is refused before anything is allocated. */
TEST_F(FencedFormats, HostileFilesFailOrShowWhatTheyHold)
{
   const std::string rgb = _psd(3, 8, 4, 2, { std::string(8, '\x10'), std::string(8, '\x20'), std::string(8, '\x30') });
   std::string huge = rgb;
   huge.replace(14, 8, be32(30000) + be32(30000));
   /* PackBits row lengths far past the file's end */
   std::string lengths = rgb;
   lengths.replace(lengths.size() - 26, 2, be16(1));
   lengths.replace(lengths.size() - 24, 2, be16(0xffff));
   const struct
   {
      const char *name;
      std::string bytes;
      bool decodes;
      const char *why; /* when it does not: nullptr for any reason but a crash */
   } cases[] = {
      { "huge.psd", huge, false, "it would take more memory than its decoder may use" },
      { "cut.psd", rgb.substr(0, rgb.size() - 5), true, nullptr },
      { "lengths.psd", lengths, true, nullptr },
      { "sections.psd", rgb.substr(0, 32), false, nullptr },
      { "no-mode.psd", _psd(7, 8, 4, 2, { std::string(8, '\0') }), false, nullptr },
      { "huge.ppm", "P6\n60000 60000\n255\n" + std::string(64, '\0'), false,
        "it would take more memory than its decoder may use" },
      { "cut.ppm", "P6\n4 4\n255\n" + std::string(40, '\0'), true, nullptr },
      { "cut-plain.ppm", "P3\n2 2\n255\n1 2 3 4 5 6 7", true, nullptr },
      { "no-pixels.ppm", "P3\n2 2\n255\n1 2", false, nullptr },
      { "no-size.pgm", "P5\n# nothing\n", false, nullptr },
      { "past-maxval.pgm", "P2 2 1 100 50 5000", true, nullptr },
   };
   Vimago_Fenced_Options options;
   options.memory = 256u << 20;
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        file_write(dir + "/" + c.name, c.bytes);
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.ended);
        EXPECT_EQ(o.decoded, c.decodes) << o.why;
        if (!o.decoded) { EXPECT_EQ(o.why.find("crashed"), std::string::npos) << o.why; }
        if (!o.decoded && c.why) { EXPECT_EQ(o.why, c.why); }
     }
}

/* CMYK pictures with their profile are converted through it as lcms2's own
 * tools convert them (jpgicc, tificc), a JPEG's inks stored as Adobe's
 * complement or not; a 16-bit picture from its 16 bits. */
TEST_F(FencedFormats, CmykAndDeepPicturesConvertAsLcmsToolsDo)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/";
   const std::string cd = "cd '" + dir + "' && ";
   /* bars of flat colours, and a smooth ramp in 16 bits */
   ASSERT_TRUE(shell_ok(cd + "convert -size 16x16 xc:red xc:lime xc:blue xc:gray50 xc:'rgb(60,160,90)' xc:white +append "
                        "bars.png && convert bars.png -profile " + icc + "srgb.icc -profile " + icc +
                   "default_cmyk.icc cmyk.jpg && convert bars.png -profile " + icc + "srgb.icc -profile " + icc +
                   "default_cmyk.icc cmyk.tiff && convert cmyk.tiff -depth 16 deep-cmyk.tiff && "
                   "convert cmyk.tiff cmyk.psd"));
   ASSERT_TRUE(shell_ok(cd + "convert -size 4x1024 gradient:'rgb(10,200,30)-rgb(240,20,180)' -rotate -90 -depth 16 "
                        "-profile " + icc + "rommrgb.icc romm.tiff"));
   /* the same inks without Adobe's marker: stored as they are */
   {
      std::string jpg = file_bytes(dir + "/cmyk.jpg");
      const size_t at = jpg.find("Adobe");
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(uint8_t(jpg[at - 3]), 0xee);
      jpg.erase(at - 4, 2 + (size_t(uint8_t(jpg[at - 2])) << 8 | uint8_t(jpg[at - 1])));
      file_write(dir + "/plain-inks.jpg", jpg);
   }
   for (const char *make :
        { "jpgicc -q 100 cmyk.jpg ref-cmyk.jpg", "jpgicc -q 100 plain-inks.jpg ref-plain-inks.jpg",
          "tificc cmyk.tiff ref-cmyk.tiff", "tificc deep-cmyk.tiff ref-deep-cmyk.tiff", "tificc romm.tiff ref-romm.tiff" })
     ASSERT_TRUE(shell_ok(cd + make + " >/dev/null 2>&1")) << make;
   ASSERT_TRUE(shell_ok(cd + "tificc -o " + icc + "rommrgb.icc cmyk.tiff ref-to-romm.tiff >/dev/null 2>&1"));
   const std::string romm = file_bytes(icc + "rommrgb.icc");
   const struct
   {
      const char *name, *reference;
      int w, h;
      bool to_romm;
   } cases[] = {
      { "cmyk.jpg", "ref-cmyk.jpg", 96, 16, false },
      { "plain-inks.jpg", "ref-plain-inks.jpg", 96, 16, false },
      { "cmyk.tiff", "ref-cmyk.tiff", 96, 16, false },
      { "deep-cmyk.tiff", "ref-deep-cmyk.tiff", 96, 16, false },
      { "cmyk.psd", "ref-cmyk.tiff", 96, 16, false },
      { "cmyk.tiff", "ref-to-romm.tiff", 96, 16, true },
      /* 8 bits of it would be up to 11 levels off */
      { "romm.tiff", "ref-romm.tiff", 1024, 4, false },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(std::string(c.name) + (c.to_romm ? " to ROMM" : ""));
        Vimago_Fenced_Options options;
        if (c.to_romm)
          {
             options.display = romm.data();
             options.display_size = romm.size();
          }
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        EXPECT_TRUE(o.decoded) << o.why;
        EXPECT_TRUE(o.picture.profile);
        EXPECT_EQ(o.picture.w, c.w);
        EXPECT_EQ(o.picture.h, c.h);
        if (o.picture.w != c.w || o.picture.h != c.h) continue;
        const std::vector<unsigned char> ref =
          shell_bytes("convert '" + dir + "/" + c.reference + "' -depth 8 rgb:-", size_t(c.w) * c.h * 3);
        ASSERT_FALSE(ref.empty());
        std::vector<uint32_t> want(ref.size() / 3);
        for (size_t i = 0; i < want.size(); i++)
          want[i] = 0xff000000u | uint32_t(ref[i * 3]) << 16 | uint32_t(ref[i * 3 + 1]) << 8 | ref[i * 3 + 2];
        EXPECT_EQ(_first_difference(o.pixels, want, c.w, 2), "");
     }
   /* the red bar through the profile, not as the inks' formula gives it */
   Fenced_Outcome o = fenced_decode(dir + "/cmyk.jpg");
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_EQ(_first_difference({ o.pixels[8 * 96 + 8] }, { 0xffed272d }, 1, 2), "");
   /* colour management off: as stored */
   Vimago_Fenced_Options off;
   off.colour = false;
   o = fenced_decode(dir + "/cmyk.jpg", off);
   ASSERT_TRUE(o.decoded) << o.why;
   EXPECT_FALSE(o.picture.profile);
}

/* A CMYK JPEG is turned as its Exif says and scaled down as it decodes. */
TEST_F(FencedFormats, ACmykJpegIsTurnedAndScaledAsAnyJpeg)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/";
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -size 64x32 xc:red -size 64x32 xc:blue +append -profile " + icc +
                   "srgb.icc -profile " + icc + "default_cmyk.icc a.jpg && cp a.jpg turned.jpg && "
                   "exiftool -q -overwrite_original -n -Orientation=6 turned.jpg"));
   /* its Exif after Adobe's marker, where the toolkit's decoder misses it:
    * the viewer turns that one itself, so the decoder must not */
   {
      std::string jpg = file_bytes(dir + "/turned.jpg");
      ASSERT_EQ(jpg.compare(2, 2, "\xff\xe1"), 0);
      const size_t exif = 4 + (size_t(uint8_t(jpg[4])) << 8 | uint8_t(jpg[5]));
      const std::string app1 = jpg.substr(2, exif - 2);
      jpg.erase(2, exif - 2);
      ASSERT_EQ(jpg.compare(2, 2, "\xff\xee"), 0);
      jpg.insert(4 + (size_t(uint8_t(jpg[4])) << 8 | uint8_t(jpg[5])), app1);
      file_write(dir + "/late.jpg", jpg);
   }
   const struct
   {
      const char *name;
      bool orient;
      int box_w, box_h;
      int w, h, full_w, full_h;
      int red_x, red_y; /* a pixel of the red half */
   } cases[] = {
      { "a.jpg", true, 0, 0, 128, 32, 128, 32, 10, 10 },
      { "turned.jpg", true, 0, 0, 32, 128, 32, 128, 16, 10 },
      { "turned.jpg", false, 0, 0, 128, 32, 128, 32, 10, 10 },
      { "a.jpg", true, 64, 16, 64, 16, 128, 32, 5, 5 },
      { "turned.jpg", true, 8, 32, 8, 32, 32, 128, 4, 4 },
      { "late.jpg", true, 0, 0, 128, 32, 128, 32, 10, 10 },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.box_w));
        Vimago_Fenced_Options options;
        options.orient = c.orient;
        options.box_w = c.box_w;
        options.box_h = c.box_h;
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.decoded) << o.why;
        EXPECT_EQ(o.picture.w, c.w);
        EXPECT_EQ(o.picture.h, c.h);
        EXPECT_EQ(o.picture.full_w, c.full_w);
        EXPECT_EQ(o.picture.full_h, c.full_h);
        const uint32_t red = o.pixels[size_t(c.red_y) * o.picture.w + c.red_x];
        EXPECT_GT((red >> 16) & 255, 200u) << std::hex << red;
        EXPECT_LT(red & 255, 80u) << std::hex << red;
        /* the far corner is of the blue half */
        EXPECT_GT(o.pixels.back() & 255, 100u) << std::hex << o.pixels.back();
     }
}

/* A picture whose colours are said only by the codes of its primaries and
 * transfer (AVIF's colour box, HEIF's nclx, JPEG XL's colour encoding) is
 * shown in sRGB as those codes say, worked out here from the primaries'
 * published matrices. */
TEST_F(FencedFormats, CodedColoursWithoutAProfileAreConverted)
{
   const std::vector<std::array<unsigned, 3>> stored = { { 200, 100, 50 }, { 30, 180, 220 }, { 128, 128, 128 } };
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -size 16x16 xc:'rgb(200,100,50)' xc:'rgb(30,180,220)' "
                   "xc:'rgb(128,128,128)' +append src.png"));
   /* the same pixels said to be of linear light, or of sRGB, by PNG's chunks */
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && python3 -c \"\n"
                   "import struct, zlib\n"
                   "p = open('src.png', 'rb').read()\n"
                   "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
                   "for name, said in (('linear.png', chunk(b'gAMA', struct.pack('>I', 100000))),"
                   " ('srgb.png', chunk(b'sRGB', b'\\\\0'))):\n"
                   "  out, i = p[:8], 8\n"
                   "  while i < len(p):\n"
                   "    n, t = struct.unpack('>I4s', p[i:i + 8])\n"
                   "    if t not in (b'sRGB', b'gAMA', b'cHRM', b'iCCP'): out += p[i:i + 12 + n]\n"
                   "    if t == b'IHDR': out += said\n"
                   "    i += 12 + n\n"
                   "  open(name, 'wb').write(out)\n"
                   "\""));
   using Matrix = std::array<double, 9>;
   const Matrix same = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
   const Matrix p3 = { 1.2249401, -0.2249404, 0, -0.0420569, 1.0420571, 0, -0.0196376, -0.0786361, 1.0982735 };
   const Matrix bt2020 = { 1.6604910, -0.5876411, -0.0728499, -0.1245505, 1.1328999,
                           -0.0083494, -0.0181508, -0.1005789, 1.1187297 };
   using Light = std::function<double(double)>;
   const Light srgb = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
   const Light bt709 = [](double v) { return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45); };
   const Light linear = [](double v) { return v; };
   const struct
   {
      const char *name;
      std::string make; /* a.avif or a.jxl, in the test's folder */
      bool heif;        /* its brands renamed, for libheif to decode it */
      const Matrix *to_srgb;
      const Light *light;
      int tolerance = 2; /* XYB's coding is lossy */
   } cases[] = {
      { "Display P3", "avifenc -l --cicp 12/13/0 src.png a.avif", false, &p3, &srgb },
      { "Display P3 in a HEIF", "avifenc -l --cicp 12/13/0 src.png a.avif", true, &p3, &srgb },
      { "BT.2020, linear", "avifenc -l --cicp 9/8/0 src.png a.avif", false, &bt2020, &linear },
      { "BT.709's transfer", "avifenc -l --cicp 1/1/0 src.png a.avif", false, &same, &bt709 },
      { "sRGB", "avifenc -l --cicp 1/13/0 src.png a.avif", false, nullptr, nullptr },
      { "nothing said", "avifenc -l --cicp 2/2/0 src.png a.avif", false, nullptr, nullptr },
      /* its pixels coded in XYB, decoded to the colours its codes name */
      { "a lossy JPEG XL of linear light", "cjxl -d 0.3 linear.png a.jxl", false, &same, &linear, 6 },
      { "a lossy JPEG XL of sRGB", "cjxl -d 0.3 srgb.png a.jxl", false, nullptr, nullptr, 6 },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(shell_ok("cd '" + dir + "' && rm -f a.avif a.jxl && " + c.make + " >/dev/null 2>&1"));
        const std::string out = dir + (c.make.find("a.jxl") != std::string::npos ? "/a.jxl" : "/a.avif");
        std::string path = out;
        if (c.heif)
          {
             std::string bytes = file_bytes(out);
             const size_t ftyp = size_t(uint8_t(bytes[3]));
             for (size_t at = 8; at + 4 <= ftyp; at += 4)
               if (!bytes.compare(at, 4, "avif")) bytes.replace(at, 4, "mif1");
             path = dir + "/a.heif";
             file_write(path, bytes);
          }
        Fenced_Outcome o = fenced_decode(path);
        ASSERT_TRUE(o.decoded) << o.why;
        EXPECT_EQ(o.picture.profile, c.to_srgb != nullptr);
        for (size_t k = 0; k < stored.size(); k++)
          {
             unsigned want[3];
             for (int ch = 0; ch < 3; ch++)
               {
                  if (!c.to_srgb)
                    {
                       want[ch] = stored[k][size_t(ch)];
                       continue;
                    }
                  double light = 0;
                  for (int i = 0; i < 3; i++)
                    light += (*c.to_srgb)[size_t(ch * 3 + i)] * (*c.light)(stored[k][size_t(i)] / 255.0);
                  want[ch] = srgb_encoded(light);
               }
             const uint32_t p = o.pixels[8 * size_t(o.picture.w) + 16 * k + 8];
             EXPECT_EQ(_first_difference({ p }, { 0xff000000u | want[0] << 16 | want[1] << 8 | want[2] }, 1, c.tolerance), "")
               << "colour " << k;
          }
     }
}

/* Animated PNGs of flat colours, written chunk by chunk: each frame is put
 * on the canvas as its control says (in place or over what is under it;
 * left, cleared or taken back after), for its own time; a default picture
 * is no frame; a damaged frame after the first leaves the first alone,
 * with the reason. */
TEST_F(FencedFormats, AnimatedPngFramesAreComposedAsTheirControlsSay)
{
   ASSERT_TRUE(shell_ok("python3 '" VIMAGO_TEST_DATA "/../e2e/mkapng.py' unit '" + dir + "'"));
   constexpr uint32_t RED = 0xffff0000, GREEN = 0xff00ff00, YELLOW = 0xffffff00;
   /* half blue over red, and alone */
   constexpr uint32_t OVER_RED = 0xff7f0080, HALF = 0x80000080;
   /* each frame: its colour outside the box at 2,1 of 4 x 3, and inside */
   struct Shown
   {
      uint32_t outside, inside;
   };
   const std::vector<Shown> played = { { RED, RED }, { RED, GREEN }, { OVER_RED, OVER_RED } };
   const std::vector<uint32_t> times = { 100, 200, 30 };
   const struct
   {
      const char *name;
      std::vector<Shown> frames;
      const char *first_only;
   } cases[] = {
      { "plays.png", played, nullptr },
      { "first-is-picture.png", played, nullptr },
      { "palette.png", played, nullptr },
      { "background.png", { { RED, RED }, { RED, GREEN }, { OVER_RED, HALF } }, nullptr },
      { "source.png", { { RED, RED }, { RED, GREEN }, { HALF, HALF } }, nullptr },
      { "bad-sequence.png", { { RED, RED } }, "its frames are damaged" },
      { "outside.png", { { RED, RED } }, "its frames are damaged" },
      { "cut.png", { { RED, RED } }, "its frames are damaged" },
      { "claims-more.png", { { RED, RED } }, "its frames are damaged" },
      { "one-frame.png", { { YELLOW, YELLOW } }, nullptr },
   };
   Vimago_Fenced_Options options;
   options.colour = false;
   options.frames = 64u << 20;
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.name);
        Fenced_Outcome o = fenced_decode(dir + "/" + c.name, options);
        ASSERT_TRUE(o.decoded) << o.why;
        ASSERT_EQ(o.picture.w, 8);
        ASSERT_EQ(o.picture.h, 6);
        ASSERT_EQ(o.picture.frames, int(c.frames.size()));
        EXPECT_EQ(o.first_only, c.first_only ? c.first_only : "");
        for (size_t f = 0; f < c.frames.size(); f++)
          {
             std::vector<uint32_t> want(48);
             for (int i = 0; i < 48; i++)
               {
                  const int x = i % 8, y = i / 8;
                  want[size_t(i)] = x >= 2 && x < 6 && y >= 1 && y < 4 ? c.frames[f].inside : c.frames[f].outside;
               }
             const std::vector<uint32_t> got(o.pixels.begin() + ptrdiff_t(f * 48), o.pixels.begin() + ptrdiff_t(f * 48 + 48));
             EXPECT_EQ(_first_difference(got, want, 8, 1), "") << "frame " << f;
          }
        if (c.frames.size() > 1) { EXPECT_EQ(o.delays, times); }
     }
   /* its frames not asked for: the picture's own data, as a still one */
   Fenced_Outcome still = fenced_decode(dir + "/plays.png", {});
   ASSERT_TRUE(still.decoded) << still.why;
   EXPECT_EQ(still.picture.frames, 1);
   EXPECT_EQ(_first_difference({ still.pixels[0] }, { 0xffff00ff }, 1, 0), "");
}

/* On a display of its own profile, a picture that says nothing of its
 * colours is taken for sRGB and converted to that profile, as lcms2's own
 * tool converts sRGB's values; on a display without one it is left as it
 * is stored. */
TEST_F(FencedFormats, AnUntaggedPictureIsConvertedFromSrgbToTheDisplaysProfile)
{
   const std::string icc = "/usr/share/color/icc/ghostscript/";
   const std::vector<std::array<unsigned, 3>> stored = { { 60, 160, 90 }, { 200, 30, 40 }, { 250, 240, 20 } };
   std::string bars;
   for (const auto &c : stored)
     bars += " xc:'rgb(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")'";
   /* no profile, no chunk or tag that names colours */
   ASSERT_TRUE(shell_ok("cd '" + dir + "' && convert -size 16x16" + bars + " +append -strip "
                   "-define png:exclude-chunks=gAMA,cHRM,sRGB,iCCP bars.png && convert bars.png -strip -quality 100 "
                   "bars.jpg && convert bars.png -strip bars.tiff && convert bars.png -strip bars.ppm && "
                   "python3 '" VIMAGO_TEST_DATA "/../e2e/mkapng.py' unit ."));
   ASSERT_FALSE(shell_ok("grep -c -a -e gAMA -e sRGB -e iCCP -e cHRM '" + dir + "/bars.png' >/dev/null"));
   /* what lcms2's calculator gives for each colour */
   std::vector<std::array<unsigned, 3>> want;
   for (const auto &c : stored)
     {
        FILE *p = popen(("printf '%u %u %u\\n' " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " +
                         std::to_string(c[2]) + " | transicc -n -i " + icc + "srgb.icc -o " + icc + "a98.icc 2>/dev/null | tail -1")
                          .c_str(),
                        "r");
        ASSERT_NE(p, nullptr);
        double r = -1, g = -1, b = -1;
        const int got = fscanf(p, "%lf %lf %lf", &r, &g, &b);
        pclose(p);
        ASSERT_EQ(got, 3);
        want.push_back({ unsigned(std::lround(r)), unsigned(std::lround(g)), unsigned(std::lround(b)) });
     }
   /* the colours are far enough from sRGB's for the test to tell */
   ASSERT_GT(std::abs(int(want[0][0]) - int(stored[0][0])), 20);
   const std::string a98 = file_bytes(icc + "a98.icc");
   ASSERT_FALSE(a98.empty());
   Vimago_Fenced_Options profiled;
   profiled.display = a98.data();
   profiled.display_size = a98.size();
   profiled.frames = 64u << 20;
   for (const char *name : { "bars.png", "bars.jpg", "bars.tiff", "bars.ppm" })
     for (bool display : { true, false })
       {
          SCOPED_TRACE(std::string(name) + (display ? " on Adobe RGB" : " on sRGB"));
          Fenced_Outcome o = fenced_decode(dir + "/" + name, display ? profiled : Vimago_Fenced_Options{});
          ASSERT_TRUE(o.decoded) << o.why;
          EXPECT_EQ(o.picture.profile, display);
          ASSERT_EQ(o.picture.w, 48);
          for (size_t k = 0; k < stored.size(); k++)
            {
               const auto &c = display ? want[k] : stored[k];
               const uint32_t p = o.pixels[8 * size_t(o.picture.w) + 16 * k + 8];
               EXPECT_EQ(_first_difference({ p }, { 0xff000000u | c[0] << 16 | c[1] << 8 | c[2] }, 1, 2), "")
                 << "colour " << k;
            }
       }
   /* an animation's frames each */
   Fenced_Outcome o = fenced_decode(dir + "/timed.png", profiled);
   ASSERT_TRUE(o.decoded) << o.why;
   ASSERT_EQ(o.picture.frames, 3);
   EXPECT_TRUE(o.picture.profile);
   const char *const primaries[] = { "255 0 0", "0 255 0", "0 0 255" };
   for (size_t f = 0; f < 3; f++)
     {
        const std::string rgb = primaries[f];
        FILE *p = popen(("printf '" + rgb + "\\n' | transicc -n -i " + icc + "srgb.icc -o " + icc +
                         "a98.icc 2>/dev/null | tail -1")
                          .c_str(),
                        "r");
        ASSERT_NE(p, nullptr);
        double r = -1, g = -1, b = -1;
        ASSERT_EQ(fscanf(p, "%lf %lf %lf", &r, &g, &b), 3);
        pclose(p);
        const uint32_t wanted = 0xff000000u | uint32_t(std::lround(r)) << 16 | uint32_t(std::lround(g)) << 8 |
                                uint32_t(std::lround(b));
        EXPECT_EQ(_first_difference({ o.pixels[f * 16 * 12] }, { wanted }, 1, 2), "") << "frame " << f;
     }
}
