#include <algorithm>
#include <cstdint>

#include <lcms2.h>

#include "vimago_icc.h"

/* On the decode's thread of the fenced process; see the header. */
bool
vimago_icc_convert(uint32_t *pixels, size_t n, const unsigned char *icc, size_t len, const unsigned char *display,
                   size_t display_len)
{
   if (!icc || len < 132 || len > (64u << 20)) return false;
   cmsHPROFILE in = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(len));
   if (!in) return false;
   bool done = false;
   cmsHPROFILE out = nullptr;
   if (display && display_len >= 132 && display_len <= (64u << 20))
     {
        out = cmsOpenProfileFromMem(display, static_cast<cmsUInt32Number>(display_len));
        if (out && cmsGetColorSpace(out) != cmsSigRgbData)
          {
             cmsCloseProfile(out);
             out = nullptr;
          }
     }
   if (!out) out = cmsCreate_sRGBProfile();
   if (cmsGetColorSpace(in) == cmsSigRgbData && cmsGetDeviceClass(in) != cmsSigLinkClass)
     {
        /* ARGB8888 in memory order on a little-endian machine: B, G, R, A */
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGRA_8_PREMUL, out, TYPE_BGRA_8_PREMUL,
                                             INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
        if (t)
          {
             constexpr size_t chunk = 1u << 20;
             for (size_t at = 0; at < n; at += chunk)
               cmsDoTransform(t, pixels + at, pixels + at, static_cast<cmsUInt32Number>(std::min(chunk, n - at)));
             cmsDeleteTransform(t);
             done = true;
          }
     }
   cmsCloseProfile(out);
   cmsCloseProfile(in);
   return done;
}
