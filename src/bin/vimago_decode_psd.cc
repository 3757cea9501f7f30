/* Photoshop's merged picture, decoded by hand: no library of the system
 * reads it, and the toolkit's loader reads 8-bit RGB only (CMYK takes it
 * down). See vimago_decode_formats.h. */

#include <algorithm>
#include <cstring>

#include <Evas.h>

#include "vimago_bytes.h"
#include "vimago_decode.h"
#include "vimago_decode_formats.h"
#include "vimago_icc.h"

namespace
{

constexpr int _corrupt = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
constexpr int _unknown = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_UNKNOWN_FORMAT);

/* The colour modes of the header. */
enum Psd_Mode : unsigned
{
   BITMAP = 0,
   GREY = 1,
   INDEXED = 2,
   RGB = 3,
   CMYK = 4,
   MULTICHANNEL = 7,
   DUOTONE = 8,
   LAB = 9
};

/* The bytes of the file, each number read only where it is. */
struct Reader
{
   const unsigned char *d;
   size_t n;
   size_t at = 0;
   bool ok = true;

   bool has(size_t len) const { return ok && at <= n && len <= n - at; }
   uint64_t be(size_t len)
   {
      if (!has(len))
        {
           ok = false;
           return 0;
        }
      uint64_t v = 0;
      for (size_t i = 0; i < len; i++) v = v << 8 | d[at + i];
      at += len;
      return v;
   }
   /* a section of len bytes: where it starts, and past it */
   size_t skip(uint64_t len)
   {
      const size_t start = at;
      if (!has(0) || len > n - at)
        ok = false;
      else
        at += static_cast<size_t>(len);
      return start;
   }
};

/* What the header and the sections before the pixels say. */
struct Psd
{
   bool big = false; /* PSB: larger sides, 8-byte section and 4-byte row lengths */
   unsigned channels = 0, depth = 0, mode = 0;
   uint32_t w = 0, h = 0;
   const unsigned char *palette = nullptr; /* INDEXED: 256 reds, 256 greens, 256 blues */
   int transparent = -1;                   /* INDEXED: the index that is transparent */
   std::string icc;
   bool merged_alpha = false; /* the layer count's sign: the merged picture has transparency */
   size_t data = 0;           /* the image data section: its compression, then the pixels */
};

/* The image resources that count: the profile (1039) and an indexed
 * picture's transparent index (1047). */
void
_resources(const unsigned char *d, size_t n, Psd &psd)
{
   Reader r = { d, n };
   while (r.has(12) && !memcmp(d + r.at, "8BIM", 4))
     {
        r.at += 4;
        const unsigned id = static_cast<unsigned>(r.be(2));
        const size_t name = r.has(1) ? d[r.at] : 0;
        r.skip((1 + name + 1) & ~size_t(1)); /* a Pascal string, padded to even */
        const uint64_t len = r.be(4);
        const size_t at = r.skip(len);
        if (!r.ok) return;
        if (id == 1039 && len >= 128 && len <= (16u << 20)) psd.icc.assign(reinterpret_cast<const char *>(d + at), len);
        if (id == 1047 && len >= 2) psd.transparent = d[at] << 8 | d[at + 1];
        r.skip(len & 1);
     }
}

int
_header(const unsigned char *d, size_t n, Psd &psd)
{
   Reader r = { d, n };
   if (!vimago_psd_is(d, n)) return _unknown;
   r.at = 4;
   psd.big = r.be(2) == 2;
   r.skip(6);
   psd.channels = static_cast<unsigned>(r.be(2));
   psd.h = static_cast<uint32_t>(r.be(4));
   psd.w = static_cast<uint32_t>(r.be(4));
   psd.depth = static_cast<unsigned>(r.be(2));
   psd.mode = static_cast<unsigned>(r.be(2));
   if (!r.ok) return _corrupt;
   const uint32_t side_max = psd.big ? 300000 : 30000;
   if (!psd.w || !psd.h) return VIMAGO_DECODE_NO_PICTURE;
   if (psd.w > side_max || psd.h > side_max || !psd.channels || psd.channels > 56) return _corrupt;
   if (psd.mode == BITMAP ? psd.depth != 1 : psd.depth != 8 && psd.depth != 16) return _unknown;
   /* colour mode data: an indexed picture's palette */
   const uint64_t colours = r.be(4);
   const size_t at = r.skip(colours);
   if (psd.mode == INDEXED)
     {
        if (colours < 768) return _corrupt;
        psd.palette = d + at;
     }
   const uint64_t resources = r.be(4);
   const size_t res = r.skip(resources);
   if (!r.ok) return _corrupt;
   _resources(d + res, static_cast<size_t>(resources), psd);
   /* layer and mask information: its layer count's sign */
   const uint64_t layers = r.be(psd.big ? 8 : 4);
   const size_t lm = r.skip(layers);
   if (!r.ok) return _corrupt;
   Reader l = { d + lm, static_cast<size_t>(layers) };
   if (l.be(psd.big ? 8 : 4) >= 2)
     {
        const uint64_t count = l.be(2);
        psd.merged_alpha = l.ok && (count & 0x8000);
     }
   psd.data = r.at;
   return 0;
}

/* The colour channels of a mode; 0 for those not shown. */
unsigned
_colour_channels(unsigned mode)
{
   switch (mode)
     {
      case BITMAP:
      case GREY:
      case INDEXED:
      case DUOTONE:
        return 1;
      case RGB:
        return 3;
      case CMYK:
        return 4;
      default:
        return 0;
     }
}

/* One row of PackBits into out (len bytes); what is missing stays zero. */
void
_unpack(const unsigned char *p, size_t n, unsigned char *out, size_t len)
{
   size_t i = 0, o = 0;
   while (i < n && o < len)
     {
        const int c = static_cast<signed char>(p[i++]);
        if (c >= 0)
          {
             const size_t run = std::min<size_t>({ size_t(c) + 1, n - i, len - o });
             memcpy(out + o, p + i, run);
             i += size_t(c) + 1;
             o += run;
          }
        else if (c != -128 && i < n)
          {
             const size_t run = std::min<size_t>(size_t(1 - c), len - o);
             memset(out + o, p[i++], run);
             o += run;
          }
     }
   if (o < len) memset(out + o, 0, len - o);
}

} // namespace

bool
vimago_psd_is(const unsigned char *d, size_t n)
{
   return n >= 26 && !memcmp(d, "8BPS", 4) && d[4] == 0 && (d[5] == 1 || d[5] == 2);
}

int
vimago_psd_decode(const unsigned char *d, size_t n, uint64_t memory, const Decode_Colour &colour, Decoded &out)
{
   Psd psd;
   if (int status = _header(d, n, psd)) return status;
   const unsigned colours = _colour_channels(psd.mode);
   if (!colours || colours > psd.channels) return _unknown;
   const bool alpha = psd.merged_alpha && psd.channels > colours;
   const unsigned wanted = colours + (alpha ? 1 : 0);
   const unsigned bytes = psd.depth == 16 ? 2 : 1;
   const size_t row = psd.depth == 1 ? (size_t(psd.w) + 7) / 8 : size_t(psd.w) * bytes;
   const uint64_t pixels = uint64_t(psd.w) * psd.h;
   /* the samples interleaved, the alpha, the answer, and its copy */
   if (pixels * (uint64_t(colours) * bytes + 1 + 4 * 3) > memory) return VIMAGO_DECODE_TOO_LARGE;

   Reader r = { d, n, psd.data };
   const unsigned compression = static_cast<unsigned>(r.be(2));
   if (!r.ok) return _corrupt;
   if (compression > 1) return _unknown;
   /* where each row of each wanted channel starts, and its length */
   const size_t rows = size_t(wanted) * psd.h;
   std::vector<size_t> starts(rows), lengths(rows, row);
   if (compression == 0)
     for (size_t i = 0; i < rows; i++) starts[i] = r.at + i * row;
   else
     {
        const size_t count = psd.big ? 4 : 2;
        const size_t all = size_t(psd.channels) * psd.h;
        if (!r.has(all * count)) return _corrupt;
        size_t at = r.at + all * count;
        for (size_t i = 0; i < rows; i++)
          {
             lengths[i] = static_cast<size_t>(r.be(count));
             starts[i] = at;
             at = std::min(n, at + lengths[i]);
          }
     }

   /* each channel's rows into the samples, interleaved, in the machine's
    * order; the alpha in 8 bits */
   std::vector<unsigned char> samples(pixels * colours * bytes);
   std::vector<uint8_t> alphas(alpha ? pixels : 0);
   std::vector<unsigned char> unpacked(row);
   for (unsigned c = 0; c < wanted; c++)
     for (uint32_t y = 0; y < psd.h; y++)
       {
          const size_t i = size_t(c) * psd.h + y;
          /* a file cut short shows what it holds */
          const unsigned char *src = unpacked.data();
          if (compression == 0 && starts[i] <= n && row <= n - starts[i])
            src = d + starts[i];
          else if (compression == 0)
            {
               const size_t len = starts[i] < n ? n - starts[i] : 0;
               if (len) memcpy(unpacked.data(), d + starts[i], len);
               memset(unpacked.data() + len, 0, row - len);
            }
          else
            {
               const size_t len = starts[i] < n ? std::min(lengths[i], n - starts[i]) : 0;
               _unpack(d + starts[i], len, unpacked.data(), row);
            }
          const size_t first = size_t(y) * psd.w;
          if (c == colours)
            for (uint32_t x = 0; x < psd.w; x++) alphas[first + x] = src[size_t(x) * bytes];
          else if (psd.depth == 1)
            /* a set bit is black */
            for (uint32_t x = 0; x < psd.w; x++)
              samples[first + x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
          else if (bytes == 1)
            for (uint32_t x = 0; x < psd.w; x++) samples[(first + x) * colours + c] = src[x];
          else
            for (uint32_t x = 0; x < psd.w; x++)
              {
                 const uint16_t v = static_cast<uint16_t>(src[x * 2] << 8 | src[x * 2 + 1]);
                 memcpy(&samples[((first + x) * colours + c) * 2], &v, 2);
              }
       }

   out.w = psd.w;
   out.h = psd.h;
   out.alpha = alpha;
   out.pixels.resize(pixels);
   const uint8_t *a = alpha ? alphas.data() : nullptr;
   /* through its profile: CMYK is stored as the complement of its inks */
   if (colour.on && !psd.icc.empty() && (psd.mode == RGB || psd.mode == CMYK || psd.mode == GREY))
     {
        const Icc_Samples space = psd.mode == RGB ? Icc_Samples::RGB : psd.mode == CMYK ? Icc_Samples::CMYK
                                                                                         : Icc_Samples::GREY;
        out.profile = vimago_icc_convert_samples(
          samples.data(), pixels, space, psd.depth, psd.mode == CMYK, a,
          reinterpret_cast<const unsigned char *>(psd.icc.data()), psd.icc.size(),
          colour.display.empty() ? nullptr : reinterpret_cast<const unsigned char *>(colour.display.data()),
          colour.display.size(), out.pixels.data());
        if (out.profile) return 0;
     }
   /* as stored */
   auto sample = [&](size_t i, unsigned c) -> unsigned {
      if (bytes == 1) return samples[i * colours + c];
      uint16_t v;
      memcpy(&v, &samples[(i * colours + c) * 2], 2);
      return (v + 128u) / 257u;
   };
   for (size_t i = 0; i < pixels; i++)
     {
        uint32_t p;
        unsigned av = a ? a[i] : 255;
        if (psd.mode == RGB)
          p = 0xff000000u | sample(i, 0) << 16 | sample(i, 1) << 8 | sample(i, 2);
        else if (psd.mode == CMYK)
          p = vimago_cmyk_plain(255 - sample(i, 0), 255 - sample(i, 1), 255 - sample(i, 2), 255 - sample(i, 3));
        else if (psd.mode == INDEXED)
          {
             const unsigned k = samples[i];
             p = 0xff000000u | unsigned(psd.palette[k]) << 16 | unsigned(psd.palette[256 + k]) << 8 |
                 psd.palette[512 + k];
             if (int(k) == psd.transparent) av = 0;
          }
        else
          {
             const unsigned v = sample(i, 0);
             p = 0xff000000u | v << 16 | v << 8 | v;
          }
        if (av != 255)
          {
             const uint32_t r = (((p >> 16) & 255) * av + 127) / 255, g = (((p >> 8) & 255) * av + 127) / 255,
                            b = ((p & 255) * av + 127) / 255;
             p = av << 24 | r << 16 | g << 8 | b;
          }
        out.pixels[i] = p;
     }
   if (psd.transparent >= 0 && psd.mode == INDEXED) out.alpha = true;
   return 0;
}
