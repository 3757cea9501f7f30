#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vimago_image_private.h"
#include "vimago_lazy.h"

/* What a picture's first bytes claim, read by hand: the toolkit's own
 * header read crashes on some files and decodes whole animations on
 * others. Only sizes and counts are read, never trusted further than the
 * bytes that are there. A file is read, never mapped: one cut short by
 * another program meanwhile only reads short. */

namespace
{

struct Bytes
{
   const unsigned char *p; /* the first n bytes of the file */
   size_t n;
   uint64_t size = 0;      /* the file's whole length, n or more */
   int fd = -1;            /* where bytes past the first n are read from */
   bool walk = false;      /* the whole file may be read, not only its first bytes */

   bool has(size_t off, size_t len) const { return off <= n && len <= n - off; }
   uint32_t be16(size_t o) const { return has(o, 2) ? (p[o] << 8) | p[o + 1] : 0; }
   uint32_t le16(size_t o) const { return has(o, 2) ? p[o] | (p[o + 1] << 8) : 0; }
   uint32_t le24(size_t o) const { return has(o, 3) ? p[o] | (p[o + 1] << 8) | (p[o + 2] << 16) : 0; }
   uint32_t be32(size_t o) const
   {
      return has(o, 4) ? (static_cast<uint32_t>(p[o]) << 24) | (p[o + 1] << 16) | (p[o + 2] << 8) | p[o + 3] : 0;
   }
   uint32_t le32(size_t o) const
   {
      return has(o, 4) ? (static_cast<uint32_t>(p[o + 3]) << 24) | (p[o + 2] << 16) | (p[o + 1] << 8) | p[o] : 0;
   }
   uint64_t be64(size_t o) const { return (static_cast<uint64_t>(be32(o)) << 32) | be32(o + 4); }
   uint64_t le64(size_t o) const { return (static_cast<uint64_t>(le32(o + 4)) << 32) | le32(o); }
   /* the magic's every byte, its zeros too, but not the literal's end */
   template <size_t N>
   bool is(size_t o, const char (&magic)[N]) const
   {
      return has(o, N - 1) && !memcmp(p + o, magic, N - 1);
   }
   /* len bytes from anywhere in the file; false where they are not there */
   bool read(uint64_t off, void *buf, size_t len) const
   {
      if (off > size || len > size - off) return false;
      if (off <= n && len <= n - off)
        {
           memcpy(buf, p + off, len);
           return true;
        }
      if (fd < 0) return false;
      return pread(fd, buf, len, static_cast<off_t>(off)) == static_cast<ssize_t>(len);
   }
   /* the first n bytes are all there is */
   bool partial() const { return size > n; }
};

/* The bytes of a file one at a time, from the first ones at hand or read
 * a window at a time up to reach: memory stays bounded however large the
 * file. A byte that is not there reads as -1. */
class Window
{
 public:
   Window(const Bytes &b, uint64_t reach, int reads_max = 1 << 30)
      : b_(b), reach_(reach < b.size ? reach : b.size), reads_left_(reads_max), data_(b.p), len_(b.n)
   {
   }
   int at(uint64_t pos)
   {
      if (pos >= off_ && pos - off_ < len_) return data_[pos - off_];
      return refill(pos);
   }
   uint32_t le16(uint64_t pos) { return (at(pos) & 0xff) | (at(pos + 1) & 0xff) << 8; }
   uint32_t be16(uint64_t pos) { return (at(pos) & 0xff) << 8 | (at(pos + 1) & 0xff); }
   /* the offset of the next 0xff byte from pos on, or UINT64_MAX */
   uint64_t ff(uint64_t pos)
   {
      while (at(pos) >= 0)
        {
           const unsigned char *q = static_cast<const unsigned char *>(memchr(data_ + (pos - off_), 0xff, len_ - (pos - off_)));
           if (q) return off_ + static_cast<uint64_t>(q - data_);
           pos = off_ + len_;
        }
      return UINT64_MAX;
   }

 private:
   static constexpr size_t chunk = 256u << 10;
   int refill(uint64_t pos)
   {
      if (pos >= reach_ || b_.fd < 0 || reads_left_ <= 0) return -1;
      if (!buf_) buf_.reset(new (std::nothrow) unsigned char[chunk]);
      if (!buf_) return -1;
      reads_left_--;
      size_t want = reach_ - pos < chunk ? static_cast<size_t>(reach_ - pos) : chunk;
      ssize_t got = pread(b_.fd, buf_.get(), want, static_cast<off_t>(pos));
      if (got <= 0) return -1;
      data_ = buf_.get();
      off_ = pos;
      len_ = static_cast<size_t>(got);
      return data_[0];
   }
   const Bytes &b_;
   uint64_t reach_;
   int reads_left_;
   std::unique_ptr<unsigned char[]> buf_;
   const unsigned char *data_;
   uint64_t off_ = 0;
   size_t len_;
};

bool
_name_ends(const char *name, const char *ext)
{
   if (!name) return false;
   size_t n = strlen(name), e = strlen(ext);
   return n >= e && !strcasecmp(name + n - e, ext);
}

void
_sized(Image_Header *h, int64_t w, int64_t hh)
{
   h->sized = true;
   h->w = w;
   h->h = hh;
}

/* The decoder never ends on a PNG cut short (it loops on warnings in its
 * thread): the chunks must reach the end chunk within the file. Past the
 * bytes at hand, the file must end with that chunk. */
void
_png(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::PNG;
   if (b.is(12, "IHDR") && b.has(16, 8)) _sized(h, b.be32(16), b.be32(20));
   /* its interlace method, the last byte of the header */
   h->reducible = b.is(12, "IHDR") && b.has(28, 1) && b.p[28] == 0 && h->w > 0 && h->h > 0 && h->w <= 32767 &&
                  h->h <= 32767;
   bool picture = false;
   for (size_t pos = 8; b.has(pos, 8);)
     {
        uint64_t end = pos + UINT64_C(12) + b.be32(pos);
        if (end > b.size) break;
        if (b.is(pos + 4, "IDAT")) picture = true;
        if (b.is(pos + 4, "acTL") && !picture) h->animation = true;
        if (b.is(pos + 4, "IEND")) return;
        if (end > b.n)
          {
             unsigned char tail[12];
             if (b.read(b.size - 12, tail, 12) && !memcmp(tail, "\0\0\0\0IEND", 8)) return;
             break;
          }
        pos = static_cast<size_t>(end);
     }
   h->fault = "its PNG data is cut short";
}

/* Skips a run of GIF sub-blocks; returns the offset after its end. */
uint64_t
_gif_blocks_skip(Window &w, uint64_t pos)
{
   for (;;)
     {
        int len = w.at(pos++);
        if (len <= 0) break;
        pos += static_cast<unsigned int>(len);
     }
   return pos;
}

/* Whether one frame's image data, from its code size on, gives all of its
 * pixels. The codes are followed, not decoded: only the length of each
 * code's string is kept. The decoder never ends on a frame whose codes
 * are wrong or end early (it spins, in its thread or on the main loop). */
bool
_gif_frame_whole(Window &w, uint64_t pos, uint64_t pixels)
{
   const int min_byte = w.at(pos++);
   if (min_byte < 2 || min_byte > 8) return false;
   const unsigned int min_size = static_cast<unsigned int>(min_byte);
   const unsigned int clear = 1u << min_size, end = clear + 1;
   uint16_t length[4096];
   for (unsigned int c = 0; c < clear; c++) length[c] = 1;

   unsigned int size = min_size + 1, next = end + 1;
   int prev = -1;
   uint32_t bits = 0;
   unsigned int have = 0, block = 0;
   uint64_t count = 0;
   while (count < pixels)
     {
        while (have < size)
          {
             if (!block)
               {
                  const int len = w.at(pos++);
                  if (len <= 0) return false; /* the data ends first */
                  block = static_cast<unsigned int>(len);
               }
             const int byte = w.at(pos++);
             if (byte < 0) return false;
             bits |= static_cast<uint32_t>(byte) << have;
             have += 8;
             block--;
          }
        const unsigned int code = bits & ((1u << size) - 1);
        bits >>= size;
        have -= size;
        if (code == clear)
          {
             size = min_size + 1;
             next = end + 1;
             prev = -1;
             continue;
          }
        if (code == end) return false;
        unsigned int len;
        if (prev < 0)
          {
             if (code >= clear) return false;
             len = 1;
          }
        else
          {
             if (code < next && code != clear && code != end)
               len = length[code];
             else if (code == next && next < 4096)
               len = length[prev] + 1u;
             else
               return false;
             if (next < 4096)
               {
                  length[next++] = static_cast<uint16_t>(length[prev] + 1u);
                  if (next == (1u << size) && size < 12) size++;
               }
          }
        count += len;
        prev = static_cast<int>(code);
     }
   return true;
}

/* The decoder keeps a canvas-sized picture for every frame it has shown:
 * every frame is counted, and an animation's decoder holds one canvas
 * more for the frame it draws on, and one byte a pixel of indices.
 * Frames may reach past the logical screen. Following the codes takes
 * about 3 ms a megabyte: only the bytes at hand are followed, and a file
 * longer than them is left unwalked for _image_header_walk. */
void
_gif(const Bytes &b, Image_Header *h, bool follow)
{
   h->format = Image_Format::GIF;
   if (!b.has(0, 13)) return;
   Window win(b, b.walk ? b.size : b.n);
   if (b.partial() && !b.walk)
     {
        h->walked = false;
        follow = false;
     }
   int64_t w = b.le16(6), hh = b.le16(8);
   uint64_t pos = 13;
   if (b.p[10] & 0x80) pos += 3u << ((b.p[10] & 7) + 1);
   int64_t frames = 0;
   while (frames < 1000000)
     {
        const int c = win.at(pos);
        if (c == 0x21)
          pos = _gif_blocks_skip(win, pos + 2);
        else if (c == 0x2c)
          {
             if (win.at(pos + 9) < 0) break;
             const uint64_t fw = win.le16(pos + 5), fh = win.le16(pos + 7);
             int64_t right = static_cast<int64_t>(win.le16(pos + 1)) + static_cast<int64_t>(fw);
             int64_t bottom = static_cast<int64_t>(win.le16(pos + 3)) + static_cast<int64_t>(fh);
             if (right > w) w = right;
             if (bottom > hh) hh = bottom;
             const int flags = win.at(pos + 9);
             pos += 10;
             if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
             if (follow && !h->damage && !_gif_frame_whole(win, pos, fw * fh)) h->damage = "its GIF image data is damaged";
             pos = _gif_blocks_skip(win, pos + 1);
             frames++;
          }
        else
          break;
     }
   /* the decoder crashes on some files that end inside a block */
   if (follow && !h->damage && win.at(pos) != 0x3b) h->damage = "its GIF data is cut short or runs on";
   _sized(h, w, hh);
   /* one that only ever shows its first frame keeps that one */
   h->frames = frames > 1 && w * hh <= VIMAGO_ANIM_PIXELS_MAX ? frames : 1;
   h->extra = static_cast<double>(w) * static_cast<double>(hh) * (frames > 1 ? 5 : 1);
}

bool
_jpeg_sof(int m)
{
   return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

/* A progressive JPEG, or one whose colours come in separate scans, keeps
 * the coefficients of the whole picture, 2 bytes each, whatever size it is
 * decoded at; a scaled decode shrinks only the output. Its decoder goes
 * over every coefficient again for each scan: the scans are counted, and
 * a file of far more scans than any encoder writes is refused. The scans
 * past the bytes at hand are left for _image_header_walk. */
void
_jpeg(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::JPEG;
   h->scalable = true;
   /* the segments before the picture may reach past the bytes at hand */
   Window win(b, b.size, b.walk ? 1 << 30 : 64);
   uint64_t pos = 2;
   bool progressive = false;
   int comps = 0, scans = 0;
   unsigned int hs[4] = { 1, 1, 1, 1 }, vs[4] = { 1, 1, 1, 1 }, hmax = 1, vmax = 1;
   while (win.at(pos + 3) >= 0)
     {
        if (win.at(pos) != 0xff) { pos++; continue; }
        const int m = win.at(pos + 1);
        if (m == 0xff) { pos++; continue; }
        if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) { pos += 2; continue; }
        if (m == 0xd9) break;
        const uint64_t len = win.be16(pos + 2);
        if (_jpeg_sof(m) && !h->sized && win.at(pos + 9) >= 0)
          {
             _sized(h, win.be16(pos + 7), win.be16(pos + 5));
             progressive = m == 0xc2 || m == 0xc6 || m == 0xca || m == 0xce;
             comps = win.at(pos + 9);
             for (int i = 0; i < comps && i < 4; i++)
               {
                  const int at = win.at(pos + 11 + 3 * static_cast<uint64_t>(i));
                  const unsigned int f = at >= 0 ? static_cast<unsigned int>(at) : 0x11;
                  hs[i] = (f >> 4) ? (f >> 4) : 1;
                  vs[i] = (f & 15) ? (f & 15) : 1;
                  if (hs[i] > hmax) hmax = hs[i];
                  if (vs[i] > vmax) vmax = vs[i];
               }
          }
        if (m != 0xda)
          {
             pos += 2 + len;
             continue;
          }
        const int scan_comps = win.at(pos + 4) >= 0 ? win.at(pos + 4) : comps;
        const bool scanned = progressive || scan_comps < comps;
        if (!scans++ && h->sized && scanned)
          {
             double coef = 0;
             for (int i = 0; i < comps && i < 4; i++)
               {
                  int64_t cw = (h->w * hs[i] + hmax - 1) / hmax, ch = (h->h * vs[i] + vmax - 1) / vmax;
                  coef += static_cast<double>(((cw + 7) / 8) * ((ch + 7) / 8) * 128);
               }
             h->extra = coef;
          }
        h->scans = scans;
        if (scans > VIMAGO_JPEG_SCANS_MAX)
          {
             h->fault = "it holds far more scans than any encoder writes, each decoded over the whole picture";
             return;
          }
        /* a picture in one scan has nothing more to count */
        if (!scanned) return;
        /* the coded data up to the next marker; only what is at hand
         * unless the whole file is walked */
        const uint64_t reach = b.walk ? b.size : b.n;
        pos += 2 + len;
        for (;;)
          {
             pos = pos < reach ? win.ff(pos) : UINT64_MAX;
             if (pos >= reach)
               {
                  if (!b.walk && b.partial()) h->walked = false;
                  return;
               }
             const int next = win.at(pos + 1);
             if (next == 0 || next == 0xff || (next >= 0xd0 && next <= 0xd7))
               pos++;
             else
               break;
          }
     }
}

void
_webp(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::WEBP;
   if (b.is(12, "VP8 "))
     {
        if (b.has(20, 10) && b.p[23] == 0x9d && b.p[24] == 0x01 && b.p[25] == 0x2a)
          _sized(h, b.le16(26) & 0x3fff, b.le16(28) & 0x3fff);
     }
   else if (b.is(12, "VP8L"))
     {
        if (b.has(20, 5) && b.p[20] == 0x2f)
          {
             uint32_t bits = b.le32(21);
             _sized(h, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
          }
     }
   else if (b.is(12, "VP8X") && b.has(20, 10))
     {
        _sized(h, static_cast<int64_t>(b.le24(24)) + 1, static_cast<int64_t>(b.le24(27)) + 1);
        /* An animation is decoded whole, one canvas for every frame, and
         * the frame decoder keeps two canvases of its own. */
        if (b.p[20] & 0x02)
          {
             int64_t frames = 0;
             Window win(b, b.size, 256);
             for (uint64_t pos = 12; win.at(pos + 7) >= 0 && frames < 1000000;)
               {
                  if (win.at(pos) == 'A' && win.at(pos + 1) == 'N' && win.at(pos + 2) == 'M' && win.at(pos + 3) == 'F')
                    frames++;
                  const uint64_t len = win.le16(pos + 4) | static_cast<uint64_t>(win.le16(pos + 6)) << 16;
                  pos += 8 + len + (len & 1);
               }
             h->frames = frames > 1 ? frames : 1;
             h->extra = 2.0 * static_cast<double>(h->w) * static_cast<double>(h->h) * 4;
          }
     }
}

/* libtiff reads the bytes through these, from the bytes at hand or the
 * file. */
struct Tiff_Source
{
   const Bytes *b;
   uint64_t pos;
};

tsize_t
_tiff_read(thandle_t handle, tdata_t buf, tsize_t size)
{
   Tiff_Source *src = static_cast<Tiff_Source *>(handle);
   if (size <= 0 || src->pos >= src->b->size) return 0;
   uint64_t left = src->b->size - src->pos;
   size_t len = static_cast<uint64_t>(size) < left ? static_cast<size_t>(size) : static_cast<size_t>(left);
   if (!src->b->read(src->pos, buf, len)) return -1;
   src->pos += len;
   return static_cast<tsize_t>(len);
}

tsize_t
_tiff_write(thandle_t, tdata_t, tsize_t)
{
   return -1;
}

toff_t
_tiff_seek(thandle_t handle, toff_t off, int whence)
{
   Tiff_Source *src = static_cast<Tiff_Source *>(handle);
   uint64_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->b->size : 0;
   src->pos = base + off;
   return src->pos;
}

int
_tiff_close(thandle_t)
{
   return 0;
}

toff_t
_tiff_size(thandle_t handle)
{
   return static_cast<Tiff_Source *>(handle)->b->size;
}

int
_tiff_map(thandle_t, tdata_t *, toff_t *)
{
   return 0;
}

void
_tiff_unmap(thandle_t, tdata_t, toff_t)
{
}

int
_tiff_quiet(TIFF *, void *, const char *, const char *, va_list)
{
   return 1;
}

/* The size comes from libtiff's own reading of the first directory, as
 * the decoder's does: a tag given twice counts by its first value there,
 * whatever a reading by hand would keep. The fenced decoder reads it a
 * strip or a row of tiles at a time and reduces it as it reads, so it
 * scales down as a JPEG does; it holds a band of rows besides the picture,
 * as stored and converted. */
void
_tiff(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::TIFF;
   const Vimago_Tiff *tiff = vimago_tiff();
   if (!tiff) return;
   TIFFOpenOptions *options = tiff->OpenOptionsAlloc();
   if (!options) return;
   tiff->OpenOptionsSetErrorHandlerExtR(options, _tiff_quiet, nullptr);
   tiff->OpenOptionsSetWarningHandlerExtR(options, _tiff_quiet, nullptr);
   tiff->OpenOptionsSetMaxSingleMemAlloc(options, 16 << 20);
   Tiff_Source src = { &b, 0 };
   TIFF *tif = tiff->ClientOpenExt("tiff", "rmO", &src, _tiff_read, _tiff_write, _tiff_seek, _tiff_close, _tiff_size,
                                   _tiff_map, _tiff_unmap, options);
   tiff->OpenOptionsFree(options);
   if (!tif) return;
   uint32_t w = 0, hh = 0;
   if (tiff->GetField(tif, TIFFTAG_IMAGEWIDTH, &w) && tiff->GetField(tif, TIFFTAG_IMAGELENGTH, &hh))
     {
        _sized(h, w, hh);
        h->scalable = true;
        /* its band: a row of tiles, or a strip of at most 64 MiB of
         * pixels; libtiff reads an uncompressed strip in pieces */
        uint32_t rows = 0;
        uint16_t samples = 1, bits = 1, compression = 1;
        const bool tiled = tiff->GetField(tif, TIFFTAG_TILELENGTH, &rows);
        if (!tiled && !tiff->GetField(tif, TIFFTAG_ROWSPERSTRIP, &rows)) rows = hh;
        tiff->GetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        tiff->GetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        tiff->GetField(tif, TIFFTAG_COMPRESSION, &compression);
        const double wide = static_cast<double>(w), stored = std::min(std::max(rows, 1u), hh);
        const double band = tiled ? stored : std::min(stored, std::max(1.0, std::floor(67108864.0 / (wide * 4))));
        h->extra = wide * band * 4 + wide * (tiled || compression != 1 ? stored : band) * samples * ((bits + 7) / 8);
     }
   tiff->Close(tif);
}

void
_bmp(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::BMP;
   uint32_t info = b.le32(14);
   if (info == 12 && b.has(18, 4))
     _sized(h, b.le16(18), b.le16(20));
   else if (info >= 16 && b.has(18, 8))
     {
        int64_t hh = static_cast<int32_t>(b.le32(22));
        _sized(h, static_cast<int32_t>(b.le32(18)), hh < 0 ? -hh : hh);
     }
}

/* Netpbm: "P6", then width and height in decimal among blanks and
 * comments. */
void
_pnm(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::PNM;
   int64_t v[2] = { 0, 0 };
   size_t pos = 2;
   for (int64_t &value : v)
     {
        while (pos < b.n && (b.p[pos] == '#' || strchr(" \t\r\n\v\f", b.p[pos])))
          {
             if (b.p[pos] == '#')
               while (pos < b.n && b.p[pos] != '\n') pos++;
             else
               pos++;
          }
        if (pos >= b.n || b.p[pos] < '0' || b.p[pos] > '9') return;
        while (pos < b.n && b.p[pos] >= '0' && b.p[pos] <= '9')
          {
             if (value < INT64_C(1) << 40) value = value * 10 + (b.p[pos] - '0');
             pos++;
          }
     }
   _sized(h, v[0], v[1]);
}

/* An icon holds several pictures; the decoder picks one, so the largest
 * counts. The decoder crashes on bitmaps of about 16250 x 16383 and more
 * (and overflows its stack past a width of 16384): no icon bitmap is
 * anywhere near 8192 pixels a side. */
void
_ico(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::ICO;
   unsigned int count = b.le16(4);
   int64_t w = 0, hh = 0;
   for (unsigned int i = 0; i < count; i++)
     {
        size_t e = 6 + 16 * static_cast<size_t>(i);
        if (!b.has(e, 16)) break;
        int64_t ew = b.p[e] ? b.p[e] : 256, eh = b.p[e + 1] ? b.p[e + 1] : 256;
        /* the picture's own header, wherever in the file it is */
        unsigned char head[24];
        const Bytes pic = { head, b.read(b.le32(e + 12), head, sizeof(head)) ? sizeof(head) : 0 };
        if (pic.is(0, "\x89PNG"))
          {
             ew = pic.be32(16);
             eh = pic.be32(20);
          }
        else if (pic.has(0, 12) && pic.le32(0) >= 12)
          {
             int64_t bw = static_cast<int32_t>(pic.le32(4)), bh = static_cast<int32_t>(pic.le32(8));
             if (bh < 0) bh = -bh;
             if (bw >= 8192 || bw < 0 || bh / 2 >= 8192)
               {
                  h->fault = "a bitmap in it claims a side of 8192 or more, which its decoder can not take";
                  return;
               }
             if (bw > ew) ew = bw;
             if (bh / 2 > eh) eh = bh / 2;
          }
        if (ew > w) w = ew;
        if (eh > hh) hh = eh;
     }
   if (count) _sized(h, w, hh);
}

/* Truevision TGA has no signature: only a name ending in ".tga" says it. */
void
_tga(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::TGA;
   if (b.has(0, 18)) _sized(h, b.le16(12), b.le16(14));
}

void
_psd(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::PSD;
   if (!b.has(0, 26))
     {
        h->fault = "its Photoshop header is cut short";
        return;
     }
   _sized(h, b.be32(18), b.be32(14));
   /* the decoder holds the channels it shows, of 1 or 2 bytes a sample */
   h->extra = static_cast<double>(h->w) * static_cast<double>(h->h) * b.be16(12) * (b.be16(22) > 8 ? 2 : 1);
}

/* JPEG 2000: the decoder crashes on files cut short, so the codestream
 * must be whole (up to its end marker); it decodes into 4 bytes a sample. */
void
_jp2_codestream(const Bytes &b, uint64_t at, uint64_t end, Image_Header *h)
{
   unsigned char siz[42];
   const Bytes c = { siz, sizeof(siz) };
   if (!b.read(at, siz, sizeof(siz)) || !c.is(0, "\xff\x4f\xff\x51"))
     {
        h->fault = "its JPEG 2000 codestream has no header";
        return;
     }
   int64_t w = static_cast<int64_t>(c.be32(8)) - c.be32(16);
   int64_t hh = static_cast<int64_t>(c.be32(12)) - c.be32(20);
   _sized(h, w, hh);
   h->extra = static_cast<double>(w) * static_cast<double>(hh) * 4 * c.be16(40);
   unsigned char last[2];
   if (end > b.size || end < at + 2 || !b.read(end - 2, last, 2) || last[0] != 0xff || last[1] != 0xd9)
     h->fault = "its JPEG 2000 codestream is cut short";
}

void
_jp2(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::JP2;
   if (b.is(0, "\xff\x4f\xff\x51"))
     {
        _jp2_codestream(b, 0, b.size, h);
        return;
     }
   unsigned char box[16];
   for (uint64_t pos = 0, boxes = 0; boxes < 4096 && b.read(pos, box, 8); boxes++)
     {
        const Bytes head_bytes = { box, sizeof(box) };
        uint64_t len = head_bytes.be32(0);
        uint64_t head = 8;
        if (len == 1)
          {
             if (!b.read(pos, box, 16)) break;
             len = head_bytes.be64(8);
             head = 16;
          }
        else if (len == 0)
          len = b.size - pos;
        if (len < head) break;
        if (!memcmp(box + 4, "jp2c", 4))
          {
             _jp2_codestream(b, pos + head, len > b.size - pos ? b.size + 1 : pos + len, h);
             return;
          }
        if (len > b.size - pos) break;
        pos += !memcmp(box + 4, "jp2h", 4) ? head : len;
     }
   h->fault = "its JPEG 2000 codestream is missing or cut short";
}

/* XPM: C source; its first string holds "width height colours chars". */
void
_xpm(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::XPM;
   size_t pos = 0;
   while (pos < b.n && pos < 65536 && b.p[pos] != '"') pos++;
   pos++;
   int64_t v[3] = { 0, 0, 0 };
   for (int64_t &value : v)
     {
        while (pos < b.n && (b.p[pos] == ' ' || b.p[pos] == '\t')) pos++;
        if (pos >= b.n || b.p[pos] < '0' || b.p[pos] > '9') return;
        while (pos < b.n && b.p[pos] >= '0' && b.p[pos] <= '9')
          {
             if (value < INT64_C(1) << 40) value = value * 10 + (b.p[pos] - '0');
             pos++;
          }
     }
   _sized(h, v[0], v[1]);
   h->extra = static_cast<double>(v[2]) * 64;
}

/* SVG is drawn by an outside helper at the size it names; compressed, it
 * is refused when its text would inflate past what a drawing needs. */
void
_svg(const Bytes &b, Image_Header *h)
{
   constexpr uint64_t text_max = 64u << 20;
   h->format = Image_Format::SVG;
   uint64_t text = b.size;
   if (b.is(0, "\x1f\x8b"))
     {
        unsigned char stored[4];
        text = b.size >= 18 && b.read(b.size - 4, stored, 4) ? Bytes { stored, 4 }.le32(0) : 0;
        /* the stored size counts modulo 2^32: a deflate stream inflates
         * at most 1032 times */
        if (b.size > text_max / 1032) text = text_max + 1;
     }
   if (text > text_max) h->fault = "its drawing would inflate to more than 64 MiB of text";
}

void
_heif(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::HEIF;
   /* the largest picture in it: its item sizes are "ispe" properties, in
    * its first megabyte */
   int64_t w = 0, hh = 0;
   const uint64_t end = b.size < (1u << 20) ? b.size : (1u << 20);
   Window win(b, end);
   auto be32 = [&](uint64_t o) {
      return static_cast<int64_t>(win.be16(o)) << 16 | win.be16(o + 2);
   };
   for (uint64_t pos = 8; pos + 16 <= end; pos++)
     if (win.at(pos) == 'i' && win.at(pos + 1) == 's' && win.at(pos + 2) == 'p' && win.at(pos + 3) == 'e')
       {
          int64_t iw = be32(pos + 8), ih = be32(pos + 12);
          if (static_cast<double>(iw) * static_cast<double>(ih) > static_cast<double>(w) * static_cast<double>(hh))
            {
               w = iw;
               hh = ih;
            }
       }
   if (w || hh) _sized(h, w, hh);
}

} // namespace

namespace
{

Image_Header
_header_parse(const Bytes &b, const char *name, bool frames)
{
   Image_Header h;
   if (b.is(0, "\x89PNG\r\n\x1a\n"))
     _png(b, &h);
   else if (b.is(0, "GIF87a") || b.is(0, "GIF89a"))
     _gif(b, &h, frames);
   else if (b.is(0, "\xff\xd8\xff"))
     _jpeg(b, &h);
   else if (b.is(0, "RIFF") && b.is(8, "WEBP"))
     _webp(b, &h);
   else if (b.is(0, "II*") || b.is(0, "MM\0*") || b.is(0, "II+") || b.is(0, "MM\0+"))
     {
        if (b.n >= 4 && (b.p[0] == 'M' || b.p[3] == 0)) _tiff(b, &h);
     }
   else if (b.is(0, "BM"))
     _bmp(b, &h);
   else if (b.has(0, 3) && b.p[0] == 'P' && b.p[1] >= '1' && b.p[1] <= '6' && strchr(" \t\r\n\v\f#", b.p[2]))
     _pnm(b, &h);
   else if (_name_ends(name, ".tga"))
     _tga(b, &h);
   else if ((b.is(0, "\0\0\1\0") || b.is(0, "\0\0\2\0")) && b.le16(4) > 0)
     _ico(b, &h);
   else if (b.is(0, "8BPS"))
     _psd(b, &h);
   else if (b.is(0, "\0\0\0\x0cjP  \r\n\x87\n") || b.is(0, "\xff\x4f\xff\x51"))
     _jp2(b, &h);
   else if (b.is(0, "/* XPM */"))
     _xpm(b, &h);
   else if (b.is(4, "ftyp") && (b.is(8, "heic") || b.is(8, "heix") || b.is(8, "hevc") || b.is(8, "hevx") ||
                                b.is(8, "mif1") || b.is(8, "msf1") || b.is(8, "avif") || b.is(8, "avis")))
     _heif(b, &h);
   else if (_name_ends(name, ".svg") || _name_ends(name, ".svgz") || _name_ends(name, ".svg.gz") ||
            b.is(0, "<svg") || b.is(0, "<?xml"))
     _svg(b, &h);
   return h;
}

} // namespace

Image_Header
_image_header_parse(const unsigned char *data, size_t len, const char *name, bool frames)
{
   Bytes b = { data, data ? len : 0 };
   b.size = b.n;
   return _header_parse(b, name, frames);
}

Image_Header
_image_header_read(int fd, uint64_t size, const unsigned char *data, size_t len, const char *name, bool frames)
{
   Bytes b = { data, len };
   b.size = size > len ? size : len;
   b.fd = fd;
   return _header_parse(b, name, frames);
}

Image_Header
_image_header_walk(const char *path)
{
   Image_Header h;
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return h;
   struct stat st;
   std::unique_ptr<unsigned char[]> first;
   ssize_t got = -1;
   if (!fstat(fd, &st) && S_ISREG(st.st_mode) && st.st_size > 0)
     {
        const size_t want = static_cast<uint64_t>(st.st_size) < VIMAGO_HEADER_READ ? static_cast<size_t>(st.st_size)
                                                                                   : VIMAGO_HEADER_READ;
        first.reset(new (std::nothrow) unsigned char[want]);
        if (first) got = pread(fd, first.get(), want, 0);
     }
   if (got > 0)
     {
        Bytes b = { first.get(), static_cast<size_t>(got) };
        b.size = static_cast<uint64_t>(st.st_size) > b.n ? static_cast<uint64_t>(st.st_size) : b.n;
        b.fd = fd;
        b.walk = true;
        h = _header_parse(b, path, true);
        if (h.format == Image_Format::JPEG) h.orientation_missed = _image_orientation_missed(b.p, b.n);
     }
   close(fd);
   return h;
}

namespace
{
uint64_t _budget_set = 0;
}

void
_image_budget_set(uint64_t bytes)
{
   _budget_set = bytes;
}

uint64_t
_image_budget(void)
{
   constexpr uint64_t cap = UINT64_C(1) << 30;
   if (_budget_set) return _budget_set;
   long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
   if (pages <= 0 || page <= 0) return cap;
   uint64_t eighth = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 8;
   return eighth < cap ? eighth : cap;
}

namespace
{

Image_Verdict
_image_size_verdict(const Image_Header &h, uint64_t budget)
{
   Image_Verdict v;
   if (!h.sized) return v;
   if (h.w <= 0 || h.h <= 0)
     {
        v.refused = true;
        snprintf(v.why, sizeof(v.why), "its header gives a size of %lld x %lld",
                 static_cast<long long>(h.w), static_cast<long long>(h.h));
        return v;
     }
   /* no size past 2^40 is decoded: the sums and products below stay far
    * from wrapping, and the doubles only compare */
   constexpr int64_t side_max = int64_t(1) << 40;
   if (h.w > side_max || h.h > side_max)
     {
        v.refused = true;
        v.over_budget = true;
        snprintf(v.why, sizeof(v.why), "its size of %lld x %lld is more than its decoder can count",
                 static_cast<long long>(h.w), static_cast<long long>(h.h));
        return v;
     }
   const double frames = static_cast<double>(h.frames);
   /* a PNG reduced as its rows come holds the result only (its rows are
    * counted with its decode's cost) */
   for (int scale = 1; scale <= (h.scalable ? 8 : h.reducible ? 64 : 1); scale *= 2)
     {
        double w = static_cast<double>((h.w + scale - 1) / scale), hh = static_cast<double>((h.h + scale - 1) / scale);
        if (w * hh * 4 >= 4294967296.0) continue; /* the decoders count bytes in 32 bits */
        /* the JPEG decoder keeps a side of its output in 16 signed bits:
         * a height of 65000 comes back as -536 */
        if (h.scalable && h.format == Image_Format::JPEG && (w > 32767 || hh > 32767)) continue;
        double bytes = w * hh * 4 * frames + h.extra;
        if (bytes <= static_cast<double>(budget))
          {
             v.scale_down = scale;
             return v;
          }
     }
   v.refused = true;
   v.over_budget = true;
   double w = static_cast<double>(h.w), hh = static_cast<double>(h.h);
   if (w * hh * 4 >= 4294967296.0 && !h.scalable)
     snprintf(v.why, sizeof(v.why), "its size of %lld x %lld is more than its decoder can count",
              static_cast<long long>(h.w), static_cast<long long>(h.h));
   else
     {
        int scale = h.scalable ? 8 : 1;
        double least = static_cast<double>((h.w + scale - 1) / scale) * static_cast<double>((h.h + scale - 1) / scale) * 4 *
                       frames + h.extra;
        snprintf(v.why, sizeof(v.why), "decoding its %lld x %lld pixels%s would take %.0f MiB, more than the %llu MiB a picture may",
                 static_cast<long long>(h.w), static_cast<long long>(h.h), h.frames > 1 ? " in every frame" : "",
                 least / 1048576.0, static_cast<unsigned long long>(budget >> 20));
     }
   return v;
}

} // namespace

Image_Verdict
_image_verdict(const Image_Header &h, uint64_t budget)
{
   Image_Verdict v = _image_size_verdict(h, budget);
   if (!v.refused && h.fault)
     {
        v.refused = true;
        snprintf(v.why, sizeof(v.why), "%s", h.fault);
     }
   return v;
}
