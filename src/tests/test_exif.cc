/* The EXIF panel on real JPEG files: every row against what libexif's own
 * front end, the `exif` program, prints for that tag in that directory. */

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_exif.h"
#include "vimago_image.h"
#include "vimago_keys.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

// The index is the row in the panel's first table and is shared with IMAGE_LABELS. The tests loop
// to a literal 6 here and 11 for the GPS table, and panel_rows skips the sum of 17, so a new row
// means changing those numbers too.
const char *const IMAGE_TAGS[] = { "PixelXDimension", "PixelYDimension", "ExposureTime",
                                   "DateTimeOriginal", "FocalLength", "ColorSpace" };
// Compared character for character with the panel's captions, so a change of spelling there has to
// be made here as well. The copy test cuts each one at its first colon, which turns "Focal
// length::" into "Focal length".
const char *const IMAGE_LABELS[] = { "Width:", "Height:", "Exposure time:", "Date time:",
                                     "Focal length::", "Color space:" };
const char *const GPS_TAGS[] = { "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude",
                                 "GPSAltitudeRef", "GPSAltitude", "GPSTimeStamp", "GPSSatellites",
                                 "GPSImgDirectionRef", "GPSMapDatum", "GPSDateStamp" };
const char *const GPS_LABELS[] = { "Latitude Ref:", "Latitude:", "Longiture Ref:", "Longiture:",
                                   "Altitude Ref:", "Altitude:", "Timestamp:", "Satellites:",
                                   "ImgDirectionRef:", "Map Datum:", "DateStamp:" };

// Read in binary, so that the bytes can be spliced and written back unchanged. A file that can not
// be opened gives an empty string.
std::string
file_read(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

// Makes one shell word of any text: within single quotes nothing is special but the quote itself,
// which is written as close, escaped quote, reopen. So it's becomes 'it'\''s'.
std::string
shell_quote(const std::string &s)
{
   std::string q = "'";
   for (char c : s)
     q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
   return q + "'";
}

/* What `exif` prints for one tag of one directory of the data as stored
 * (no fix-up to the standard), or "Unknown" when it finds no such tag or no
 * EXIF data at all. */
std::string
exif_tool_value(const std::string &path, const char *ifd, const char *tag)
{
   std::string cmd = std::string("exif -m --no-fixup --ifd=") + ifd + " -t " + tag + " " + shell_quote(path) + " 2>/dev/null";
   FILE *p = popen(cmd.c_str(), "r");
   if (!p) return "(popen failed)";
   std::string out;
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
   // The output is read to its end before this, so the program can not block on a full pipe. A
   // failed exit becomes "Unknown", the same word the panel shows for a missing value, which lets
   // the two be compared directly.
   int status = pclose(p);
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "Unknown";
   // Takes off the one newline the program adds; a line end that belongs to the value stays.
   if (!out.empty() && out.back() == '\n') out.pop_back();
   return out;
}

/* ---- Hand-made EXIF blocks, for what no camera writes. ---- */

enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEFINED = 7 };
/* Offsets that name a place in the block instead of a number. */
constexpr int64_t AT_SELF = -2; /* the directory holding the entry */
// Negative marks can not clash with real offsets: these are unsigned 32-bit numbers, and even the
// 0xfffffff0 of a test below is positive in an int64_t.
constexpr int64_t AT_IFD0 = -3;
constexpr int64_t PAYLOAD = -1; /* the entry's own data, laid out by the builder */

// One directory entry. The count is written as given and is not checked against the payload, so a
// test can claim 0x7fffffff components over 20 bytes. With an offset other than PAYLOAD the
// payload is not written at all and the offset goes into the entry in its place.
struct Tag
{
   uint16_t tag;
   uint16_t type;
   uint32_t count;
   std::string payload;
   int64_t offset = PAYLOAD;
};

// A directory and the link to the one after it. A link of 0 ends the chain; AT_SELF and AT_IFD0
// work here too, which is how the tests build loops.
struct Ifd
{
   std::vector<Tag> tags;
   int64_t next = 0;
};

// Writes the low byte first, so 0x8769 is stored as 69 87. It overwrites in place and does not
// grow the string: at + 1 must already be inside it.
void
put16(std::string &s, size_t at, uint32_t v)
{
   s[at] = static_cast<char>(v & 0xff);
   s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

// Two halves with the low one first, which makes the whole little-endian; the four bytes must
// already exist.
void
put32(std::string &s, size_t at, uint32_t v)
{
   put16(s, at, v & 0xffff);
   put16(s, at + 2, v >> 16);
}

// 24 becomes the bytes 18 00 00 00.
std::string
le32(uint32_t v)
{
   std::string s(4, '\0');
   put32(s, 0, v);
   return s;
}

// Eight bytes, the numerator first. A denominator of 0 is allowed, and some tests depend on it.
std::string
rational(uint32_t num, uint32_t den)
{
   return le32(num) + le32(den);
}

// The bytes ifd_emit fills for this directory: 2 for the count, 12 for each entry, 4 for the link,
// then the payloads too long for their entry, each rounded up to an even size. For exif_ifd_good
// that is 2 + 72 + 4, then 8 + 20 + 8, so 114. The two functions must agree, because tiff_build
// places the next directory by this size and would otherwise write over data.
size_t
ifd_size(const Ifd &ifd)
{
   size_t n = 2 + 12 * ifd.tags.size() + 4;
   for (const Tag &t : ifd.tags)
     if (t.offset == PAYLOAD && t.payload.size() > 4) n += (t.payload.size() + 1) & ~size_t(1);
   return n;
}

/* Writes the directory at pos of out, its data after its entries. */
void
ifd_emit(std::string &out, const Ifd &ifd, size_t pos, size_t pos0)
{
   // Grows the block with zeros and does not shrink it, so directories written before stay. The
   // zeros also pad payloads shorter than their field and those of odd length.
   out.resize(std::max(out.size(), pos + ifd_size(ifd)), '\0');
   put16(out, pos, ifd.tags.size());
   // Where the next long payload goes; it starts right after the link and moves on as payloads are
   // placed.
   size_t data = pos + 2 + 12 * ifd.tags.size() + 4;
   // Turns the two marks into positions and passes other offsets through, even ones far outside
   // the block. It serves both the entries and the link to the next directory.
   auto place = [pos, pos0](int64_t o) { return static_cast<uint32_t>(o == AT_SELF ? pos : o == AT_IFD0 ? pos0 : o); };
   for (size_t i = 0; i < ifd.tags.size(); i++)
     {
        const Tag &t = ifd.tags[i];
        size_t e = pos + 2 + 12 * i;
        put16(out, e, t.tag);
        put16(out, e + 2, t.type);
        put32(out, e + 4, t.count);
        // Three ways to fill the last four bytes of an entry. A given offset is written as it is;
        // a payload of up to 4 bytes sits in the entry itself, with zeros after it; a longer one
        // goes to the data area and the entry holds its position.
        if (t.offset != PAYLOAD)
          put32(out, e + 8, place(t.offset));
        else if (t.payload.size() <= 4)
          out.replace(e + 8, t.payload.size(), t.payload);
        else
          {
             put32(out, e + 8, data);
             out.replace(data, t.payload.size(), t.payload);
             // The same rounding as in ifd_size: a payload of 5 bytes moves the position by 6.
             data += (t.payload.size() + 1) & ~size_t(1);
          }
     }
   put32(out, pos + 2 + 12 * ifd.tags.size(), place(ifd.next));
}

/* A little-endian TIFF block: IFD 0, then the EXIF and GPS directories,
 * which IFD 0 points to first unless its own tags already do. */
std::string
tiff_build(Ifd ifd0, const Ifd &exif, const Ifd &gps)
{
   // Tells whether IFD 0 brings its own pointer. Then none is added, so a test can aim the pointer
   // outside the block or back at a directory.
   auto has = [&ifd0](uint16_t tag) {
      for (const Tag &t : ifd0.tags)
        if (t.tag == tag) return true;
      return false;
   };
   bool exif_ptr = !exif.tags.empty() && !has(0x8769);
   bool gps_ptr = !gps.tags.empty() && !has(0x8825);
   // Both pointers go in before any size is taken, since each adds 12 bytes to IFD 0 and moves all
   // that follows. They start with offset 0, which marks them for the loop below. GPS is inserted
   // first so that the EXIF pointer ends up in front of it.
   if (gps_ptr) ifd0.tags.insert(ifd0.tags.begin(), { 0x8825, LONG, 1, "", 0 });
   if (exif_ptr) ifd0.tags.insert(ifd0.tags.begin(), { 0x8769, LONG, 1, "", 0 });
   // The header takes 8 bytes. With an empty IFD 0 and exif_ifd_good, IFD 0 holds just the EXIF
   // pointer and is 18 bytes long, so the EXIF directory starts at 26 and the GPS one at 26 + 114
   // = 140.
   size_t pos0 = 8, pos_exif = pos0 + ifd_size(ifd0), pos_gps = pos_exif + ifd_size(exif);
   for (Tag &t : ifd0.tags)
     {
        if (exif_ptr && t.tag == 0x8769 && t.offset == 0) t.offset = pos_exif;
        if (gps_ptr && t.tag == 0x8825 && t.offset == 0) t.offset = pos_gps;
     }

   std::string out = "II";
   // The length is passed because the literal holds a NUL, where the string would otherwise end.
   // Then comes the position of IFD 0, which has to equal pos0.
   out += std::string("\x2a\0", 2) + le32(8);
   ifd_emit(out, ifd0, pos0, pos0);
   // An empty directory is written too, as a count of 0 and a link, though no pointer to it is
   // added.
   ifd_emit(out, exif, pos_exif, pos0);
   ifd_emit(out, gps, pos_gps, pos0);
   return out;
}

/* A directory on its own, its data offsets counted from `base` (a maker
 * note that points into the block that holds it). */
std::string
ifd_bytes(const Ifd &ifd, size_t base)
{
   // The directory is built behind base filler bytes, so its offsets count them, and the filler is
   // then cut off. The result is right just when it is placed base bytes after the point its
   // offsets are counted from.
   std::string out(base, '\0');
   ifd_emit(out, ifd, base, 0);
   return out.substr(base);
}

/* A real JPEG with the block as its APP1 segment, right after the start
 * marker; `declared` overrides the segment's length field. */
std::string
jpeg_with_exif(const std::string &dir, const std::string &name, const std::string &tiff, int declared = -1)
{
   std::string plain = dir + "/plain-" + name;
   image_write(plain, 24, 16, 0xff808080);
   std::string jpeg = file_read(plain);
   std::string body = std::string("Exif\0\0", 6) + tiff;
   // The length counts its own two bytes: a block of 100 bytes gives 100 + 6 + 2 = 108, written 00
   // 6c. It is stored high byte first, unlike the block inside. Two bytes are all there is, so the
   // block with its 6-byte prefix must stay within 65533 bytes.
   uint32_t len = declared >= 0 ? static_cast<uint32_t>(declared) : static_cast<uint32_t>(body.size() + 2);
   std::string app1 = "\xff\xe1";
   app1 += static_cast<char>((len >> 8) & 0xff);
   app1 += static_cast<char>(len & 0xff);
   // Position 2 is right after the two bytes of the start marker, ahead of the segments the
   // encoder wrote.
   jpeg.insert(2, app1 + body);
   std::string path = dir + "/" + name;
   file_write(path, jpeg);
   return path;
}

// EXIF counts the terminator as part of a text, so "N" has a count of 2. For short texts the tests
// may leave this out, as the entry's unused bytes are zero anyway.
std::string
ascii(const std::string &s)
{
   return s + std::string(1, '\0');
}

/* The directory of a photograph, with values no camera could refuse. */
Ifd
exif_ifd_good(void)
{
   // The last two entries, 24 and 16, are the size jpeg_with_exif draws its picture in. Tests that
   // damage another part of the block check that 24 and 1/250 still come through.
   return { { { 0x829a, RATIONAL, 1, rational(1, 250) },
              { 0x9003, ASCII, 20, ascii("2021:03:04 05:06:07") },
              { 0x920a, RATIONAL, 1, rational(50, 1) },
              { 0xa001, SHORT, 1, std::string("\x01\0", 2) },
              { 0xa002, LONG, 1, le32(24) },
              { 0xa003, LONG, 1, le32(16) } } };
}

/* A window with the panel built, showing one file. */
class ExifPanel : public Window_Test
{
 protected:
   // A fatal failure inside window_open returns from that function alone; the macro makes it end
   // the set-up as well, before the panel is built on a missing window.
   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(window_open(960, 540));
      /* built on its first request; these tests look at it built */
      vimago_exif_init(win);
   }
   /* Puts the files into the window's list and shows the first. */
   void show(const std::vector<std::string> &paths)
   {
      // The same node is passed twice, as the head of the list and as the current picture, so the
      // first path is shown. The list is handed to the window and not freed here.
      Eina_List *list = list_of(paths);
      vimago_win_images_set(win, list, list);
   }
   void next(void) { vimago_key_action_do(win, Vimago_Key_Action::NEXT); }
   /* The panel's two tables of caption and entry, from the widgets. */
   Evas_Object *rows_box(Vimago *of = nullptr)
   {
      // Walks from the panel to its outer box, to the scroller that is that box's first child, and
      // to the box of rows inside. The children come as a new list whose nodes are freed here
      // while the widgets stay. A change in how the panel is nested breaks this and the functions
      // built on it.
      Evas_Object *outer = elm_object_content_get((of ? of : v)->exif_panel);
      Eina_List *children = elm_box_children_get(outer);
      Evas_Object *scroller = static_cast<Evas_Object *>(eina_list_data_get(children));
      eina_list_free(children);
      return elm_object_content_get(scroller);
   }
   Evas_Object *table(int which, Vimago *of = nullptr)
   {
      Evas_Object *box = rows_box(of);
      Eina_List *children = elm_box_children_get(box);
      // The tables are children 0 and 2 of the box; what lies between them is skipped.
      Evas_Object *t = static_cast<Evas_Object *>(eina_list_nth(children, which == 0 ? 0 : 2));
      eina_list_free(children);
      return t;
   }
   std::string shown(int which, int row, Vimago *of = nullptr)
   {
      // Column 1 holds the value and column 0 the caption. The entry keeps markup, so it is
      // converted back to plain text before it can be compared with what a program prints.
      Evas_Object *entry = elm_table_child_get(table(which, of), 1, row);
      char *text = elm_entry_markup_to_utf8(elm_object_text_get(entry));
      std::string s = text ? text : "";
      free(text);
      return s;
   }
   /* Every row against the `exif` program on the same file. */
   void expect_rows_match(const std::string &path, const std::string &what)
   {
      // Reads what the panel holds at the time, so the fill for the same file must have run
      // before. A tag missing on both sides compares as "Unknown" with "Unknown".
      for (int r = 0; r < 6; r++)
        EXPECT_EQ(shown(0, r), exif_tool_value(path, "EXIF", IMAGE_TAGS[r])) << what << ": " << IMAGE_TAGS[r];
      for (int r = 0; r < 11; r++)
        EXPECT_EQ(shown(1, r), exif_tool_value(path, "GPS", GPS_TAGS[r])) << what << ": " << GPS_TAGS[r];
   }
};

} // namespace

TEST_F(ExifPanel, IsBuiltOnItsFirstRequestWithItsCaptionsAndUnknownValues)
{
   // A second window, because the set-up has already built the panel of the fixture's own; the
   // unbuilt state can be seen just in a new one.
   Evas_Object *other = vimago_win_add();
   ASSERT_NE(other, nullptr);
   Vimago *o = static_cast<Vimago *>(evas_object_data_get(other, "vimago"));
   EXPECT_FALSE(o->exif_created) << "not with the window: the first picture does not wait for it";
   EXPECT_EQ(elm_layout_content_get(o->layout, "vimago.exif.panel"), nullptr);
   vimago_key_action_do(other, Vimago_Key_Action::EXIF);
   EXPECT_TRUE(o->exif_created);
   EXPECT_NE(elm_layout_content_get(o->layout, "vimago.exif.panel"), nullptr);
   evas_object_del(other);

   ASSERT_TRUE(v->exif_created);
   ASSERT_NE(v->exif_panel, nullptr);
   EXPECT_EQ(elm_layout_content_get(v->layout, "vimago.exif.panel"), v->exif_panel);
   EXPECT_STREQ(elm_object_style_get(v->exif_panel), "border");
   EXPECT_STREQ(elm_object_text_get(v->exif_panel), "EXIF");
   for (int r = 0; r < 6; r++)
     {
        EXPECT_STREQ(elm_object_text_get(elm_table_child_get(table(0), 0, r)), IMAGE_LABELS[r]);
        EXPECT_EQ(shown(0, r), "Unknown");
     }
   for (int r = 0; r < 11; r++)
     {
        EXPECT_STREQ(elm_object_text_get(elm_table_child_get(table(1), 0, r)), GPS_LABELS[r]);
        EXPECT_EQ(shown(1, r), "Unknown");
     }
   // A second call must keep the same widget: a rebuild would leave callers with a pointer to the
   // old one.
   Evas_Object *first = v->exif_panel;
   vimago_exif_init(win);
   EXPECT_EQ(v->exif_panel, first) << "built once";
}

TEST_F(ExifPanel, APhotographsRowsAreWhatLibexifsFrontEndPrints)
{
   std::string photo = dir + "/photo.jpg";
   image_write(photo, 64, 48, 0xff336699);
   // The date, position and text tags are ones the second file does not get, so an old value that
   // stays in the panel after the next picture shows up.
   std::string cmd = "exiftool -q -overwrite_original -ExifImageWidth=64 -ExifImageHeight=48 "
                     "-ExposureTime=1/125 '-DateTimeOriginal=2019:07:08 09:10:11' -FocalLength=35 "
                     "-ColorSpace=sRGB -GPSLatitudeRef=S -GPSLatitude=33.8568 -GPSLongitudeRef=E "
                     "-GPSLongitude=151.2153 -GPSAltitudeRef=0 -GPSAltitude=58.5 -GPSTimeStamp=10:20:30 "
                     "-GPSSatellites=07 -GPSImgDirectionRef=M -GPSMapDatum=WGS-84 "
                     "-GPSDateStamp=2019:07:08 " + shell_quote(photo);
   ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
   std::string no_gps = dir + "/no-gps.jpg";
   image_write(no_gps, 40, 30, 0xff996633);
   cmd = "exiftool -q -overwrite_original -ExifImageWidth=40 -ExposureTime=1/8 " + shell_quote(no_gps);
   ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

   show({ photo, no_gps });
   Stdout_Capture out;
   vimago_exif_fill(win);
   EXPECT_EQ(out.text(), "IFD 'EXIF'\nIFD 'GPS'\n");
   expect_rows_match(photo, "photo");
   EXPECT_EQ(shown(0, 0), "64");
   // 33.8568 degrees are 33 degrees and 0.8568 x 60 = 51.408 minutes; the 0.408 left over are
   // 24.48 seconds.
   EXPECT_EQ(shown(1, 1), "33, 51, 24.48") << "the latitude as libexif formats it";
   EXPECT_EQ(shown(1, 5), "58.5");

   next();
   Stdout_Capture out2;
   vimago_exif_fill(win);
   EXPECT_EQ(out2.text(), "IFD 'EXIF'\n") << "no GPS directory, no GPS line";
   expect_rows_match(no_gps, "no GPS");
   EXPECT_EQ(shown(0, 0), "40");
   EXPECT_EQ(shown(0, 3), "Unknown") << "no date from the file before";
   EXPECT_EQ(shown(1, 1), "Unknown") << "no latitude from the file before";
}

TEST_F(ExifPanel, AFileWithoutExifIsAWarningAndLeavesNoOldValue)
{
   // The first file fills rows of both tables, so that the picture without EXIF data has something
   // to clear.
   std::string tiff = tiff_build({}, exif_ifd_good(), { { { 0x0001, ASCII, 2, "N" } } });
   std::string with = jpeg_with_exif(dir, "with.jpg", tiff);
   std::string png = dir + "/plain.png";
   image_write(png, 8, 8, 0xff000000);
   show({ with, png });
   vimago_exif_fill(win);
   EXPECT_EQ(shown(0, 4), "50.0 mm");
   EXPECT_EQ(shown(1, 0), "N");

   next();
   log_clear();
   Stdout_Capture out;
   vimago_exif_fill(win);
   EXPECT_EQ(out.text(), "");
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_WARN, "can not get exif data from " + png));
   for (int r = 0; r < 6; r++) EXPECT_EQ(shown(0, r), "Unknown") << IMAGE_TAGS[r];
   for (int r = 0; r < 11; r++) EXPECT_EQ(shown(1, r), "Unknown") << GPS_TAGS[r];
}

TEST_F(ExifPanel, AFifoIsNotWaitedFor)
{
   std::string fifo = dir + "/pipe.jpg";
   // Nothing opens the writing end, and a plain open for reading waits for that. If the fill did
   // so, this test would hang instead of failing.
   ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
   /* Made current without loading it into the view, whose loader would wait. */
   v->images = file_list({ fifo });
   v->image_current = v->images;
   log_clear();
   vimago_exif_fill(win);
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_WARN, "can not get exif data from " + fifo));
}

TEST_F(ExifPanel, NoFileReadsNothing)
{
   // No picture has been given to the window. The fill has to come back without printing and leave
   // the rows as they were built.
   Stdout_Capture out;
   vimago_exif_fill(win);
   EXPECT_EQ(out.text(), "");
   EXPECT_EQ(shown(0, 0), "Unknown");
}

TEST_F(ExifPanel, NoMandatoryTagIsMadeUp)
{
   /* Only IFD 0: no EXIF directory, so no colour space either. */
   std::string ifd0_only = dir + "/ifd0.jpg";
   image_write(ifd0_only, 16, 16, 0xff404040);
   std::string cmd = "exiftool -q -overwrite_original -Make=Foo " + shell_quote(ifd0_only);
   ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
   /* An EXIF directory that names no colour space. */
   std::string no_space = jpeg_with_exif(dir, "nospace.jpg", tiff_build({}, { { { 0xa002, LONG, 1, le32(16) } } }, {}));
   show({ ifd0_only, no_space });

   Stdout_Capture out;
   vimago_exif_fill(win);
   // IFD 0 alone prints nothing, since the lines on standard output name the EXIF and GPS
   // directories.
   EXPECT_EQ(out.text(), "");
   expect_rows_match(ifd0_only, "IFD 0 only");
   // libexif can add tags the standard asks for, the colour space among them. A value here would
   // be one the file does not hold, and the exif program is run with --no-fixup for the same
   // reason.
   EXPECT_EQ(shown(0, 5), "Unknown");

   next();
   vimago_exif_fill(win);
   expect_rows_match(no_space, "no colour space");
   EXPECT_EQ(shown(0, 0), "16");
   EXPECT_EQ(shown(0, 5), "Unknown");
}

TEST_F(ExifPanel, TagsAreMatchedOnlyInTheirOwnDirectory)
{
   /* 0x0001 is GPSLatitudeRef in the GPS directory only; 0xa002 in IFD 0
    * is no width of the EXIF directory. */
   Ifd ifd0 = { { { 0xa002, LONG, 1, le32(999) } } };
   Ifd exif = { { { 0x0001, ASCII, 2, "S" }, { 0x829a, RATIONAL, 1, rational(1, 30) } } };
   std::string path = jpeg_with_exif(dir, "dirs.jpg", tiff_build(ifd0, exif, {}));
   show({ path });
   vimago_exif_fill(win);
   expect_rows_match(path, "directories");
   // Matching by number alone would show 999 as the width and "S" as the latitude reference. The
   // 1/30 below proves that the EXIF directory was read, so the two "Unknown" are not just the
   // result of a failed read.
   EXPECT_EQ(shown(0, 0), "Unknown");
   EXPECT_EQ(shown(1, 0), "Unknown");
   EXPECT_EQ(shown(0, 2), "1/30 sec.");
}

TEST_F(ExifPanel, TextIsShownAsItIsNotAsMarkup)
{
   // The count of 20 is the 19 characters and their terminator.
   Ifd gps = { { { 0x0012, ASCII, 20, ascii("<b>WGS & 84</b><br>") } } };
   std::string path = jpeg_with_exif(dir, "markup.jpg", tiff_build({}, {}, gps));
   show({ path });
   vimago_exif_fill(win);
   // shown() turns markup into text, so this holds just if the fill escaped the value first. Put
   // in raw, the tags would be taken as formatting and be lost from the result.
   EXPECT_EQ(shown(1, 9), "<b>WGS & 84</b><br>");
   expect_rows_match(path, "markup");
}

/* Damaged and hostile blocks: the fill never crashes or hangs and shows
 * what libexif can read of them. Where the `exif` program reads the file,
 * every row is what it prints; where it gives up on the corrupt data, the
 * rows the block holds intact still show. */
TEST_F(ExifPanel, DamagedOrHostileExifIsSurvived)
{
   const std::string lat = rational(10, 1) + rational(20, 1) + rational(30, 1);
   struct Case
   {
      const char *what;
      Ifd ifd0, exif, gps;
      std::vector<std::pair<const char *, const char *>> rows; /* tag, value shown */
      int declared = -1; /* the APP1 length field; -1 for the true one */
      size_t cut = 0;    /* keep only this many bytes of the block; 0 for all */
   };
   // The numbers sit where 32-bit sums go wrong. 0x20000000 rationals of 8 bytes make 2^32, which
   // wraps to 0 and looks small enough; offset 0xfffffffc plus 8 wraps to 4; 0x7ffffff8 plus 24
   // passes the signed limit. Cases with an empty list of rows rest on the comparison with the
   // exif program, where that program reads the file.
   const Case cases[] = {
      { "EXIF directory offset past the end of the file",
        { { { 0x8769, LONG, 1, "", 0x7ffffff0 } } }, {}, {}, { { "PixelXDimension", "Unknown" }, { "ColorSpace", "Unknown" } } },
      { "GPS directory offset past the end, EXIF directory fine",
        { { { 0x8825, LONG, 1, "", 0xfffffff0 } } }, exif_ifd_good(), {},
        { { "PixelXDimension", "24" }, { "ExposureTime", "1/250 sec." }, { "GPSLatitudeRef", "Unknown" } } },
      { "value offsets outside the block",
        {}, { { { 0x9003, ASCII, 20, "", 0x00fffff0 }, { 0x829a, RATIONAL, 1, "", 0xfffffffc },
                { 0xa002, LONG, 1, le32(77) } } },
        { { { 0x0002, RATIONAL, 3, "", 0x7ffffff8 } } },
        { { "PixelXDimension", "77" }, { "DateTimeOriginal", "Unknown" }, { "GPSLatitude", "Unknown" } } },
      { "huge component counts",
        {}, { { { 0x9003, ASCII, 0x7fffffff, ascii("2021:03:04 05:06:07") },
                { 0x920a, RATIONAL, 0x20000000, rational(1, 1) },
                { 0xa003, LONG, 1, le32(12) } } },
        { { { 0x0002, RATIONAL, 0xffffffff, lat }, { 0x0001, ASCII, 2, "N" } } },
        { { "PixelYDimension", "12" }, { "GPSLatitudeRef", "N" }, { "GPSLatitude", "Unknown" } } },
      { "wrong types",
        {}, { { { 0xa002, ASCII, 8, ascii("1234567") }, { 0x829a, LONG, 1, le32(5) },
                { 0x9003, SHORT, 2, le32(0x00410041) }, { 0xa001, RATIONAL, 1, rational(1, 0) } } },
        { { { 0x0002, SHORT, 1, std::string("\x07\0", 2) }, { 0x0001, LONG, 1, le32(0x4e) },
            { 0x0006, ASCII, 4, "abc" }, { 0x0007, BYTE, 3, "\x01\x02\x03" } } },
        { { "PixelXDimension", "1234567" } } },
      { "zero-length and unterminated strings",
        {}, { { { 0x9003, ASCII, 0, "" }, { 0xa002, LONG, 1, le32(3) } } },
        { { { 0x0001, ASCII, 4, "NNNN" }, { 0x0012, ASCII, 12, "WGS-84WGS-84" },
            { 0x001d, ASCII, 0, "" }, { 0x0008, UNDEFINED, 6, "123456" } } },
        { { "PixelXDimension", "3" }, { "GPSLatitudeRef", "NNNN" }, { "GPSMapDatum", "WGS-84WGS-84" } } },
      { "a GPS directory that points back into itself",
        {}, exif_ifd_good(),
        { { { 0x0001, ASCII, 2, "S" }, { 0x8825, LONG, 1, "", AT_SELF }, { 0x8769, LONG, 1, "", AT_SELF } },
          AT_SELF },
        { { "PixelXDimension", "24" } } },
      { "directories that point back to IFD 0 and to each other",
        {}, { { { 0x8825, LONG, 1, "", AT_IFD0 }, { 0xa002, LONG, 1, le32(5) } }, AT_IFD0 },
        { { { 0x0001, ASCII, 2, "S" } }, AT_IFD0 }, {} },
      { "duplicate tags",
        {}, { { { 0xa002, LONG, 1, le32(1) }, { 0xa002, LONG, 1, le32(2) } } },
        { { { 0x0001, ASCII, 2, "N" }, { 0x0001, ASCII, 2, "S" } } }, {} },
      { "a directory with more entries than the block holds",
        {}, exif_ifd_good(), {}, {}, -1, 60 },
      { "a segment length longer than the file",
        {}, exif_ifd_good(), { { { 0x0001, ASCII, 2, "N" } } },
        { { "PixelXDimension", "24" }, { "GPSLatitudeRef", "N" } }, 0xffff },
      { "a segment length shorter than its header", {}, exif_ifd_good(), {},
        { { "PixelXDimension", "Unknown" } }, 4 },
   };
   std::vector<std::string> paths;
   for (const Case &c : cases)
     {
        // In the case cut to 60 bytes, IFD 0 takes bytes 8 to 25 and the EXIF directory starts at
        // 26 with a count of 6. Two entries fit whole, in bytes 28 to 51, and the third is cut
        // through.
        std::string tiff = tiff_build(c.ifd0, c.exif, c.gps);
        /* A cut block: the directory count claims more than there is. */
        if (c.cut) tiff.resize(c.cut);
        // The number of paths so far makes the file name unique and equals the index of the case,
        // so the file of a failing case is easy to find.
        paths.push_back(jpeg_with_exif(dir, "hostile" + std::to_string(paths.size()) + ".jpg", tiff, c.declared));
     }
   show(paths);
   for (size_t i = 0; i < paths.size(); i++)
     {
        const Case &c = cases[i];
        vimago_exif_fill(win);
        std::string cmd = "exif -m --no-fixup " + shell_quote(paths[i]) + " >/dev/null 2>&1";
        // The exit status decides whether the program can serve as the measure for this file.
        // Where it fails, just the rows listed with the case are checked.
        if (system(cmd.c_str()) == 0) expect_rows_match(paths[i], c.what);
        for (const auto &[tag, value] : c.rows)
          {
             // Finds the table and row by the tag's name. The row stays at -1 for a name in
             // neither table, so a misspelt tag in a case stops the test instead of going
             // unchecked.
             int which = 0, row = -1;
             for (int r = 0; r < 6; r++)
               if (!strcmp(IMAGE_TAGS[r], tag)) row = r;
             for (int r = 0; r < 11; r++)
               if (!strcmp(GPS_TAGS[r], tag)) which = 1, row = r;
             ASSERT_GE(row, 0) << tag;
             EXPECT_EQ(shown(which, row), value) << c.what << ": " << tag;
          }
        // Has to run once a round: the current picture and the index i move together.
        next();
     }
}

TEST_F(ExifPanel, NoFocusReturnRunsAfterTheWindowIsGone)
{
   vimago_key_action_do(win, Vimago_Key_Action::EXIF);
   Evas *evas = evas_object_evas_get(win);
   evas_object_focus_set(v->exif_panel, EINA_TRUE);
   // Several keys in a row, so that more than one focus timer may be waiting when the window goes,
   // while the record has room for one handle.
   for (const char *k : { "a", "b", "Escape" })
     evas_event_feed_key_down(evas, k, k, nullptr, nullptr, 0, nullptr);
   EXPECT_NE(v->exif_timer, nullptr);
   evas_object_del(win);
   // The window is gone, so the member must not keep pointing at it for code that runs after this.
   win = nullptr;
   loop_for(0.25); /* a timer left behind would run on the freed window here */
}

TEST_F(ExifPanel, EscapeHidesTheFocusComesBackAndCloseHides)
{
   // Takes the panel's state signals in the order they arrive, which lets the test check that
   // Escape and the close action hide it once and not twice.
   std::vector<std::string> seen;
   elm_layout_signal_callback_add(v->layout, "state,exif,*", "vimago",
                                  [](void *d, Evas_Object *, const char *em, const char *) {
                                     static_cast<std::vector<std::string> *>(d)->push_back(em);
                                  }, &seen);
   Evas *evas = evas_object_evas_get(win);
   // A canvas knows just the modifiers registered with it, so this has to come before key() can
   // turn Control on.
   evas_key_modifier_add(evas, "Control");
   // Press and release both happen with the modifier held. It is turned off again at the end, or
   // the plain Escape further down would count as Control+Escape.
   auto key = [&](const char *k, bool control = false) {
      if (control) evas_key_modifier_on(evas, "Control");
      evas_event_feed_key_down(evas, k, k, nullptr, nullptr, 0, nullptr);
      evas_event_feed_key_up(evas, k, k, nullptr, nullptr, 0, nullptr);
      if (control) evas_key_modifier_off(evas, "Control");
   };
   auto focus_panel = [&] {
      vimago_key_action_do(win, Vimago_Key_Action::EXIF);
      evas_object_focus_set(v->exif_panel, EINA_TRUE);
   };

   focus_panel();
   EXPECT_TRUE(v->exif_shown);
   log_clear();
   key("Escape", true);
   EXPECT_TRUE(v->exif_shown) << "Control+Escape does not hide";
   EXPECT_NE(v->exif_timer, nullptr) << "the focus comes back all the same";
   loop_until([this] { return !v->exif_timer; }, 1.0);
   EXPECT_EQ(v->exif_timer, nullptr);

   // The timer has just given the focus back to the window, so the panel needs it again to receive
   // the next keys.
   evas_object_focus_set(v->exif_panel, EINA_TRUE);
   key("a");
   key("Escape");
   EXPECT_FALSE(v->exif_shown);
   EXPECT_TRUE(log_has("vimago", EINA_LOG_LEVEL_ERR, "exif cb"));
   // "a" started a timer and Escape another, and the record now holds the later one. The wait
   // below ends when that handle changes.
   Ecore_Timer *second = v->exif_timer;
   EXPECT_NE(second, nullptr);
   loop_until([this, second] { return v->exif_timer != second; }, 1.0);
   EXPECT_EQ(v->exif_timer, nullptr) << "the first timer leaves the second's handle; the second clears it";
   // Signals are queued and delivered from the main loop, so it has to run before the list is
   // compared.
   loop_for(0.05);
   EXPECT_EQ(seen, (std::vector<std::string>{ "state,exif,show", "state,exif,hide" }));

   focus_panel();
   // This drops the pair from the first half. The show signal that focus_panel has just caused is
   // still in the queue, which is why the list below holds a show although the clear comes after
   // the call.
   seen.clear();
   edje_object_signal_emit(elm_layout_edje_get(v->exif_panel), "elm,action,close", "elm");
   loop_for(0.05);
   EXPECT_FALSE(v->exif_shown);
   EXPECT_EQ(seen, (std::vector<std::string>{ "state,exif,show", "state,exif,hide" }));
}

/* ---- The rows below the two tables. ---- */

namespace
{

/* What exiftool prints for one tag (-s3), or "" when the file lacks it. */
std::string
exiftool_value(const std::string &path, const std::string &tag)
{
   // -s3 prints the bare value without the tag's name. The tag goes into the command unquoted, so
   // it must be a plain tag name.
   std::string cmd = "exiftool -s3 -" + tag + " " + shell_quote(path) + " 2>/dev/null";
   FILE *p = popen(cmd.c_str(), "r");
   if (!p) return "(popen failed)";
   std::string out;
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
   // The exit status is not looked at: a missing tag prints nothing, and the empty string is the
   // answer wanted for it.
   pclose(p);
   while (!out.empty() && out.back() == '\n') out.pop_back();
   return out;
}

/* Several tags in one run, by name; "" for those the file lacks. */
std::map<std::string, std::string>
exiftool_values(const std::string &path, const std::vector<std::string> &tags)
{
   // -f prints a "-" for a tag the file lacks, so line n belongs to tag n. Without it one missing
   // tag would shift the values after it onto the wrong names.
   std::string cmd = "exiftool -s3 -f";
   for (const std::string &t : tags) cmd += " -" + t;
   cmd += " " + shell_quote(path) + " 2>/dev/null";
   std::map<std::string, std::string> values;
   FILE *p = popen(cmd.c_str(), "r");
   if (!p) return values;
   char buf[4096];
   for (const std::string &t : tags)
     {
        // One call reads one tag's line, so a value has to fit into the buffer with its newline.
        // When the output ends early, the remaining tags have no entry in the map.
        if (!fgets(buf, sizeof(buf), p)) break;
        std::string v = buf;
        while (!v.empty() && v.back() == '\n') v.pop_back();
        values[t] = v == "-" ? "" : v;
     }
   pclose(p);
   return values;
}

// The arguments reach the shell as they are, so callers put values with spaces into single quotes;
// the path is quoted here. True means an exit status of 0.
bool
exiftool_write(const std::string &path, const std::string &args)
{
   std::string cmd = "exiftool -q -q -m -overwrite_original " + args + " " + shell_quote(path) + " >/dev/null 2>&1";
   return system(cmd.c_str()) == 0;
}

// The command goes to the shell as given, so callers quote their paths. In a chain joined by &&
// the redirection added here belongs to the last command.
bool
run(const std::string &cmd)
{
   return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

/* "50.0 mm" reads "50 mm", "11.0" reads "11". */
std::string
no_point_zero(std::string s)
{
   // Two forms are looked for: ".0" before a space, anywhere, and ".0" at the end. "50.0 mm" is
   // found at 2 and becomes "50 mm"; "11.0" has no space, so the position is taken from its
   // length. "2.05" matches neither. The size check keeps size() - 2 from wrapping, and each round
   // removes two characters, so the loop ends.
   for (size_t at; (at = s.find(".0 ")) != std::string::npos || (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0);)
     {
        if (at == std::string::npos) at = s.size() - 2;
        s.erase(at, 2);
     }
   return s;
}

std::string
lower(std::string s)
{
   // tolower is defined for values of unsigned char and EOF; a byte of UTF-8 text held in a signed
   // char would be negative.
   for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
   return s;
}

// The signed form the Position row uses: 33.8568 south and 151.2153 east give "-33.856800,
// 151.215300".
std::string
degrees(double lat, double lon)
{
   char buf[64];
   snprintf(buf, sizeof(buf), "%.6f, %.6f", lat, lon);
   return buf;
}

} // namespace

/* The panel's added rows, caption (without its colon) to value, from the
 * text that "Copy all" copies, after the two tables' 17 lines. */
static std::map<std::string, std::string>
panel_rows(Evas_Object *win)
{
   // An empty map also stands for a panel that had no text to give.
   std::map<std::string, std::string> rows;
   char *text = vimago_exif_text_get(win);
   if (!text) return rows;
   std::istringstream in(text);
   free(text);
   std::string line;
   // 6 image rows and 11 GPS rows come first in the text. They are left out because shown() covers
   // them and some captions could otherwise be mistaken for added rows.
   for (int skip = 0; skip < 17 && std::getline(in, line); skip++)
     ;
   while (std::getline(in, line))
     {
        // Lines without a tab carry no value and are passed over. The split is at the first tab,
        // so one inside a value would stay; a caption that came twice would keep its last value.
        size_t tab = line.find('\t');
        if (tab != std::string::npos) rows[line.substr(0, tab)] = line.substr(tab + 1);
     }
   return rows;
}

TEST_F(ExifPanel, TheCameraAndPlaceRowsAreExiftoolsValues)
{
   struct Case
   {
      const char *what;
      std::string tags; /* exiftool's arguments */
      double lat, lon;  /* the position written, signed */
   };
   // A # after a tag's name makes exiftool take the raw number instead of its wording, so the
   // cases can set exact flash and metering codes. Between them the four positions cover each pair
   // of hemispheres, and so each pair of signs.
   const Case cases[] = {
      { "north east, a lens, a flash that fired, an offset",
        "-Make=Canon '-Model=Canon EOS 40D' '-LensModel=EF-S 17-55mm f/2.8 IS USM' -FNumber=2.8 "
        "-ExposureTime=1/200 -ISO=400 -ExposureCompensation=-0.33 -FocalLength=50 "
        "-FocalLengthIn35mmFormat=80 -EXIF:Flash#=25 -MeteringMode#=5 -ExposureProgram#=3 -WhiteBalance#=0 "
        "'-DateTimeOriginal=2019:07:08 09:10:11' -OffsetTimeOriginal=+02:00 '-Artist=Ann Example' "
        "'-Copyright=(c) Ann Example' -Orientation#=6 -GPSLatitude=48.85825 -GPSLatitudeRef=N "
        "-GPSLongitude=2.2945 -GPSLongitudeRef=E -GPSAltitude=35.5 -GPSAltitudeRef#=0 "
        "-GPSImgDirection=123.4 -GPSImgDirectionRef=T",
        48.85825, 2.2945 },
      { "south east, a long exposure, altitude below sea level",
        "'-Make=NIKON CORPORATION' '-Model=NIKON D70' -FNumber=11 -ExposureTime=2 -ISO=100 -ExposureCompensation=+1 "
        "-FocalLength=18 -EXIF:Flash#=0 -MeteringMode#=2 -ExposureProgram#=1 -WhiteBalance#=1 "
        "'-DateTimeOriginal=2004:01:02 03:04:05' -OffsetTimeOriginal=-05:30 -Orientation#=1 "
        "-GPSLatitude=33.8568 -GPSLatitudeRef=S -GPSLongitude=151.2153 -GPSLongitudeRef=E "
        "-GPSAltitude=12.5 -GPSAltitudeRef#=1 -GPSImgDirection=7 -GPSImgDirectionRef=M",
        -33.8568, 151.2153 },
      { "north west, half a second, a flash with red-eye reduction",
        "-Model=Pixel -FNumber=1.8 -ExposureTime=0.5 -ISO=64 -ExposureCompensation=0.5 "
        "-FocalLength=4.38 -FocalLengthIn35mmFormat=27 -EXIF:Flash#=89 -MeteringMode#=3 -ExposureProgram#=2 "
        "-GPSLatitude=40.748817 -GPSLatitudeRef=N -GPSLongitude=73.985428 -GPSLongitudeRef=W",
        40.748817, -73.985428 },
      { "south west, a bias of two thirds",
        "-Make=SONY -Model=ILCE-7M3 -ExposureTime=1/8000 -ExposureCompensation=0.67 -EXIF:Flash#=16 "
        "-GPSLatitude=22.951916 -GPSLatitudeRef=S -GPSLongitude=43.210487 -GPSLongitudeRef=W",
        -22.951916, -43.210487 },
   };
   std::vector<std::string> paths;
   for (const Case &c : cases)
     {
        std::string path = dir + "/camera" + std::to_string(paths.size()) + ".jpg";
        image_write(path, 32, 24, 0xff406080);
        ASSERT_TRUE(exiftool_write(path, c.tags)) << c.tags;
        paths.push_back(path);
     }
   show(paths);
   for (size_t i = 0; i < paths.size(); i++)
     {
        const Case &c = cases[i];
        const std::string &p = paths[i];
        vimago_exif_fill(win);
        std::map<std::string, std::string> rows = panel_rows(win);
        // An empty expected value means that the row must be missing, not that it is there and
        // blank.
        auto expect = [&](const char *caption, const std::string &value) {
           auto it = rows.find(caption);
           if (value.empty())
             EXPECT_TRUE(it == rows.end()) << c.what << ": " << caption << " is left out, not " << it->second;
           else
             EXPECT_EQ(it == rows.end() ? "(no row)" : it->second, value) << c.what << ": " << caption;
        };
        // One run of exiftool for a picture. A tag looked up below but not listed here would read
        // as empty, and the test would then demand that its row be missing.
        std::map<std::string, std::string> x = exiftool_values(
           p, { "Make", "Model", "LensModel", "FNumber", "ExposureTime", "ISO", "ExposureCompensation",
                "FocalLength", "FocalLengthIn35mmFormat", "EXIF:Flash", "MeteringMode", "ExposureProgram",
                "WhiteBalance", "Orientation", "Artist", "Copyright", "DateTimeOriginal", "OffsetTimeOriginal",
                "GPSPosition", "GPSAltitude", "GPSImgDirection", "GPSImgDirectionRef" });
        // Hides the function of the same name within the loop: the value comes from the map read
        // above, and the path argument is ignored.
        auto exiftool_value = [&x](const std::string &, const std::string &tag) { return x[tag]; };
        auto suffixed = [&](const std::string &tag, const char *suffix) {
           std::string v = exiftool_value(p, tag);
           return v.empty() ? v : v + suffix;
        };
        std::string make = exiftool_value(p, "Make"), model = exiftool_value(p, "Model");
        /* the maker once, where the model names it already */
        std::string brand = make.substr(0, make.find(' '));
        // The brand is the maker's first word. "NIKON CORPORATION" with "NIKON D70" gives "NIKON
        // D70", because the model starts with "NIKON "; "SONY" with "ILCE-7M3" gives "SONY
        // ILCE-7M3". A make without a space is taken whole, as substr accepts npos for a length.
        expect("Camera", make.empty() || model.rfind(brand + " ", 0) == 0 ? model : make + " " + model);
        expect("Lens", exiftool_value(p, "LensModel"));
        std::string f = exiftool_value(p, "FNumber");
        expect("Aperture", f.empty() ? f : "f/" + no_point_zero(f));
        expect("Shutter", suffixed("ExposureTime", " s"));
        expect("ISO", exiftool_value(p, "ISO"));
        expect("Exposure bias", suffixed("ExposureCompensation", " EV"));
        std::string focal = no_point_zero(exiftool_value(p, "FocalLength"));
        std::string f35 = exiftool_value(p, "FocalLengthIn35mmFormat");
        // For example "50 mm (80 mm in 35 mm)": the unit inside the brackets is part of what
        // exiftool prints.
        expect("Focal length", f35.empty() ? focal : focal + " (" + f35 + " in 35 mm)");
        expect("Flash", exiftool_value(p, "EXIF:Flash"));
        for (const char *tag : { "MeteringMode", "ExposureProgram", "WhiteBalance", "Orientation", "Artist", "Copyright" })
          {
             // Three captions differ from the tag's name; the others in the list use the name
             // itself.
             std::map<std::string, std::string> captions = { { "MeteringMode", "Metering" },
                                                             { "ExposureProgram", "Exposure program" },
                                                             { "WhiteBalance", "White balance" } };
             expect(captions.count(tag) ? captions[tag].c_str() : tag, exiftool_value(p, tag));
          }
        std::string taken = exiftool_value(p, "DateTimeOriginal");
        if (!taken.empty())
          {
             // Characters 4 and 7 are the colons of the date, so "2019:07:08 09:10:11" with an
             // offset becomes "2019-07-08 09:10:11 +02:00". The colons of the time stay.
             taken[4] = taken[7] = '-';
             std::string offset = exiftool_value(p, "OffsetTimeOriginal");
             if (!offset.empty()) taken += " " + offset;
          }
        expect("Taken", taken);

        // Expected from the numbers in the case and not from exiftool, so the signs for south and
        // west are checked against something written by hand.
        expect("Position", degrees(c.lat, c.lon));
        std::string dms = exiftool_value(p, "GPSPosition");
        // Both coordinates hold a " deg". The sign put in its place does not contain that text, so
        // the search runs out and the loop ends.
        for (size_t at; (at = dms.find(" deg")) != std::string::npos;) dms.replace(at, 4, "\u00b0");
        expect("Position (DMS)", dms);
        expect("Altitude", lower(no_point_zero(exiftool_value(p, "GPSAltitude"))));
        std::string direction = exiftool_value(p, "GPSImgDirection");
        std::string ref = exiftool_value(p, "GPSImgDirectionRef");
        // 123.4 with a reference of T reads "123.4° (true north)".
        if (!direction.empty()) direction = no_point_zero(direction) + "\u00b0 (" + lower(ref) + ")";
        expect("Direction", direction);
        next();
     }
}

/* Each container a phone or a converter writes, with the same tags written
 * by exiftool, and its format told from its bytes. */
TEST_F(ExifPanel, EveryContainersExifIsRead)
{
   std::string png = dir + "/base.png";
   image_write(png, 32, 24, 0xff408060);
   struct Case
   {
      const char *name, *format, *make; /* make: a command that writes it from base.png */
   };
   // The order counts: named-wrong.jpg is copied from shot.png and gets no tags of its own, so
   // shot.png has to be made and tagged before it.
   const Case cases[] = {
      { "photo.jpg", "JPEG", nullptr },
      { "scan.tif", "TIFF", "convert base.png scan.tif" },
      { "large.tif", "TIFF", "convert -size 400x300 gradient:red-blue -compress none large.tif" }, /* 360 KB */
      { "shot.png", "PNG", "cp base.png shot.png" },
      { "named-wrong.jpg", "PNG", "cp shot.png named-wrong.jpg" }, /* tagged as shot.png */
      { "web.webp", "WebP", "cwebp -quiet base.png -o web.webp" },
      { "phone.heic", "HEIC", "heif-enc -q 50 base.png -o phone.heic" },
      { "phone.avif", "AVIF", "avifenc base.png phone.avif" },
      { "new.jxl", "JPEG XL", "cjxl base.png new.jxl -q 95" },
   };
   std::vector<std::string> paths;
   for (const Case &c : cases)
     {
        std::string path = dir + "/" + c.name;
        if (c.make)
          ASSERT_TRUE(run("cd " + shell_quote(dir) + " && " + c.make)) << c.make;
        else
          image_write(path, 32, 24, 0xff408060);
        if (std::string(c.name) != "named-wrong.jpg")
          {
             ASSERT_TRUE(exiftool_write(path, "-Make=Maker -Model=Box -GPSLatitude=51.5007 -GPSLatitudeRef=S "
                                              "-GPSLongitude=0.1246 -GPSLongitudeRef=W -ExposureTime=1/60"))
               << c.name;
          }
        // Makes sure the file really holds the tag, so that a converter or exiftool that could not
        // write it is not taken for a panel that could not read it.
        ASSERT_EQ(exiftool_value(path, "Make"), "Maker") << c.name;
        paths.push_back(path);
     }
   show(paths);
   for (size_t i = 0; i < paths.size(); i++)
     {
        const Case &c = cases[i];
        log_clear();
        Stdout_Capture out;
        vimago_exif_fill(win);
        EXPECT_EQ(out.text(), "IFD 'EXIF'\nIFD 'GPS'\n") << c.name;
        EXPECT_FALSE(log_has("vimago", EINA_LOG_LEVEL_WARN, "can not get exif data from " + paths[i])) << c.name;
        std::map<std::string, std::string> rows = panel_rows(win);
        EXPECT_EQ(rows["Format"], c.format) << c.name;
        EXPECT_EQ(rows["Camera"], "Maker Box") << c.name;
        // The references are S and W, so both numbers turn negative.
        EXPECT_EQ(rows["Position"], degrees(-51.5007, -0.1246)) << c.name;
        EXPECT_EQ(shown(0, 2), "1/60 sec.") << c.name << ": the first table too";
        EXPECT_EQ(shown(1, 0), "S") << c.name << ": and the second";
        next();
     }
}

TEST_F(ExifPanel, EachWindowFillsItsOwnPanel)
{
   std::string a = dir + "/a.jpg", b = dir + "/b.jpg";
   image_write(a, 16, 16, 0xff102030);
   image_write(b, 16, 16, 0xff302010);
   ASSERT_TRUE(exiftool_write(a, "-ExposureTime=1/30 -Make=Alpha -GPSLatitude=1 -GPSLatitudeRef=N -GPSLongitude=2 -GPSLongitudeRef=E"));
   ASSERT_TRUE(exiftool_write(b, "-ExposureTime=1/4000 -Make=Beta"));

   Evas_Object *other = vimago_win_add();
   ASSERT_NE(other, nullptr);
   Vimago *o = static_cast<Vimago *>(evas_object_data_get(other, "vimago"));
   // Both panels exist before the first fill, so a fill that wrote to the panel built last, and
   // not to its own window's, would be seen here.
   vimago_exif_init(other);
   show({ a });
   vimago_exif_fill(win);
   EXPECT_EQ(shown(0, 2), "1/30 sec.");
   EXPECT_EQ(shown(0, 2, o), "Unknown") << "the other window's panel is not written";
   EXPECT_EQ(panel_rows(other).count("Camera"), 0u);

   Eina_List *list = file_list({ b });
   vimago_win_images_set(other, list, list);
   vimago_exif_fill(other);
   EXPECT_EQ(shown(0, 2, o), "1/4000 sec.");
   EXPECT_EQ(panel_rows(other)["Camera"], "Beta");
   EXPECT_EQ(shown(0, 2), "1/30 sec.") << "nor this one's by the other's fill";
   EXPECT_EQ(panel_rows(win)["Camera"], "Alpha");
   EXPECT_EQ(panel_rows(win)["Position"], degrees(1, 2));

   // Filling the first panel once more after this shows that it uses nothing that went away with
   // the other window.
   evas_object_del(other);
   loop_for(0.01);
   vimago_exif_fill(win);
   EXPECT_EQ(shown(0, 2), "1/30 sec.") << "the panel outlives the other window's";
}

/* The file as a person reads it, and the picture's size as decoded, never
 * as its tags claim. */
TEST_F(ExifPanel, TheFileRowsAreTheFilesOwn)
{
   std::string claims = dir + "/claims.jpg";
   image_write(claims, 64, 48, 0xff405060);
   // Neither claim is true of the 64 x 48 picture, so a Pixels row read from the tags would give
   // itself away.
   ASSERT_TRUE(exiftool_write(claims, "-ExifImageWidth=100 -ExifImageHeight=0"));
   std::string jpeg = file_read(claims);
   // 1536 bytes are 1.5 x 1024. The encoded picture has to be smaller than that, or the unsigned
   // subtraction wraps. Zeros after the end of the image do not stop it from being decoded.
   file_write(claims, jpeg + std::string(1536 - jpeg.size(), '\0')); /* 1.5 KB, the rest after the end */
   std::string big = dir + "/big.jpg";
   // 3000000 / 1048576 is 2.86, shown as 2.9 MB.
   file_write(big, jpeg + std::string(3000000 - jpeg.size(), '\0'));
   std::string anim = dir + "/anim.gif";
   std::string frame = gif_frame_data(std::vector<int>(8 * 8, 1));
   file_write(anim, gif_with(8, 8, { frame, frame, frame }));
   /* an animation decoded in the fenced process */
   std::string avif = dir + "/anim.avif";
   image_write(dir + "/f.png", 8, 8, 0xff000000);
   // The time scale of 10 makes a duration unit a tenth of a second, so the frames last 0.1 and
   // 0.2 s, the 0.3 s expected below. Frames of unequal length tell a sum apart from a count times
   // the first duration.
   ASSERT_TRUE(run("avifenc -s 10 -l --timescale 10 --duration 1 " + shell_quote(dir + "/f.png") + " --duration 2 " +
                   shell_quote(dir + "/f.png") + " " + shell_quote(avif) + " >/dev/null 2>&1"));
   std::string png = dir + "/a-png.jpg";
   image_write(dir + "/a.png", 8, 8, 0xff000000);
   // Written under a .png name and then renamed, so that the content is PNG while the name says
   // JPEG.
   ASSERT_TRUE(run("mv " + shell_quote(dir + "/a.png") + " " + shell_quote(png)));
   // Comes after the last write to this file, since a write would set the time anew.
   ASSERT_TRUE(run("touch -d '2020-02-03 04:05:06' " + shell_quote(claims)));
   struct stat st;
   ASSERT_EQ(stat(anim.c_str(), &st), 0);
   // Taken from the file itself, so the test does not depend on how many bytes the frames come to.
   const std::string anim_size = std::to_string(st.st_size) + " bytes";

   show({ claims, big, anim, avif, png });
   struct Case
   {
      std::string path;
      std::map<std::string, std::string> rows;
   };
   const Case cases[] = {
      { claims, { { "Name", "claims.jpg" }, { "Folder", dir }, { "Size", "1.5 KB" }, { "Format", "JPEG" },
                  { "Pixels", "64 x 48" }, { "Modified", "2020-02-03 04:05:06" }, { "Animation", "" } } },
      { big, { { "Size", "2.9 MB" }, { "Pixels", "64 x 48" } } },
      { anim, { { "Size", anim_size }, { "Format", "GIF" }, { "Pixels", "8 x 8" }, { "Animation", "3 frames, 0.3 s" } } },
      { avif, { { "Pixels", "8 x 8" }, { "Animation", "2 frames, 0.3 s" } } },
      { png, { { "Format", "PNG" } } },
   };
   for (const Case &c : cases)
     {
        // The Pixels and Animation rows come from the decoded picture, so the fill has to wait
        // until the view shows it.
        ASSERT_TRUE(loop_until([this] { return vimago_image_shown_get(v->image); })) << c.path;
        vimago_exif_fill(win);
        std::map<std::string, std::string> rows = panel_rows(win);
        for (const auto &[caption, value] : c.rows)
          EXPECT_EQ(rows.count(caption) ? rows[caption] : "", value) << c.path << ": " << caption;
        /* the other rows need EXIF data, which none but the first has */
        EXPECT_EQ(rows.count("Camera"), 0u);
        next();
     }
   EXPECT_EQ(shown(0, 0), "Unknown") << "the last file has no EXIF data";
}

TEST_F(ExifPanel, TheValuesAreReadOnlyAndCopyAllHasEveryRow)
{
   std::string photo = dir + "/p.jpg";
   image_write(photo, 16, 16, 0xff808080);
   ASSERT_TRUE(exiftool_write(photo, "-ExposureTime=1/125 -Model=Cam '-Artist=<b>A & B</b>'"));
   show({ photo });
   vimago_exif_fill(win);
   char *text = vimago_exif_text_get(win);
   ASSERT_NE(text, nullptr);
   std::string all = text;
   free(text);
   std::istringstream in(all);
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);) lines.push_back(line);
   // Fatal, because the loops below index the first 17 lines directly.
   ASSERT_GE(lines.size(), 17u);
   for (int r = 0; r < 6; r++)
     EXPECT_EQ(lines[r], std::string(IMAGE_LABELS[r]).substr(0, std::string(IMAGE_LABELS[r]).find(':')) + "\t" + shown(0, r));
   for (int r = 0; r < 11; r++)
     EXPECT_EQ(lines[6 + r], std::string(GPS_LABELS[r]).substr(0, std::string(GPS_LABELS[r]).find(':')) + "\t" + shown(1, r));
   EXPECT_EQ(lines[2], "Exposure time\t1/125 sec.");
   // The line ends on both sides make this match a whole row and not a part of a longer one.
   EXPECT_NE(all.find("\nName\tp.jpg\n"), std::string::npos) << all;
   EXPECT_NE(all.find("\nCamera\tCam\n"), std::string::npos) << all;
   EXPECT_NE(all.find("\nArtist\t<b>A & B</b>\n"), std::string::npos) << "as stored, not as markup";

   /* Every value in the panel, of the two tables and of the groups, takes
    * no typing, deletion or paste; the text stays selectable. */
   std::vector<Evas_Object *> values;
   // Goes down through the members of each smart object and stops at an entry, so an entry's own
   // inner parts are not searched. It is a std::function because a lambda can not call itself by
   // name. The lists of members are new ones, freed as they are walked.
   std::function<void(Evas_Object *)> walk = [&](Evas_Object *o) {
      if (!strcmp(evas_object_type_get(o), "elm_entry"))
        {
           values.push_back(o);
           return;
        }
      Eina_List *kids = evas_object_smart_members_get(o);
      void *k;
      EINA_LIST_FREE(kids, k) walk(static_cast<Evas_Object *>(k));
   };
   walk(v->exif_panel);
   EXPECT_GE(values.size(), 17u + 5u);
   Evas *evas = evas_object_evas_get(win);
   // The first entry belongs to the tables and the last to the groups below them, which are filled
   // in different ways.
   for (Evas_Object *entry : { values.front(), values.back() })
     {
        std::string before = elm_object_text_get(entry);
        elm_object_focus_set(entry, EINA_TRUE);
        elm_entry_cursor_end_set(entry);
        // k[1] is zero for a name of one character, so "x" and "1" are sent with their text, while
        // "BackSpace" goes without any.
        for (const char *k : { "x", "BackSpace", "1" })
          {
             evas_event_feed_key_down(evas, k, k, k[1] ? nullptr : k, nullptr, 0, nullptr);
             evas_event_feed_key_up(evas, k, k, k[1] ? nullptr : k, nullptr, 0, nullptr);
          }
        // Text that comes by a call and not by a key has to be undone as well.
        elm_entry_entry_insert(entry, "pasted");
        /* the entry tells of its change with a later frame */
        loop_until([&] {
           evas_render(evas);
           return elm_object_text_get(entry) == before;
        }, 2.0);
        EXPECT_EQ(elm_object_text_get(entry), before);
     }
}

namespace
{

uint32_t
crc32_of(const std::string &s)
{
   // The CRC-32 that PNG chunks carry, one bit at a time. 0 - (c & 1) is all ones when the low bit
   // is set and 0 otherwise, so the polynomial is mixed in without a branch. The loop variable is
   // unsigned, or a byte from 0x80 up would spread its sign over the high bits of c.
   uint32_t c = 0xffffffff;
   for (unsigned char b : s)
     {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320 & (0 - (c & 1)));
     }
   return ~c;
}

std::string
be32(uint32_t v)
{
   // PNG numbers have the high byte first, the opposite of the TIFF block they wrap; each cast
   // keeps the low 8 bits.
   return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) };
}

/* A real PNG with the block as an eXIf chunk after its header. */
std::string
png_with_exif(const std::string &dir, const std::string &name, const std::string &tiff)
{
   std::string path = dir + "/" + name;
   image_write(path, 8, 8, 0xff204060);
   std::string png = file_read(path);
   std::string chunk = "eXIf" + tiff;
   // 33 is the 8-byte signature and the 25 bytes of the IHDR chunk: 4 of length, 4 of type, 13 of
   // data and 4 of checksum. The length covers the data alone, while the checksum covers the type
   // as well, which is why the string "chunk" starts with it.
   png.insert(33, be32(static_cast<uint32_t>(tiff.size())) + chunk + be32(crc32_of(chunk)));
   file_write(path, png);
   return path;
}

// The cast keeps the bit pattern, so -1 is stored as ff ff ff ff.
std::string
srational(int32_t num, int32_t den)
{
   return le32(static_cast<uint32_t>(num)) + le32(static_cast<uint32_t>(den));
}

} // namespace

/* Values no camera writes: each is left out, the sound ones of the same
 * block stay, and nothing is left from the picture before. */
TEST_F(ExifPanel, UnsoundValuesAreLeftOut)
{
   auto dms = [](uint32_t d, uint32_t dd, uint32_t m, uint32_t md, uint32_t s, uint32_t sd) {
      return rational(d, dd) + rational(m, md) + rational(s, sd);
   };
   // 10 degrees 30 minutes and 20 degrees 15 minutes, that is 10.5 and 20.25, the numbers of the
   // sound row below.
   const std::string good_lat = dms(10, 1, 30, 1, 0, 1), good_lon = dms(20, 1, 15, 1, 0, 1);
   // The counts of the references come from the strings, so these are passed with their
   // terminator, as ascii("N").
   auto gps = [&](std::string lat, std::string lat_ref, std::string lon, std::string lon_ref) {
      return Ifd{ { { 0x0001, ASCII, static_cast<uint32_t>(lat_ref.size()), lat_ref },
                    { 0x0002, RATIONAL, 3, lat },
                    { 0x0003, ASCII, static_cast<uint32_t>(lon_ref.size()), lon_ref },
                    { 0x0004, RATIONAL, 3, lon } } };
   };
   const Ifd camera = { { { 0x0110, ASCII, 6, ascii("Model") } } };
   struct Case
   {
      const char *what;
      Ifd ifd0, exif, gps;
      std::vector<std::pair<const char *, const char *>> rows; /* caption, value or "" when left out */
   };
   // The cases differ from a sound block in a few values. The row expecting "-10.500000,
   // -20.250000" shows that the helper's positions are accepted as such, so a position left out
   // elsewhere is due to the value changed. 75 minutes would still be a latitude of 11.25, yet the
   // row must go. Type 10 is the signed rational, which the enum above does not name.
   const Case cases[] = {
      { "zero denominators", camera,
        { { { 0x829d, RATIONAL, 1, rational(28, 0) }, { 0x829a, RATIONAL, 1, rational(0, 0) },
            { 0x920a, RATIONAL, 1, rational(50, 0) }, { 0x9204, 10, 1, srational(-1, 0) } } },
        gps(dms(10, 0, 30, 1, 0, 1), ascii("N"), good_lon, ascii("E")),
        { { "Camera", "Model" }, { "Aperture", "" }, { "Shutter", "" }, { "Focal length", "" },
          { "Exposure bias", "" }, { "Position", "" } } },
      { "0/0 in the seconds, a NaN of rationals", {}, {}, gps(good_lat, ascii("N"), dms(20, 1, 15, 1, 0, 0), ascii("E")),
        { { "Position", "" }, { "Position (DMS)", "" } } },
      { "91 degrees of latitude", {}, {}, gps(dms(91, 1, 0, 1, 0, 1), ascii("N"), good_lon, ascii("E")), { { "Position", "" } } },
      { "181 degrees of longitude", {}, {}, gps(good_lat, ascii("S"), dms(181, 1, 0, 1, 0, 1), ascii("W")), { { "Position", "" } } },
      { "90 degrees and 30 minutes", {}, {}, gps(dms(90, 1, 30, 1, 0, 1), ascii("N"), good_lon, ascii("E")), { { "Position", "" } } },
      { "75 minutes", {}, {}, gps(dms(10, 1, 75, 1, 0, 1), ascii("N"), good_lon, ascii("E")), { { "Position", "" } } },
      { "a reference of neither hemisphere", {}, {}, gps(good_lat, ascii("X"), good_lon, ascii("E")), { { "Position", "" } } },
      { "no reference", {}, {}, { { { 0x0002, RATIONAL, 3, good_lat }, { 0x0004, RATIONAL, 3, good_lon } } }, { { "Position", "" } } },
      { "a sound position, for the table's sake", {}, {}, gps(good_lat, ascii("S"), good_lon, ascii("W")),
        { { "Position", "-10.500000, -20.250000" } } },
      { "latitude given as shorts", {}, {},
        { { { 0x0001, ASCII, 2, ascii("N") }, { 0x0002, SHORT, 3, std::string("\x0a\0\x1e\0\0\0", 6) },
            { 0x0003, ASCII, 2, ascii("E") }, { 0x0004, RATIONAL, 3, good_lon } } },
        { { "Position", "" } } },
      { "an altitude of an unknown reference, a direction past 360", {}, {},
        { { { 0x0005, BYTE, 1, "\x07" }, { 0x0006, RATIONAL, 1, rational(100, 1) },
            { 0x0011, RATIONAL, 1, rational(400, 1) }, { 0x0010, ASCII, 2, ascii("T") } } },
        { { "Altitude", "" }, { "Direction", "" } } },
      { "a lens without a terminator, a model of control bytes, a make not UTF-8",
        { { { 0x0110, ASCII, 5, "A\x01\x02\x1b[" }, { 0x010f, ASCII, 5, ascii("\xff\xfe\x41\x80") } } },
        { { { 0xa434, ASCII, 8, "Summilux" }, { 0xa002, LONG, 1, le32(8) } } }, {},
        { { "Lens", "Summilux" }, { "Camera", "" } } },
      { "a lens of 300 characters and unknown words", {},
        { { { 0xa434, ASCII, 301, ascii(std::string(300, 'L')) }, { 0x9209, SHORT, 1, std::string("\x03\0", 2) },
            { 0x9207, SHORT, 1, std::string("\x09\0", 2) }, { 0x8827, SHORT, 1, std::string("\0\0", 2) } } },
        {},
        { { "Lens", "" }, { "Flash", "" }, { "Metering", "" }, { "ISO", "" } } },
      { "dates that are not dates", {},
        { { { 0x9003, ASCII, 20, ascii("2021:13:xx 25:61:61") }, { 0x9011, ASCII, 7, ascii("+02:00") } } }, {},
        { { "Taken", "" } } },
   };
   /* each hostile one after a sound photograph, whose rows must go */
   std::string sound = dir + "/sound.jpg";
   image_write(sound, 16, 16, 0xff808080);
   ASSERT_TRUE(exiftool_write(sound, "-Model=Model -FNumber=4 -ExposureTime=1/10 -FocalLength=20 -ExposureCompensation=1 "
                                     "-LensModel=Lens -EXIF:Flash#=1 -MeteringMode#=2 -ISO=100 '-DateTimeOriginal=2020:01:01 00:00:00' "
                                     "-GPSLatitude=1 -GPSLatitudeRef=N -GPSLongitude=1 -GPSLongitudeRef=E -GPSAltitude=5 "
                                     "-GPSImgDirection=10 -GPSImgDirectionRef=T"));
   std::vector<std::string> paths;
   for (const Case &c : cases)
     {
        // The same sound photograph is listed again before each case, so the pictures alternate
        // and the loop below steps twice a round.
        paths.push_back(sound);
        paths.push_back(jpeg_with_exif(dir, "unsound" + std::to_string(paths.size()) + ".jpg", tiff_build(c.ifd0, c.exif, c.gps)));
     }
   show(paths);
   for (const Case &c : cases)
     {
        vimago_exif_fill(win);
        // Fatal, as a panel that was empty before would make the checks for left-out rows pass
        // without meaning.
        ASSERT_EQ(panel_rows(win)["Aperture"], "f/4") << "the sound photograph first";
        next();
        vimago_exif_fill(win);
        std::map<std::string, std::string> rows = panel_rows(win);
        for (const auto &[caption, value] : c.rows)
          EXPECT_EQ(rows.count(caption) ? rows[caption] : "", value) << c.what << ": " << caption;
        next();
     }
}

/* Maker notes of megabytes in a PNG, where no segment length bounds them:
 * read as far as libexif reads (the 64 KiB a JPEG segment holds), never
 * shown as garbage. */
TEST_F(ExifPanel, HugeMakerNotesAreSurvived)
{
   std::string noise(4 * 1024 * 1024, '\0');
   // Worked out from the index, so the bytes are varied but the same on each run.
   for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
   /* a Canon note starts with a directory: one of 0xffff entries */
   std::string canon = std::string("\xff\xff", 2) + noise;
   Ifd ifd0 = { { { 0x010f, ASCII, 6, ascii("Canon") }, { 0x0110, ASCII, 7, ascii("EOS 1D") } } };
   // The exposure time stands before the note in the directory, so it can be read even when the
   // note can not.
   auto with_note = [&](const std::string &note) {
      return tiff_build(ifd0, { { { 0x829a, RATIONAL, 1, rational(1, 100) },
                                  { 0x927c, UNDEFINED, static_cast<uint32_t>(note.size()), note } } },
                        {});
   };
   std::string huge = png_with_exif(dir, "note.png", with_note(canon));
   std::string too_big = png_with_exif(dir, "too-big.png", with_note(std::string(17 * 1024 * 1024, 'x')));
   show({ huge, too_big });
   vimago_exif_fill(win);
   std::map<std::string, std::string> rows = panel_rows(win);
   EXPECT_EQ(rows["Camera"], "Canon EOS 1D");
   EXPECT_EQ(rows["Shutter"], "1/100 s");
   EXPECT_EQ(shown(0, 2), "1/100 sec.");
   for (const auto &[caption, value] : rows)
     for (unsigned char ch : value) EXPECT_GE(ch, 0x20) << caption << " shows a control byte";

   next();
   vimago_exif_fill(win);
   rows = panel_rows(win);
   EXPECT_EQ(rows["Camera"], "Canon EOS 1D") << "what comes before the note is read";
   EXPECT_EQ(rows["Shutter"], "1/100 s");
   EXPECT_EQ(rows.count("Lens"), 0u);
}

/* What compact cameras keep only in their maker note, and the 35 mm
 * equivalent worked out from the size of the sensor where the block does
 * not say it. */
TEST_F(ExifPanel, WhatTheBlockLacksComesFromTheMakerNoteOrTheSensor)
{
   // Two bytes each, low byte first, ready to be the payload of a SHORT entry.
   auto shorts = [](std::vector<uint16_t> v) {
      std::string out(2 * v.size(), '\0');
      for (size_t i = 0; i < v.size(); i++) put16(out, 2 * i, v[i]);
      return out;
   };
   const Ifd canon = { { { 0x010f, ASCII, 6, ascii("Canon") }, { 0x0110, ASCII, 20, ascii("Canon PowerShot S90") } } };
   const Ifd nikon = { { { 0x010f, ASCII, 18, ascii("NIKON CORPORATION") }, { 0x0110, ASCII, 10, ascii("NIKON D70") } } };
   /* Canon's note points into the block: its data offsets are counted from
    * the block's start, so it is laid out where the EXIF directory will put
    * it (its first entry with data) */
   auto canon_note = [&](const Ifd &ifd0, size_t exif_tags, uint16_t iso, uint16_t base, uint16_t factor) {
      std::vector<uint16_t> settings(40), shot(34);
      // The first number of both arrays is the array's own size in bytes: 40 shorts make 80, 34
      // make 68.
      settings[0] = 80, settings[16] = iso;
      shot[0] = 68, shot[1] = factor, shot[2] = base;
      // The place of the EXIF directory's first long payload: the header, IFD 0 with the 12-byte
      // pointer tiff_build will add, then the directory's count, entries and link. For the compact
      // camera and 2 tags that is 8 + 56 + 12 + 2 + 24 + 4 = 106. So exif_tags must be the exact
      // number of entries, and the note must come before other payloads of more than 4 bytes.
      size_t at = 8 + ifd_size(ifd0) + 12 + 2 + 12 * exif_tags + 4;
      std::string note = ifd_bytes({ { { 0x0001, SHORT, 40, shorts(settings) }, { 0x0004, SHORT, 34, shorts(shot) } } }, at);
      return Tag{ 0x927c, UNDEFINED, static_cast<uint32_t>(note.size()), note };
   };
   /* Nikon's holds a block of its own */
   std::string nikon_ifd = ifd_bytes({ { { 0x0002, SHORT, 2, shorts({ 0, 400 }) },
                                         { 0x0084, RATIONAL, 4, rational(180, 10) + rational(700, 10) + rational(35, 10) + rational(45, 10) } } },
                                     8);
   // Ten bytes of maker header, then a TIFF header of its own. The inner offsets are counted from
   // that second header, where the directory sits at 8, so ifd_bytes got a base of 8 and the note
   // may lie anywhere in the outer block.
   std::string nikon_body = std::string("Nikon\0\x02\x10\0\0II*\0", 14) + le32(8) + nikon_ifd;
   const Tag nikon_note = { 0x927c, UNDEFINED, static_cast<uint32_t>(nikon_body.size()), nikon_body };
   const Tag focal_50 = { 0x920a, RATIONAL, 1, rational(50, 1) };
   /* 3008 x 2000 pixels over 23.7 x 15.6 mm, in pixels per inch */
   auto plane = [&](uint32_t w, uint32_t h) {
      // 3008 / 3223.76 x 25.4 is 23.7 mm and 2000 / 3256.41 x 25.4 is 15.6 mm, a diagonal of 28.37
      // mm. Against the 43.27 mm of a 36 x 24 mm frame, 50 mm becomes 76.2 mm. For a width of 100
      // the same sum gives 0.8 mm, and the equivalent is left out.
      return std::vector<Tag>{ nikon_note, focal_50, { 0xa20e, RATIONAL, 1, rational(322376, 100) },
                               { 0xa20f, RATIONAL, 1, rational(325641, 100) }, { 0xa210, SHORT, 1, shorts({ 2 }) },
                               { 0xa002, LONG, 1, le32(w) }, { 0xa003, LONG, 1, le32(h) } };
   };
   struct Case
   {
      const char *what;
      Ifd ifd0, exif;
      std::vector<std::pair<const char *, const char *>> rows; /* caption, value or "" when left out */
   };
   // In the Canon case the denominators 876 and 583 are the sensor in thousandths of an inch,
   // 22.25 x 14.81 mm with a diagonal of 26.73 mm, so 135 mm becomes 135 x 43.27 / 26.73 = 218.5
   // mm. The picture's own size of 100 x 68 would give a sensor half a millimetre wide.
   const Case cases[] = {
      { "a compact's own ISO setting", canon, { { canon_note(canon, 2, 18, 0, 0), focal_50 } }, { { "ISO", "200" } } },
      { "an automatic ISO: the shot's base sensitivity times its factor", canon,
        { { canon_note(canon, 2, 15, 160, 32), focal_50 } }, { { "ISO", "200" } } },
      { "the block's own ISO wins", canon,
        { { canon_note(canon, 3, 18, 0, 0), focal_50, { 0x8827, SHORT, 1, shorts({ 800 }) } } }, { { "ISO", "800" } } },
      { "a Nikon's ISO and lens", nikon, { { nikon_note, focal_50 } }, { { "ISO", "400" }, { "Lens", "18-70mm 1:3.5 - 4.5" } } },
      { "Canon's sensor in the focal plane's denominators, on a picture scaled down",
        { { { 0x010f, ASCII, 6, ascii("Canon") }, { 0x0110, ASCII, 14, ascii("Canon EOS 40D") } } },
        { { { 0x920a, RATIONAL, 1, rational(135, 1) }, { 0xa20e, RATIONAL, 1, rational(3888000, 876) },
            { 0xa20f, RATIONAL, 1, rational(2592000, 583) }, { 0xa210, SHORT, 1, shorts({ 2 }) },
            { 0xa002, LONG, 1, le32(100) }, { 0xa003, LONG, 1, le32(68) } } },
        { { "Focal length", "135 mm (218.5 mm in 35 mm)" } } },
      { "pixels per inch and the picture's size", nikon, { plane(3008, 2000) }, { { "Focal length", "50 mm (76.2 mm in 35 mm)" } } },
      { "a picture scaled down after it was taken gives a sensor no camera has", nikon, { plane(100, 66) },
        { { "Focal length", "50 mm" } } },
   };
   std::vector<std::string> paths;
   for (const Case &c : cases)
     paths.push_back(jpeg_with_exif(dir, "note" + std::to_string(paths.size()) + ".jpg", tiff_build(c.ifd0, c.exif, {})));
   show(paths);
   for (const Case &c : cases)
     {
        vimago_exif_fill(win);
        std::map<std::string, std::string> rows = panel_rows(win);
        for (const auto &[caption, value] : c.rows)
          EXPECT_EQ(rows.count(caption) ? rows[caption] : "", value) << c.what << ": " << caption;
        next();
     }
}

/* While shown, the panel follows the picture on screen; hidden, it waits
 * to be asked. */
TEST_F(ExifPanel, WhileShownItFollowsThePictureOnScreen)
{
   std::string gps = dir + "/gps.jpg", plain = dir + "/plain.jpg", png = dir + "/shot.png";
   image_write(gps, 40, 30, 0xff406080);
   image_write(plain, 20, 10, 0xff804060);
   image_write(png, 12, 6, 0xff000000);
   ASSERT_TRUE(exiftool_write(gps, "-ExifImageWidth=40 '-DateTimeOriginal=2019:07:08 09:10:11' -GPSLatitude=5 "
                                   "-GPSLatitudeRef=N -GPSLongitude=6 -GPSLongitudeRef=E -Model=First"));
   ASSERT_TRUE(exiftool_write(plain, "-ExifImageWidth=20 -Model=Second"));
   // The first picture is listed again at the end, so the step taken while the panel is hidden
   // leads to a file whose name differs from the one on the panel.
   show({ gps, plain, png, gps });
   ASSERT_TRUE(loop_until([this] { return vimago_image_shown_get(v->image); }));
   vimago_key_action_do(win, Vimago_Key_Action::EXIF);
   ASSERT_TRUE(v->exif_shown);
   EXPECT_EQ(panel_rows(win)["Position"], degrees(5, 6));

   next();
   // No fill is called here; the panel has to follow by itself. The wait asks for the Pixels row
   // as well as the name, because that row needs the decoded picture.
   ASSERT_TRUE(loop_until([this] { return panel_rows(win)["Name"] == "plain.jpg" && panel_rows(win).count("Pixels"); }));
   std::map<std::string, std::string> rows = panel_rows(win);
   EXPECT_EQ(rows["Camera"], "Second");
   EXPECT_EQ(rows["Pixels"], "20 x 10");
   EXPECT_EQ(rows.count("Position"), 0u) << "no position from the picture before";
   EXPECT_EQ(shown(0, 0), "20");
   EXPECT_EQ(shown(0, 3), "Unknown");
   EXPECT_EQ(shown(1, 1), "Unknown");

   next();
   ASSERT_TRUE(loop_until([this] { return panel_rows(win)["Name"] == "shot.png" && panel_rows(win).count("Pixels"); }));
   EXPECT_EQ(panel_rows(win)["Pixels"], "12 x 6");
   EXPECT_EQ(panel_rows(win).count("Camera"), 0u);
   EXPECT_EQ(shown(0, 0), "Unknown");

   /* hidden, a change of picture reads nothing */
   vimago_key_action_do(win, Vimago_Key_Action::ESCAPE);
   ASSERT_FALSE(v->exif_shown);
   next();
   loop_until([this] { return vimago_image_shown_get(v->image); });
   // Gives a late fill the time to happen, so that an unchanged name means none came.
   loop_for(0.1);
   EXPECT_EQ(panel_rows(win)["Name"], "shot.png");
}

/* A picture the view could not show has no decoded size to give. */
TEST_F(ExifPanel, AFailedPictureHasNoPixelSize)
{
   std::string good = dir + "/good.jpg", bad = dir + "/bad.jpg";
   image_write(good, 30, 20, 0xff406080);
   std::string jpeg = file_read(good);
   // 300 bytes keep the start of the JPEG and drop the picture data after it, so it is still taken
   // for a JPEG but fails to decode.
   file_write(bad, jpeg.substr(0, 300)); /* its header, then nothing */
   show({ good, bad });
   ASSERT_TRUE(loop_until([this] { return vimago_image_shown_get(v->image); }));
   vimago_key_action_do(win, Vimago_Key_Action::EXIF);
   EXPECT_EQ(panel_rows(win)["Pixels"], "30 x 20");
   next();
   // The wait depends on the view reporting a failed picture as shown too; the name tells that it
   // is this one and not the good picture before.
   ASSERT_TRUE(loop_until([this] { return vimago_image_shown_get(v->image) && panel_rows(win)["Name"] == "bad.jpg"; }));
   loop_for(0.1);
   EXPECT_EQ(panel_rows(win).count("Pixels"), 0u) << panel_rows(win)["Pixels"];
}

/* The panel keeps to its share of the window, however narrow: its row of
 * actions, side by side, made it as wide as the three buttons and laid it
 * over the settings panel. In a narrow panel they come one above the other
 * at the end of the rows, still there to click. */
TEST_F(ExifPanel, ANarrowWindowsPanelKeepsToItsShareAndItsActions)
{
   struct Size { int w, h; };
   // The first size comes again at the end, so the way back from the narrow layout to the wide one
   // is tested as well.
   for (Size s : { Size{ 960, 540 }, Size{ 480, 360 }, Size{ 320, 240 }, Size{ 960, 540 } })
     {
        evas_object_resize(win, s.w, s.h);
        vimago_key_action_do(win, Vimago_Key_Action::EXIF);
        /* past the slide in */
        loop_for(0.6);
        Evas_Coord fx, fw;
        evas_object_geometry_get(v->exif_panel, &fx, nullptr, &fw, nullptr);
        // In whole numbers the left edge must be at 396 or more for a width of 960, and at 140 or
        // more for 320.
        EXPECT_GE(fx, s.w * 4 / 10 + 12) << s.w << "x" << s.h << ": over the settings panel's share";
        EXPECT_LE(fx + fw, s.w) << s.w << "x" << s.h;
        int buttons = 0;
        std::function<void(Evas_Object *)> walk = [&](Evas_Object *o) {
           // The members include plain canvas objects, and a widget type may be asked of widgets
           // alone, so the check has to come first.
           if (elm_object_widget_check(o) && !strcmp(elm_object_widget_type_get(o), "Elm_Button"))
             {
                Evas_Coord bx, bw;
                evas_object_geometry_get(o, &bx, nullptr, &bw, nullptr);
                EXPECT_TRUE(evas_object_visible_get(o)) << elm_object_text_get(o);
                EXPECT_GE(bx, fx) << elm_object_text_get(o) << " at " << s.w << "x" << s.h;
                EXPECT_LE(bx + bw, fx + fw) << elm_object_text_get(o) << " at " << s.w << "x" << s.h;
                buttons++;
             }
           Eina_List *children = evas_object_smart_members_get(o);
           void *c;
           EINA_LIST_FREE(children, c) walk(static_cast<Evas_Object *>(c));
        };
        walk(elm_object_content_get(v->exif_panel));
        // Without this count a walk that found no button would pass, as the checks on position sit
        // inside it.
        EXPECT_EQ(buttons, 3) << s.w << "x" << s.h;
     }
}

/* A value is shown whole where the panel has the room: the captions'
 * column took half of a narrow panel's width, and cut the date. */
TEST_F(ExifPanel, TheValuesTakeTheRoomTheCaptionsLeave)
{
   std::string photo = dir + "/d.jpg";
   image_write(photo, 16, 16, 0xff808080);
   ASSERT_TRUE(exiftool_write(photo, "'-DateTimeOriginal=2021:03:04 05:06:07'"));
   show({ photo });
   evas_object_resize(win, 640, 480);
   vimago_key_action_do(win, Vimago_Key_Action::EXIF);
   loop_for(0.6);
   ASSERT_EQ(shown(0, 3), "2021:03:04 05:06:07");
   Evas_Object *entry = elm_table_child_get(table(0), 1, 3);
   Evas_Coord ew = 0, tw = 0;
   evas_object_geometry_get(entry, nullptr, nullptr, &ew, nullptr);
   // The native size is what the text needs when nothing limits its width, so an entry at least
   // that wide shows the date uncut.
   evas_object_textblock_size_native_get(elm_entry_textblock_get(entry), &tw, nullptr);
   // A width of 0 would mean the text had not been measured, and the comparison below would then
   // hold for any entry.
   ASSERT_GT(tw, 0);
   EXPECT_GE(ew, tw);
}
