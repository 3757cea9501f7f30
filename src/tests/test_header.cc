#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "vimago_image_private.h"
#include "vimago_test.h"

namespace
{

std::string
be16(unsigned int v)
{
   return { static_cast<char>(v >> 8), static_cast<char>(v) };
}
std::string
be32(uint32_t v)
{
   return be16(v >> 16) + be16(v & 0xffff);
}
std::string
le16(unsigned int v)
{
   return { static_cast<char>(v), static_cast<char>(v >> 8) };
}
std::string
le32(uint32_t v)
{
   return le16(v & 0xffff) + le16(v >> 16);
}
std::string
zeros(size_t n)
{
   return std::string(n, '\0');
}

std::string
png(uint32_t w, uint32_t h)
{
   return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + "\x01" + zeros(8) + be32(2) +
          "IDAT" + zeros(6) + be32(0) + "IEND" + zeros(4);
}

/* A GIF with a logical screen and frames of the given sizes. */
std::string
gif(unsigned int w, unsigned int h, int frames, unsigned int fw = 1, unsigned int fh = 1)
{
   std::string b = "GIF89a" + le16(w) + le16(h) + std::string("\0\0\0", 3);
   for (int i = 0; i < frames; i++)
     {
        b += std::string("\x21\xf9\x04\x04\x00\x00\x00\x00", 8); /* delay 0 */
        b += "\x2c" + le16(0) + le16(0) + le16(fw) + le16(fh) + std::string("\0\x02\x02\x44\x01\0", 6);
     }
   return b + ";";
}

/* A JPEG up to its first scan: SOF0 (baseline) or SOF2 (progressive), three
 * components without subsampling. */
std::string
jpeg(unsigned int w, unsigned int h, bool progressive)
{
   std::string b("\xff\xd8\xff\xe0", 4);
   b += be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
   b += std::string("\xff", 1) + (progressive ? "\xc2" : "\xc0") + be16(17) + "\x08" + be16(h) + be16(w) + "\x03";
   b += std::string("\x01\x11\x00\x02\x11\x01\x03\x11\x01", 9);
   b += std::string("\xff\xda", 2) + be16(12) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10);
   return b;
}

std::string
webp_animated(uint32_t w, uint32_t h, int frames)
{
   std::string body = "WEBP";
   body += "VP8X" + le32(10) + std::string("\x02\0\0\0", 4) + le32(w - 1).substr(0, 3) + le32(h - 1).substr(0, 3);
   body += "ANIM" + le32(6) + zeros(6);
   for (int i = 0; i < frames; i++) body += "ANMF" + le32(16) + zeros(16);
   return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string
tiff(uint32_t w, uint32_t h)
{
   std::string b = "II*" + std::string("\0", 1) + le32(8) + le16(2);
   b += le16(256) + le16(4) + le32(1) + le32(w);
   b += le16(257) + le16(3) + le32(1) + le16(h) + le16(0);
   return b + le32(0);
}

std::string
bmp(int32_t w, int32_t h)
{
   return "BM" + zeros(12) + le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) + zeros(28);
}

std::string
ico_with_bitmap(int32_t w, int32_t h)
{
   std::string b = std::string("\0\0\1\0", 4) + le16(1);
   b += std::string("\x10\x10\0\0\1\0\x20\0", 8) + le32(40) + le32(22);
   return b + le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h * 2)) + zeros(28);
}

std::string
psd(unsigned int depth, uint32_t w, uint32_t h)
{
   return "8BPS" + be16(1) + zeros(6) + be16(3) + be32(h) + be32(w) + be16(depth) + be16(3) + zeros(14);
}

/* A bare JPEG 2000 codestream: SIZ, and the end marker unless cut. */
std::string
j2k(uint32_t w, uint32_t h, bool whole)
{
   std::string b = std::string("\xff\x4f\xff\x51", 4) + be16(47) + be16(0) + be32(w) + be32(h) + be32(0) + be32(0);
   b += be32(w) + be32(h) + be32(0) + be32(0) + be16(3) + std::string("\x07\x01\x01\x07\x01\x01\x07\x01\x01", 9);
   b += std::string("\xff\x90", 2) + zeros(12);
   return whole ? b + "\xff\xd9" : b;
}

std::string
gzip_claiming(uint32_t inflated)
{
   return std::string("\x1f\x8b\x08\0\0\0\0\0\0\3", 10) + "\x03\0" + le32(0) + le32(inflated);
}

struct Case
{
   const char *what;
   std::string bytes;
   const char *name;
   Image_Format format;
   int64_t w, h, frames;
   bool refused;
   int scale_down; /* when not refused */
};

constexpr uint64_t GIB = UINT64_C(1) << 30;

} // namespace

TEST(Header, SizesFramesAndVerdictsOfEveryFormat)
{
   using F = Image_Format;
   const Case cases[] = {
      { "a small PNG", png(64, 48), "a.png", F::PNG, 64, 48, 1, false, 1 },
      { "a 1-bit PNG of 32768 square wraps the decoder's byte count", png(32768, 32768), "a.png", F::PNG, 32768, 32768, 1, true, 0 },
      { "a PNG of 16000 square takes 977 MiB: within 1 GiB", png(16000, 16000), "a.png", F::PNG, 16000, 16000, 1, false, 1 },
      { "a PNG of width 0", png(0, 10), "a.png", F::PNG, 0, 10, 1, true, 0 },
      { "a PNG cut before its end chunk never ends decoding", png(64, 48).substr(0, 40), "a.png", F::PNG, 64, 48, 1, true, 0 },
      { "a 43-byte GIF with a 32768 square screen", gif(32768, 32768, 1), "a.gif", F::GIF, 32768, 32768, 1, true, 0 },
      { "every GIF frame counts", gif(100, 100, 3), "a.gif", F::GIF, 100, 100, 3, false, 1 },
      { "10000 frames of 200 square pass the budget", gif(200, 200, 10000), "a.gif", F::GIF, 200, 200, 10000, true, 0 },
      { "frames past 4K UHD: only the first is ever decoded", gif(4000, 2200, 100), "a.gif", F::GIF, 4000, 2200, 1, false, 1 },
      { "a frame larger than the screen widens the canvas", gif(10, 10, 1, 300, 20), "a.gif", F::GIF, 300, 20, 1, false, 1 },
      { "a baseline JPEG of 30000 square decodes at half size", jpeg(30000, 30000, false), "a.jpg", F::JPEG, 30000, 30000, 1, false, 2 },
      { "a baseline JPEG of 65000 square at a quarter", jpeg(65000, 65000, false), "a.jpg", F::JPEG, 65000, 65000, 1, false, 4 },
      { "a progressive JPEG keeps all its coefficients", jpeg(30000, 30000, true), "a.jpg", F::JPEG, 30000, 30000, 1, true, 0 },
      { "a progressive JPEG of 4000 x 3000 fits", jpeg(4000, 3000, true), "a.jpg", F::JPEG, 4000, 3000, 1, false, 1 },
      { "a JPEG of height 0", jpeg(100, 0, false), "a.jpg", F::JPEG, 100, 0, 1, true, 0 },
      { "a JPEG of height 65000 decodes at half, its sides within 16 bits", jpeg(1, 65000, false), "a.jpg", F::JPEG, 1, 65000, 1, false, 2 },
      { "a JPEG named .png is a JPEG", jpeg(40, 30, false), "a.png", F::JPEG, 40, 30, 1, false, 1 },
      { "an animated WebP canvas of 16383 square", webp_animated(16383, 16383, 2), "a.webp", F::WEBP, 16383, 16383, 2, true, 0 },
      { "an animated WebP of 3 frames", webp_animated(300, 200, 3), "a.webp", F::WEBP, 300, 200, 3, false, 1 },
      { "a TIFF of 32768 square", tiff(32768, 32768), "a.tif", F::TIFF, 32768, 32768, 1, true, 0 },
      { "a TIFF of 640 x 480", tiff(640, 480), "a.tiff", F::TIFF, 640, 480, 1, false, 1 },
      { "a BMP of width -1", bmp(-1, 10), "a.bmp", F::BMP, -1, 10, 1, true, 0 },
      { "a top-down BMP", bmp(100, -50), "a.bmp", F::BMP, 100, 50, 1, false, 1 },
      { "an 83-byte PPM of 60000 square", "P6\n# made by hand\n60000 60000\n255\n" + zeros(40), "a.ppm", F::PNM, 60000, 60000, 1, true, 0 },
      { "a PGM of 10 x 12", "P5 10 12 255\n" + zeros(120), "a.pgm", F::PNM, 10, 12, 1, false, 1 },
      { "an icon with a bitmap 16384 wide", ico_with_bitmap(16384, 16), "a.ico", F::ICO, 0, 0, 1, true, 0 },
      { "an icon of 48 square", ico_with_bitmap(48, 48), "a.ico", F::ICO, 48, 48, 1, false, 1 },
      { "a TGA of 65535 square", std::string("\0\0\2", 3) + zeros(9) + le16(65535) + le16(65535) + "\x20\x08", "a.tga", F::TGA, 65535, 65535, 1, true, 0 },
      { "no signature and not named .tga", std::string("\0\0\2", 3) + zeros(9) + le16(65535) + le16(65535) + "\x20\x08", "a.dat", F::UNKNOWN, 0, 0, 1, false, 1 },
      { "a Photoshop file of 16 bits", psd(16, 3, 3), "a.psd", F::PSD, 0, 0, 1, true, 0 },
      { "a Photoshop header cut short", psd(8, 3, 3).substr(0, 20), "a.png", F::PSD, 0, 0, 1, true, 0 },
      { "a Photoshop file of 8 bits", psd(8, 30, 20), "a.psd", F::PSD, 30, 20, 1, false, 1 },
      { "a whole JPEG 2000 codestream", j2k(64, 48, true), "a.j2k", F::JP2, 64, 48, 1, false, 1 },
      { "a JPEG 2000 codestream cut short", j2k(64, 48, false), "a.j2k", F::JP2, 64, 48, 1, true, 0 },
      { "a JP2 whose codestream box passes the file's end",
        be32(12) + "jP  \r\n\x87\n" + be32(4000) + "jp2c" + j2k(64, 48, true), "a.jp2", F::JP2, 64, 48, 1, true, 0 },
      { "an XPM of 40000 square", "/* XPM */\nstatic char *x[] = {\n\"40000 40000 2 1\",", "a.xpm", F::XPM, 40000, 40000, 1, true, 0 },
      { "an XPM of 16 x 8", "/* XPM */\nstatic char *x[] = {\n\"16 8 2 1\",", "a.xpm", F::XPM, 16, 8, 1, false, 1 },
      { "an .svg.gz that inflates to 2 GB", gzip_claiming(2000000000u), "a.svg.gz", F::SVG, 0, 0, 1, true, 0 },
      { "a small .svg.gz", gzip_claiming(5000u), "a.svg.gz", F::SVG, 0, 0, 1, false, 1 },
      { "random bytes", "\x13\x57\x9b\xdf\x02\x46\x8a\xce", "a.jpg", F::UNKNOWN, 0, 0, 1, false, 1 },
   };
   for (const Case &c : cases)
     {
        SCOPED_TRACE(c.what);
        for (size_t cut = 0; cut < c.bytes.size() && cut < 80; cut++) /* cut short anywhere */
          (void)_image_header_parse(reinterpret_cast<const unsigned char *>(c.bytes.data()), cut, c.name);
        Image_Header h = _image_header_parse(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), c.name);
        EXPECT_EQ(h.format, c.format);
        if (h.sized)
          {
             EXPECT_EQ(h.w, c.w);
             EXPECT_EQ(h.h, c.h);
          }
        EXPECT_EQ(h.frames, c.frames);
        Image_Verdict v = _image_verdict(h, GIB);
        EXPECT_EQ(v.refused, c.refused) << v.why;
        if (v.refused)
          EXPECT_STRNE(v.why, "");
        else
          EXPECT_EQ(v.scale_down, c.scale_down);
     }
}

TEST(Header, TheBudgetIsAtMostAGibibyteAndAnEighthOfMemory)
{
   uint64_t budget = _image_budget();
   EXPECT_LE(budget, GIB);
   EXPECT_GE(budget, UINT64_C(64) << 20);
   /* a 100-megapixel photograph fits a budget of 1 GiB */
   EXPECT_FALSE(_image_verdict(_image_header_parse(reinterpret_cast<const unsigned char *>(png(12000, 8400).data()), png(1, 1).size(), "a.png"), GIB).refused);
   /* the reason names the sizes and the budget */
   Image_Verdict v = _image_verdict(_image_header_parse(reinterpret_cast<const unsigned char *>(png(20000, 20000).data()), png(1, 1).size(), "a.png"), GIB);
   EXPECT_STREQ(v.why, "decoding its 20000 x 20000 pixels would take 1526 MiB, more than the 1024 MiB a picture may");
   EXPECT_TRUE(v.over_budget);
}

/* The decoder spins for good on frames whose codes are wrong or end early,
 * and crashes on some files cut inside a block: such GIFs are decoded
 * apart first. Valid codes pass at any length, the
 * table's end (4096 entries) included. */
TEST(Header, GifFramesAreFollowedToTheirLastPixel)
{
   std::vector<int> pixels(100 * 100);
   for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i / 7 + i / 700) % 2;
   const std::string whole = gif_frame_data(pixels);
   const std::string two = gif_with(100, 100, { whole, whole });
   auto file = [](const char *name) {
      std::ifstream in(std::string(VIMAGO_TEST_DATA) + "/" + name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
   };
   const struct
   {
      const char *what;
      std::string bytes;
      const char *damage;
   } cases[] = {
      { "two whole frames of 10000 codes each", two, nullptr },
      { "frames of another encoder", file("anim3.gif"), nullptr },
      { "a still of another encoder", file("still1.gif"), nullptr },
      { "the second frame's codes end at half", gif_with(100, 100, { whole, gif_frame_data(pixels, 5000) }), "its GIF image data is damaged" },
      { "the first frame holds a code past the table", gif_with(100, 100, { gif_frame_data(pixels, -1, 9), whole }), "its GIF image data is damaged" },
      { "the file ends inside the second frame", two.substr(0, two.size() - 200), "its GIF image data is damaged" },
      { "no trailer after the last frame", two.substr(0, two.size() - 1), "its GIF data is cut short or runs on" },
      { "a file ending inside an extension, which crashes the decoder", file("cut.gif"), "its GIF data is cut short or runs on" },
      { "more than 16 MiB", two + std::string(16 << 20, '\0'), "its GIF data is too large to follow" },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.bytes.size(), 30u);
        Image_Header h = _image_header_parse(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), "a.gif");
        EXPECT_EQ(h.format, Image_Format::GIF);
        EXPECT_STREQ(h.damage, c.damage);
        /* a look at a file not shown yet does not follow the frames */
        h = _image_header_parse(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), "a.gif", false);
        EXPECT_EQ(h.damage, nullptr);
     }
}
