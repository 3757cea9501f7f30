#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "vimago_image.h"
#include "vimago_image_private.h"
#include "vimago_png.h"
#include "vimago_private.h"
#include "vimago_startup.h"

/* PNG pictures are decoded by libspng on a thread of the toolkit's pool,
 * reduced there to about the load box as the toolkit's loader would (but
 * each pixel the mean of those it stands for), and handed to the picture
 * object as its pixels; the file stays set on
 * the object, unread by the toolkit, so that everything that asks for its
 * path still finds it. The first picture's decode may start before the
 * window exists (vimago_image_early_start) and the view then takes it
 * over. A PNG that libspng refuses goes to the toolkit's preload, which
 * decides for itself. */

struct Vimago_Png_Job
{
   std::string path;
   uint64_t budget = 0;
   int box_w = 0, box_h = 0; /* reduced to about this box, if larger */
   int factor_min = 1;       /* and by this at least, for the budget */
   Vimago_Png png;
   bool decoded = false;
   bool more = false;           /* more (or fewer) pixels of the picture shown */
   uint64_t held = 0;           /* what it holds at its peak, counted in _png_running */
   bool reducible = false;      /* its rows come in one pass */
   int64_t full_w = 0, full_h = 0; /* the picture's own size */
   bool pending = true;         /* the thread, or the delivery, is to come */
   Evas_Object *view = nullptr; /* the view that waits for it, if any */
};

namespace
{

/* The early decode, until a view takes it or it is given up. */
Vimago_Png_Job *_early_job = nullptr;

/* Set on a picture shown from a reduced decode of a PNG whose rows come
 * in one pass: the factor it was reduced by. */
constexpr const char *_png_key = "vimago.png";
/* Set once the log has said that a zoom of the picture cannot have its
 * pixels within the budget. */
constexpr const char *_png_short_key = "vimago.png.short";
/* What the decodes of more pixels hold until their threads end, those
 * nobody waits for any more too: a decode cannot be stopped. */
uint64_t _png_running = 0;

/* The factor a finished decode reduced its picture by. */
int
_png_factor_of(const Vimago_Png_Job &job)
{
   return job.png.w > 0 ? int((job.full_w + job.png.w - 1) / job.png.w) : 1;
}

void
_png_job_run(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Png_Job *job = static_cast<Vimago_Png_Job *>(data);
   job->decoded =
      vimago_png_decode(job->path.c_str(), job->budget, job->box_w, job->box_h, &job->png, job->factor_min);
}

/* On the main loop: the pixels go to the view that waits, or wait for
 * one (the early decode), or go. */
void
_png_job_end(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Png_Job *job = static_cast<Vimago_Png_Job *>(data);
   job->pending = false;
   _png_running -= std::min(_png_running, job->held);
   job->held = 0;
   if (!job->view)
     {
        if (job != _early_job) delete job;
        return;
     }
   Evas_Object *obj = job->view;
   Smart_Data *sd = SMART_DATA_GET(obj);
   if (!sd || (job->more ? sd->png_more : sd->png) != job)
     {
        delete job;
        return;
     }
   (job->more ? sd->png_more : sd->png) = nullptr;
   if (job->more)
     {
        /* the picture shown is the one decoded again, or the job is void */
        const char *path = _vimago_image_path_get(sd->img);
        if (job->decoded && path && job->path == path && evas_object_data_get(sd->img, _png_key))
          {
             _vimago_image_pixels_copy(sd->img, job->png.w, job->png.h, job->png.pixels.get());
             evas_object_data_set(sd->img, _png_key, reinterpret_cast<void *>(intptr_t(job->factor_min)));
             INF("'%s' decoded again at %d x %d", path, job->png.w, job->png.h);
          }
        else if (!job->decoded)
          INF("'%s' %s for the PNG decoder: its reduced picture stays", job->path.c_str(), job->png.why);
        delete job;
        return;
     }
   if (!job->decoded)
     {
        /* The toolkit's loader decides about what libspng refuses, at the
         * least scale-down the budget allows: it does not reduce to the
         * load box. */
        INF("'%s' %s for the PNG decoder: left to the toolkit's", job->path.c_str(), job->png.why);
        delete job;
        const int scale = std::max(sd->scale_min, 1);
        evas_object_image_load_scale_down_set(sd->img, scale);
        _image_flight_start(sd->img,
                            _image_decode_bytes(_file_check(_vimago_image_path_get(sd->img), false), 0, 0, scale));
        evas_object_image_preload(sd->img, EINA_FALSE);
        return;
     }
   const bool reduced = job->png.w < job->full_w || job->png.h < job->full_h;
   evas_object_image_alpha_set(sd->img, job->png.alpha);
   _vimago_image_pixels_copy(sd->img, job->png.w, job->png.h, job->png.pixels.get());
   evas_object_data_del(sd->img, _png_short_key);
   if (reduced && job->reducible)
     evas_object_data_set(sd->img, _png_key, reinterpret_cast<void *>(intptr_t(_png_factor_of(*job))));
   else
     evas_object_data_del(sd->img, _png_key);
   delete job;
   _vimago_image_decoded(obj);
}

void
_png_job_deliver(void *data)
{
   _png_job_end(data, nullptr);
}

/* A job for the file, or none when it cannot be made. */
Vimago_Png_Job *
_png_job_new(const char *path, const File_Check &check, int box_w, int box_h)
{
   Vimago_Png_Job *job = new (std::nothrow) Vimago_Png_Job;
   if (!job) return nullptr;
   try
     {
        job->path = path;
     }
   catch (...)
     {
        delete job;
        return nullptr;
     }
   job->budget = _image_budget();
   job->box_w = box_w;
   job->box_h = box_h;
   job->factor_min = _vimago_image_scale_least(check);
   job->reducible = check.header.reducible;
   job->full_w = check.header.w;
   job->full_h = check.header.h;
   return job;
}

/* Whatever becomes of the thread, the job's end follows: should no
 * thread start, the toolkit runs the decode here and ends it at once. */
void
_png_job_run_start(Vimago_Png_Job *job)
{
   ecore_thread_run(_png_job_run, _png_job_end, _png_job_end, job);
}

/* A neighbour's decode of the same file, by the toolkit, is shared. */
bool
_png_prefetched(const Smart_Data *sd, const char *path)
{
   for (Evas_Object *o : sd->prefetch)
     {
        const char *p = _vimago_image_path_get(o);
        if (p && !strcmp(p, path)) return true;
     }
   return false;
}

} // namespace

bool
_vimago_image_png_suits(const File_Check &check)
{
   /* A picture whose rows come in one pass holds only its reduced result:
    * any size the toolkit holds. An interlaced one is decoded whole; a
    * larger one is decoded at about the window's size by the toolkit,
    * which keeps it small. */
   const Image_Header &h = check.header;
   return check.kind == File_Kind::PLAIN && h.format == Image_Format::PNG && h.sized && !check.verdict.refused &&
          h.w > 0 && h.h > 0 && std::max(h.w, h.h) <= VIMAGO_SIDE_MAX &&
          (h.reducible || (check.verdict.scale_down <= 1 &&
                           uint64_t(h.w) * uint64_t(h.h) * 4 <= _vimago_image_tiles_min_bytes));
}

bool
_vimago_image_png_reduces(const File_Check &check)
{
   return _vimago_image_png_suits(check) &&
          uint64_t(check.header.w) * uint64_t(check.header.h) * 4 > _vimago_image_tiles_min_bytes;
}

uint64_t
_vimago_image_png_bytes(const File_Check &check, int box_w, int box_h)
{
   const Image_Header &h = check.header;
   const int factor = std::max(vimago_png_reduce_factor(h.w, h.h, box_w, box_h), _vimago_image_scale_least(check));
   const uint64_t rw = uint64_t((h.w + factor - 1) / factor), rh = uint64_t((h.h + factor - 1) / factor);
   /* its decode, and the copy of its result into the picture */
   return vimago_png_decode_bytes(h.w, h.h, factor, !h.reducible) + rw * rh * 4;
}

bool
_vimago_image_png_wanted(const Smart_Data *sd, const char *path, const File_Check &check)
{
   return _vimago_image_png_suits(check) && !_png_prefetched(sd, path);
}

bool
_vimago_image_png_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check, int box_w,
                        int box_h)
{
   _vimago_image_png_cancel(sd);
   if (_early_job && _early_job->path == path && _early_job->box_w == box_w && _early_job->box_h == box_h)
     {
        Vimago_Png_Job *job = _early_job;
        _early_job = nullptr;
        job->view = obj;
        sd->png = job;
        /* decoded already: handed over from the main loop, as a thread's
         * end would be */
        if (!job->pending)
          {
             job->pending = true;
             ecore_job_add(_png_job_deliver, job);
          }
        return true;
     }
   Vimago_Png_Job *job = _png_job_new(path, check, box_w, box_h);
   if (!job) return false;
   job->view = obj;
   sd->png = job;
   _png_job_run_start(job);
   return true;
}

bool
_vimago_image_png_more(Smart_Data *sd, int vw, int vh)
{
   const intptr_t shown_factor = reinterpret_cast<intptr_t>(evas_object_data_get(sd->img, _png_key));
   if (shown_factor <= 0) return false;
   const char *path = _vimago_image_path_get(sd->img);
   if (!path || sd->orig_w <= 0 || sd->orig_h <= 0 || vw <= 0 || vh <= 0) return true;
   /* pixels the toolkit has turned are not replaced by stored ones */
   if (evas_object_image_orient_get(sd->img) != EVAS_IMAGE_ORIENT_NONE) return true;
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   /* what this layout shows of the picture: the factor that still covers
    * it, within the budget, never below the least the picture allows */
   const int need_w = std::min(vw, sd->orig_w), need_h = std::min(vh, sd->orig_h);
   const int least = std::max(sd->scale_min, 1);
   int factor = std::max(vimago_png_reduce_factor(sd->orig_w, sd->orig_h, need_w, need_h), least);
   const uint64_t budget = _image_budget();
   /* beside the picture shown and the toolkit's decodes that still run;
    * the decodes of more pixels that still run are waited for */
   const uint64_t base = uint64_t(lw) * uint64_t(lh) * 4 + _image_flight_bytes(sd);
   auto cost = [&](int f) {
      const uint64_t rw = uint64_t((sd->orig_w + f - 1) / f), rh = uint64_t((sd->orig_h + f - 1) / f);
      /* its decode, and the copy of its result into the picture */
      return vimago_png_decode_bytes(sd->orig_w, sd->orig_h, f, false) + rw * rh * 4;
   };
   auto fits = [&](int f, uint64_t running) {
      const uint64_t held = base + running;
      return held <= budget && cost(f) <= budget - held;
   };
   const int wanted = factor;
   while (factor < 64 && !fits(factor, 0)) factor++;
   if (factor != wanted && !evas_object_data_get(sd->img, _png_short_key))
     {
        evas_object_data_set(sd->img, _png_short_key, sd->img);
        INF("'%s' is shown from its pixels reduced by %d at the least: reduced by %d, as the zoom asks, they would "
            "take %llu MiB beside the %llu MiB held, more than the %llu MiB a picture may",
            path, factor, wanted, static_cast<unsigned long long>(cost(wanted) >> 20),
            static_cast<unsigned long long>(base >> 20), static_cast<unsigned long long>(budget >> 20));
     }
   const int w = (sd->orig_w + factor - 1) / factor, h = (sd->orig_h + factor - 1) / factor;
   const bool more = factor < shown_factor && (lw < need_w || lh < need_h);
   /* the pixels of a zoom left: four times what is shown, and large */
   const bool fewer = !more && int64_t(lw) * lh >= 4 * int64_t(w) * h && int64_t(lw) * lh * 4 > (16 << 20);
   if ((!more && !fewer) || !fits(factor, 0))
     {
        if (sd->png_more) sd->png_more->view = nullptr;
        sd->png_more = nullptr;
        return true;
     }
   if (sd->png_more && sd->png_more->factor_min == factor) return true;
   /* one that runs is let finish when this one would not fit beside it */
   if (!fits(factor, _png_running)) return true;
   if (sd->png_more) sd->png_more->view = nullptr;
   sd->png_more = nullptr;
   Evas_Object *obj = evas_object_smart_parent_get(sd->img);
   File_Check check;
   check.header.w = sd->orig_w;
   check.header.h = sd->orig_h;
   check.header.reducible = true;
   Vimago_Png_Job *job = obj ? _png_job_new(path, check, 0, 0) : nullptr;
   if (!job) return true;
   job->factor_min = factor;
   job->more = true;
   job->held = cost(factor);
   _png_running += job->held;
   job->view = obj;
   sd->png_more = job;
   INF("'%s' of %d x %d is decoded again at %d x %d", path, sd->orig_w, sd->orig_h, w, h);
   _png_job_run_start(job);
   return true;
}

void
_vimago_image_png_cancel(Smart_Data *sd)
{
   for (Vimago_Png_Job **slot : { &sd->png, &sd->png_more })
     {
        Vimago_Png_Job *job = *slot;
        if (!job) continue;
        *slot = nullptr;
        job->view = nullptr;
        if (!job->pending) delete job;
     }
   evas_object_data_del(sd->img, _png_key);
   evas_object_data_del(sd->img, _png_short_key);
}

bool
_vimago_image_png_early_start(const char *path, const File_Check &check, int box_w, int box_h)
{
   if (_early_job) return false;
   Vimago_Png_Job *job = _png_job_new(path, check, box_w, box_h);
   if (!job) return false;
   _early_job = job;
   _png_job_run_start(job);
   return true;
}

void
_vimago_image_png_early_stop(void)
{
   Vimago_Png_Job *job = _early_job;
   _early_job = nullptr;
   if (job && !job->pending) delete job;
}
