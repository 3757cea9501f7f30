#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include <malloc.h>

#include <Ecore_Evas.h>
#include <Ecore_File.h>

#include "vimago_image.h"
#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_private.h"
#include "vimago_file.h"
#include "vimago_startup.h"

Load_State
vimago_image_load_next(Load_State state, Load_Event event)
{
   using S = Load_State;
   switch (event)
     {
      case Load_Event::FILE_SET:
        return S::IDLE;
      case Load_Event::CHECK_START:
        return state == S::IDLE ? S::CHECKING : state;
      case Load_Event::BUDGET_WAIT:
        return (state == S::IDLE || state == S::CHECKING) ? S::WAITING : state;
      case Load_Event::DECODE_START:
        return (state == S::IDLE || state == S::CHECKING || state == S::WAITING) ? S::DECODING : state;
      case Load_Event::DECODE_DONE:
        return state == S::DECODING ? S::DECODED : state;
      case Load_Event::FAIL:
        return (state == S::SHOWN || state == S::FAILED) ? state : S::FAILED;
      case Load_Event::DRAWN:
        return state == S::DECODED ? S::SHOWN : state;
     }
   return state;
}

void
_vimago_image_wait_end(Smart_Data *sd)
{
   sd->node_waits = false;
   if (sd->wait_job) ecore_job_del(sd->wait_job);
   sd->wait_job = nullptr;
}

/* The options a picture is loaded with, the same for the view and for the
 * prefetch, so that both share one decoded copy. */
void
_vimago_image_load_options_set(Evas_Object *img, const Config *config, int box_w, int box_h, int scale_down,
                               bool head_read)
{
   evas_object_image_load_head_skip_set(img, !head_read);
   evas_object_image_load_orientation_set(img, config->automatic_orientation);
   evas_object_image_load_size_set(img, box_w, box_h);
   evas_object_image_load_scale_down_set(img, scale_down);
}

/* The size to decode a picture at: the window's when the picture is to be
 * fitted (the toolkit's decoders keep at least that much), the full size
 * (0 x 0) otherwise and for animations. */
void
_vimago_image_load_box(Evas_Object *obj, const Smart_Data *sd, const Config *config, bool plain,
                       int *box_w, int *box_h)
{
   *box_w = *box_h = 0;
   if (!plain) return;
   if (!config->best_fit_startup && sd->zoom_mode != VIMAGO_ZOOM_MODE_BEST_FIT) return;
   Evas_Object *win = static_cast<Evas_Object *>(evas_object_data_get(obj, "win"));
   if (!win) return;
   Evas_Coord w = 0, h = 0;
   evas_object_geometry_get(win, nullptr, nullptr, &w, &h);
   if (w > 0 && h > 0)
     {
        *box_w = w;
        *box_h = h;
     }
}

int
_vimago_image_scale_least(const File_Check &check)
{
   int need = std::max(check.verdict.scale_down, 1);
   /* The toolkit's decoders wrap a side past 32767 (a stitched panorama):
    * such a picture is decoded at a scale whose sides fit. */
   if (check.header.sized)
     while (std::max(check.header.w, check.header.h) / need > VIMAGO_SIDE_MAX && need < 64) need *= 2;
   return need;
}

int
_vimago_image_jpeg_fit_scale(int64_t w, int64_t h, int box_w, int box_h)
{
   if (w <= 0 || h <= 0 || box_w <= 0 || box_h <= 0 || std::max(w, h) > INT32_MAX) return 1;
   /* The picture fitted in the box, as the layout fits it, stored or
    * turned a quarter (its EXIF orientation is the decoder's to apply):
    * in stored pixels, what the decode must cover either way. */
   const Vimago_Image_Layout as_stored = vimago_image_layout_best_fit(box_w, box_h, int(w), int(h));
   const Vimago_Image_Layout turned = vimago_image_layout_best_fit(box_w, box_h, int(h), int(w));
   const int64_t need_w = std::max(as_stored.vw, turned.vh);
   const int64_t need_h = std::max(as_stored.vh, turned.vw);
   for (int s = 8; s > 1; s /= 2)
     if ((w + s - 1) / s >= need_w && (h + s - 1) / s >= need_h) return s;
   return 1;
}

int
_vimago_image_scale_pick(const File_Check &check, int *box_w, int *box_h)
{
   const int need = _vimago_image_scale_least(check);
   int by_box = 1;
   /* the JPEG decoder scales to the largest of 1/2, 1/4, 1/8 that still
    * covers the box */
   if (*box_w > 0 && *box_h > 0 && check.header.sized)
     {
        int64_t r = std::min(check.header.w / *box_w, check.header.h / *box_h);
        by_box = r >= 8 ? 8 : r >= 4 ? 4 : r >= 2 ? 2 : 1;
     }
   /* The box is the window's, but a fitted picture of another shape
    * (4:3 in 16:9) covers less of it: a JPEG is decoded at the scale that
    * covers the picture fitted, a quarter of the pixels where that is
    * one step further. */
   if (check.header.format == Image_Format::JPEG && check.header.scalable && check.header.sized)
     {
        const int by_fit = _vimago_image_jpeg_fit_scale(check.header.w, check.header.h, *box_w, *box_h);
        if (by_fit > by_box)
          {
             *box_w = *box_h = 0;
             return std::max(by_fit, need);
          }
     }
   if (need <= 1) return 1;
   if (by_box >= need) return 1;
   *box_w = *box_h = 0;
   return need;
}

const char *
_vimago_image_path_get(Evas_Object *img)
{
   const char *path = nullptr;
   evas_object_image_file_get(img, &path, nullptr);
   return path;
}

namespace
{

Eina_Bool
_vimago_image_trim_cb(void *data)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);
   sd->trim_timer = nullptr;
   /* The decoders' threads free their pictures into arenas of their own,
    * which glibc gives back only from their top: pictures of a walk
    * through a folder left tens of megabytes resident that nothing used. */
   malloc_trim(0);
   return ECORE_CALLBACK_CANCEL;
}

} // namespace

void
_vimago_image_trim_later(Smart_Data *sd)
{
   if (sd->trim_timer)
     ecore_timer_reset(sd->trim_timer);
   else
     sd->trim_timer = ecore_timer_add(VIMAGO_TRIM_DELAY, _vimago_image_trim_cb, sd);
}

namespace
{

Evas_Smart *_smart = nullptr;
Evas_Smart_Class _parent_sc = EVAS_SMART_CLASS_INIT_NULL;

void
_load_error_log(const char *path, Evas_Load_Error error)
{
   ERR("Could not load image '%s' : \"%s\"\n", path, evas_load_error_str(error));
   ERR("Verify that the Evas loader is available for this image if you think it is a valid image");
}

/* The node waiting for the picture decoding now starts. */
void
_vimago_image_waiting_start(void *data)
{
   Evas_Object *obj = static_cast<Evas_Object *>(data);
   Smart_Data *sd = SMART_DATA_GET(obj);
   if (!sd) return;
   sd->wait_job = nullptr;
   if (sd->node_waits && sd->node) _vimago_image_file_start(obj, sd);
}

/* Moves the current picture's state and tells the view's owner of the
 * moves it waits for; why says what failed. */
void
_load_event(Evas_Object *obj, Smart_Data *sd, Load_Event event, const char *why = nullptr)
{
   const Load_State before = sd->load.state;
   sd->load.state = vimago_image_load_next(before, event);
   if (sd->load.state == before) return;
   if (sd->load.state == Load_State::DECODED || sd->load.state == Load_State::FAILED)
     {
        /* once this one is painted, the node that waited for it */
        if (sd->node_waits && !sd->wait_job) sd->wait_job = ecore_job_add(_vimago_image_waiting_start, obj);
     }
   if (sd->load.state == Load_State::FAILED)
     {
        snprintf(sd->load.why, sizeof(sd->load.why), "%s", why ? why : "");
        evas_object_smart_callback_call(obj, "load,error", sd->load.why);
     }
   else if (sd->load.state == Load_State::SHOWN)
     {
        _vimago_image_trim_later(sd);
        evas_object_smart_callback_call(obj, "loaded", nullptr);
     }
}

/* A picture that will not come: the two lines every failure writes. */
void
_load_fail(Evas_Object *obj, Smart_Data *sd, const char *path, Evas_Load_Error error, const char *why = nullptr)
{
   _load_error_log(path, error);
   _load_event(obj, sd, Load_Event::FAIL, why ? why : evas_load_error_str(error));
}

/* Whether the picture was asked for fewer pixels than it has: a load
 * size or a scaled decode. */
bool
_decoded_smaller(Evas_Object *img)
{
   int w = 0, h = 0;
   evas_object_image_load_size_get(img, &w, &h);
   return w > 0 || evas_object_image_load_scale_down_get(img) > 1;
}

/* Lets go of the picture. The toolkit shares a decoded picture between
 * image objects, and an animation shown from a copy that was decoded
 * before no longer changes its frames: drop an animated picture from the
 * cache with the last object that shows it. */
void
_vimago_image_file_clear(Smart_Data *sd)
{
   _image_flight_let_go(sd, sd->img);
   evas_object_image_file_set(sd->img, nullptr, nullptr);
   vimago_fenced_picture_release(sd->img);
   if (sd->load.animated()) evas_image_cache_flush(evas_object_evas_get(sd->img));
   sd->load.shown = Shown_As::NOTHING;
   eina_stringshare_del(static_cast<const char *>(evas_object_data_del(sd->img, "vimago.fenced")));
}

/* Turns the picture by quarter turns clockwise: an animation by drawing
 * it turned, any other picture by re-orienting its pixels. */
void
_vimago_image_turn(Smart_Data *sd, int turns)
{
   if (sd->load.animated())
     {
        sd->turns = (sd->turns + turns) & 3;
        _vimago_image_turn_draw(sd);
     }
   else
     {
        /* after an orientation that may mirror the picture (see orient_missed) */
        int orient = vimago_tiles_orient_compose(static_cast<int>(evas_object_image_orient_get(sd->img)), turns & 3);
        evas_object_image_orient_set(sd->img, static_cast<Evas_Image_Orient>(orient));
     }
   if (turns & 1)
     {
        std::swap(sd->orig_w, sd->orig_h);
        std::swap(sd->fit.w, sd->fit.h);
     }
}

/* Every picture starts unturned: the toolkit drops the orientation of its
 * pixels at a file change, and the turns drawn on an animation end with
 * it too. */
void
_vimago_image_turn_reset(Smart_Data *sd)
{
   sd->turns = 0;
   _vimago_image_turn_draw(sd);
}

/* A turned picture's map follows its object. */
void
_vimago_image_geometry_cb(void *data, Evas *e EINA_UNUSED, Evas_Object *o, void *event EINA_UNUSED)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (sd && o == sd->img && sd->turns) _vimago_image_turn_draw(sd);
}

/* The neighbours' pictures are decoded ahead; in a burst, the next
 * picture comes first. */
void
_vimago_image_look_ahead(Evas_Object *obj, Smart_Data *sd)
{
   sd->ahead_after_frame = false;
   if (sd->config && sd->node && sd->load.state != Load_State::FAILED && !sd->load.busy() && !sd->node_waits)
     _vimago_image_prefetch(obj, sd, sd->node, sd->config);
}

void
_vimago_image_preloaded(void *data, Evas *e EINA_UNUSED, Evas_Object *img EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *obj = static_cast<Evas_Object *>(data);
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   _image_flight_end(sd->img);

   vimago_startup_mark("decode done");
   evas_object_smart_callback_call(obj, "preloaded", nullptr);
   /* the end of a preload nobody waits for any more */
   if (sd->load.state != Load_State::DECODING) return;

   /* With the header skipped, a file that is no picture fails only now. */
   const char *path = _vimago_image_path_get(sd->img);
   Evas_Load_Error error = evas_object_image_load_error_get(sd->img);
   if (error != EVAS_LOAD_ERROR_NONE)
     {
        _load_fail(obj, sd, path ? path : "", error);
        return;
     }

   /* Decoded pictures are shared between image objects, an animation's
    * current frame with them: start every showing at frame 1. */
   const bool animated = evas_object_image_animated_get(sd->img) || _vimago_image_frames_fenced(sd);
   if (animated && !_vimago_image_frames_fenced(sd))
     evas_object_image_animated_frame_set(sd->img, 1);

   int w = 0, h = 0;
   evas_object_image_size_get(sd->img, &w, &h);
   /* Some decoders end "well" with no picture (a size of -1 or one that
    * wrapped): that is a failure like any other. */
   if (w <= 0 || h <= 0)
     {
        char why[96];
        snprintf(why, sizeof(why), "decoded to a size of %d x %d", w, h);
        _load_fail(obj, sd, path ? path : "", EVAS_LOAD_ERROR_CORRUPT_FILE, why);
        ERR("'%s' %s", path ? path : "", why);
        return;
     }
   /* a damaged animation was known to be one before its decoding */
   if (!animated)
     /* a fenced decode's fewer pixels than the picture has, its own
      * size known from the decode */
     sd->load.shown = sd->orig_w > w || sd->orig_h > h ? Shown_As::REDUCED : Shown_As::WHOLE;
   else if (sd->load.shown != Shown_As::STILL_FRAME)
     sd->load.shown = Shown_As::ANIMATION;
   /* the EXIF orientation that the toolkit's loader missed, by hand */
   if (sd->orient_missed && !sd->load.animated())
     {
        evas_object_image_orient_set(sd->img,
                                     static_cast<Evas_Image_Orient>(vimago_tiles_orient_from_exif(sd->orient_missed)));
        evas_object_image_size_get(sd->img, &w, &h);
     }
   /* decoded smaller than the picture: asked for (a load size, a scale),
    * or by the decoder's own choice (past its largest side) */
   if (_decoded_smaller(sd->img) || sd->header_w > 0) _vimago_image_size_learn(sd, w, h);
   evas_object_show(sd->img);
   _load_event(obj, sd, Load_Event::DECODE_DONE);
   /* a file that may hold frames but holds one is turned as any other */
   if (sd->turns && !sd->load.animated())
     {
        evas_object_image_orient_set(sd->img, static_cast<Evas_Image_Orient>(sd->turns));
        sd->turns = 0;
        evas_object_image_size_get(sd->img, &w, &h);
     }
   /* turns asked for while the picture was decoding */
   if (sd->pending_turns) _vimago_image_turn(sd, sd->pending_turns);
   sd->pending_turns = 0;
   _vimago_image_turn_draw(sd);
   vimago_image_update(obj);

   if (sd->config && sd->config->play_animated)
     _vimago_image_anim_handle(sd);
   /* Paint now rather than at the next frame tick, and only then look
    * ahead: the picture is on screen before the neighbours are read, once
    * the frame is drawn (the canvas draws on a thread of its own). A
    * window that is not on screen yet is left to its first frame: painting
    * it would lay it out once at the size of a window not made yet. */
   if (sd->canvas_drawn)
     {
        sd->ahead_after_frame = true;
        ecore_evas_manual_render(ecore_evas_ecore_evas_get(evas_object_evas_get(obj)));
        vimago_startup_mark("first frame");
        _load_event(obj, sd, Load_Event::DRAWN);
     }
   else
     _vimago_image_look_ahead(obj, sd);
}

/* Every frame the canvas draws: the first one puts the window on screen,
 * and a decoded picture is on screen once a frame has drawn it. */
void
_vimago_image_rendered_cb(void *data, Evas *e EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *obj = static_cast<Evas_Object *>(data);
   Smart_Data *sd = SMART_DATA_GET(obj);
   if (!sd) return;
   /* a picture ready before the window's first frame is in that frame */
   if (!sd->canvas_drawn && evas_object_visible_get(sd->img)) vimago_startup_mark("first frame");
   sd->canvas_drawn = true;
   if (sd->load.state == Load_State::DECODED) _load_event(obj, sd, Load_Event::DRAWN);
   if (sd->ahead_after_frame) _vimago_image_look_ahead(obj, sd);
}

/* The view's two picture objects trade places: whichever is shown ends
 * the view's preload, the other is the full picture's decoding. */
void
_vimago_image_picture_preloaded(void *data, Evas *e, Evas_Object *img, void *event)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (sd && img == sd->hires)
     _vimago_image_hires_done(data, e, img, event);
   else
     _vimago_image_preloaded(data, e, img, event);
}

} // namespace

Evas_Object *
_vimago_image_picture_add(Evas_Object *obj)
{
   Evas_Object *img = evas_object_image_filled_add(evas_object_evas_get(obj));
   evas_object_smart_member_add(img, obj);
   evas_object_event_callback_add(img, EVAS_CALLBACK_IMAGE_PRELOADED, _vimago_image_picture_preloaded, obj);
   evas_object_event_callback_add(img, EVAS_CALLBACK_MOVE, _vimago_image_geometry_cb, obj);
   evas_object_event_callback_add(img, EVAS_CALLBACK_RESIZE, _vimago_image_geometry_cb, obj);
   return img;
}

namespace
{

void
_smart_add(Evas_Object *obj)
{
   INF(" * %s", __func__);
   Smart_Data *sd = static_cast<Smart_Data *>(calloc(1, sizeof(Smart_Data)));
   EINA_SAFETY_ON_NULL_RETURN(sd);
   evas_object_smart_data_set(obj, sd);
   _parent_sc.add(obj);

   sd->img = evas_object_image_filled_add(evas_object_evas_get(obj));
   evas_object_smart_member_add(sd->img, obj);
   evas_object_event_callback_add(sd->img, EVAS_CALLBACK_IMAGE_PRELOADED, _vimago_image_picture_preloaded, obj);
   evas_object_data_set(sd->img, "vimago.picture", sd->img);
   evas_object_event_callback_add(sd->img, EVAS_CALLBACK_MOVE, _vimago_image_geometry_cb, obj);
   evas_object_event_callback_add(sd->img, EVAS_CALLBACK_RESIZE, _vimago_image_geometry_cb, obj);
   sd->probe = evas_object_image_filled_add(evas_object_evas_get(obj));
   evas_object_smart_member_add(sd->probe, obj);
   sd->hires = _vimago_image_picture_add(obj);
   for (Evas_Object *&o : sd->prefetch)
     {
        o = evas_object_image_filled_add(evas_object_evas_get(obj));
        evas_object_smart_member_add(o, obj);
        evas_object_event_callback_add(o, EVAS_CALLBACK_IMAGE_PRELOADED, _vimago_image_prefetched, obj);
     }
   evas_event_callback_add(evas_object_evas_get(obj), EVAS_CALLBACK_RENDER_POST, _vimago_image_rendered_cb, obj);
   /* The pictures the view needs are held by its objects, the neighbours
    * by the prefetch's: the toolkit's cache of pictures no object shows
    * (64 MiB by the toolkit's configuration) only kept pictures passed,
    * so that a walk through a folder grew by as much. It keeps the
    * theme's images. */
   evas_image_cache_set(evas_object_evas_get(obj), VIMAGO_IMAGE_CACHE_BYTES);
   sd->zoom = 100;
   sd->zoom_mode = VIMAGO_ZOOM_MODE_NORMAL;
}

void
_smart_del(Evas_Object *obj)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);

   /* the view goes: nothing it lets go of now is kept */
   _image_flight_end(sd->img);
   _image_flight_end(sd->hires);
   for (Evas_Object *o : sd->prefetch) _vimago_image_prefetch_file_set(nullptr, o, nullptr);
   _image_keepers_clear(sd);
   _vimago_image_fenced_cancel(sd);
   _vimago_image_walk_cancel(sd);
   _vimago_image_wait_end(sd);
   if (sd->trim_timer) ecore_timer_del(sd->trim_timer);
   sd->trim_timer = nullptr;
   _vimago_image_png_cancel(sd);
   _vimago_image_webp_cancel(sd);
   delete sd->walked;
   sd->walked = nullptr;
   _vimago_image_hires_cancel(sd);
   _vimago_image_file_clear(sd);
   evas_event_callback_del_full(evas_object_evas_get(obj), EVAS_CALLBACK_RENDER_POST, _vimago_image_rendered_cb, obj);
   /* The base deletes the members, the inner image among them. */
   _parent_sc.del(obj);
   evas_object_data_del(obj, "vimago");
   evas_object_data_del(obj, "win");
   _vimago_image_anim_stop(sd);
   evas_object_smart_data_set(obj, nullptr);
   free(sd);
}

void
_smart_resize(Evas_Object *obj, Evas_Coord w, Evas_Coord h)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   evas_object_resize(sd->img, w, h);
}

void
_smart_show(Evas_Object *obj)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   if (!sd->load.busy()) evas_object_show(sd->img);
}

void
_smart_hide(Evas_Object *obj)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   evas_object_hide(sd->img);
}

void
_smart_calculate(Evas_Object *obj)
{
   Evas_Coord x, y, w, h;

   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   evas_object_geometry_get(obj, &x, &y, &w, &h);
   evas_object_move(sd->img, x, y);
   evas_object_resize(sd->img, w, h);
}

void
_smart_init(void)
{
   static Evas_Smart_Class sc = EVAS_SMART_CLASS_INIT_NULL;

   INF(" * %s", __func__);
   evas_object_smart_clipped_smart_set(&_parent_sc);
   sc = _parent_sc;
   sc.name = "image";
   sc.version = EVAS_SMART_CLASS_VERSION;
   sc.add = _smart_add;
   sc.del = _smart_del;
   sc.resize = _smart_resize;
   sc.show = _smart_show;
   sc.hide = _smart_hide;
   sc.calculate = _smart_calculate;
   _smart = evas_smart_class_new(&sc);
}

/* Sets the file with the options its check asks for and starts its
 * preload. */
void
_vimago_image_load_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check)
{
   int box_w, box_h;
   /* a WebP that holds one picture is fitted as any still picture */
   const Image_Header &hd = check.header;
   const bool still = hd.format == Image_Format::WEBP && hd.frames == 1 && hd.extra == 0 && !hd.damage;
   _vimago_image_load_box(obj, sd, sd->config, check.kind != File_Kind::ANIMATED || still, &box_w, &box_h);
   /* more than the budget at full size: never decoded above the size
    * that fits */
   sd->scale_min = _vimago_image_scale_least(check);
   int scale = _vimago_image_scale_pick(check, &box_w, &box_h);
   const bool png = _vimago_image_png_wanted(sd, path, check);
   const bool webp = !png && _vimago_image_webp_suits(check, box_w, box_h);
   /* The picture's own size, whatever scale it is decoded at: from the
    * header where it is the decoded picture's (the decoders of other
    * formats may pick a page or an entry), and wherever the decoder's own
    * header reading would wrap it. */
   const bool own_size = hd.sized && (hd.format == Image_Format::JPEG || hd.format == Image_Format::PNG ||
                                      hd.format == Image_Format::WEBP ||
                                      std::max(hd.w, hd.h) > VIMAGO_SIDE_MAX);
   sd->header_w = own_size ? static_cast<int>(std::min<int64_t>(hd.w, INT32_MAX)) : 0;
   sd->header_h = own_size ? static_cast<int>(std::min<int64_t>(hd.h, INT32_MAX)) : 0;
   /* Decodes of pictures passed that still run hold memory until they
    * end: one that leaves no room for this one lets it wait. */
   const uint64_t bytes =
      webp  ? _vimago_image_webp_bytes(check, box_w, box_h)
      : png ? _vimago_image_png_bytes(check, box_w, box_h)
            : _image_decode_bytes(check, box_w, box_h, scale);
   if (!_image_budget_room(sd, sd->img, path, bytes))
     {
        INF("'%s' waits for decodes in flight (%llu MiB) to end", path,
            static_cast<unsigned long long>(_image_flight_bytes(sd) >> 20));
        sd->node_waits = true;
        _load_event(obj, sd, Load_Event::BUDGET_WAIT);
        return;
     }
   _vimago_image_load_options_set(sd->img, sd->config, box_w, box_h, scale, check.misnamed);
   /* the decoder cannot say that an animation's frames are damaged */
   sd->load.shown = (check.kind == File_Kind::ANIMATED && check.header.damage) ? Shown_As::STILL_FRAME
                                                                               : Shown_As::NOTHING;
   evas_object_image_file_set(sd->img, path, nullptr);
   Evas_Load_Error error = evas_object_image_load_error_get(sd->img);
   if (error != EVAS_LOAD_ERROR_NONE)
     {
        _load_fail(obj, sd, path, error);
        return;
     }
   /* before the preload, which may end at once, inside the call */
   _load_event(obj, sd, Load_Event::DECODE_START);
   vimago_startup_mark("decode started");
   if (webp && _vimago_image_webp_start(obj, sd, path, check, box_w, box_h))
     ;
   else if (!png || !_vimago_image_png_start(obj, sd, path, check, box_w, box_h))
     {
        _image_flight_start(sd->img, bytes);
        evas_object_image_preload(sd->img, EINA_FALSE);
     }
   /* the view now holds its own share of an early decoding */
   vimago_image_early_stop();
}

/* What the look at the file says is done: it fails, its whole file is
 * walked first, it is decoded in a separate process first, or it is
 * decoded. */
void
_vimago_image_checked_go(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check)
{
   const File_Kind kind = check.kind;
   if (kind == File_Kind::REFUSED || kind == File_Kind::NOT_A_FILE)
     {
        _load_fail(obj, sd, path,
                   check.verdict.over_budget ? EVAS_LOAD_ERROR_RESOURCE_ALLOCATION_FAILED
                                             : EVAS_LOAD_ERROR_UNKNOWN_FORMAT,
                   kind == File_Kind::REFUSED ? check.verdict.why : "it is not a regular file");
        if (kind == File_Kind::REFUSED) ERR("Refused '%s': %s", path, check.verdict.why);
        return;
     }
   if (!check.header.walked)
     {
        /* What the first part of the file left open (a large GIF's frames,
         * a JPEG's scans) is walked on a thread: not walked is no damage. */
        _load_event(obj, sd, Load_Event::CHECK_START);
        if (!_vimago_image_walk_start(obj, sd, path))
          _vimago_image_walked(obj, sd, path, _image_header_walk(path));
        return;
     }
   sd->orient_missed = sd->config->automatic_orientation ? check.header.orientation_missed : 0;
   /* the prefetch looked at this very file's colours a moment ago */
   if (check.check_first() || (!_vimago_image_prefetch_colour_plain(sd, path, check.id) &&
                               _vimago_image_fenced_colour(sd->config, path, check)))
     {
        /* decoded once, in a fenced process; until then the view waits */
        _load_event(obj, sd, Load_Event::CHECK_START);
        if (_vimago_image_fenced_start(obj, sd, path, check)) return;
        _load_fail(obj, sd, path, EVAS_LOAD_ERROR_GENERIC);
        return;
     }
   _vimago_image_load_start(obj, sd, path, check);
}

} // namespace

void
_vimago_image_pixels_copy(Evas_Object *img, int w, int h, const uint32_t *pixels)
{
   evas_object_image_size_set(img, w, h);
   evas_object_image_data_copy_set(img, const_cast<uint32_t *>(pixels));
   evas_object_image_data_update_add(img, 0, 0, w, h);
}

void
_vimago_image_decoded(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   _vimago_image_preloaded(obj, evas_object_evas_get(obj), sd->img, nullptr);
}

/* The pixels of a fragile file, decoded in its fenced process, are shown
 * as they are: the file is not decoded again. */
void
_vimago_image_fenced_done(Evas_Object *obj, Smart_Data *sd, const char *path, const Vimago_Fenced_Picture *picture,
                          const char *why)
{
   if (!sd->config || !evas_object_data_get(obj, "vimago")) return;
   if (why || !vimago_fenced_picture_show(picture, sd->img))
     {
        if (!why) why = "its pixels could not be shown";
        _load_fail(obj, sd, path, EVAS_LOAD_ERROR_CORRUPT_FILE, why);
        ERR("Refused '%s': %s", path, why);
        return;
     }
   evas_object_data_set(sd->img, "vimago.fenced", eina_stringshare_add(path));
   /* scaled down for the budget: the picture keeps its own size */
   if (picture->full_w != picture->w || picture->full_h != picture->h)
     {
        sd->orig_w = picture->full_w;
        sd->orig_h = picture->full_h;
     }
   _load_event(obj, sd, Load_Event::DECODE_START);
   _vimago_image_preloaded(obj, evas_object_evas_get(obj), sd->img, nullptr);
}

Evas_Object *
vimago_image_add(Evas_Object *win)
{
   INF(" * %s", __func__);
   EINA_SAFETY_ON_NULL_RETURN_VAL(win, nullptr);

   Evas *evas = evas_object_evas_get(win);
   if (!evas)
     {
        ERR("can not get evas");
        return nullptr;
     }
   if (!_smart) _smart_init();

   Evas_Object *obj = evas_object_smart_add(evas, _smart);
   evas_object_data_set(obj, "win", win);
   /* The window's record stays the window's: the view only keeps it as
    * the sign that its window is alive. */
   void *vimago = evas_object_data_get(win, "vimago");
   EINA_SAFETY_ON_NULL_RETURN_VAL(vimago, nullptr);
   evas_object_data_set(obj, "vimago", vimago);
   return obj;
}

void
vimago_image_config_set(Evas_Object *obj, const Config *config)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   sd->config = config;
}

Eina_List *
vimago_image_node_get(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, nullptr);
   return sd->node;
}

const char *
vimago_image_error_get(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, nullptr);
   return sd->load.state == Load_State::FAILED ? sd->load.why : nullptr;
}

void
vimago_image_file_set(Evas_Object *obj, Eina_List *node)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   Evas_Object *win = static_cast<Evas_Object *>(evas_object_data_get(obj, "win"));
   EINA_SAFETY_ON_NULL_RETURN(win);
   void *vimago = evas_object_data_get(obj, "vimago");
   EINA_SAFETY_ON_NULL_RETURN(vimago);
   EINA_SAFETY_ON_NULL_RETURN(sd->config);

   if (!node)
     {
        /* Nothing to show: the owner shows its error state. The picture
         * stays, but not its node, which its list may free and use again
         * for another file. */
        sd->node = nullptr;
        _vimago_image_wait_end(sd);
        evas_object_smart_callback_call(obj, "load,error", nullptr);
        return;
     }
   if (node == sd->node) return;

   sd->node = node;
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(node));
   evas_object_smart_callback_call(obj, "file,changed", const_cast<char *>(file->path));
   /* In a burst of moves, the picture decoding is let finish and shown,
    * then the latest node follows: a burst shows pictures as it goes,
    * where cancelling each decode for the next showed none until it
    * ended. */
   const double now = ecore_time_get();
   const bool burst = now - sd->moved_at < VIMAGO_BURST_MOVES;
   sd->moved_at = now;
   /* A picture waiting for room in the budget is the latest node. */
   if ((burst && sd->load.state == Load_State::DECODING) || sd->load.state == Load_State::WAITING)
     {
        sd->node_waits = true;
        /* what the prefetch decodes for pictures passed goes */
        _vimago_image_prefetch_keep(sd, node);
        return;
     }
   _vimago_image_file_start(obj, sd);
}

void
_vimago_image_file_start(Evas_Object *obj, Smart_Data *sd)
{
   _vimago_image_wait_end(sd);
   /* the picture that goes looks ahead no more: this one will */
   sd->ahead_after_frame = false;
   Eina_List *node = sd->node;
   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(node));
   _vimago_image_png_cancel(sd);
   _vimago_image_webp_cancel(sd);
   _vimago_image_fenced_cancel(sd);
   _vimago_image_anim_stop(sd);
   _load_event(obj, sd, Load_Event::FILE_SET);
   sd->pending_turns = 0;
   evas_object_hide(sd->img);
   const File_Check check = _file_check(file->path);
   File_Kind kind = check.kind;
   /* what the prefetch keeps outlives the view's letting go */
   _vimago_image_prefetch_keep(sd, node);
   _vimago_image_hires_cancel(sd);
   _vimago_image_file_clear(sd);
   _image_budget_trim(sd, file->path, check);
   _vimago_image_turn_reset(sd);
   sd->orig_w = sd->orig_h = 0;
   sd->header_w = sd->header_h = 0;
   sd->fit = {};
   delete sd->walked;
   sd->walked = nullptr;
   _vimago_image_walk_cancel(sd);

   INF(" * %s : %s", __func__, file->path);
   /* The mode is set before the preload starts: a picture that the
    * prefetch has decoded may end its preload at once, inside this call. */
   if (sd->config->best_fit_startup && kind != File_Kind::REFUSED && kind != File_Kind::NOT_A_FILE)
     sd->zoom_mode = VIMAGO_ZOOM_MODE_BEST_FIT;
   _vimago_image_checked_go(obj, sd, file->path, check);
}

void
_vimago_image_budget_freed(Evas_Object *obj, Smart_Data *sd)
{
   if (!sd->config) return;
   if (sd->load.state == Load_State::WAITING)
     {
        if (sd->node_waits && !sd->wait_job) sd->wait_job = ecore_job_add(_vimago_image_waiting_start, obj);
        return;
     }
   /* the neighbours that did not fit may now */
   if (sd->load.state == Load_State::SHOWN && !sd->node_waits && sd->node)
     _vimago_image_prefetch(obj, sd, sd->node, sd->config);
}

void
_vimago_image_walked(Evas_Object *obj, Smart_Data *sd, const char *path, const Image_Header &header)
{
   if (!sd->config) return;
   File_Check check = _file_check(path);
   check.header = header;
   check.header.walked = true;
   check.verdict = _image_verdict(check.header, _image_budget());
   if (check.verdict.refused && check.kind != File_Kind::NOT_A_FILE) check.kind = File_Kind::REFUSED;
   delete sd->walked;
   sd->walked = new (std::nothrow) Image_Header(check.header);
   _vimago_image_checked_go(obj, sd, path, check);
}

void
vimago_image_reload(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   Eina_List *node = sd->node;
   if (!node) return;
   sd->node = nullptr;
   vimago_image_file_set(obj, node);
}

const char *
vimago_image_file_get(Evas_Object *obj)
{
   const char *path = nullptr;
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, nullptr);
   evas_object_image_file_get(sd->img, &path, nullptr);
   /* a picture decoded in its fenced process holds pixels, not a file */
   if (!path) path = static_cast<const char *>(evas_object_data_get(sd->img, "vimago.fenced"));
   return path;
}

void
vimago_image_size_get(Evas_Object *obj, int *width, int *height)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   if (sd->orig_w > 0)
     {
        if (width) *width = sd->orig_w;
        if (height) *height = sd->orig_h;
        return;
     }
   /* a picture drawn turned keeps its stored size */
   if (sd->turns & 1)
     evas_object_image_size_get(sd->img, height, width);
   else
     evas_object_image_size_get(sd->img, width, height);
}

namespace
{

/* What a reason (the log's words, the decoders' and the toolkit's) means
 * to a user: the first row whose words the reason holds. */
struct Reason_Line
{
   std::string_view words;
   const char *line;
};

constexpr Reason_Line _reason_lines[] = {
   { "crashed", "Its decoder crashed on this file" },
   { "took more than", "Its decoder took too long on this file" },
   { "MiB a picture may", nullptr }, /* with its numbers, below */
   { "more memory than", "Too large: it needs more memory than a picture may use" },
   { "more than its decoder can count", "Too large for its decoder" },
   { "more than 64 MiB", "Too large for its decoder" },
   { "it is empty", "The file is empty" },
   { "not a regular file", "Not a file: a folder, a pipe or a device" },
   { "not a known format", "Not a picture of a known format" },
   { "does not exist", "The file is missing or could not be read" },
   { "Permission", "Permission to read it is denied" },
   { "Allocation of resources", "Not enough memory to decode it" },
   { "takes its decoder down", "Its decoder can not read this kind of picture" },
   { "its decoder can not take", "Its decoder can not read this kind of picture" },
   { "corrupt", "The file is damaged" },
   { "damaged", "The file is damaged" },
   { "cut short", "The file is damaged: it is cut short" },
   { "no header", "The file is damaged" },
   { "scans", "The file is damaged: it holds far too many scans" },
   { "a size of", "The file is damaged: it gives no size" },
   { "no picture", "Its decoder gives no picture for it" },
   { "no pixels", "Its decoder gives no picture for it" },
   { "could not open", "The file could not be read" },
};

} // namespace

void
vimago_image_reason_format(const char *why, char *buf, size_t size)
{
   if (!buf || !size) return;
   buf[0] = '\0';
   if (!why || !*why) return;
   const std::string_view w(why);
   for (const Reason_Line &r : _reason_lines)
     {
        if (w.find(r.words) == std::string_view::npos) continue;
        if (r.line)
          {
             snprintf(buf, size, "%s", r.line);
             return;
          }
        /* "... would take N MiB, more than the M MiB a picture may" */
        double need = 0;
        unsigned long long most = 0;
        const size_t at = w.find("would take ");
        if (at != std::string_view::npos && sscanf(why + at, "would take %lf MiB, more than the %llu MiB", &need, &most) == 2)
          snprintf(buf, size, "Too large: it needs %.0f MiB, more than the %llu MiB a picture may use", need, most);
        else
          snprintf(buf, size, "Too large: it needs more memory than a picture may use");
        return;
     }
   /* the reason as it is, as a sentence */
   snprintf(buf, size, "%s", why);
   if (buf[0] >= 'a' && buf[0] <= 'z') buf[0] = static_cast<char>(buf[0] - 'a' + 'A');
}

char *
vimago_image_title_format(const char *path, int width, int height, int zoom)
{
   char buf[1024];
   const char *name = path ? ecore_file_file_get(path) : nullptr;
   snprintf(buf, sizeof(buf), "%s (%d x %d) %d%%", name ? name : "", width, height, zoom);
   return strdup(buf);
}

char *
vimago_image_title_get(Evas_Object *obj)
{
   int w = 0, h = 0;

   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, nullptr);
   vimago_image_size_get(obj, &w, &h);
   const char *path = vimago_image_file_get(obj);
   /* No picture, no title: the window keeps its bare name. */
   if (!path || sd->load.state == Load_State::FAILED ||
       evas_object_image_load_error_get(sd->img) != EVAS_LOAD_ERROR_NONE)
     return nullptr;
   return vimago_image_title_format(path, w, h, vimago_image_zoom_get(obj));
}

bool
vimago_image_shown_get(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, true);
   return !sd->load.busy() && sd->canvas_drawn;
}

void
vimago_image_current_replace(Evas_Object *obj, Eina_List *node)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   sd->node = node;
   /* A picture still loading looks ahead from the new node when it is
    * shown; one on screen does now. */
   if (sd->load.busy() || !node || !sd->config || !_vimago_image_path_get(sd->img) ||
       evas_object_image_load_error_get(sd->img) != EVAS_LOAD_ERROR_NONE)
     return;
   _vimago_image_prefetch(obj, sd, node, sd->config);
}

void
vimago_image_rotate(Evas_Object *obj, int turns)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   INF(" * %s : %d", __func__, turns);
   /* The toolkit must not re-orient pixels that are still being decoded,
    * nor those of a picture that failed (it writes out of bounds): the
    * turn waits for the preload to end, or for the next picture. */
   int w = 0, h = 0;
   evas_object_image_size_get(sd->img, &w, &h);
   if (sd->load.busy() || w <= 0 || h <= 0 || evas_object_image_load_error_get(sd->img) != EVAS_LOAD_ERROR_NONE)
     {
        sd->pending_turns = (sd->pending_turns + turns) & 3;
        return;
     }
   _vimago_image_turn(sd, turns);
   /* in either mode: the picture's box turns with it */
   vimago_image_update(obj);
}
