/*
 * Checks how the first bytes of a picture become a format, a size and a frame count, and how those
 * are weighed against a memory budget. Small builders compose files field by field, so a case can
 * claim billions of pixels in a few dozen bytes. The tables hand these bytes to
 * _image_header_parse and its result to _image_verdict; later tests write files to a temporary
 * folder and compare _file_check, which may stop early, with _image_header_walk, which goes
 * through the whole file. The last test needs a window: it sets a budget, shows a picture and
 * looks at which neighbours are held decoded.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "vimago_image_private.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

// High byte first, the order of PNG, JPEG and Photoshop fields. The casts keep eight bits each, so
// be16(300) gives 01 2c and anything above bit 15 is dropped.
std::string
be16(unsigned int v)
{
   return { static_cast<char>(v >> 8), static_cast<char>(v) };
}
// The high half goes first and be16 orders the bytes within each half: be32(64) is 00 00 00 40.
std::string
be32(uint32_t v)
{
   return be16(v >> 16) + be16(v & 0xffff);
}
// Low byte first, as GIF, TIFF, BMP, ICO and TGA store numbers: le16(300) gives 2c 01.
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
// The count is passed explicitly because a plain "\0" literal ends at its first byte and would add
// nothing to a string.
std::string
zeros(size_t n)
{
   return std::string(n, '\0');
}

// Builds the chunk frame of a 1-bit grey PNG without pixels: the checksums are zeros and IDAT has
// two data bytes, since the cases using it look at the chunks and not at the image data. The
// result is 59 bytes whatever the size asked for, which other tests rely on.
std::string
png(uint32_t w, uint32_t h, bool interlaced = false)
{
   // IHDR's 13 data bytes are two sizes, a depth of 1, three zeros and the interlace flag. A flag
   // of 0 has to be made with std::string(1, '\0'), or the byte would vanish and the chunks after
   // it would shift. IHDR ends at byte 33, the place where a later test inserts a chunk; a cut at
   // byte 40 lands inside IDAT's name.
   return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + "\x01" + zeros(3) +
          (interlaced ? "\x01" : std::string(1, '\0')) + zeros(4) + be32(2) + "IDAT" + zeros(6) + be32(0) + "IEND" +
          zeros(4);
}

/* A GIF with a logical screen and frames of the given sizes. */
std::string
gif(unsigned int w, unsigned int h, int frames, unsigned int fw = 1, unsigned int fh = 1)
{
   // The three explicit zeros end the 13-byte screen part; the first of them is the flag byte, so
   // no global colour table follows and the frames can start at once.
   std::string b = "GIF89a" + le16(w) + le16(h) + std::string("\0\0\0", 3);
   for (int i = 0; i < frames; i++)
     {
        // The length of 8 is spelled out because the block holds zeros, which would otherwise end
        // the literal.
        b += std::string("\x21\xf9\x04\x04\x00\x00\x00\x00", 8); /* delay 0 */
        // After the frame's box come a flag byte, the code size 2 and one data block of two bytes.
        // Read from the low bit in 3-bit codes, 44 01 gives 4 (clear), 0 (one pixel) and 5 (end),
        // so the data fills the default frame of 1 x 1 exactly. A frame costs 23 bytes here
        // whatever size it claims.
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
   // A segment's length counts its own two bytes but not the marker: 16 is 2 plus the 14 bytes
   // that follow.
   b += be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
   // The frame header stores the height before the width; swapping the two would still parse, with
   // the sides exchanged. Its length 17 is 2 for itself, 6 for depth, sides and component count,
   // and 9 for the three components on the next line.
   b += std::string("\xff", 1) + (progressive ? "\xc2" : "\xc0") + be16(17) + "\x08" + be16(h) + be16(w) + "\x03";
   b += std::string("\x01\x11\x00\x02\x11\x01\x03\x11\x01", 9);
   b += std::string("\xff\xda", 2) + be16(12) + std::string("\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 10);
   return b;
}

/* A progressive JPEG of the given number of empty scans. */
std::string
jpeg_scans(unsigned int w, unsigned int h, int scans, size_t coded = 0)
{
   // The scan that jpeg() opens is the first one, so the loop starts at 1: asking for 1000 scans
   // appends 999. The filler byte 0x55 is never 0xff, so coded data of any length cannot be taken
   // for a marker.
   std::string b = jpeg(w, h, true);
   b += std::string(coded, '\x55');
   for (int i = 1; i < scans; i++)
     b += std::string("\xff\xda", 2) + be16(8) + std::string("\x01\x01\x00\x01\x01\x00", 6) + "\x55";
   return b + "\xff\xd9";
}

// VP8X keeps each side less one in three bytes, hence the substr(0, 3) on a four-byte number:
// 16383 is stored as 16382, fe 3f 00. A width of 0 would wrap. The RIFF length is taken last, as
// it counts everything from "WEBP" to the end.
std::string
webp_animated(uint32_t w, uint32_t h, int frames)
{
   std::string body = "WEBP";
   body += "VP8X" + le32(10) + std::string("\x02\0\0\0", 4) + le32(w - 1).substr(0, 3) + le32(h - 1).substr(0, 3);
   body += "ANIM" + le32(6) + zeros(6);
   for (int i = 0; i < frames; i++) body += "ANMF" + le32(16) + zeros(16);
   return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

/* A little-endian TIFF of one grey strip, as libtiff reads it; with again
 * set, its ImageWidth and ImageLength come a second time with those. */
std::string
tiff(uint32_t w, uint32_t h, uint32_t again = 0)
{
   std::string entries;
   int count = 0;
   // The strip starts right after the directory: 8 bytes of header, 2 of entry count, 12 for each
   // entry and 4 for the next directory's offset. That is 122 with 9 entries and 146 with the 11
   // of a repeated size, so adding an entry() call below means changing the 9 and the 11 as well.
   const uint32_t strip = 8 + 2 + 12 * (again ? 11 : 9) + 4;
   // Appends one 12-byte entry and counts it, so the number written in the header follows the
   // calls. A value of type 3 is 16 bits wide and sits in the first two bytes of the four-byte
   // field, padded with zeros; type 4 fills the field.
   auto entry = [&](unsigned int tag, unsigned int type, uint32_t value) {
      entries += le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
      count++;
   };
   // TIFF wants the tags in rising order, so a repeated width comes right after the first one and
   // not at the end.
   entry(256, 4, w);
   if (again) entry(256, 4, again);
   entry(257, 4, h);
   if (again) entry(257, 4, again);
   entry(258, 3, 8);
   entry(259, 3, 1);
   entry(262, 3, 1);
   entry(273, 4, strip);
   entry(277, 3, 1);
   entry(278, 4, h);
   entry(279, 4, 1);
   return "II*" + std::string("\0", 1) + le32(8) + le16(static_cast<unsigned int>(count)) + entries +
          le32(0) + std::string(16, '\x80');
}

std::string
bmp(int32_t w, int32_t h)
{
   // The sides are signed in a BMP, and a negative height means the rows run from the top. The
   // cast keeps the bit pattern: -50 is written as ce ff ff ff. The 28 zeros fill the information
   // header up to the 40 bytes it declares.
   return "BM" + zeros(12) + le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h)) + zeros(28);
}

std::string
ico_with_bitmap(int32_t w, int32_t h)
{
   std::string b = std::string("\0\0\1\0", 4) + le16(1);
   // The directory entry says 16 x 16 whatever is asked for, while the bitmap behind it says w x
   // h; the case of 48 square expects the bitmap's size to win. Offset 22 is the 6-byte header
   // plus this 16-byte entry.
   b += std::string("\x10\x10\0\0\1\0\x20\0", 8) + le32(40) + le32(22);
   // An icon's bitmap counts the colour rows and the mask rows together, so its height is doubled:
   // 48 is written as 96 and must be read back as 48.
   return b + le32(40) + le32(static_cast<uint32_t>(w)) + le32(static_cast<uint32_t>(h * 2)) + zeros(28);
}

std::string
psd(unsigned int depth, uint32_t w, uint32_t h)
{
   // The height comes before the width, at bytes 14 and 18. A cut at 20 bytes therefore ends
   // inside the width, and that case expects the format to be known but no size.
   return "8BPS" + be16(1) + zeros(6) + be16(3) + be32(h) + be32(w) + be16(depth) + be16(3) + zeros(14);
}

/* A bare JPEG 2000 codestream: SIZ, and the end marker unless cut. */
std::string
j2k(uint32_t w, uint32_t h, bool whole)
{
   // The SIZ length 47 is 38 bytes of fixed fields plus 3 for each of the three components. The
   // tile has the size of the picture, so there is a single one.
   std::string b = std::string("\xff\x4f\xff\x51", 4) + be16(47) + be16(0) + be32(w) + be32(h) + be32(0) + be32(0);
   b += be32(w) + be32(h) + be32(0) + be32(0) + be16(3) + std::string("\x07\x01\x01\x07\x01\x01\x07\x01\x01", 9);
   b += std::string("\xff\x90", 2) + zeros(12);
   return whole ? b + "\xff\xd9" : b;
}

// The last four bytes of a gzip file give the inflated size. Writing a number there claims 2 GB
// without storing it, which lets the refusal be tested on a tiny string.
std::string
gzip_claiming(uint32_t inflated)
{
   return std::string("\x1f\x8b\x08\0\0\0\0\0\0\3", 10) + "\x03\0" + le32(0) + le32(inflated);
}

// One file and what is expected of it. The sides are compared when the header reports a size, so
// rows without one carry 0.
struct Case
{
   const char *what;
   std::string bytes;
   // The name decides where the bytes have no signature: the same TGA bytes are a TGA as a.tga and
   // unknown as a.dat. A JPEG called a.png stays a JPEG.
   const char *name;
   Image_Format format;
   int64_t w, h, frames;
   bool refused;
   int scale_down; /* when not refused */
};

// The verdicts are taken against this fixed budget and not the machine's own, so the expected
// scales do not change with the memory installed.
constexpr uint64_t GIB = UINT64_C(1) << 30;

} // namespace

TEST(Header, SizesFramesAndVerdictsOfEveryFormat)
{
   using F = Image_Format;
   // Costs are counted at four bytes a pixel, also for a 1-bit PNG: 16000 square is 1,024,000,000
   // bytes, 977 MiB, and fits. 30000 x 20000 takes 2289 MiB, but at half 572. For a JPEG of 65000
   // square a half still takes over 4 GB and a quarter, 16250 square, 1007 MiB. Frames multiply:
   // 10000 of 200 square come to 1526 MiB. 32768 square is exactly 2^32 bytes, which is 0 in a
   // 32-bit count.
   const Case cases[] = {
      { "a small PNG", png(64, 48), "a.png", F::PNG, 64, 48, 1, false, 1 },
      { "a 1-bit PNG of 32768 square wraps the decoder's byte count", png(32768, 32768), "a.png", F::PNG, 32768, 32768, 1, true, 0 },
      { "a PNG of 16000 square takes 977 MiB: within 1 GiB", png(16000, 16000), "a.png", F::PNG, 16000, 16000, 1, false, 1 },
      { "a PNG of 30000 x 20000 in one pass is reduced as it decodes: half of it fits", png(30000, 20000), "a.png", F::PNG, 30000, 20000, 1, false, 2 },
      { "an interlaced PNG of 30000 x 20000 is decoded whole: 2289 MiB", png(30000, 20000, true), "a.png", F::PNG, 30000, 20000, 1, true, 0 },
      { "an interlaced PNG of 16000 square fits whole", png(16000, 16000, true), "a.png", F::PNG, 16000, 16000, 1, false, 1 },
      { "a PNG of 40000 x 30000 in one pass: past the toolkit's side, its bytes wrap", png(40000, 30000), "a.png", F::PNG, 40000, 30000, 1, true, 0 },
      { "a PNG of 32767 square in one pass, the toolkit's largest, at half", png(32767, 32767), "a.png", F::PNG, 32767, 32767, 1, false, 2 },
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
      { "a TIFF of 32768 square is read in bands, a quarter of its size", tiff(32768, 32768), "a.tif", F::TIFF, 32768, 32768, 1, false, 4 },
      { "a TIFF of 640 x 480", tiff(640, 480), "a.tiff", F::TIFF, 640, 480, 1, false, 1 },
      { "a TIFF giving its size twice counts the first, as libtiff does", tiff(20000, 20000, 1), "a.tif", F::TIFF, 20000, 20000, 1, false, 2 },
      { "a TIFF of 16000 square fits whole: it is read a band at a time", tiff(16000, 16000), "a.tif", F::TIFF, 16000, 16000, 1, false, 1 },
      { "a TIFF of 11000 square and its copy fit", tiff(11000, 11000), "a.tif", F::TIFF, 11000, 11000, 1, false, 1 },
      { "a 2-frame GIF of 16000 square: its decoder keeps a second canvas", gif(16000, 16000, 2), "a.gif", F::GIF, 16000, 16000, 1, true, 0 },
      { "a GIF of 14000 square, one frame, and its indices fit", gif(14000, 14000, 1), "a.gif", F::GIF, 14000, 14000, 1, false, 1 },
      { "a progressive JPEG of 1000 scans is decoded", jpeg_scans(64, 48, 1000), "a.jpg", F::JPEG, 64, 48, 1, false, 1 },
      { "one of 1001 scans is a scan bomb", jpeg_scans(64, 48, 1001), "a.jpg", F::JPEG, 64, 48, 1, true, 0 },
      { "a PPM whose blanks are vertical tabs", "P6\v60000\v60000\v255\n" + zeros(40), "a.ppm", F::PNM, 60000, 60000, 1, true, 0 },
      { "a PGM whose blanks are form feeds", "P5\f10\f12\f255\n" + zeros(120), "a.pgm", F::PNM, 10, 12, 1, false, 1 },
      { "a BMP of width -1", bmp(-1, 10), "a.bmp", F::BMP, -1, 10, 1, true, 0 },
      { "a top-down BMP", bmp(100, -50), "a.bmp", F::BMP, 100, 50, 1, false, 1 },
      { "an 83-byte PPM of 60000 square", "P6\n# made by hand\n60000 60000\n255\n" + zeros(40), "a.ppm", F::PNM, 60000, 60000, 1, true, 0 },
      { "a PGM of 10 x 12", "P5 10 12 255\n" + zeros(120), "a.pgm", F::PNM, 10, 12, 1, false, 1 },
      { "an icon with a bitmap 16384 wide", ico_with_bitmap(16384, 16), "a.ico", F::ICO, 0, 0, 1, true, 0 },
      { "an icon of 48 square", ico_with_bitmap(48, 48), "a.ico", F::ICO, 48, 48, 1, false, 1 },
      { "an icon with a bitmap of 16383 square, which crashes its decoder", ico_with_bitmap(16383, 16383), "a.ico", F::ICO, 0, 0, 1, true, 0 },
      { "a TGA of 65535 square", std::string("\0\0\2", 3) + zeros(9) + le16(65535) + le16(65535) + "\x20\x08", "a.tga", F::TGA, 65535, 65535, 1, true, 0 },
      { "no signature and not named .tga", std::string("\0\0\2", 3) + zeros(9) + le16(65535) + le16(65535) + "\x20\x08", "a.dat", F::UNKNOWN, 0, 0, 1, false, 1 },
      { "a Photoshop file of 16 bits", psd(16, 3, 3), "a.psd", F::PSD, 3, 3, 1, false, 1 },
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
        // Parses each prefix from nothing up to 79 bytes, the full file left out. The results are
        // dropped, as the step is there to show that the parser returns wherever the bytes stop.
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
        // A refusal must carry a reason, since the view shows it to the user; the scale has a
        // meaning for accepted pictures alone.
        if (v.refused)
          EXPECT_STRNE(v.why, "");
        else
          EXPECT_EQ(v.scale_down, c.scale_down);
     }
}

TEST(Header, TheBudgetIsAtMostAGibibyteAndAnEighthOfMemory)
{
   // This budget comes from the machine, so it can only be held between bounds. The verdicts below
   // use the fixed 1 GiB, and take png(1, 1).size() as the length of a much larger picture because
   // png() returns the same number of bytes for all sizes.
   uint64_t budget = _image_budget();
   EXPECT_LE(budget, GIB);
   EXPECT_GE(budget, UINT64_C(64) << 20);
   /* a 100-megapixel photograph fits a budget of 1 GiB */
   EXPECT_FALSE(_image_verdict(_image_header_parse(reinterpret_cast<const unsigned char *>(png(12000, 8400).data()), png(1, 1).size(), "a.png"), GIB).refused);
   /* the reason names the sizes and the budget */
   Image_Verdict v = _image_verdict(_image_header_parse(reinterpret_cast<const unsigned char *>(png(20000, 20000, true).data()), png(1, 1).size(), "a.png"), GIB);
   // 20000 x 20000 x 4 is 1,600,000,000 bytes, or 1525.9 MiB, printed rounded. The picture is
   // interlaced because one decoded in a single pass would be reduced to half and accepted.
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
   // Ones and zeros in runs of seven, turned over every 700 pixels: pixel 6 is 0, pixel 7 is 1,
   // and pixel 700 is 1 where the runs alone would give 0.
   for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i / 7 + i / 700) % 2;
   const std::string whole = gif_frame_data(pixels);
   const std::string two = gif_with(100, 100, { whole, whole });
   // A file that cannot be opened reads as an empty string, which the length assertion in the loop
   // then reports before it is parsed.
   auto file = [](const char *name) {
      std::ifstream in(std::string(VIMAGO_TEST_DATA) + "/" + name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
   };
   const struct
   {
      const char *what;
      std::string bytes;
      // A null pointer means intact. EXPECT_STREQ accepts null against null and fails null against
      // a text, so one comparison serves both kinds of row.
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

namespace
{

/* A GIF comment of about n bytes, in blocks of 255. */
std::string
gif_comment(size_t n)
{
   std::string b("\x21\xfe", 2);
   // Rounds up to whole blocks, so the comment is never shorter than n: 1000 gives four blocks,
   // 1020 bytes of text. The 0xff before each block is its length, and the zero appended at the
   // end closes the comment.
   for (size_t i = 0; i < n; i += 255) b += "\xff" + std::string(255, 'c');
   return b + std::string("\0", 1);
}

} // namespace

/* A check reads only the first bytes of a file: what a GIF's frames or a
 * JPEG's scans hold past them is not walked (which is no damage) until
 * the whole file is walked, a window at a time. */
TEST(Header, WhatLiesPastTheReadIsWalkedApart)
{
   std::vector<int> pixels(100 * 100);
   for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i / 7 + i / 700) % 2;
   // The comment is longer than the check's read by itself. Placed behind the first frame, it
   // pushes whatever follows out of reach of the check.
   const std::string whole = gif_frame_data(pixels), padding = gif_comment(VIMAGO_HEADER_READ + 1000);
   std::string png_long = png(64, 48);
   // Byte 33 is the end of IHDR, so the chunk goes between it and IDAT. Its data has
   // VIMAGO_HEADER_READ bytes and four more stand for the checksum, which puts IDAT and IEND past
   // the read.
   png_long.insert(33, be32(VIMAGO_HEADER_READ) + "tEXt" + std::string(VIMAGO_HEADER_READ + 4, 't'));
   const struct
   {
      const char *what;
      std::string bytes;
      const char *name;
      // True when the check alone reached a final answer. The PNG rows are larger than the read
      // and still expect true, while the GIF and JPEG rows expect it only when the scan limit is
      // passed within the read.
      bool walked;       /* by the check */
      bool refused;      /* by the check */
      int64_t frames;    /* by the walk */
      const char *damage; /* by the walk */
      bool walk_refused;
   } cases[] = {
      { "an intact GIF", gif_with(100, 100, { whole + padding, whole, whole }), "a.gif", false, false, 3, nullptr, false },
      { "a GIF damaged past the read", gif_with(100, 100, { whole + padding, gif_frame_data(pixels, 5000) }), "a.gif", false, false, 2,
        "its GIF image data is damaged", false },
      { "a GIF cut past the read", gif_with(100, 100, { whole + padding, whole }).substr(0, VIMAGO_HEADER_READ + 3000), "a.gif", false,
        false, 1, "its GIF data is cut short or runs on", false },
      { "a progressive JPEG of 10 scans", jpeg_scans(64, 48, 10, VIMAGO_HEADER_READ), "a.jpg", false, false, 1, nullptr, false },
      { "a scan bomb past the read", jpeg_scans(64, 48, 5000, VIMAGO_HEADER_READ), "a.jpg", false, false, 1, nullptr, true },
      { "a scan bomb within it", jpeg_scans(64, 48, 5000) + std::string(VIMAGO_HEADER_READ, '\0'), "a.jpg", true, true, 1, nullptr, true },
      { "a PNG ending past the read", png_long, "a.png", true, false, 1, nullptr, false },
      { "a PNG cut past the read", png_long.substr(0, png_long.size() - 5), "a.png", true, true, 1, nullptr, true },
   };
   const std::string dir = temp_dir();
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/" + c.name;
        file_write(path, c.bytes);
        // A file that fits in the read would be walked at once and the row would prove nothing, so
        // this stops the test should VIMAGO_HEADER_READ grow past the file.
        ASSERT_GT(c.bytes.size(), VIMAGO_HEADER_READ);
        const File_Check check = _file_check(path.c_str());
        EXPECT_EQ(check.header.walked, c.walked);
        EXPECT_EQ(check.verdict.refused, c.refused) << check.verdict.why;
        // Holds for the damaged rows too: before the walk, the part that was not read must not be
        // reported as damage.
        EXPECT_EQ(check.header.damage, nullptr);
        const Image_Header walked = _image_header_walk(path.c_str());
        EXPECT_TRUE(walked.walked);
        EXPECT_EQ(walked.frames, c.frames);
        EXPECT_STREQ(walked.damage, c.damage);
        // Damage and refusal are separate answers: a GIF with broken frames is not refused here,
        // while a JPEG with too many scans is refused without any damage text.
        EXPECT_EQ(_image_verdict(walked, GIB).refused, c.walk_refused);
     }
}

/* The toolkit's JPEG loader misses an EXIF orientation whose segment comes
 * after an ICC profile or a comment: the check reads it for the view then,
 * and only then, as the loader itself shows. */
TEST(Header, AnOrientationTheToolkitMissesIsReadFromTheExif)
{
   const std::string dir = temp_dir();
   image_write(dir + "/plain.jpg", 64, 48, 0xff3060c0);
   std::ifstream in(dir + "/plain.jpg", std::ios::binary);
   const std::string plain(std::istreambuf_iterator<char>(in), {});
   ASSERT_GT(plain.size(), 20u);
   /* the plain file's own segments after its start, minus any APP0/APP1 */
   size_t body = 2;
   // Steps over the leading APP0 and APP1 segments so that a case can put its own in front. The
   // length counts itself but not the marker, so a 16-byte JFIF segment moves body from 2 to 20.
   // The casts matter where char is signed: a length byte of 0x80 or more would turn negative.
   while (body + 4 < plain.size() && plain[body] == '\xff' && (plain[body + 1] == '\xe0' || plain[body + 1] == '\xe1'))
     body += 2 + ((static_cast<unsigned char>(plain[body + 2]) << 8) | static_cast<unsigned char>(plain[body + 3]));
   const std::string rest = plain.substr(body);
   auto segment = [](char marker, const std::string &data) {
      return std::string("\xff", 1) + marker + be16(static_cast<unsigned int>(data.size() + 2)) + data;
   };
   // The smallest Exif block that can hold an orientation: a little-endian TIFF header, one entry
   // with tag 0x112 as a 16-bit value, and no further directory.
   auto exif = [&](int orientation) {
      return segment('\xe1', std::string("Exif\0\0II*\0", 10) + le32(8) + le16(1) + le16(0x112) + le16(3) + le32(1) +
                                 le16(static_cast<unsigned int>(orientation)) + le16(0) + le32(0));
   };
   const std::string jfif = segment('\xe0', std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
   const std::string icc = segment('\xe2', std::string("ICC_PROFILE\0\1\1", 14) + zeros(128));
   const std::string xmp = segment('\xe1', std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
   const std::string com = segment('\xfe', "made by hand");
   const std::string soi("\xff\xd8", 2);
   // The rows show what hides an orientation: JFIF and XMP segments before the Exif do not, an ICC
   // profile or a comment does. The missed field holds the Exif value then, and 0 when the loader
   // finds it itself or there is none.
   const struct
   {
      const char *what;
      std::string bytes;
      int missed;
      bool turned; /* by the loader */
   } cases[] = {
      { "Exif first", soi + exif(6) + rest, 0, true },
      { "JFIF, then Exif", soi + jfif + exif(6) + rest, 0, true },
      { "JFIF, XMP, then Exif", soi + jfif + xmp + exif(6) + rest, 0, true },
      { "Exif, then ICC", soi + jfif + exif(6) + icc + rest, 0, true },
      { "ICC, then Exif", soi + icc + exif(6) + rest, 6, false },
      { "JFIF, ICC, then Exif", soi + jfif + icc + exif(8) + rest, 8, false },
      { "a comment, then Exif", soi + com + exif(5) + rest, 5, false },
      { "ICC and no Exif", soi + jfif + icc + rest, 0, false },
   };
   Evas_Object *win = elm_win_add(nullptr, "orient", ELM_WIN_BASIC);
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/o.jpg";
        file_write(path, c.bytes);
        const File_Check check = _file_check(path.c_str());
        EXPECT_EQ(check.header.orientation_missed, c.missed);
        EXPECT_EQ(_image_header_walk(path.c_str()).orientation_missed, c.missed) << "and so does a walk";
        /* the loader agrees */
        Evas_Object *img = evas_object_image_add(evas_object_evas_get(win));
        // Asked for before the file is set, so that it applies to this load.
        evas_object_image_load_orientation_set(img, EINA_TRUE);
        evas_object_image_file_set(img, path.c_str(), nullptr);
        int w = 0, h = 0;
        evas_object_image_size_get(img, &w, &h);
        evas_object_del(img);
        // The picture is stored 64 x 48, and the orientations used here, 5, 6 and 8, all swap the
        // sides, so a width of 48 means that the loader turned it.
        const bool turned = w == 48;
        EXPECT_EQ(turned, c.turned) << w << " x " << h;
     }
   evas_object_del(win);
}

namespace
{

/* A window and its view over pictures made for the case. */
class HostileView : public Window_Test
{
 protected:
   void SetUp() override { window_open(); }
   void TearDown() override
   {
      // The budget is not part of the window, so a value set by a case would still hold for the
      // next test. It is put back before the base class takes the window down.
      _image_budget_set(0);
      Window_Test::TearDown();
   }
   /* The names the prefetch holds, in order. */
   std::vector<std::string> prefetched(void)
   {
      // Holds the shown picture as well as its neighbours, as the expected lists below have b.png
      // in them. Objects without a path are skipped, and sorting makes the result independent of
      // the order of decoding.
      std::vector<std::string> names;
      for (Evas_Object *o : SMART_DATA_GET(v->image)->prefetch)
        if (const char *p = _vimago_image_path_get(o)) names.push_back(strrchr(p, '/') + 1);
      std::sort(names.begin(), names.end());
      return names;
   }
};

} // namespace

/* Every picture within the budget, but not all of them at once: what is
 * decoded ahead fits beside what is shown. */
TEST_F(HostileView, TheNeighboursDecodedAheadFitTheBudgetWithThePicture)
{
   for (const char *n : { "a.png", "b.png", "c.png" }) image_write(dir + "/" + n, 1000, 1000, 0xff2080ff);
   // A picture takes 1000 x 1000 x 4 = 4,000,000 bytes. 64 MiB holds three; 9 MiB (9,437,184)
   // holds two but not 12,000,000, and the place goes to the next picture rather than the one
   // before; 5 MiB holds the shown one alone.
   const struct
   {
      uint64_t budget;
      std::vector<std::string> held;
   } cases[] = {
      { 64u << 20, { "a.png", "b.png", "c.png" } },
      { 9u << 20, { "b.png", "c.png" } }, /* 4 MB each: the picture and one neighbour */
      { 5u << 20, { "b.png" } },
   };
   for (const auto &c : cases)
     {
        SCOPED_TRACE(c.budget);
        _image_budget_set(c.budget);
        Eina_List *list = list_of({ "a.png", "b.png", "c.png" });
        log_clear();
        // Starts on the middle picture, so there is a neighbour on both sides to choose from.
        vimago_win_images_set(win, list, eina_list_next(list));
        ASSERT_TRUE(loop_until([] { return log_count("vimago", " * _vimago_image_preloaded") > 0; }));
        // Time for the neighbours to arrive after the picture itself, and for one too many to show
        // up if the budget were not kept.
        loop_for(0.5);
        EXPECT_EQ(prefetched(), c.held);
     }
}
