/*
 * Turns a path, its EXIF data and what the view knows of the picture into caption-and-value rows.
 * _exif_info_make fills one Exif_Info in three steps: facts of the file itself, then the camera's
 * tags, then the GPS tags. The steps look tags up with _entry, read them with _text, _rational or
 * _integer, and word them with small formatters. A value that is missing or makes no sense travels
 * as an empty string or false, and _add drops empty strings. The position found in the last step
 * also feeds the text, geo: URI and map page functions at the end. Nothing is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>
#include <initializer_list>
#include <string_view>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include "vimago_exif_private.h"

namespace
{

/* No text value shows more than this: a lens name is not a page. */
constexpr size_t TEXT_MAX = 256;

// Takes the tag as a plain number, so that callers can ask for tags by value, such as 0xa434. The
// entry still belongs to data; a null result may go straight into _text, _rational or _integer,
// which test for it.
ExifEntry *
_entry(ExifData *data, ExifIfd ifd, unsigned int tag)
{
   if (!data || !data->ifd[ifd]) return nullptr;
   return exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag));
}

/* Whether the bytes are UTF-8 text without control characters. */
bool
_text_sound(std::string_view s)
{
   // An empty view counts as sound, so callers test for emptiness themselves.
   size_t i = 0;
   while (i < s.size())
     {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c < 0x80)
          {
             i++;
             continue;
          }
        // n is the number of continuation bytes the lead byte announces: 0xc2 gives 1, 0xe2 gives
        // 2. A stray continuation byte such as 0x80 gives 0 and is refused on the next line.
        size_t n = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : 0;
        // 0xc0 and 0xc1 could only start overlong forms of ASCII, and leads above 0xf4 lie beyond
        // Unicode's last code point. The last test refuses a sequence cut off by the end, so the
        // loop below stays inside s: with 2 bytes left and n = 2, i + n equals the size.
        if (!n || c == 0xc0 || c == 0xc1 || c > 0xf4 || i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; k++)
          if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += n + 1;
     }
   return true;
}

/* An ASCII value as stored, up to its first NUL or its end (a terminator
 * may be missing), trimmed; empty when it is not text. */
std::string
_text(ExifEntry *e)
{
   if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return {};
   // An ASCII component is one byte, so both numbers should agree; the smaller one is taken in
   // case they do not.
   size_t n = e->size < e->components ? e->size : e->components;
   std::string_view s(reinterpret_cast<const char *>(e->data), n);
   size_t nul = s.find('\0');
   // The cut comes before the trimming, because a trailing NUL would hide the spaces in front of
   // it: "Canon \0" becomes "Canon " and then "Canon".
   if (nul != std::string_view::npos) s = s.substr(0, nul);
   while (!s.empty() && (s.back() == ' ')) s.remove_suffix(1);
   while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
   // A value longer than TEXT_MAX bytes is dropped whole, not shortened, so no character is cut in
   // half.
   if (s.empty() || s.size() > TEXT_MAX || !_text_sound(s)) return {};
   return std::string(s);
}

// An entry's parent is its directory and that one's parent is the data, which knows the byte
// order. Neither step is tested here: _rational and _integer check both pointers before they call
// this, and _focal_35 passes entries it has just looked up in the data.
ExifByteOrder
_order(ExifEntry *e)
{
   return exif_data_get_byte_order(e->parent->parent);
}

/* The i-th rational of the entry; false for a missing one or a zero
 * denominator. */
bool
_rational(ExifEntry *e, unsigned int i, double *v)
{
   // A rational takes 8 bytes, two 32-bit numbers, so the third one (i = 2) needs a size of at
   // least 24. On false *v is left as it was.
   if (!e || !e->data || !e->parent || !e->parent->parent || i >= e->components || e->size < (i + 1) * 8) return false;
   if (e->format == EXIF_FORMAT_RATIONAL)
     {
        ExifRational r = exif_get_rational(e->data + 8 * i, _order(e));
        if (!r.denominator) return false;
        *v = double(r.numerator) / r.denominator;
        return true;
     }
   if (e->format == EXIF_FORMAT_SRATIONAL)
     {
        ExifSRational r = exif_get_srational(e->data + 8 * i, _order(e));
        if (!r.denominator) return false;
        *v = double(r.numerator) / r.denominator;
        return true;
     }
   return false;
}

/* The first value of a SHORT, LONG or BYTE entry. */
bool
_integer(ExifEntry *e, long *v)
{
   // Like _rational, this leaves *v alone when it fails. _focal_35 and _place_rows rely on that:
   // they set a default first and keep it when the tag cannot be read.
   if (!e || !e->data || !e->parent || !e->parent->parent || !e->components) return false;
   switch (e->format)
     {
      case EXIF_FORMAT_BYTE:
      // UNDEFINED data has no number type of its own; its first byte is taken as the value.
      case EXIF_FORMAT_UNDEFINED:
        if (e->size < 1) return false;
        *v = e->data[0];
        return true;
      case EXIF_FORMAT_SHORT:
        if (e->size < 2) return false;
        *v = exif_get_short(e->data, _order(e));
        return true;
      case EXIF_FORMAT_LONG:
        if (e->size < 4) return false;
        *v = exif_get_long(e->data, _order(e));
        return true;
      default:
        return false;
     }
}

/* A number with at most `decimals` decimals, without trailing zeros. */
std::string
_number(double v, int decimals)
{
   char buf[64];
   snprintf(buf, sizeof(buf), "%.*f", decimals, v);
   std::string s = buf;
   // Zeros are stripped only behind a decimal point: "50.0" becomes "50", while "100" printed with
   // no decimals must keep its zeros.
   if (s.find('.') != std::string::npos)
     {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
     }
   // A small negative value rounds to "-0.0", which the stripping above leaves as "-0".
   if (s == "-0") s = "0";
   return s;
}

struct Word
{
   long value;
   std::string_view text;
};

// The table's length comes from its type, so a new line in a table needs no other change. A value
// that is not in the table gives an empty string, and its row disappears in _add.
template <size_t N>
std::string
_word(const Word (&words)[N], long v)
{
   for (const Word &w : words)
     if (w.value == v) return std::string(w.text);
   return {};
}

constexpr Word ORIENTATIONS[] = {
   { 1, "Horizontal (normal)" }, { 2, "Mirror horizontal" }, { 3, "Rotate 180" },
   { 4, "Mirror vertical" }, { 5, "Mirror horizontal and rotate 270 CW" }, { 6, "Rotate 90 CW" },
   { 7, "Mirror horizontal and rotate 90 CW" }, { 8, "Rotate 270 CW" },
};

constexpr Word METERING[] = {
   { 0, "Unknown" }, { 1, "Average" }, { 2, "Center-weighted average" }, { 3, "Spot" },
   { 4, "Multi-spot" }, { 5, "Multi-segment" }, { 6, "Partial" }, { 255, "Other" },
};

constexpr Word PROGRAMS[] = {
   { 0, "Not Defined" }, { 1, "Manual" }, { 2, "Program AE" }, { 3, "Aperture-priority AE" },
   { 4, "Shutter speed priority AE" }, { 5, "Creative (Slow speed)" }, { 6, "Action (High speed)" },
   { 7, "Portrait" }, { 8, "Landscape" }, { 9, "Bulb" },
};

constexpr Word WHITE_BALANCE[] = { { 0, "Auto" }, { 1, "Manual" } };

// The tag is a set of bits, but it is looked up as one whole number: a combination not listed here
// gets no row.
constexpr Word FLASH[] = {
   { 0x00, "No Flash" },
   { 0x01, "Fired" },
   { 0x05, "Fired, Return not detected" },
   { 0x07, "Fired, Return detected" },
   { 0x08, "On, Did not fire" },
   { 0x09, "On, Fired" },
   { 0x0d, "On, Return not detected" },
   { 0x0f, "On, Return detected" },
   { 0x10, "Off, Did not fire" },
   { 0x14, "Off, Did not fire, Return not detected" },
   { 0x18, "Auto, Did not fire" },
   { 0x19, "Auto, Fired" },
   { 0x1d, "Auto, Fired, Return not detected" },
   { 0x1f, "Auto, Fired, Return detected" },
   { 0x20, "No flash function" },
   { 0x30, "Off, No flash function" },
   { 0x41, "Fired, Red-eye reduction" },
   { 0x45, "Fired, Red-eye reduction, Return not detected" },
   { 0x47, "Fired, Red-eye reduction, Return detected" },
   { 0x49, "On, Red-eye reduction" },
   { 0x4d, "On, Red-eye reduction, Return not detected" },
   { 0x4f, "On, Red-eye reduction, Return detected" },
   { 0x50, "Off, Red-eye reduction" },
   { 0x58, "Auto, Did not fire, Red-eye reduction" },
   { 0x59, "Auto, Fired, Red-eye reduction" },
   { 0x5d, "Auto, Fired, Red-eye reduction, Return not detected" },
   { 0x5f, "Auto, Fired, Red-eye reduction, Return detected" },
};

// Each row goes through here, and this is where absent ones vanish: the formatters return an empty
// string for what they refuse, and callers need not test it. Rows keep the order of the calls.
void
_add(std::vector<Exif_Info_Row> &rows, const char *caption, const std::string &value)
{
   if (!value.empty()) rows.push_back({ caption, value });
}

/* "2.4 MB", in the units of 1024 a file manager shows. */
std::string
_size_text(uint64_t bytes)
{
   if (bytes < 1024) return std::to_string(bytes) + " bytes";
   constexpr const char *units[] = { "KB", "MB", "GB", "TB" };
   double v = double(bytes) / 1024;
   size_t u = 0;
   // 2516582 bytes start as 2457.6 KB, are divided once more and come out as 2.4 MB. The second
   // condition stops at TB, the last unit, however large the number is.
   while (v >= 1024 && u + 1 < sizeof(units) / sizeof(units[0]))
     {
        v /= 1024;
        u++;
     }
   // One decimal below 10 and none from there on: 2.4 MB, but 16 MB for 15.7.
   return _number(v, v < 10 ? 1 : 0) + " " + units[u];
}

std::string
_date_text(const std::string &raw)
{
   /* "YYYY:MM:DD HH:MM:SS" or nothing */
   if (raw.size() != 19) return {};
   for (size_t i = 0; i < raw.size(); i++)
     {
        char c = raw[i];
        bool digit = c >= '0' && c <= '9';
        // Positions 4, 7, 13 and 16 must hold colons, position 10 a space and the others digits.
        // The size of 19 was checked before, so the fixed positions exist.
        if ((i == 4 || i == 7) ? c != ':' : i == 10 ? c != ' ' : (i == 13 || i == 16) ? c != ':' : !digit) return {};
     }
   // A year of 0000 stands for a date that was not set.
   if (raw.compare(0, 4, "0000") == 0) return {};
   std::string s = raw;
   // Just the date's two colons change: "2024:05:17 10:20:30" becomes "2024-05-17 10:20:30".
   s[4] = s[7] = '-';
   return s;
}

std::string
_offset_text(const std::string &raw)
{
   /* "+HH:MM" */
   if (raw.size() != 6 || (raw[0] != '+' && raw[0] != '-') || raw[3] != ':') return {};
   // With the sign and the colon checked above, these are the four positions left, which must be
   // digits.
   for (size_t i : { 1, 2, 4, 5 })
     if (raw[i] < '0' || raw[i] > '9') return {};
   return raw;
}

/* As a photographer writes it: 1/200 s below a quarter second, else in
 * tenths of a second. */
std::string
_shutter_text(double t)
{
   // Written as !(t > 0) so that a NaN is refused too, as are zero and negative times, before 1 /
   // t is taken.
   if (!(t > 0) || t > 1e6) return {};
   // Adding 0.5 before the cast rounds to the nearest whole: 0.005 gives 200.5 and so "1/200 s".
   // The limit lies a little above a quarter so that 0.25 itself reads "1/4 s"; 0.3 goes on to
   // "0.3 s".
   if (t < 0.25001) return "1/" + std::to_string(static_cast<long>(0.5 + 1 / t)) + " s";
   return _number(t, 1) + " s";
}

/* +1/3, -2/3, +1, 0 */
std::string
_bias_text(double v)
{
   if (!std::isfinite(v) || std::fabs(v) > 100) return {};
   v *= 1.00001; /* 0.3333 is a third */
   char buf[32];
   // Zero is settled first, since the ratios below divide by v.
   if (std::fabs(v) < 1e-4)
     return "0 EV";
   // Tries whole steps, then halves, then thirds, and takes the first where cutting off the
   // fraction loses less than a thousandth. For -2/3, v is about -0.66667: whole steps give 0,
   // halves -1 of -1.33, thirds -2 of -2.00002, so it prints "-2/3 EV". The slight enlargement
   // above matters here: a product just under a whole number would be truncated to the one below.
   // A value such as 0.7 fits none of them and is printed as a decimal.
   if (std::fabs(std::trunc(v) / v) > 0.999)
     snprintf(buf, sizeof(buf), "%+d EV", static_cast<int>(v));
   else if (std::fabs(std::trunc(v * 2) / (v * 2)) > 0.999)
     snprintf(buf, sizeof(buf), "%+d/2 EV", static_cast<int>(v * 2));
   else if (std::fabs(std::trunc(v * 3) / (v * 3)) > 0.999)
     snprintf(buf, sizeof(buf), "%+d/3 EV", static_cast<int>(v * 3));
   else
     snprintf(buf, sizeof(buf), "%+.3g EV", v);
   return buf;
}

/* Degrees, minutes and seconds with their reference as a signed decimal;
 * false for anything out of range. */
bool
_gps_coordinate(ExifData *data, unsigned int tag, unsigned int ref_tag, double max, double *out)
{
   ExifEntry *e = _entry(data, EXIF_IFD_GPS, tag);
   double d, m, s;
   if (!e || e->components < 3 || !_rational(e, 0, &d) || !_rational(e, 1, &m) || !_rational(e, 2, &s)) return false;
   // Minutes and seconds must stay below 60. Each part may carry a fraction, as the sum below
   // takes them as they are.
   if (!(d >= 0 && d <= max && m >= 0 && m < 60 && s >= 0 && s < 60)) return false;
   double v = d + m / 60 + s / 3600;
   // The parts can each be in range and the sum still too large: 90 degrees and 30 minutes of
   // latitude stops here.
   if (!(v <= max)) return false;
   // Without a readable reference the hemisphere is unknown, so the coordinate is refused rather
   // than taken as north or east.
   std::string ref = _text(_entry(data, EXIF_IFD_GPS, ref_tag));
   if (ref.size() != 1) return false;
   // max also tells the axis: 90 means latitude with N and S, 180 longitude with E and W.
   char positive = max > 90 ? 'E' : 'N', negative = max > 90 ? 'W' : 'S';
   if (ref[0] == negative)
     v = -v;
   else if (ref[0] != positive)
     return false;
   *out = v;
   return true;
}

/* 48° 51' 29.70" N */
std::string
_dms_text(double v, bool longitude)
{
   char hemisphere = longitude ? (v < 0 ? 'W' : 'E') : (v < 0 ? 'S' : 'N');
   double a = std::fabs(v);
   /* in hundredths of a second, so that 59.999 carries into the minute */
   long long cs = std::llround(a * 360000);
   // For 48.85825, cs is 17588970: 48 whole degrees of 360000, then 2931 whole minutes, of which
   // 51 are left after the full hours of 60, and a rest of 2970, which is 29.70 seconds.
   long long deg = cs / 360000, min = (cs / 6000) % 60;
   double sec = double(cs % 6000) / 100;
   char buf[64];
   snprintf(buf, sizeof(buf), "%lld\u00b0 %lld' %.2f\" %c", deg, min, sec, hemisphere);
   return buf;
}

void
_file_rows(Exif_Info &info, const char *path, const Exif_Picture &picture)
{
   std::string_view p(path);
   size_t slash = p.rfind('/');
   _add(info.file, "Name:", std::string(slash == std::string_view::npos ? p : p.substr(slash + 1)));
   // "a.jpg" gives ".", "/a.jpg" gives "/" and "/pics/a.jpg" gives "/pics". The root needs its own
   // case because the part before its slash is empty, and _add would drop the row.
   _add(info.file, "Folder:", slash == std::string_view::npos ? std::string(".") : slash == 0 ? std::string("/") : std::string(p.substr(0, slash)));

   struct stat st;
   // st is filled only when stat succeeds, so size, format and time of change all hang on this
   // flag.
   bool regular = !stat(path, &st) && S_ISREG(st.st_mode);
   if (regular) _add(info.file, "Size:", _size_text(static_cast<uint64_t>(st.st_size)));
   if (regular)
     {
        // O_NONBLOCK keeps the open from waiting for a writer, should the path have become a FIFO
        // since the stat; pread then fails on it and no format is shown.
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
          {
             unsigned char head[32];
             ssize_t n = pread(fd, head, sizeof(head), 0);
             close(fd);
             if (n > 0) _add(info.file, "Format:", _exif_format_sniff(head, static_cast<size_t>(n)));
          }
     }
   if (picture.w > 0 && picture.h > 0)
     _add(info.file, "Pixels:", std::to_string(picture.w) + " x " + std::to_string(picture.h));
   // A still picture has one frame, or 0 when the view knows of none, and gets no row. Twelve
   // frames over 1.2 seconds read "12 frames, 1.2 s".
   if (picture.frames > 1)
     {
        std::string frames = std::to_string(picture.frames) + " frames";
        if (picture.seconds > 0) frames += ", " + _number(picture.seconds, 2) + " s";
        _add(info.file, "Animation:", frames);
     }
   if (regular)
     {
        struct tm tm;
        char buf[64];
        time_t t = st.st_mtime;
        if (localtime_r(&t, &tm) && strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm))
          _add(info.file, "Modified:", buf);
     }
}

/* The maker note's entries as libexif names and words them. */
class Maker_Note
{
 public:
   // The note stays the property of data and no reference is taken, so an object of this class
   // must not outlive the data it was made from.
   explicit Maker_Note(ExifData *data) : note_(data ? exif_data_get_mnote_data(data) : nullptr) {}

   /* The first sound value of an entry of one of the names, trimmed. */
   std::string value(std::initializer_list<const char *> names) const
   {
      if (!note_) return {};
      unsigned int n = exif_mnote_data_count(note_);
      // The entries are walked in the note's own order, so when several of the names occur, the
      // first entry in the note wins, not the first name in the list. The fixed limit bounds the
      // walk whatever count the note reports.
      for (unsigned int i = 0; i < n && i < 4096; i++)
        {
           const char *name = exif_mnote_data_get_name(note_, i);
           bool wanted = false;
           for (const char *w : names) wanted = wanted || (name && !strcmp(name, w));
           if (!wanted) continue;
           char buf[TEXT_MAX + 1] = "";
           if (!exif_mnote_data_get_value(note_, i, buf, sizeof(buf))) continue;
           std::string_view s(buf, strnlen(buf, sizeof(buf)));
           while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
           while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
           // An empty or unsound value does not end the search; a later entry with a wanted name
           // may still hold a good one.
           if (!s.empty() && _text_sound(s)) return std::string(s);
        }
      return {};
   }

 private:
   ExifMnoteData *note_;
};

/* "400", "ISO 400" and "2.000" as numbers; false for "Auto", "0x0000" and
 * anything else that is not one number. */
bool
_note_number(std::string_view s, double *v)
{
   if (s.substr(0, 4) == "ISO ") s.remove_prefix(4);
   // Hexadecimal has to be refused by hand, since strtod would read "0x0000" as the number 0.
   if (s.empty() || s.size() > 32 || s.substr(0, 2) == "0x") return false;
   std::string copy(s);
   char *end = nullptr;
   double d = strtod(copy.c_str(), &end);
   // The whole string must be used up, so "400 auto" is no number. strtod also accepts "inf" and
   // "nan", which the last test turns away.
   if (end == copy.c_str() || *end || !std::isfinite(d)) return false;
   *v = d;
   return true;
}

/* The maker's own lens tag, where libexif reads the maker note. */
std::string
_maker_lens(ExifData *data)
{
   std::string s = Maker_Note(data).value({ "LensModel", "LensType", "Lens" });
   // A value of nothing but digits is a bare lens number and tells the reader nothing, so it is
   // dropped. An empty string takes the same way out, as nothing is found in it either.
   if (s.find_first_not_of("0123456789") == std::string::npos) return {};
   return s;
}

/* The sensitivity that compact cameras keep only in their maker note: the
 * setting where it names one, else (Canon's automatic ISO) the base
 * sensitivity of the shot times its automatic factor. */
long
_maker_iso(ExifData *data)
{
   Maker_Note note(data);
   double v, factor = 1;
   // The upper bound also keeps the number well within what lround can return as a long.
   if (_note_number(note.value({ "ISO", "ISOSpeed", "ISOValue", "ISOSetting" }), &v) && v >= 1 && v < 1e7)
     return std::lround(v);
   if (!_note_number(note.value({ "Shot ISO" }), &v) || !(v >= 1 && v < 1e7)) return 0;
   std::string auto_iso = note.value({ "Auto ISO" });
   // Without an "Auto ISO" entry the factor stays 1 and the shot's value counts as it is. With one
   // that cannot be read the result is 0, as the base value alone could be wrong. A "Shot ISO" of
   // 100 with a factor of "2.000" gives 200.
   if (!auto_iso.empty() && !(_note_number(auto_iso, &factor) && factor > 0 && factor < 1000)) return 0;
   return std::lround(v * factor);
}

/* The focal length a 35 mm frame (43.27 mm across) would need for the same
 * view, from the size of the sensor: Canon writes it as the denominators of
 * the focal plane resolutions (the numerators are the full picture's pixels
 * times 1000); other makers give pixels per unit, which with the picture's
 * own size gives the sensor's. 0 when the tags do not allow it, or give a
 * sensor no camera has (a picture scaled down after it was taken). */
double
_focal_35(ExifData *data, double focal, const Exif_Picture &picture)
{
   ExifEntry *xr = _entry(data, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_X_RESOLUTION);
   ExifEntry *yr = _entry(data, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_Y_RESOLUTION);
   if (!xr || !yr || xr->format != EXIF_FORMAT_RATIONAL || yr->format != EXIF_FORMAT_RATIONAL || xr->size < 8 ||
       yr->size < 8)
     return 0;
   ExifRational x = exif_get_rational(xr->data, _order(xr)), y = exif_get_rational(yr->data, _order(yr));
   if (!x.denominator || !y.denominator || !x.numerator || !y.numerator) return 0;
   double diagonal = 0; /* of the sensor, in mm */
   std::string make = _text(_entry(data, EXIF_IFD_0, EXIF_TAG_MAKE));
   // The ranges make sure the numbers really follow this pattern before the denominators are used
   // as thousandths of an inch, 0.0254 mm each. 3888000/877 and 2592000/582 pass: the diagonal is
   // 1052.5 * 0.0254 = 26.7 mm, so a 50 mm lens gives 80.9 mm. Numbers that fail fall through to
   // the general way below.
   if (make == "Canon" && x.numerator % 1000 == 0 && y.numerator % 1000 == 0 && x.numerator >= 640000 &&
       y.numerator >= 480000 && x.numerator < 10000000 && y.numerator < 10000000 && x.denominator >= 61 &&
       x.denominator < 1500 && y.denominator >= 61 && y.denominator < 1000 && x.denominator != y.denominator)
     diagonal = std::hypot(double(x.denominator), double(y.denominator)) * 0.0254;
   if (!diagonal)
     {
        // Inches are the default; the result of _integer is ignored on purpose, because unit keeps
        // its 2 when the tag is missing.
        long unit = 2;
        _integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_RESOLUTION_UNIT), &unit);
        double mm = unit == 3 ? 10 : unit == 4 ? 1 : unit == 5 ? 0.001 : 25.4;
        long w = 0, h = 0;
        // The size recorded in the tags is preferred, since the resolutions belong to it; the
        // picture on screen stands in when either side is missing or zero.
        if (!_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), &w) ||
            !_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), &h) || w <= 0 || h <= 0)
          {
             w = picture.w;
             h = picture.h;
          }
        // Beyond 2:1 either way the picture is hardly a whole sensor's, and its diagonal would
        // mislead. The zero tests come first because of the division by h.
        if (w <= 0 || h <= 0 || double(w) / h < 0.5 || double(w) / h > 2) return 0;
        // Pixels divided by pixels per unit, times the unit in mm: 6000 pixels at 2560 per cm make
        // 23.4 mm. Since mm is a double, the products are not computed in whole numbers and cannot
        // overflow.
        diagonal = std::hypot(w * mm * x.denominator / x.numerator, h * mm * y.denominator / y.numerator);
     }
   /* from a phone's 1/3.2" sensor to medium format */
   if (!(diagonal > 5 && diagonal < 100)) return 0;
   return focal * std::hypot(36.0, 24.0) / diagonal;
}

void
_camera_rows(Exif_Info &info, ExifData *data, const Exif_Picture &picture)
{
   std::string make = _text(_entry(data, EXIF_IFD_0, EXIF_TAG_MAKE));
   std::string model = _text(_entry(data, EXIF_IFD_0, EXIF_TAG_MODEL));
   /* "Canon" and "Canon EOS 40D" read "Canon EOS 40D", "NIKON CORPORATION"
    * and "NIKON D70" read "NIKON D70": the model names its maker already */
   std::string brand = make.substr(0, make.find(' '));
   if (!brand.empty() && model.size() > brand.size() && strncasecmp(model.c_str(), brand.c_str(), brand.size()) == 0 &&
       model[brand.size()] == ' ')
     make.clear();
   else if (!make.empty() && model == make)
     model.clear();
   // When both are empty this passes the empty model, and no row appears.
   _add(info.camera, "Camera:", make.empty() ? model : model.empty() ? make : make + " " + model);

   std::string lens = _text(_entry(data, EXIF_IFD_EXIF, 0xa434 /* LensModel */));
   if (lens.empty()) lens = _maker_lens(data);
   _add(info.camera, "Lens:", lens);

   double v;
   // Two decimals below 1 keep f/0.95 apart from its neighbours.
   if (_rational(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_FNUMBER), 0, &v) && v > 0 && v < 1000)
     _add(info.camera, "Aperture:", "f/" + _number(v, v < 1 ? 2 : 1));
   if (_rational(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), 0, &v))
     _add(info.camera, "Shutter:", _shutter_text(v));
   long n;
   // n is compared only after _integer has set it, and otherwise gets its value from _maker_iso,
   // so it is set on both ways.
   if (!_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS), &n) || n <= 0) n = _maker_iso(data);
   if (n > 0) _add(info.camera, "ISO:", std::to_string(n));
   if (_rational(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_BIAS_VALUE), 0, &v))
     _add(info.camera, "Exposure bias:", _bias_text(v));
   if (_rational(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH), 0, &v) && v > 0 && v < 100000)
     {
        std::string focal = _number(v, 1) + " mm";
        long f35;
        // The file's own figure goes before the computed one; a 0 there counts as unknown and
        // leads to _focal_35.
        if (_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM), &f35) && f35 > 0)
          focal += " (" + std::to_string(f35) + " mm in 35 mm)";
        else if (double f = _focal_35(data, v, picture); f > 0)
          focal += " (" + _number(f, 1) + " mm in 35 mm)";
        _add(info.camera, "Focal length:", focal);
     }
   if (_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_FLASH), &n)) _add(info.camera, "Flash:", _word(FLASH, n));
   if (_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_METERING_MODE), &n)) _add(info.camera, "Metering:", _word(METERING, n));
   if (_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_PROGRAM), &n))
     _add(info.camera, "Exposure program:", _word(PROGRAMS, n));
   if (_integer(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_WHITE_BALANCE), &n))
     _add(info.camera, "White balance:", _word(WHITE_BALANCE, n));

   std::string taken = _date_text(_text(_entry(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL)));
   if (!taken.empty())
     {
        std::string offset = _offset_text(_text(_entry(data, EXIF_IFD_EXIF, 0x9011 /* OffsetTimeOriginal */)));
        // The offset is added only to a date that passed; alone it would say nothing.
        if (!offset.empty()) taken += " " + offset;
     }
   _add(info.camera, "Taken:", taken);
   _add(info.camera, "Artist:", _text(_entry(data, EXIF_IFD_0, EXIF_TAG_ARTIST)));
   _add(info.camera, "Copyright:", _text(_entry(data, EXIF_IFD_0, EXIF_TAG_COPYRIGHT)));
   if (_integer(_entry(data, EXIF_IFD_0, EXIF_TAG_ORIENTATION), &n))
     _add(info.camera, "Orientation:", _word(ORIENTATIONS, n));
}

void
_place_rows(Exif_Info &info, ExifData *data)
{
   double lat, lon;
   // Both coordinates must be sound: with one missing there is no row and info.position stays
   // invalid, which makes _exif_map_open refuse it.
   if (_gps_coordinate(data, EXIF_TAG_GPS_LATITUDE, EXIF_TAG_GPS_LATITUDE_REF, 90, &lat) &&
       _gps_coordinate(data, EXIF_TAG_GPS_LONGITUDE, EXIF_TAG_GPS_LONGITUDE_REF, 180, &lon))
     {
        info.position = { true, lat, lon };
        _add(info.place, "Position:", _exif_position_text(info.position));
        _add(info.place, "Position (DMS):", _dms_text(lat, false) + ", " + _dms_text(lon, true));
     }

   double v;
   ExifEntry *alt = _entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE);
   if (_rational(alt, 0, &v) && v < 100000)
     {
        long ref = 0;
        ExifEntry *r = _entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_ALTITUDE_REF);
        // No reference at all means above sea level. One that is there but is neither 0 nor 1
        // drops the row, since the height could be either way.
        bool sound = !r || (_integer(r, &ref) && (ref == 0 || ref == 1));
        if (sound) _add(info.place, "Altitude:", _number(v, 1) + " m " + (ref == 1 ? "below" : "above") + " sea level");
     }

   if (_rational(_entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION), 0, &v) && v >= 0 && v <= 360)
     {
        std::string ref = _text(_entry(data, EXIF_IFD_GPS, EXIF_TAG_GPS_IMG_DIRECTION_REF));
        std::string dir = _number(v, 1) + "\u00b0";
        // With another reference, or none, the angle is shown without saying which north it counts
        // from.
        if (ref == "T")
          dir += " (true north)";
        else if (ref == "M")
          dir += " (magnetic north)";
        _add(info.place, "Direction:", dir);
     }
}

} // namespace

std::string
_exif_position_text(const Exif_Position &p)
{
   char buf[64];
   // Six decimals of a degree are about a tenth of a metre on the ground. With coordinates in the
   // range _gps_coordinate lets through, the text fits the buffer easily.
   snprintf(buf, sizeof(buf), "%.6f, %.6f", p.lat, p.lon);
   return buf;
}

std::string
_exif_position_geo_uri(const Exif_Position &p)
{
   char buf[64];
   snprintf(buf, sizeof(buf), "geo:%.6f,%.6f", p.lat, p.lon);
   return buf;
}

std::string
_exif_position_osm_url(const Exif_Position &p)
{
   char buf[160];
   // The position goes in twice: mlat and mlon set the marker, the part after # centres the map on
   // it at zoom level 15.
   snprintf(buf, sizeof(buf), "https://www.openstreetmap.org/?mlat=%.6f&mlon=%.6f#map=15/%.6f/%.6f", p.lat, p.lon,
            p.lat, p.lon);
   return buf;
}

// data is only read and stays the caller's. Without a path the result is empty; without data it
// holds the file's rows alone, with the position invalid.
Exif_Info
_exif_info_make(const char *path, ExifData *data, const Exif_Picture &picture)
{
   Exif_Info info;
   if (!path) return info;
   _file_rows(info, path, picture);
   if (!data) return info;
   _camera_rows(info, data, picture);
   _place_rows(info, data);
   return info;
}
