#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>

#include <lcms2.h>
#include <zlib.h>

#include "vimago_icc.h"

/* On the decode's thread of the fenced process; see the header. */

namespace
{

/* No profile is larger: a larger one is damage or a bomb. */
constexpr size_t _profile_max = 16u << 20;

struct Profile_Close
{
   void operator()(void *p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, Profile_Close>;

/* A deflated profile, inflated within the largest a profile may be. */
std::string
_inflate(const std::string &in)
{
   std::string out;
   z_stream z = {};
   if (inflateInit(&z) != Z_OK) return out;
   z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
   z.avail_in = static_cast<uInt>(in.size());
   char buf[65536];
   int r = Z_OK;
   while (r == Z_OK && out.size() < _profile_max)
     {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof(buf);
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof(buf) - z.avail_out);
     }
   inflateEnd(&z);
   if (r != Z_STREAM_END) out.clear();
   return out;
}

std::string
_saved(cmsHPROFILE h)
{
   std::string bytes;
   cmsUInt32Number n = 0;
   if (h && cmsSaveProfileToMem(h, nullptr, &n) && n)
     {
        bytes.resize(n);
        if (!cmsSaveProfileToMem(h, bytes.data(), &n)) bytes.clear();
     }
   if (h) cmsCloseProfile(h);
   return bytes;
}

/* An RGB profile of a white point, three primaries (x, y each) and one
 * tone curve for the three channels, which it frees. */
std::string
_built_with(const double *xy, cmsToneCurve *curve)
{
   if (!curve) return {};
   const cmsCIExyY white = { xy[0], xy[1], 1.0 };
   const cmsCIExyYTRIPLE primaries = { { xy[2], xy[3], 1.0 }, { xy[4], xy[5], 1.0 }, { xy[6], xy[7], 1.0 } };
   cmsToneCurve *curves[3] = { curve, curve, curve };
   std::string bytes = _saved(cmsCreateRGBProfile(&white, &primaries, curves));
   cmsFreeToneCurve(curve);
   return bytes;
}

/* The same with one power law. */
std::string
_built(const double *xy, double gamma)
{
   return _built_with(xy, cmsBuildGamma(nullptr, gamma));
}

/* ITU-T H.273's colour primaries: the white point's x, y, then red's,
 * green's and blue's. */
struct Cicp_Primaries
{
   unsigned code;
   double xy[8];
};
constexpr Cicp_Primaries _cicp_primaries[] = {
   { 1, { 0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060 } },  /* BT.709, sRGB */
   { 4, { 0.310, 0.316, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08 } },          /* BT.470 M */
   { 5, { 0.3127, 0.3290, 0.64, 0.33, 0.29, 0.60, 0.15, 0.06 } },        /* BT.470 B, G */
   { 6, { 0.3127, 0.3290, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070 } },  /* BT.601 */
   { 7, { 0.3127, 0.3290, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070 } },  /* SMPTE 240M */
   { 8, { 0.310, 0.316, 0.681, 0.319, 0.243, 0.692, 0.145, 0.049 } },    /* generic film */
   { 9, { 0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046 } },  /* BT.2020 */
   { 11, { 0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060 } },  /* DCI-P3 */
   { 12, { 0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060 } }, /* Display P3 */
   { 22, { 0.3127, 0.3290, 0.630, 0.340, 0.295, 0.605, 0.155, 0.077 } }, /* EBU 3213 */
};

/* Its transfer characteristics as lcms2's parametric curves from the
 * stored value to light: type 1, a power law; type 4, (aX + b)^g from d
 * on, cX below. */
struct Cicp_Transfer
{
   unsigned code;
   int type;
   double params[5];
};
constexpr Cicp_Transfer _cicp_transfers[] = {
   { 1, 4, { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 } }, /* BT.709 */
   { 4, 1, { 2.2 } },
   { 5, 1, { 2.8 } },
   { 6, 4, { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 } },       /* BT.601 */
   { 7, 4, { 1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913 } },   /* SMPTE 240M */
   { 8, 1, { 1.0 } },                                                      /* linear */
   { 11, 4, { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 } },      /* xvYCC */
   { 12, 4, { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 } },      /* BT.1361 */
   { 13, 4, { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 } },       /* sRGB */
   { 14, 4, { 1 / 0.45, 1 / 1.0993, 0.0993 / 1.0993, 1 / 4.5, 0.08145 } }, /* BT.2020, 10 bits */
   { 15, 4, { 1 / 0.45, 1 / 1.0993, 0.0993 / 1.0993, 1 / 4.5, 0.08145 } }, /* BT.2020, 12 bits */
};

/* D65 and the primaries of sRGB and of Adobe RGB (1998). */
constexpr double _srgb_xy[8] = { 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06 };
constexpr double _adobe_xy[8] = { 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06 };

/* A grey picture (its pixels' red, green and blue alike) through a grey
 * profile: a table of its 256 values. */
bool
_grey_convert(uint32_t *pixels, size_t n, cmsHPROFILE in, cmsHPROFILE out)
{
   for (size_t i = 0; i < n; i++)
     {
        const uint32_t p = pixels[i];
        if (((p >> 16) & 255) != (p & 255) || ((p >> 8) & 255) != (p & 255)) return false;
     }
   cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_GRAY_8, out, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
   if (!t) return false;
   unsigned char grey[256], bgr[256 * 3];
   for (int v = 0; v < 256; v++) grey[v] = static_cast<unsigned char>(v);
   cmsDoTransform(t, grey, bgr, 256);
   cmsDeleteTransform(t);
   for (size_t i = 0; i < n; i++)
     {
        const uint32_t a = pixels[i] >> 24;
        if (!a) continue;
        const uint32_t v = std::min<uint32_t>(255, ((pixels[i] & 255) * 255 + a / 2) / a);
        uint32_t c[3];
        for (int k = 0; k < 3; k++) c[k] = (uint32_t(bgr[v * 3 + k]) * a + 127) / 255;
        pixels[i] = a << 24 | c[2] << 16 | c[1] << 8 | c[0];
     }
   return true;
}

/* The display's profile when it is one of RGB, else sRGB. */
Profile
_display_open(const unsigned char *display, size_t display_len)
{
   Profile out;
   if (display && display_len >= 132 && display_len <= _profile_max)
     {
        out.reset(cmsOpenProfileFromMem(display, static_cast<cmsUInt32Number>(display_len)));
        if (out && cmsGetColorSpace(out.get()) != cmsSigRgbData) out.reset();
     }
   if (!out) out.reset(cmsCreate_sRGBProfile());
   return out;
}

} // namespace

std::string
vimago_icc_cicp(unsigned primaries, unsigned transfer, bool display)
{
   /* unspecified: sRGB's; both unspecified: nothing said */
   if (primaries == 2 && transfer == 2) return {};
   if (primaries == 2) primaries = 1;
   if (transfer == 2) transfer = 13;
   if (primaries == 1 && transfer == 13) return display ? _saved(cmsCreate_sRGBProfile()) : std::string();
   const auto *p = std::find_if(std::begin(_cicp_primaries), std::end(_cicp_primaries),
                                [&](const Cicp_Primaries &e) { return e.code == primaries; });
   const auto *t = std::find_if(std::begin(_cicp_transfers), std::end(_cicp_transfers),
                                [&](const Cicp_Transfer &e) { return e.code == transfer; });
   if (p == std::end(_cicp_primaries) || t == std::end(_cicp_transfers)) return {};
   return _built_with(p->xy, cmsBuildParametricToneCurve(nullptr, t->type, t->params));
}

std::string
vimago_icc_profile(const Icc_Found &found)
{
   switch (found.coding)
     {
      case Icc_Coding::RAW:
        return found.bytes;
      case Icc_Coding::ZLIB:
        return _inflate(found.bytes);
      case Icc_Coding::SRGB:
        return _saved(cmsCreate_sRGBProfile());
      case Icc_Coding::GAMMA:
        return _built(found.chromaticities ? found.xy : _srgb_xy, found.gamma);
      case Icc_Coding::ADOBE_RGB:
        return _built(_adobe_xy, 563.0 / 256.0);
      case Icc_Coding::NONE:
        break;
     }
   return {};
}

bool
vimago_icc_convert(uint32_t *pixels, size_t n, const unsigned char *icc, size_t len, const unsigned char *display,
                   size_t display_len)
{
   if (!icc || len < 132 || len > _profile_max) return false;
   Profile in(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(len)));
   if (!in) return false;
   Profile out = _display_open(display, display_len);
   if (!out || cmsGetDeviceClass(in.get()) == cmsSigLinkClass) return false;
   if (cmsGetColorSpace(in.get()) == cmsSigGrayData) return _grey_convert(pixels, n, in.get(), out.get());
   if (cmsGetColorSpace(in.get()) != cmsSigRgbData) return false;
   /* ARGB8888 in memory order on a little-endian machine: B, G, R, A */
   cmsHTRANSFORM t = cmsCreateTransform(in.get(), TYPE_BGRA_8_PREMUL, out.get(), TYPE_BGRA_8_PREMUL,
                                        INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
   if (!t) return false;
   constexpr size_t chunk = 1u << 20;
   for (size_t at = 0; at < n; at += chunk)
     cmsDoTransform(t, pixels + at, pixels + at, static_cast<cmsUInt32Number>(std::min(chunk, n - at)));
   cmsDeleteTransform(t);
   return true;
}

bool
vimago_icc_convert_samples(const void *samples, size_t n, Icc_Samples space, int bits, bool inverted,
                           const uint8_t *alpha, const unsigned char *icc, size_t len, const unsigned char *display,
                           size_t display_len, uint32_t *out)
{
   if (!samples || !out || !icc || len < 132 || len > _profile_max || (bits != 8 && bits != 16)) return false;
   Profile in(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(len)));
   if (!in || cmsGetDeviceClass(in.get()) == cmsSigLinkClass) return false;
   const struct
   {
      Icc_Samples space;
      cmsColorSpaceSignature signature;
      cmsUInt32Number type, channels;
   } spaces[] = {
      { Icc_Samples::RGB, cmsSigRgbData, PT_RGB, 3 },
      { Icc_Samples::GREY, cmsSigGrayData, PT_GRAY, 1 },
      { Icc_Samples::CMYK, cmsSigCmykData, PT_CMYK, 4 },
   };
   const auto *s = std::find_if(std::begin(spaces), std::end(spaces), [&](const auto &e) { return e.space == space; });
   if (s == std::end(spaces) || cmsGetColorSpace(in.get()) != s->signature) return false;
   Profile display_profile = _display_open(display, display_len);
   if (!display_profile) return false;
   const cmsUInt32Number format = COLORSPACE_SH(s->type) | CHANNELS_SH(s->channels) |
                                  BYTES_SH(static_cast<cmsUInt32Number>(bits / 8)) | FLAVOR_SH(inverted ? 1 : 0);
   /* ARGB8888 in memory order on a little-endian machine: B, G, R, then
    * the alpha, which the transform leaves */
   cmsHTRANSFORM t = cmsCreateTransform(in.get(), format, display_profile.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
   if (!t) return false;
   const size_t stride = s->channels * static_cast<size_t>(bits / 8);
   constexpr size_t chunk = 1u << 18;
   for (size_t at = 0; at < n; at += chunk)
     {
        const size_t count = std::min(chunk, n - at);
        cmsDoTransform(t, static_cast<const unsigned char *>(samples) + at * stride, out + at,
                       static_cast<cmsUInt32Number>(count));
        for (size_t i = at; i < at + count; i++)
          {
             const uint32_t a = alpha ? alpha[i] : 255, p = out[i];
             if (a == 255)
               out[i] = 0xff000000u | (p & 0xffffff);
             else
               {
                  const uint32_t r = (((p >> 16) & 255) * a + 127) / 255, g = (((p >> 8) & 255) * a + 127) / 255,
                                 b = ((p & 255) * a + 127) / 255;
                  out[i] = a << 24 | r << 16 | g << 8 | b;
               }
          }
     }
   cmsDeleteTransform(t);
   return true;
}
