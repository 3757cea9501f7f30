/* Animated PNG, decoded by hand around libspng, which reads still PNGs
 * only: each frame's data is handed to it as the picture of a small PNG
 * built in memory, and the frames are put together on a canvas as the
 * file's control chunks say. See vimago_decode_formats.h. */

#include <algorithm>
#include <cstring>

#include <Evas.h>
#include <spng.h>
#include <zlib.h>

#include "vimago_decode.h"
#include "vimago_decode_formats.h"

namespace
{

constexpr int _corrupt = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);

constexpr unsigned char _signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

/* The sides the frames writer and the answer count in. */
constexpr uint32_t _side_max = 65535;

uint32_t
_be32(const unsigned char *p)
{
   return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void
_put32(std::string &s, uint32_t v)
{
   const char b[4] = { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
   s.append(b, 4);
}

/* One chunk of the file: its type, and its data within the file. */
struct Chunk
{
   const unsigned char *type = nullptr;
   const unsigned char *data = nullptr;
   uint32_t len = 0;
   bool crc_ok = false;

   bool is(const char (&t)[5]) const { return !memcmp(type, t, 4); }
};

/* The chunks in order, each within the file; false past the last one. */
struct Chunks
{
   const unsigned char *d;
   size_t n;
   size_t at = 8;

   bool next(Chunk &c)
   {
      if (at > n || n - at < 12) return false;
      const uint32_t len = _be32(d + at);
      if (len > 0x7fffffffu || len > n - at - 12) return false;
      c.type = d + at + 4;
      c.data = d + at + 8;
      c.len = len;
      const uLong crc = crc32(crc32(0, nullptr, 0), c.type, len + 4);
      c.crc_ok = crc == _be32(d + at + 8 + len);
      at += 12 + size_t(len);
      return true;
   }
};

enum Dispose : unsigned
{
   DISPOSE_NONE = 0,
   DISPOSE_BACKGROUND = 1,
   DISPOSE_PREVIOUS = 2
};

enum Blend : unsigned
{
   BLEND_SOURCE = 0,
   BLEND_OVER = 1
};

/* A frame: where it goes on the canvas, for how long, what is done with
 * it after, and its compressed data (IDAT's or fdAT's, in order). */
struct Frame
{
   uint32_t w = 0, h = 0, x = 0, y = 0;
   double seconds = 0;
   unsigned dispose = DISPOSE_NONE, blend = BLEND_SOURCE;
   std::vector<std::pair<const unsigned char *, uint32_t>> data;
};

/* What the file says before and around its frames. */
struct Apng
{
   const unsigned char *ihdr = nullptr; /* its 13 bytes */
   uint32_t w = 0, h = 0;
   Chunk plte, trns;
   uint32_t claimed = 0;      /* acTL's frame count */
   std::vector<Frame> frames; /* those that read whole, in order */
   bool damaged = false;      /* a chunk of a frame after those is wrong, or they are fewer than claimed */
};

/* A frame control chunk's fields, checked against the canvas. */
bool
_frame_control(const Chunk &c, const Apng &a, Frame &f)
{
   if (c.len != 26 || !c.crc_ok) return false;
   const unsigned char *p = c.data + 4;
   f.w = _be32(p);
   f.h = _be32(p + 4);
   f.x = _be32(p + 8);
   f.y = _be32(p + 12);
   const unsigned num = unsigned(p[16]) << 8 | p[17], den = unsigned(p[18]) << 8 | p[19];
   f.seconds = double(num) / double(den ? den : 100);
   f.dispose = p[20];
   f.blend = p[21];
   return f.w && f.h && f.x <= a.w && f.w <= a.w - f.x && f.y <= a.h && f.h <= a.h - f.y &&
          f.dispose <= DISPOSE_PREVIOUS && f.blend <= BLEND_OVER;
}

/* The chunks of the file, read through: its header, palette and
 * transparency, and its frames as far as they read whole. 0, or a
 * Vimago_Decode_Status; -1 for a file that claims no frames. */
int
_parse(const unsigned char *d, size_t n, Apng &a)
{
   Chunks chunks = { d, n };
   Chunk c;
   if (!chunks.next(c) || !c.is("IHDR") || c.len != 13 || !c.crc_ok) return _corrupt;
   a.ihdr = c.data;
   a.w = _be32(c.data);
   a.h = _be32(c.data + 4);
   if (!a.w || !a.h) return VIMAGO_DECODE_NO_PICTURE;
   if (a.w > _side_max || a.h > _side_max) return VIMAGO_DECODE_TOO_LARGE;
   uint32_t sequence = 0;
   bool picture = false;    /* IDAT met: no more palette, transparency or acTL */
   bool idat_frame = false; /* the first frame's control came before IDAT: its data is IDAT's */
   /* what stops the reading: the last frame is kept when whole */
   auto broken = [&](bool last_whole) {
      a.damaged = true;
      if (!a.frames.empty() && (!last_whole || a.frames.back().data.empty())) a.frames.pop_back();
   };
   while (chunks.next(c))
     {
        if (c.is("IEND")) break;
        if (c.is("PLTE") && !picture)
          a.plte = c;
        else if (c.is("tRNS") && !picture)
          a.trns = c;
        else if (c.is("acTL") && !picture && c.len == 8 && c.crc_ok)
          a.claimed = _be32(c.data);
        else if (c.is("fcTL"))
          {
             /* the frames past those the writer may take are never read */
             if (a.frames.size() > VIMAGO_DECODE_FRAMES_MAX) break;
             Frame f;
             /* one control before the picture's data, and each after a frame's data */
             if (c.len < 4 || _be32(c.data) != sequence++ || !_frame_control(c, a, f) ||
                 (!picture && !a.frames.empty()) || (!a.frames.empty() && a.frames.back().data.empty()))
               {
                  broken(true);
                  break;
               }
             if (!picture)
               {
                  /* the picture's own data is the first frame: it fills the canvas */
                  if (f.x || f.y || f.w != a.w || f.h != a.h) return _corrupt;
                  idat_frame = true;
               }
             a.frames.push_back(std::move(f));
          }
        else if (c.is("IDAT"))
          {
             /* without a frame control before it, the picture's data is a
              * default picture that is not one of the frames */
             if (idat_frame && a.frames.size() == 1)
               {
                  if (!c.crc_ok) return _corrupt;
                  a.frames[0].data.emplace_back(c.data, c.len);
               }
             picture = true;
          }
        else if (c.is("fdAT"))
          {
             if (c.len < 4 || !c.crc_ok || _be32(c.data) != sequence++ || a.frames.empty() || !picture ||
                 (idat_frame && a.frames.size() == 1))
               {
                  broken(false);
                  break;
               }
             a.frames.back().data.emplace_back(c.data + 4, c.len - 4);
          }
     }
   if (!a.claimed) return -1;
   /* a frame control with no data after it: one frame fewer */
   if (!a.frames.empty() && a.frames.back().data.empty()) broken(false);
   if (a.frames.size() > a.claimed) a.frames.resize(a.claimed);
   if (a.frames.size() < a.claimed) a.damaged = true;
   return a.frames.empty() ? _corrupt : 0;
}

void
_chunk(std::string &png, const char *type, const unsigned char *data, uint32_t len)
{
   _put32(png, len);
   const size_t at = png.size();
   png.append(type, 4);
   png.append(reinterpret_cast<const char *>(data), len);
   _put32(png, uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(png.data() + at), len + 4)));
}

/* A frame's pixels, straight RGBA8, through libspng from a PNG of its own:
 * the file's header at the frame's size, its palette and transparency,
 * the frame's data as the picture's, and the end. */
bool
_frame_pixels(const Apng &a, const Frame &f, std::string &png, std::vector<unsigned char> &rgba)
{
   png.assign(reinterpret_cast<const char *>(_signature), 8);
   unsigned char ihdr[13];
   memcpy(ihdr, a.ihdr, 13);
   for (int i = 0; i < 4; i++)
     {
        ihdr[i] = static_cast<unsigned char>(f.w >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<unsigned char>(f.h >> (24 - 8 * i));
     }
   _chunk(png, "IHDR", ihdr, 13);
   if (a.plte.type) _chunk(png, "PLTE", a.plte.data, a.plte.len);
   if (a.trns.type) _chunk(png, "tRNS", a.trns.data, a.trns.len);
   for (const auto &[data, len] : f.data) _chunk(png, "IDAT", data, len);
   _chunk(png, "IEND", nullptr, 0);

   spng_ctx *ctx = spng_ctx_new(0);
   if (!ctx) return false;
   struct Free
   {
      spng_ctx *ctx;
      ~Free() { spng_ctx_free(ctx); }
   } free_ctx = { ctx };
   size_t size = 0;
   if (spng_set_png_buffer(ctx, png.data(), png.size()) || spng_set_image_limits(ctx, f.w, f.h) ||
       spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) || size != size_t(f.w) * f.h * 4)
     return false;
   rgba.resize(size);
   return !spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
}

/* The frame drawn onto the canvas: in place of what is under it, or over
 * it, in premultiplied ARGB. */
void
_draw(Decoded &canvas, const Frame &f, const std::vector<unsigned char> &rgba)
{
   for (uint32_t y = 0; y < f.h; y++)
     {
        uint32_t *row = canvas.pixels.data() + size_t(f.y + y) * canvas.w + f.x;
        const unsigned char *s = rgba.data() + size_t(y) * f.w * 4;
        for (uint32_t x = 0; x < f.w; x++, s += 4)
          {
             const unsigned a = s[3];
             const uint32_t p = a << 24 | ((s[0] * a + 127) / 255) << 16 | ((s[1] * a + 127) / 255) << 8 |
                                ((s[2] * a + 127) / 255);
             if (f.blend == BLEND_SOURCE || a == 255)
               row[x] = p;
             else if (a)
               {
                  const uint32_t under = row[x];
                  uint32_t out = 0;
                  for (int sh = 0; sh < 32; sh += 8)
                    out |= (((p >> sh) & 255) + ((((under >> sh) & 255) * (255 - a) + 127) / 255)) << sh;
                  row[x] = out;
               }
          }
     }
}

void
_fill(Decoded &canvas, const Frame &f, const uint32_t *from)
{
   for (uint32_t y = 0; y < f.h; y++)
     {
        uint32_t *row = canvas.pixels.data() + size_t(f.y + y) * canvas.w + f.x;
        if (from)
          memcpy(row, from + size_t(y) * f.w, size_t(f.w) * 4);
        else
          std::fill(row, row + f.w, 0u);
     }
}

} // namespace

bool
vimago_apng_is(const unsigned char *d, size_t n)
{
   if (n < 8 || memcmp(d, _signature, 8)) return false;
   Chunks chunks = { d, n };
   Chunk c;
   while (chunks.next(c))
     {
        if (c.is("acTL")) return true;
        if (c.is("IDAT") || c.is("IEND")) return false;
     }
   return false;
}

int
vimago_apng_decode(const unsigned char *d, size_t n, uint64_t memory, const Apng_Frame_Cb &frame, bool *damaged)
{
   *damaged = false;
   if (n < 8 || memcmp(d, _signature, 8)) return VIMAGO_DECODE_LOAD_ERROR + int(EVAS_LOAD_ERROR_UNKNOWN_FORMAT);
   Apng a;
   if (int status = _parse(d, n, a)) return status;
   /* the canvas, what a frame disposed to the previous one covered, a
    * frame's pixels, and the copies the writer makes */
   if (uint64_t(a.w) * a.h * 4 * 5 > memory) return VIMAGO_DECODE_TOO_LARGE;
   Decoded canvas;
   canvas.w = a.w;
   canvas.h = a.h;
   canvas.pixels.assign(size_t(a.w) * a.h, 0);
   std::string png;
   std::vector<unsigned char> rgba;
   std::vector<uint32_t> under;
   for (size_t i = 0; i < a.frames.size(); i++)
     {
        const Frame &f = a.frames[i];
        if (!_frame_pixels(a, f, png, rgba))
          {
             if (!i) return _corrupt;
             *damaged = true;
             return 0;
          }
        /* the first frame's previous canvas is the empty one */
        const unsigned dispose = !i && f.dispose == DISPOSE_PREVIOUS ? DISPOSE_BACKGROUND : f.dispose;
        if (dispose == DISPOSE_PREVIOUS)
          {
             under.resize(size_t(f.w) * f.h);
             for (uint32_t y = 0; y < f.h; y++)
               memcpy(under.data() + size_t(y) * f.w, canvas.pixels.data() + size_t(f.y + y) * a.w + f.x,
                      size_t(f.w) * 4);
          }
        _draw(canvas, f, rgba);
        canvas.alpha = std::any_of(canvas.pixels.begin(), canvas.pixels.end(), [](uint32_t p) { return p < 0xff000000u; });
        if (!frame(canvas, f.seconds, uint32_t(a.frames.size())))
          {
             *damaged = a.damaged;
             return 0;
          }
        if (dispose == DISPOSE_BACKGROUND)
          _fill(canvas, f, nullptr);
        else if (dispose == DISPOSE_PREVIOUS)
          _fill(canvas, f, under.data());
     }
   *damaged = a.damaged;
   return 0;
}
