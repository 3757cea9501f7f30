#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vimago_image_private.h"

namespace
{

bool
_orient_turned(Evas_Image_Orient o)
{
   return o == EVAS_IMAGE_ORIENT_90 || o == EVAS_IMAGE_ORIENT_270 ||
          o == EVAS_IMAGE_FLIP_TRANSPOSE || o == EVAS_IMAGE_FLIP_TRANSVERSE;
}

} // namespace

/* The picture's own size, from its header (a read of a few bytes, no
 * decoding), as it loads with the options of img. */
void
_vimago_image_probe(Smart_Data *sd, Evas_Object *img, const char *path, int *w, int *h)
{
   *w = *h = 0;
   evas_object_image_load_orientation_set(sd->probe, evas_object_image_load_orientation_get(img));
   evas_object_image_file_set(sd->probe, path, nullptr);
   if (evas_object_image_load_error_get(sd->probe) == EVAS_LOAD_ERROR_NONE)
     evas_object_image_size_get(sd->probe, w, h);
   evas_object_image_file_set(sd->probe, nullptr, nullptr);
}

/* After a decoding at a load size: the picture's own size. */
void
_vimago_image_size_learn(Smart_Data *sd, int loaded_w, int loaded_h)
{
   const char *path = _vimago_image_path_get(sd->img);
   sd->orig_w = sd->orig_h = 0;
   if (sd->load.reduced()) sd->load.shown = Shown_As::WHOLE;
   if (!path) return;
   int w = 0, h = 0;
   if (sd->header_w > 0 && sd->header_h > 0 && loaded_w > 0 && loaded_h > 0)
     {
        /* The header's stored size, turned as the loader turned the
         * decoded picture (its EXIF orientation): the two shapes closer. */
        w = sd->header_w;
        h = sd->header_h;
        const int64_t same = std::llabs(int64_t(loaded_w) * h - int64_t(loaded_h) * w);
        const int64_t turned = std::llabs(int64_t(loaded_w) * w - int64_t(loaded_h) * h);
        /* the view's own turn of a missed orientation comes below */
        const bool by_view = _orient_turned(evas_object_image_orient_get(sd->img));
        if ((turned < same) != by_view) std::swap(w, h);
     }
   else if (!_vimago_image_prefetch_size_get(sd, path, &w, &h))
     _vimago_image_probe(sd, sd->img, path, &w, &h);
   /* a quarter turn kept across the file change turns the picture too */
   if (_orient_turned(evas_object_image_orient_get(sd->img)))
     std::swap(w, h);
   if (w <= loaded_w && h <= loaded_h) return;
   sd->orig_w = w;
   sd->orig_h = h;
   /* an animation keeps its frames, however few pixels they have */
   if (sd->load.shown == Shown_As::WHOLE) sd->load.shown = Shown_As::REDUCED;
}

void
_vimago_image_hires_cancel(Smart_Data *sd)
{
   _image_flight_let_go(sd, sd->hires);
   evas_object_image_file_set(sd->hires, nullptr, nullptr);
   _vimago_image_tiles_clear(sd);
}

/* The decoded other picture takes the place of the shown one. */
void
_vimago_image_picture_swap(Smart_Data *sd, Evas_Object *hires)
{
   Evas_Coord x, y, w, h;
   evas_object_geometry_get(sd->img, &x, &y, &w, &h);
   evas_object_image_orient_set(hires, evas_object_image_orient_get(sd->img));
   evas_object_move(hires, x, y);
   evas_object_resize(hires, w, h);
   evas_object_stack_above(hires, sd->img);
   if (evas_object_visible_get(sd->img)) evas_object_show(hires);
   Evas_Object *old = sd->img;
   sd->img = hires;
   sd->hires = old;
   evas_object_hide(old);
   _image_flight_let_go(sd, old);
   evas_object_image_file_set(old, nullptr, nullptr);
   evas_object_data_set(sd->img, "vimago.picture", sd->img);
   evas_object_data_del(old, "vimago.picture");
}

namespace
{

/* Starts the other picture's decode of path, of about w x h pixels, when
 * it fits beside the decodes in flight; else the shown one stays. */
bool
_hires_start(Smart_Data *sd, const char *path, int64_t w, int64_t h)
{
   const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(w, 1)) * static_cast<uint64_t>(std::max<int64_t>(h, 1)) * 4;
   if (!_image_budget_room(sd, sd->hires, nullptr, bytes)) return false;
   evas_object_image_file_set(sd->hires, path, nullptr);
   _image_flight_start(sd->hires, bytes);
   evas_object_image_preload(sd->hires, EINA_FALSE);
   return true;
}

/* Decodes the reduced picture again, with the options it had. */
void
_reduced_again(Smart_Data *sd)
{
   const char *path = _vimago_image_path_get(sd->img);
   const char *loading = _vimago_image_path_get(sd->hires);
   if (!path || (loading && !strcmp(loading, path))) return;
   /* a decode of hires that runs is let go of before its options change */
   _image_flight_let_go(sd, sd->hires);
   evas_object_image_file_set(sd->hires, nullptr, nullptr);
   evas_object_image_load_head_skip_set(sd->hires, evas_object_image_load_head_skip_get(sd->img));
   evas_object_image_load_orientation_set(sd->hires, evas_object_image_load_orientation_get(sd->img));
   evas_object_image_load_size_set(sd->hires, sd->fit.box_w, sd->fit.box_h);
   evas_object_image_load_scale_down_set(sd->hires, sd->fit.scale);
   _hires_start(sd, path, sd->fit.w, sd->fit.h);
}

} // namespace

/* The other picture is decoded: the whole one takes the place of the
 * reduced one, or the reduced one that of the whole one. */
void
_vimago_image_hires_done(void *data, Evas *e EINA_UNUSED, Evas_Object *hires, void *event EINA_UNUSED)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (!sd || hires != sd->hires) return;
   _image_flight_end(hires);
   const char *path = _vimago_image_path_get(hires);
   const char *shown = _vimago_image_path_get(sd->img);
   int hw = 0, hh = 0;
   evas_object_image_size_get(hires, &hw, &hh);
   if (!path || !shown || strcmp(path, shown) || hw <= 0 || hh <= 0 ||
       evas_object_image_load_error_get(hires) != EVAS_LOAD_ERROR_NONE ||
       !(sd->load.reduced() || (sd->load.shown == Shown_As::WHOLE && sd->fit.w > 0)))
     {
        _vimago_image_hires_cancel(sd);
        return;
     }
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   if (sd->load.shown == Shown_As::WHOLE)
     {
        /* back to the reduced picture: the layout keeps counting in the
         * whole one's pixels */
        _vimago_image_picture_swap(sd, hires);
        sd->load.shown = Shown_As::REDUCED;
        sd->orig_w = lw;
        sd->orig_h = lh;
        sd->fit = {};
        /* the toolkit's cache would keep the whole picture it let go of */
        evas_image_cache_flush(evas_object_evas_get(sd->img));
        return;
     }
   int bw = 0, bh = 0;
   evas_object_image_load_size_get(sd->img, &bw, &bh);
   const int scale = evas_object_image_load_scale_down_get(sd->img);
   _vimago_image_picture_swap(sd, hires);
   /* the best the budget allows may still be less than the picture */
   evas_object_image_size_get(sd->img, &hw, &hh);
   if (sd->scale_min > 1 && (hw < sd->orig_w || hh < sd->orig_h)) return;
   sd->fit = { bw, bh, scale, lw, lh };
   sd->load.shown = Shown_As::WHOLE;
   sd->orig_w = sd->orig_h = 0;
}

/* Decodes the full picture in the background when the layout asks for
 * more pixels than the reduced one has. */
void
_vimago_image_hires_need(Smart_Data *sd, int vw, int vh)
{
   if (_vimago_image_fenced_more(sd, vw, vh)) return;
   if (_vimago_image_webp_more(sd, vw, vh)) return;
   if (_vimago_image_png_more(sd, vw, vh)) return;
   if (_vimago_image_tiles_need(sd, vw, vh)) return;
   if (sd->load.shown == Shown_As::WHOLE && sd->fit.w > 0)
     {
        /* The reduced picture has every pixel this zoom shows: back to it,
         * once it is decoded, and the whole picture's memory goes. */
        if (vw <= sd->fit.w && vh <= sd->fit.h)
          _reduced_again(sd);
        else
          {
             _image_flight_let_go(sd, sd->hires);
             evas_object_image_file_set(sd->hires, nullptr, nullptr);
          }
        return;
     }
   if (!sd->load.reduced()) return;
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   if (vw <= lw && vh <= lh) return;
   /* A picture larger than the budget is never decoded above the size
    * that fits it: the shown one may already be that. */
   const int s = sd->scale_min > 1 ? sd->scale_min : 1;
   if (s > 1 && lw >= (sd->orig_w + s - 1) / s && lh >= (sd->orig_h + s - 1) / s) return;
   const char *path = _vimago_image_path_get(sd->img);
   const char *loading = _vimago_image_path_get(sd->hires);
   if (!path || (loading && !strcmp(loading, path))) return;
   /* a decode of hires that runs is let go of before its options change */
   _image_flight_let_go(sd, sd->hires);
   evas_object_image_file_set(sd->hires, nullptr, nullptr);
   evas_object_image_load_head_skip_set(sd->hires, evas_object_image_load_head_skip_get(sd->img));
   evas_object_image_load_orientation_set(sd->hires, evas_object_image_load_orientation_get(sd->img));
   evas_object_image_load_size_set(sd->hires, 0, 0);
   evas_object_image_load_scale_down_set(sd->hires, s);
   _hires_start(sd, path, (sd->orig_w + s - 1) / s, (sd->orig_h + s - 1) / s);
}
