#include <cstdlib>
#include <cstring>
#include <new>

#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_private.h"

/* A walk of the current file, on a thread; its answer is the view's only
 * while the view still waits for it. */
struct Vimago_Walk
{
   Evas_Object *view; /* NULL once nobody waits for the answer */
   char *path;
   Image_Header header;
};

/* How long a frame stays: as browsers do, a frame of 10 ms or less (many
 * animations say 0) stays 100 ms, so that no animation spins a core. */
double
_vimago_image_frame_delay(double seconds)
{
   return seconds > 0.010 ? seconds : 0.100;
}

namespace
{

/* The frames come from the toolkit's decoder, or from a fenced decode
 * that handed them all back at once. */
bool
_frames_fenced(const Smart_Data *sd)
{
   return vimago_fenced_frame_count_get(sd->img) > 0;
}

double
_frame_duration(const Smart_Data *sd, int n)
{
   return _frames_fenced(sd) ? vimago_fenced_frame_duration_get(sd->img, n)
                             : evas_object_image_animated_frame_duration_get(sd->img, n, 0);
}

Eina_Bool
_vimago_image_anim_timer_cb(void *data)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);

   sd->frame++;
   int n = (sd->frame % sd->frame_count) + 1;
   if (_frames_fenced(sd))
     vimago_fenced_frame_set(sd->img, n);
   else
     evas_object_image_animated_frame_set(sd->img, n);
   double d = _vimago_image_frame_delay(_frame_duration(sd, n));
   sd->anim_timer = ecore_timer_loop_add(d, _vimago_image_anim_timer_cb, sd);
   return ECORE_CALLBACK_CANCEL;
}

} // namespace

void
_vimago_image_anim_stop(Smart_Data *sd)
{
   if (sd->anim_timer) ecore_timer_del(sd->anim_timer);
   sd->anim_timer = nullptr;
   sd->frame = 0;
   sd->frame_count = 0;
}

/* The object keeps the box of the turned picture; a map draws the stored
 * pixels into it turned, each corner of the box showing the corner of the
 * picture that a turn brings there. Maps are in canvas coordinates: this
 * runs again whenever the object moves or changes size. */
void
_vimago_image_turn_draw(Smart_Data *sd)
{
   Evas_Object *img = sd->img;
   if (!sd->turns)
     {
        if (evas_object_map_enable_get(img)) evas_object_map_enable_set(img, EINA_FALSE);
        return;
     }
   int iw = 0, ih = 0;
   evas_object_image_size_get(img, &iw, &ih);
   Evas_Map *map = evas_map_new(4);
   if (!map) return;
   evas_map_util_points_populate_from_object_full(map, img, 0);
   const double u[4] = { 0, static_cast<double>(iw), static_cast<double>(iw), 0 };
   const double v[4] = { 0, 0, static_cast<double>(ih), static_cast<double>(ih) };
   for (int k = 0; k < 4; k++)
     {
        int from = (k - sd->turns + 4) & 3;
        evas_map_point_image_uv_set(map, k, u[from], v[from]);
     }
   evas_object_map_set(img, map);
   evas_object_map_enable_set(img, EINA_TRUE);
   evas_map_free(map);
}

bool
_vimago_image_frames_fenced(const Smart_Data *sd)
{
   return vimago_fenced_frame_count_get(sd->img) > 1;
}

void
_vimago_image_anim_handle(Smart_Data *sd)
{
   _vimago_image_anim_stop(sd);
   const bool fenced = _frames_fenced(sd);
   if (!fenced && !evas_object_image_animated_get(sd->img)) return;
   sd->frame_count = fenced ? vimago_fenced_frame_count_get(sd->img)
                            : evas_object_image_animated_frame_count_get(sd->img);
   if (sd->frame_count < 2) return;
   /* The decoder spins or crashes on some later frames of damaged files,
    * wherever it decodes them: only the first, decoded in a separate
    * process first, is shown. */
   if (sd->load.shown == Shown_As::STILL_FRAME)
     {
        WRN("The frames of '%s' are damaged: only the first is shown", _vimago_image_path_get(sd->img));
        return;
     }
   int w = 0, h = 0;
   evas_object_image_size_get(sd->img, &w, &h);
   /* frames handed back by a fenced decode are decoded already */
   if (!fenced && static_cast<int64_t>(w) * h > VIMAGO_ANIM_PIXELS_MAX)
     {
        WRN("The frames of '%s' are %d x %d, too large to play: only the first is shown",
            _vimago_image_path_get(sd->img), w, h);
        return;
     }
   double d = _vimago_image_frame_delay(_frame_duration(sd, 1));
   sd->anim_timer = ecore_timer_add(d, _vimago_image_anim_timer_cb, sd);
   ERR("timer duration : %f", d);
}

double
vimago_image_anim_length_get(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, 0.0);
   if (!sd->anim_timer || sd->frame_count < 2) return 0.0;
   double total = 0.0;
   for (int n = 1; n <= sd->frame_count; n++) total += _vimago_image_frame_delay(_frame_duration(sd, n));
   return total;
}

namespace
{

void
_walk_run(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Walk *walk = static_cast<Vimago_Walk *>(data);
   walk->header = _image_header_walk(walk->path);
}

void
_walk_free(Vimago_Walk *walk)
{
   free(walk->path);
   delete walk;
}

void
_walk_end(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   Vimago_Walk *walk = static_cast<Vimago_Walk *>(data);
   Smart_Data *sd = walk->view ? SMART_DATA_GET(walk->view) : nullptr;
   if (sd && sd->walk == walk)
     {
        sd->walk = nullptr;
        _vimago_image_walked(walk->view, sd, walk->path, walk->header);
     }
   _walk_free(walk);
}

void
_walk_cancelled(void *data, Ecore_Thread *thread EINA_UNUSED)
{
   _walk_free(static_cast<Vimago_Walk *>(data));
}

} // namespace

bool
_vimago_image_walk_start(Evas_Object *obj, Smart_Data *sd, const char *path)
{
   _vimago_image_walk_cancel(sd);
   Vimago_Walk *walk = new (std::nothrow) Vimago_Walk();
   if (!walk) return false;
   walk->view = obj;
   walk->path = strdup(path);
   if (!walk->path)
     {
        delete walk;
        return false;
     }
   sd->walk = walk;
   if (!ecore_thread_run(_walk_run, _walk_end, _walk_cancelled, walk))
     {
        /* the toolkit ran the end already, or will never: nobody waits */
        if (sd->walk == walk) sd->walk = nullptr;
        return false;
     }
   return true;
}

void
_vimago_image_walk_cancel(Smart_Data *sd)
{
   if (!sd->walk) return;
   sd->walk->view = nullptr;
   sd->walk = nullptr;
}
