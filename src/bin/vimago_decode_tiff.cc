/* A TIFF's own samples through its profile: libtiff's RGBA reading turns
 * CMYK into RGB by a formula and 16 bits into 8 before any profile could
 * convert them. See vimago_decode_formats.h. */

#include <algorithm>
#include <cstring>

#include <tiffio.h>

#include "vimago_decode_formats.h"
#include "vimago_icc.h"

namespace
{

// Reads the CMYK or 16-bit RGB samples of a TIFF unchanged and has them converted through the
// embedded ICC profile to the pixels shown. vimago_tiff_samples asks _layout whether the image is
// of a kind handled here, then reads it strip by strip or tile by tile. _row splits each row read
// into two planes, the colour samples and an 8-bit alpha, and the conversion takes both planes
// whole. A false return means that no picture was delivered, and the Layout filled at the start
// sets all strides after it.
struct Layout
{
   Icc_Samples space;
   unsigned colours; /* the colour samples a pixel, before its extra ones */
   unsigned spp;     /* all the samples a pixel */
   unsigned bytes;   /* 1 or 2 a sample */
   bool alpha, associated;
};

/* What the samples are, when this path reads them: contiguous, stored
 * from the top left, CMYK of 8 or 16 bits or RGB of 16, with its profile
 * of the same colours. */
bool
_layout(TIFF *tif, const std::string &icc, Layout *l)
{
   uint16_t photometric = 0, bits = 0, spp = 1, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
   uint16_t inkset = INKSET_CMYK, extra = 0, *types = nullptr;
   if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
   TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
   TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
   TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
   TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
   TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
   TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &types);
   uint16_t format = SAMPLEFORMAT_UINT;
   TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
   // An ICC header is 128 bytes long, so this size check also makes the read of the colour space
   // signature at bytes 16 to 19 below stay inside the profile.
   if (planar != PLANARCONFIG_CONTIG || orientation != ORIENTATION_TOPLEFT || format != SAMPLEFORMAT_UINT ||
       (bits != 8 && bits != 16) || icc.size() < 128)
     return false;
   const std::string_view space(icc.data() + 16, 4);
   if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && space == "CMYK")
     *l = { Icc_Samples::CMYK, 4, spp, unsigned(bits / 8), false, false };
   else if (photometric == PHOTOMETRIC_RGB && bits == 16 && space == "RGB ")
     *l = { Icc_Samples::RGB, 3, spp, 2, false, false };
   else
     return false;
   // The first test keeps the unsigned subtraction from wrapping. The declared extra samples must
   // account for all the others: CMYK with one alpha has spp 5, colours 4 and extra 1.
   if (spp < l->colours || spp - l->colours != extra) return false;
   // Only the first extra sample can be the alpha. Further ones, or a first one of another type,
   // are stepped over by the stride in _row.
   l->alpha = extra > 0 && types && (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA);
   l->associated = l->alpha && types[0] == EXTRASAMPLE_ASSOCALPHA;
   return true;
}

/* One row of a strip or tile (count pixels) into the colour samples and
 * the alpha, colours taken back from premultiplied where they are. */
void
_row(const Layout &l, const unsigned char *src, size_t count, unsigned char *colours, uint8_t *alpha)
{
   // The source moves by all the samples of a pixel and the target by its colours alone, which is
   // what drops the extra samples.
   for (size_t x = 0; x < count; x++, src += l.spp * l.bytes, colours += l.colours * l.bytes)
     {
        memcpy(colours, src, l.colours * l.bytes);
        if (!l.alpha) continue;
        unsigned a;
        if (l.bytes == 1)
          a = src[l.colours];
        else
          {
             // The copy by memcpy avoids a misaligned read, as src is a plain byte pointer. Adding
             // 128 before the division by 257 rounds to the nearest 8-bit value: 65535 gives 255,
             // 128 gives 0 and 129 gives 1.
             uint16_t v;
             memcpy(&v, src + l.colours * 2, 2);
             a = (v + 128u) / 257u;
          }
        alpha[x] = static_cast<uint8_t>(a);
        if (!l.associated) continue;
        // Dividing by the alpha, with half of it added to round, undoes the premultiplication: at
        // 8 bits a colour of 64 under alpha 128 becomes (16320 + 64) / 128 = 128. Alpha 0 gives 0
        // instead of a division by zero, and a colour above its alpha is held at the maximum.
        for (unsigned c = 0; c < l.colours; c++)
          if (l.bytes == 1)
            colours[c] = static_cast<unsigned char>(a ? std::min(255u, (colours[c] * 255u + a / 2) / a) : 0);
          else
            {
               uint16_t v, av;
               memcpy(&v, colours + c * 2, 2);
               // The division uses the full 16-bit alpha, not the rounded a. The largest sum,
               // 65535 * 65535 + 32767, still fits in 32 unsigned bits.
               memcpy(&av, src + l.colours * 2, 2);
               v = static_cast<uint16_t>(av ? std::min(65535u, (v * 65535u + av / 2u) / av) : 0);
               memcpy(colours + c * 2, &v, 2);
            }
     }
}

} // namespace

// Returns false both when the image is not for this path and when reading or converting it fails.
// Until every strip or tile has been read, out is left as it was.
bool
vimago_tiff_samples(TIFF *tif, uint32_t w, uint32_t h, uint64_t memory, const Decode_Colour &colour, Decoded &out)
{
   uint32_t n = 0;
   void *given = nullptr;
   if (!colour.on || !TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n, &given) || !given || !n) return false;
   const std::string icc(static_cast<const char *>(given), n);
   Layout l;
   if (!_layout(tif, icc, &l)) return false;
   const uint64_t pixels = uint64_t(w) * h;
   // For 8-bit CMYK this is 4 bytes, so the check below charges 4 + 1 + 12 = 17 bytes a pixel. The
   // alpha byte is counted even when there is no alpha.
   const size_t pixel = size_t(l.colours) * l.bytes;
   /* the samples, the alpha, the answer and its copy, a strip or tile */
   if (pixels * (pixel + 1 + 4 * 3) > memory) return false;
   std::vector<unsigned char> colours(pixels * pixel);
   std::vector<uint8_t> alpha(l.alpha ? pixels : 0);
   std::vector<unsigned char> chunk(static_cast<size_t>(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif)));
   if (chunk.empty()) return false;
   const size_t spp_bytes = size_t(l.spp) * l.bytes;
   if (TIFFIsTiled(tif))
     {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        // _row trusts its source pointer, so the tile's stated size must fit the buffer before any
        // row is addressed in it.
        if (!tw || !th || uint64_t(tw) * th * spp_bytes > chunk.size()) return false;
        for (uint32_t ty = 0; ty < h; ty += th)
          for (uint32_t tx = 0; tx < w; tx += tw)
            {
               if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), chunk.data(), tsize_t(chunk.size())) < 0)
                 return false;
               // Edge tiles are stored at full size, so only the part inside the image is taken
               // while the source stride stays tw. With w 1000 and tw 256 the last tile starts at
               // 768 and gives 232 pixels.
               const uint32_t cw = std::min(tw, w - tx);
               for (uint32_t y = ty; y < std::min(h, ty + th); y++)
                 {
                    const size_t at = size_t(y) * w + tx;
                    _row(l, chunk.data() + size_t(y - ty) * tw * spp_bytes, cw, colours.data() + at * pixel,
                         l.alpha ? alpha.data() + at : nullptr);
                 }
            }
     }
   else
     {
        uint32_t rows = h;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        // The tag's default is a huge number meaning one strip for the whole image, hence the
        // upper limit. The lower one keeps a stored 0 from stalling the loop below.
        rows = std::min(std::max(rows, 1u), h);
        if (uint64_t(rows) * w * spp_bytes > chunk.size()) return false;
        for (uint32_t y0 = 0; y0 < h; y0 += rows)
          {
             if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), chunk.data(), tsize_t(chunk.size())) < 0)
               return false;
             for (uint32_t y = y0; y < std::min(h, y0 + rows); y++)
               {
                  const size_t at = size_t(y) * w;
                  _row(l, chunk.data() + size_t(y - y0) * w * spp_bytes, w, colours.data() + at * pixel,
                       l.alpha ? alpha.data() + at : nullptr);
               }
          }
     }
   out.pixels.resize(pixels);
   const bool converted = vimago_icc_convert_samples(
     colours.data(), pixels, l.space, int(l.bytes * 8), false, l.alpha ? alpha.data() : nullptr,
     reinterpret_cast<const unsigned char *>(icc.data()), icc.size(),
     colour.display.empty() ? nullptr : reinterpret_cast<const unsigned char *>(colour.display.data()),
     colour.display.size(), out.pixels.data());
   if (!converted)
     {
        // The pixels were sized before the conversion, so they are emptied again on failure. The
        // other fields are set only after success.
        out.pixels.clear();
        return false;
     }
   out.w = w;
   out.h = h;
   out.alpha = l.alpha;
   out.profile = true;
   return true;
}
