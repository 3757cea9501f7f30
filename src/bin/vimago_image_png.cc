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
   Vimago_Png png;
   bool decoded = false;
   bool pending = true;         /* the thread, or the delivery, is to come */
   Evas_Object *view = nullptr; /* the view that waits for it, if any */
};

namespace
{

/* The early decode, until a view takes it or it is given up. */
Vimago_Png_Job *_early_job = nullptr;

void
_png_job_run(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Png_Job *job = static_cast<Vimago_Png_Job *>(data);
   job->decoded = vimago_png_decode(job->path.c_str(), job->budget, job->box_w, job->box_h, &job->png);
}

/* On the main loop: the pixels go to the view that waits, or wait for
 * one (the early decode), or go. */
void
_png_job_end(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Png_Job *job = static_cast<Vimago_Png_Job *>(data);
   job->pending = false;
   if (!job->view)
     {
        if (job != _early_job) delete job;
        return;
     }
   Evas_Object *obj = job->view;
   Smart_Data *sd = SMART_DATA_GET(obj);
   if (!sd || sd->png != job)
     {
        delete job;
        return;
     }
   sd->png = nullptr;
   if (!job->decoded)
     {
        /* the toolkit's loader decides about what libspng refuses */
        INF("'%s' %s for the PNG decoder: left to the toolkit's", job->path.c_str(), job->png.why);
        delete job;
        _image_flight_start(sd->img, _image_decode_bytes(_file_check(_vimago_image_path_get(sd->img), false), 0, 0, 1));
        evas_object_image_preload(sd->img, EINA_FALSE);
        return;
     }
   evas_object_image_size_set(sd->img, job->png.w, job->png.h);
   evas_object_image_alpha_set(sd->img, job->png.alpha);
   evas_object_image_data_copy_set(sd->img, job->png.pixels.get());
   evas_object_image_data_update_add(sd->img, 0, 0, job->png.w, job->png.h);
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
_png_job_new(const char *path, int box_w, int box_h)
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
   /* Whole pictures only: a larger one is decoded at about the window's
    * size by the toolkit, which keeps it small. */
   return check.kind == File_Kind::PLAIN && check.header.format == Image_Format::PNG && check.header.sized &&
          !check.verdict.refused && check.verdict.scale_down <= 1 && check.header.w > 0 && check.header.h > 0 &&
          uint64_t(check.header.w) * uint64_t(check.header.h) * 4 <= _vimago_image_tiles_min_bytes &&
          std::max(check.header.w, check.header.h) <= VIMAGO_SIDE_MAX;
}

bool
_vimago_image_png_wanted(const Smart_Data *sd, const char *path, const File_Check &check)
{
   return _vimago_image_png_suits(check) && !_png_prefetched(sd, path);
}

bool
_vimago_image_png_start(Evas_Object *obj, Smart_Data *sd, const char *path, int box_w, int box_h)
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
   Vimago_Png_Job *job = _png_job_new(path, box_w, box_h);
   if (!job) return false;
   job->view = obj;
   sd->png = job;
   _png_job_run_start(job);
   return true;
}

void
_vimago_image_png_cancel(Smart_Data *sd)
{
   Vimago_Png_Job *job = sd->png;
   if (!job) return;
   sd->png = nullptr;
   job->view = nullptr;
   if (!job->pending) delete job;
}

bool
_vimago_image_png_early_start(const char *path, int box_w, int box_h)
{
   if (_early_job) return false;
   Vimago_Png_Job *job = _png_job_new(path, box_w, box_h);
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
