#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

/* The toolkit decodes each frame of an animation (GIF, WebP) again at
 * every step of every round, on the main loop: the frames are copied out
 * as the first round decodes them, and once all are kept the rounds after
 * it are drawn from the copies by an image of their own over the
 * picture's, which keeps its file, its frames, its durations and its place
 * in the layout, and is left undrawn meanwhile. */
struct Vimago_Frame_Cache
{
   int w = 0, h = 0;
   int kept = 0;                  /* frames copied so far */
   std::vector<std::unique_ptr<uint32_t[]>> pixels; /* frame n at n - 1 */
   Evas_Object *player = nullptr; /* NULL until every frame is kept, or once deleted */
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

/* Copies the frame the picture's image holds now as frame n. */
void
_frame_keep(Smart_Data *sd, int n)
{
   Vimago_Frame_Cache *c = sd->frames;
   if (!c || n < 1 || n > static_cast<int>(c->pixels.size()) || c->pixels[n - 1]) return;
   int w = 0, h = 0;
   evas_object_image_size_get(sd->img, &w, &h);
   const int stride = evas_object_image_stride_get(sd->img);
   const auto *rows = static_cast<const unsigned char *>(evas_object_image_data_get(sd->img, EINA_FALSE));
   /* a frame the toolkit could not give whole is decoded again each round */
   if (!rows || w != c->w || h != c->h || stride < w * 4) return;
   std::unique_ptr<uint32_t[]> px(new (std::nothrow) uint32_t[static_cast<size_t>(w) * h]);
   if (!px) return;
   for (int y = 0; y < h; y++)
     memcpy(px.get() + static_cast<size_t>(y) * w, rows + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
   c->pixels[n - 1] = std::move(px);
   c->kept++;
}

/* The player takes the picture's image's box, map and visibility. */
void
_player_follow(Smart_Data *sd)
{
   Evas_Object *p = sd->frames ? sd->frames->player : nullptr;
   if (!p) return;
   int x = 0, y = 0, w = 0, h = 0;
   evas_object_geometry_get(sd->img, &x, &y, &w, &h);
   evas_object_geometry_set(p, x, y, w, h);
   const Evas_Map *map = evas_object_map_enable_get(sd->img) ? evas_object_map_get(sd->img) : nullptr;
   evas_object_map_set(p, map);
   evas_object_map_enable_set(p, map ? EINA_TRUE : EINA_FALSE);
   evas_object_stack_above(p, sd->img);
   if (evas_object_visible_get(sd->img)) evas_object_show(p);
   else evas_object_hide(p);
}

void
_player_follow_cb(void *data, Evas *e EINA_UNUSED, Evas_Object *o EINA_UNUSED, void *event EINA_UNUSED)
{
   _player_follow(static_cast<Smart_Data *>(data));
}

void
_player_del_cb(void *data, Evas *e EINA_UNUSED, Evas_Object *o EINA_UNUSED, void *event EINA_UNUSED)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);
   if (sd->frames) sd->frames->player = nullptr;
}

constexpr Evas_Callback_Type _player_follows[] = {
   EVAS_CALLBACK_MOVE, EVAS_CALLBACK_RESIZE, EVAS_CALLBACK_SHOW, EVAS_CALLBACK_HIDE, EVAS_CALLBACK_RESTACK,
};

/* Every frame is kept: an image of the copies takes the picture's place. */
bool
_player_start(Smart_Data *sd)
{
   Vimago_Frame_Cache *c = sd->frames;
   Evas_Object *parent = evas_object_smart_parent_get(sd->img);
   Evas_Object *p = parent ? evas_object_image_filled_add(evas_object_evas_get(sd->img)) : nullptr;
   if (!p) return false;
   evas_object_smart_member_add(p, parent);
   evas_object_pass_events_set(p, EINA_TRUE);
   evas_object_image_colorspace_set(p, EVAS_COLORSPACE_ARGB8888);
   evas_object_image_alpha_set(p, evas_object_image_alpha_get(sd->img));
   evas_object_image_smooth_scale_set(p, evas_object_image_smooth_scale_get(sd->img));
   evas_object_image_size_set(p, c->w, c->h);
   evas_object_event_callback_add(p, EVAS_CALLBACK_DEL, _player_del_cb, sd);
   c->player = p;
   for (Evas_Callback_Type t : _player_follows) evas_object_event_callback_add(sd->img, t, _player_follow_cb, sd);
   _player_follow(sd);
   /* drawn from the player only: the picture's own image stays as it is */
   evas_object_color_set(sd->img, 0, 0, 0, 0);
   return true;
}

void
_frames_drop(Smart_Data *sd)
{
   Vimago_Frame_Cache *c = sd->frames;
   if (!c) return;
   sd->frames = nullptr;
   if (c->player)
     {
        /* the picture's image is alive as long as its player is */
        for (Evas_Callback_Type t : _player_follows)
          evas_object_event_callback_del_full(sd->img, t, _player_follow_cb, sd);
        evas_object_color_set(sd->img, 255, 255, 255, 255);
        evas_object_event_callback_del_full(c->player, EVAS_CALLBACK_DEL, _player_del_cb, sd);
        evas_object_del(c->player);
        /* a frame being drawn on another thread may still read the copies */
        evas_sync(evas_object_evas_get(sd->img));
     }
   delete c;
}

/* Frames are kept when all of them fit in a quarter of the budget. */
void
_frames_start(Smart_Data *sd, int w, int h)
{
   const uint64_t bytes = static_cast<uint64_t>(w) * h * 4 * sd->frame_count;
   if (w <= 0 || h <= 0 || bytes > _image_budget() / 4) return;
   Vimago_Frame_Cache *c = new (std::nothrow) Vimago_Frame_Cache();
   if (!c) return;
   c->w = w;
   c->h = h;
   c->pixels.resize(sd->frame_count);
   sd->frames = c;
   _frame_keep(sd, evas_object_image_animated_frame_get(sd->img));
}

Eina_Bool
_vimago_image_anim_timer_cb(void *data)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);

   sd->frame++;
   int n = (sd->frame % sd->frame_count) + 1;
   Vimago_Frame_Cache *c = sd->frames;
   if (_frames_fenced(sd))
     vimago_fenced_frame_set(sd->img, n);
   else if (c && c->kept == sd->frame_count && (c->player || _player_start(sd)))
     {
        evas_object_image_data_set(c->player, c->pixels[n - 1].get());
        evas_object_image_data_update_add(c->player, 0, 0, c->w, c->h);
     }
   else
     {
        evas_object_image_animated_frame_set(sd->img, n);
        _frame_keep(sd, n);
     }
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
   _frames_drop(sd);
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
        _player_follow(sd);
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
   _player_follow(sd);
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
   if (!fenced) _frames_start(sd, w, h);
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
