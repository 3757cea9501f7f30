#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webp/decode.h>

#include "vimago_image_private.h"
#include "vimago_private.h"

/* Still WebP pictures larger than the window are decoded by libwebp on a
 * thread of the toolkit's pool, scaled as they are decoded to the pixels
 * the window shows: the toolkit's loader ignores the load size and decodes
 * the whole picture, and a few kilobytes of WebP may declare 16383 x 16383
 * pixels (a gigabyte, four at its peak in that loader). The file stays set
 * on the picture object, unread by the toolkit, as for a PNG; a zoom that
 * asks for more pixels decodes again at its size. What libwebp refuses,
 * or an animation, goes to the toolkit's preload. */

struct Vimago_Webp_Job
{
   std::string path;
   int w = 0, h = 0;              /* the size it is scaled to as it decodes */
   std::vector<uint32_t> pixels;  /* premultiplied ARGB in native words */
   bool decoded = false;
   bool more = false;             /* more (or fewer) pixels of the picture shown */
   int64_t full_w = 0, full_h = 0; /* the picture's own size */
   Evas_Object *view = nullptr;   /* the view that waits for it, if any */
};

namespace
{

constexpr const char *_webp_key = "vimago.webp";

bool
_file_read(const char *path, std::vector<uint8_t> &bytes)
{
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return false;
   struct stat st;
   bool ok = !fstat(fd, &st) && S_ISREG(st.st_mode) && st.st_size > 0;
   if (ok)
     {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t at = 0;
        while (at < bytes.size())
          {
             ssize_t got = pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
             if (got <= 0) break;
             at += static_cast<size_t>(got);
          }
        bytes.resize(at);
        ok = at > 0;
     }
   close(fd);
   return ok;
}

void
_webp_run(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Webp_Job *job = static_cast<Vimago_Webp_Job *>(data);
   try
     {
        std::vector<uint8_t> bytes;
        if (!_file_read(job->path.c_str(), bytes)) return;
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return;
        if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK) return;
        if (config.input.has_animation) return;
        job->pixels.resize(static_cast<size_t>(job->w) * static_cast<size_t>(job->h));
        config.options.use_scaling = 1;
        config.options.scaled_width = job->w;
        config.options.scaled_height = job->h;
        /* premultiplied B, G, R, A bytes: the toolkit's ARGB words */
        config.output.colorspace = MODE_bgrA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = reinterpret_cast<uint8_t *>(job->pixels.data());
        config.output.u.RGBA.stride = job->w * 4;
        config.output.u.RGBA.size = job->pixels.size() * 4;
        job->decoded = WebPDecode(bytes.data(), bytes.size(), &config) == VP8_STATUS_OK;
        WebPFreeDecBuffer(&config.output);
     }
   catch (...)
     {
        job->decoded = false;
     }
   if (!job->decoded) std::vector<uint32_t>().swap(job->pixels);
}

/* Whether any pixel is less than opaque. */
bool
_alpha(const std::vector<uint32_t> &pixels)
{
   for (uint32_t p : pixels)
     if ((p >> 24) != 0xff) return true;
   return false;
}

/* On the main loop: the pixels go to the view's picture if it still
 * waits for them. */
void
_webp_end(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Webp_Job *job = static_cast<Vimago_Webp_Job *>(data);
   Evas_Object *obj = job->view;
   Smart_Data *sd = obj ? SMART_DATA_GET(obj) : nullptr;
   if (!sd || (job->more ? sd->webp_more : sd->webp) != job)
     {
        delete job;
        return;
     }
   (job->more ? sd->webp_more : sd->webp) = nullptr;
   if (job->more)
     {
        /* the picture shown is the one decoded again, or the job is void */
        const char *path = _vimago_image_path_get(sd->img);
        if (job->decoded && path && job->path == path && evas_object_data_get(sd->img, _webp_key))
          {
             _vimago_image_pixels_copy(sd->img, job->w, job->h, job->pixels.data());
             INF("'%s' decoded again at %d x %d", path, job->w, job->h);
          }
        delete job;
        return;
     }
   if (!job->decoded)
     {
        /* the toolkit's loader decides about what libwebp refuses */
        INF("'%s' is left to the toolkit's WebP decoder", job->path.c_str());
        const uint64_t bytes = uint64_t(job->full_w) * uint64_t(job->full_h) * 4;
        delete job;
        _image_flight_start(sd->img, bytes);
        evas_object_image_preload(sd->img, EINA_FALSE);
        return;
     }
   evas_object_image_alpha_set(sd->img, _alpha(job->pixels));
   _vimago_image_pixels_copy(sd->img, job->w, job->h, job->pixels.data());
   evas_object_data_set(sd->img, _webp_key, sd->img);
   delete job;
   _vimago_image_decoded(obj);
}

void
_job_cancel(Vimago_Webp_Job *&job)
{
   if (!job) return;
   /* its thread ends it, for nobody */
   job->view = nullptr;
   job = nullptr;
}

/* The size w x h decodes to, scaled to the least that still covers the
 * box (never up). */
void
_scaled(int64_t w, int64_t h, int box_w, int box_h, int *sw, int *sh)
{
   const double r = std::min(1.0, std::max(double(box_w) / double(w), double(box_h) / double(h)));
   *sw = static_cast<int>(std::clamp<double>(std::ceil(double(w) * r), 1, double(w)));
   *sh = static_cast<int>(std::clamp<double>(std::ceil(double(h) * r), 1, double(h)));
}

bool
_job_start(Evas_Object *obj, Vimago_Webp_Job *&slot, const char *path, int w, int h, bool more)
{
   Vimago_Webp_Job *job = new (std::nothrow) Vimago_Webp_Job;
   if (!job) return false;
   try
     {
        job->path = path;
     }
   catch (...)
     {
        delete job;
        return false;
     }
   job->w = w;
   job->h = h;
   job->more = more;
   job->view = obj;
   slot = job;
   /* should no thread start, the toolkit runs it here and ends it at once */
   ecore_thread_run(_webp_run, _webp_end, _webp_end, job);
   return true;
}

} // namespace

bool
_vimago_image_webp_suits(const File_Check &check, int box_w, int box_h)
{
   const Image_Header &h = check.header;
   /* a still picture (no frames counted), larger than the box */
   return h.format == Image_Format::WEBP && h.sized && !check.verdict.refused && !h.damage && h.frames == 1 &&
          h.extra == 0 && box_w > 0 && box_h > 0 && (h.w > box_w || h.h > box_h) && h.w <= 16383 && h.h <= 16383;
}

uint64_t
_vimago_image_webp_bytes(const File_Check &check, int box_w, int box_h)
{
   int w, h;
   _scaled(check.header.w, check.header.h, box_w, box_h, &w, &h);
   /* its pixels, and their copy into the picture */
   return uint64_t(w) * uint64_t(h) * 4 * 2;
}

bool
_vimago_image_webp_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check, int box_w,
                         int box_h)
{
   _vimago_image_webp_cancel(sd);
   int w, h;
   _scaled(check.header.w, check.header.h, box_w, box_h, &w, &h);
   INF("'%s' of %lld x %lld is decoded at %d x %d", path, static_cast<long long>(check.header.w),
       static_cast<long long>(check.header.h), w, h);
   if (!_job_start(obj, sd->webp, path, w, h, false)) return false;
   sd->webp->full_w = check.header.w;
   sd->webp->full_h = check.header.h;
   return true;
}

bool
_vimago_image_webp_more(Smart_Data *sd, int vw, int vh)
{
   if (!evas_object_data_get(sd->img, _webp_key)) return false;
   const char *path = _vimago_image_path_get(sd->img);
   if (!path || sd->orig_w <= 0 || sd->orig_h <= 0 || vw <= 0 || vh <= 0) return true;
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   /* what this layout shows of the picture, within half the budget: the
    * pixels decoded and their copy into the picture are held at once */
   int need_w = std::min(vw, sd->orig_w), need_h = std::min(vh, sd->orig_h);
   const double most = double(_image_budget()) / 2 / 4;
   if (double(need_w) * need_h > most)
     {
        const double r = std::sqrt(most / (double(need_w) * need_h));
        need_w = std::max(1, static_cast<int>(need_w * r));
        need_h = std::max(1, static_cast<int>(need_h * r));
     }
   const bool more = lw < need_w || lh < need_h;
   /* the pixels of a zoom left: four times what is shown, and large */
   const bool fewer = !more && int64_t(lw) * lh >= 4 * int64_t(need_w) * need_h && int64_t(lw) * lh * 4 > (16 << 20);
   if (!more && !fewer)
     {
        _job_cancel(sd->webp_more);
        return true;
     }
   /* pixels the toolkit has turned are not replaced by stored ones */
   if (evas_object_image_orient_get(sd->img) != EVAS_IMAGE_ORIENT_NONE) return true;
   int w, h;
   _scaled(sd->orig_w, sd->orig_h, need_w, need_h, &w, &h);
   if (sd->webp_more && sd->webp_more->w == w && sd->webp_more->h == h) return true;
   _job_cancel(sd->webp_more);
   Evas_Object *obj = evas_object_smart_parent_get(sd->img);
   if (obj) _job_start(obj, sd->webp_more, path, w, h, true);
   return true;
}

void
_vimago_image_webp_cancel(Smart_Data *sd)
{
   _job_cancel(sd->webp);
   _job_cancel(sd->webp_more);
   evas_object_data_del(sd->img, _webp_key);
}
