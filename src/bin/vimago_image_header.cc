#include <cstdint>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "vimago_image_private.h"

/* What a picture's first bytes claim, read by hand: the toolkit's own
 * header read crashes on some files and decodes whole animations on
 * others. Only sizes and counts are read, never trusted further than the
 * bytes that are there. */

namespace
{

struct Bytes
{
   const unsigned char *p;
   size_t n;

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
 * thread): the chunks must reach the end chunk within the file. */
void
_png(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::PNG;
   if (b.is(12, "IHDR") && b.has(16, 8)) _sized(h, b.be32(16), b.be32(20));
   for (size_t pos = 8; b.has(pos, 8);)
     {
        uint64_t end = pos + UINT64_C(12) + b.be32(pos);
        if (end > b.n) break;
        if (b.is(pos + 4, "IEND")) return;
        pos = static_cast<size_t>(end);
     }
   h->fault = "its PNG data is cut short";
}

/* Skips a run of GIF sub-blocks; returns the offset after its end. */
size_t
_gif_blocks_skip(const Bytes &b, size_t pos)
{
   while (pos < b.n)
     {
        unsigned int len = b.p[pos++];
        if (!len) break;
        pos += len;
     }
   return pos;
}

constexpr size_t _gif_followed_max = 16u << 20;

/* Whether one frame's image data, from its code size on, gives all of its
 * pixels. The codes are followed, not decoded: only the length of each
 * code's string is kept. The decoder never ends on a frame whose codes
 * are wrong or end early (it spins, in its thread or on the main loop). */
bool
_gif_frame_whole(const Bytes &b, size_t pos, uint64_t pixels)
{
   if (pos >= b.n) return false;
   const unsigned int min_size = b.p[pos++];
   if (min_size < 2 || min_size > 8) return false;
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
                  if (pos >= b.n || !(block = b.p[pos++])) return false; /* the data ends first */
               }
             if (pos >= b.n) return false;
             bits |= static_cast<uint32_t>(b.p[pos++]) << have;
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
 * every frame is counted. Frames may reach past the logical screen. */
void
_gif(const Bytes &b, Image_Header *h, bool follow)
{
   h->format = Image_Format::GIF;
   if (!b.has(0, 13)) return;
   int64_t w = b.le16(6), hh = b.le16(8);
   size_t pos = 13;
   if (b.p[10] & 0x80) pos += 3u << ((b.p[10] & 7) + 1);
   int64_t frames = 0;
   /* following the codes takes about 3 ms a megabyte: a larger file is
    * decoded apart instead */
   if (follow && b.n > _gif_followed_max) h->damage = "its GIF data is too large to follow";
   while (pos < b.n && frames < 1000000)
     {
        unsigned char c = b.p[pos];
        if (c == 0x21)
          pos = _gif_blocks_skip(b, pos + 2);
        else if (c == 0x2c)
          {
             if (!b.has(pos, 10)) break;
             const uint64_t fw = b.le16(pos + 5), fh = b.le16(pos + 7);
             int64_t right = static_cast<int64_t>(b.le16(pos + 1)) + fw;
             int64_t bottom = static_cast<int64_t>(b.le16(pos + 3)) + fh;
             if (right > w) w = right;
             if (bottom > hh) hh = bottom;
             unsigned char flags = b.p[pos + 9];
             pos += 10;
             if (flags & 0x80) pos += 3u << ((flags & 7) + 1);
             if (follow && !h->damage && !_gif_frame_whole(b, pos, fw * fh)) h->damage = "its GIF image data is damaged";
             pos = _gif_blocks_skip(b, pos + 1);
             frames++;
          }
        else
          break;
     }
   /* the decoder crashes on some files that end inside a block */
   if (follow && !h->damage && (pos >= b.n || b.p[pos] != 0x3b)) h->damage = "its GIF data is cut short or runs on";
   _sized(h, w, hh);
   /* one that only ever shows its first frame keeps that one */
   h->frames = frames > 1 && w * hh <= VIMAGO_ANIM_PIXELS_MAX ? frames : 1;
}

bool
_jpeg_sof(unsigned char m)
{
   return m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
}

/* A progressive JPEG, or one whose colours come in separate scans, keeps
 * the coefficients of the whole picture, 2 bytes each, whatever size it is
 * decoded at; a scaled decode shrinks only the output. */
void
_jpeg(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::JPEG;
   h->scalable = true;
   size_t pos = 2;
   bool progressive = false;
   int comps = 0;
   unsigned int hs[4] = { 1, 1, 1, 1 }, vs[4] = { 1, 1, 1, 1 }, hmax = 1, vmax = 1;
   while (b.has(pos, 4))
     {
        if (b.p[pos] != 0xff) { pos++; continue; }
        unsigned char m = b.p[pos + 1];
        if (m == 0xff) { pos++; continue; }
        if (m == 0xd8 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) { pos += 2; continue; }
        if (m == 0xd9) break;
        size_t len = b.be16(pos + 2);
        if (_jpeg_sof(m) && !h->sized && b.has(pos, 10))
          {
             _sized(h, b.be16(pos + 7), b.be16(pos + 5));
             progressive = m == 0xc2 || m == 0xc6 || m == 0xca || m == 0xce;
             comps = b.p[pos + 9];
             for (int i = 0; i < comps && i < 4; i++)
               {
                  unsigned char f = b.has(pos + 11 + 3 * i, 1) ? b.p[pos + 11 + 3 * i] : 0x11;
                  hs[i] = (f >> 4) ? (f >> 4) : 1;
                  vs[i] = (f & 15) ? (f & 15) : 1;
                  if (hs[i] > hmax) hmax = hs[i];
                  if (vs[i] > vmax) vmax = vs[i];
               }
          }
        if (m == 0xda)
          {
             int scan_comps = b.has(pos + 4, 1) ? b.p[pos + 4] : comps;
             if (h->sized && (progressive || scan_comps < comps))
               {
                  double coef = 0;
                  for (int i = 0; i < comps && i < 4; i++)
                    {
                       int64_t cw = (h->w * hs[i] + hmax - 1) / hmax, ch = (h->h * vs[i] + vmax - 1) / vmax;
                       coef += static_cast<double>(((cw + 7) / 8) * ((ch + 7) / 8) * 128);
                    }
                  h->extra = coef;
               }
             break;
          }
        pos += 2 + len;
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
             for (size_t pos = 12; b.has(pos, 8);)
               {
                  if (b.is(pos, "ANMF")) frames++;
                  uint64_t len = b.le32(pos + 4);
                  pos += 8 + len + (len & 1);
               }
             h->frames = frames > 1 ? frames : 1;
             h->extra = 2.0 * static_cast<double>(h->w) * static_cast<double>(h->h) * 4;
          }
     }
}

void
_tiff(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::TIFF;
   bool le = b.p[0] == 'I';
   auto u16 = [&](size_t o) { return le ? b.le16(o) : b.be16(o); };
   auto u32 = [&](size_t o) { return le ? b.le32(o) : b.be32(o); };
   auto u64 = [&](size_t o) { return le ? b.le64(o) : b.be64(o); };
   bool big = u16(2) == 43;
   uint64_t ifd = big ? u64(8) : u32(4);
   uint64_t count = big ? u64(ifd) : u16(ifd);
   size_t first = big ? ifd + 8 : ifd + 2, step = big ? 20 : 12;
   int64_t w = -1, hh = -1;
   for (uint64_t i = 0; i < count && i < 4096; i++)
     {
        size_t e = first + i * step;
        if (!b.has(e, step)) break;
        unsigned int tag = u16(e), type = u16(e + 2);
        size_t v = e + (big ? 12 : 8);
        int64_t value = type == 3 ? u16(v) : type == 16 ? static_cast<int64_t>(u64(v) & INT64_MAX) : u32(v);
        if (tag == 256) w = value;
        if (tag == 257) hh = value;
     }
   if (w >= 0 && hh >= 0) _sized(h, w, hh);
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
 * counts. A bitmap in it that claims a width of 16384 or more overflows
 * the decoder's stack. */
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
        size_t off = b.le32(e + 12);
        if (b.is(off, "\x89PNG") && b.has(off + 16, 8))
          {
             ew = b.be32(off + 16);
             eh = b.be32(off + 20);
          }
        else if (b.has(off, 12) && b.le32(off) >= 12)
          {
             int64_t bw = static_cast<int32_t>(b.le32(off + 4)), bh = static_cast<int32_t>(b.le32(off + 8));
             if (bh < 0) bh = -bh;
             if (bw >= 16384 || bw < 0 || bh / 2 >= 16384)
               {
                  h->fault = "a bitmap in it claims a size of 16384 or more, which its decoder can not take";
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
   if (b.be16(22) != 8)
     {
        h->fault = "a Photoshop file of other than 8 bits a channel takes its decoder down";
        return;
     }
   _sized(h, b.be32(18), b.be32(14));
   h->extra = static_cast<double>(h->w) * static_cast<double>(h->h) * b.be16(12);
}

/* JPEG 2000: the decoder crashes on files cut short, so the codestream
 * must be whole (up to its end marker); it decodes into 4 bytes a sample. */
void
_jp2_codestream(const Bytes &b, size_t at, size_t end, Image_Header *h)
{
   if (!b.is(at, "\xff\x4f\xff\x51") || !b.has(at, 42))
     {
        h->fault = "its JPEG 2000 codestream has no header";
        return;
     }
   int64_t w = static_cast<int64_t>(b.be32(at + 8)) - b.be32(at + 16);
   int64_t hh = static_cast<int64_t>(b.be32(at + 12)) - b.be32(at + 20);
   _sized(h, w, hh);
   h->extra = static_cast<double>(w) * static_cast<double>(hh) * 4 * b.be16(at + 40);
   if (end > b.n || end < at + 2 || b.p[end - 2] != 0xff || b.p[end - 1] != 0xd9)
     h->fault = "its JPEG 2000 codestream is cut short";
}

void
_jp2(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::JP2;
   if (b.is(0, "\xff\x4f\xff\x51"))
     {
        _jp2_codestream(b, 0, b.n, h);
        return;
     }
   for (size_t pos = 0; b.has(pos, 8);)
     {
        uint64_t len = b.be32(pos);
        size_t head = 8;
        if (len == 1)
          {
             len = b.be64(pos + 8);
             head = 16;
          }
        else if (len == 0)
          len = b.n - pos;
        if (len < head) break;
        if (b.is(pos + 4, "jp2c"))
          {
             if (len > b.n - pos)
               {
                  _jp2_codestream(b, pos + head, b.n + 1, h);
                  return;
               }
             _jp2_codestream(b, pos + head, pos + len, h);
             return;
          }
        if (len > b.n - pos) break;
        pos += b.is(pos + 4, "jp2h") ? head : len;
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
   uint64_t text = b.n;
   if (b.is(0, "\x1f\x8b"))
     {
        text = b.n >= 18 ? b.le32(b.n - 4) : 0;
        /* the stored size counts modulo 2^32: a deflate stream inflates
         * at most 1032 times */
        if (b.n > text_max / 1032) text = text_max + 1;
     }
   if (text > text_max) h->fault = "its drawing would inflate to more than 64 MiB of text";
}

void
_heif(const Bytes &b, Image_Header *h)
{
   h->format = Image_Format::HEIF;
   /* the largest picture in it: its item sizes are "ispe" properties */
   int64_t w = 0, hh = 0;
   size_t end = b.n < (1u << 20) ? b.n : (1u << 20);
   for (size_t pos = 8; pos + 16 <= end; pos++)
     if (b.p[pos] == 'i' && b.is(pos, "ispe"))
       {
          int64_t iw = b.be32(pos + 8), ih = b.be32(pos + 12);
          if (iw * ih > w * hh)
            {
               w = iw;
               hh = ih;
            }
       }
   if (w || hh) _sized(h, w, hh);
}

} // namespace

Image_Header
_image_header_parse(const unsigned char *data, size_t len, const char *name, bool frames)
{
   Image_Header h;
   const Bytes b = { data, data ? len : 0 };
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
   else if (b.has(0, 3) && b.p[0] == 'P' && b.p[1] >= '1' && b.p[1] <= '6' && strchr(" \t\r\n#", b.p[2]))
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
   for (int scale = 1; scale <= (h.scalable ? 8 : 1); scale *= 2)
     {
        double w = static_cast<double>((h.w + scale - 1) / scale), hh = static_cast<double>((h.h + scale - 1) / scale);
        if (w * hh * 4 >= 4294967296.0) continue; /* the decoders count bytes in 32 bits */
        /* the JPEG decoder keeps a side of its output in 16 signed bits:
         * a height of 65000 comes back as -536 */
        if (h.scalable && (w > 32767 || hh > 32767)) continue;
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
