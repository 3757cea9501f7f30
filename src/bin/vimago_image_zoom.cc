/*
 * Turns a zoom percentage or a fit to the window into the size and place of the picture shown. The
 * setters only store a mode or a percentage on the view's smart data; nothing moves until
 * vimago_image_update is called, which picks one of the two layout functions, resizes the view,
 * places the picture in it and tells the owner by the "changed" callback. The step, layout and
 * scroll functions are plain arithmetic on their arguments and touch no widget.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "vimago_image.h"
#include "vimago_image_private.h"
#include "vimago_private.h"

namespace
{

// Percentages in rising order: both step functions search neighbouring pairs, so an entry out of
// order would break them.
constexpr int _zoom_ladder[] = {
   2, 5, 10, 20, 33, 50, 67, 100, 133, 200, 300, 400, 500, 600, 700, 800, 900, 1000,
   1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000
};
constexpr int _zoom_ladder_count = sizeof(_zoom_ladder) / sizeof(_zoom_ladder[0]);
static_assert(_zoom_ladder_count == 28);

} // namespace

// Gives the first rung above z, which need not be a rung itself: 45 goes to 50, and 100 to 133.
// From the last rung on it returns false and leaves *next unset, so callers must test the result.
bool
vimago_image_zoom_step_up(int z, int *next)
{
   /* a picture fitted below the ladder (a huge one in a small window)
    * zooms in to its first rung rather than staying stuck */
   if (z < _zoom_ladder[0])
     {
        *next = _zoom_ladder[0];
        return true;
     }
   for (int i = 0; i < _zoom_ladder_count - 1; i++)
     if (_zoom_ladder[i] <= z && z < _zoom_ladder[i + 1])
       {
          *next = _zoom_ladder[i + 1];
          return true;
       }
   return false;
}

// Each range includes its upper rung, so 50 and 45 both go to 33. At the first rung or below it
// returns false with *next unset.
bool
vimago_image_zoom_step_down(int z, int *next)
{
   for (int j = _zoom_ladder_count - 1; j >= 1; j--)
     if (_zoom_ladder[j - 1] < z && z <= _zoom_ladder[j])
       {
          *next = _zoom_ladder[j - 1];
          return true;
       }
   return false;
}

Vimago_Image_Layout
vimago_image_layout_best_fit(int ww, int wh, int iw, int ih)
{
   Vimago_Image_Layout l = { 0, 0, 0, 0, 100 };
   // Without a size the box stays empty at 100 %, and the divisions below never see a zero.
   if (iw <= 0 || ih <= 0) return l;

   /* 64-bit products: no picture the toolkit loads can overflow them. */
   int64_t tall = static_cast<int64_t>(ih) * ww;
   int64_t wide = static_cast<int64_t>(iw) * wh;
   // Compares the two aspect ratios by cross products, without dividing. With equal ratios the
   // width branch fills the window both ways.
   if (tall > wide)
     {
        l.vh = wh;
        l.vw = static_cast<int>(static_cast<int64_t>(iw) * wh / ih);
        // Rounds to the nearest percent in integers: 300 x 900 in a window of 800 x 600 gets vw
        // 200, and 40300 / 600 gives 67.
        l.zoom = static_cast<int>((static_cast<int64_t>(l.vw) * 200 + iw) / (2 * static_cast<int64_t>(iw)));
     }
   else
     {
        l.vw = ww;
        l.vh = static_cast<int>(static_cast<int64_t>(ih) * ww / iw);
        l.zoom = static_cast<int>((static_cast<int64_t>(l.vh) * 200 + ih) / (2 * static_cast<int64_t>(ih)));
     }
   l.x = static_cast<int>((ww - l.vw) * 0.5);
   l.y = static_cast<int>((wh - l.vh) * 0.5);
   return l;
}

// A side longer than the window gets offset 0, since the scroller moves over the rest; a shorter
// one is centred.
Vimago_Image_Layout
vimago_image_layout_normal(int ww, int wh, int iw, int ih, int zoom)
{
   Vimago_Image_Layout l;
   l.zoom = zoom;
   l.vw = static_cast<int>(static_cast<int64_t>(iw) * zoom / 100);
   l.vh = static_cast<int>(static_cast<int64_t>(ih) * zoom / 100);
   l.x = (ww - l.vw > 0) ? (ww - l.vw) / 2 : 0;
   l.y = (wh - l.vh > 0) ? (wh - l.vh) / 2 : 0;
   return l;
}

// Works on one axis and keeps the point in the middle of the view there: pos 100, view 400 and a
// length growing from 1000 to 2000 give 0.3, so the new start is 600 - 200 = 400.
int
vimago_image_zoom_scroll_keep(int pos, int view, int old_len, int new_len, int new_view)
{
   // This also keeps the upper bound of the last clamp above zero.
   if (new_len <= new_view || new_view <= 0) return 0;
   /* a picture that fitted the view had its middle there */
   double at = 0.5;
   if (old_len > view && view > 0) at = std::clamp((pos + view / 2.0) / old_len, 0.0, 1.0);
   const double start = at * new_len - new_view / 2.0;
   return static_cast<int>(std::clamp(std::lround(start), 0L, static_cast<long>(new_len - new_view)));
}

// Leaves best fit as well, or the next update would overwrite the percentage.
void
vimago_image_zoom_set(Evas_Object *obj, int zoom)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   INF(" * %s : %d", __func__, zoom);
   sd->zoom_mode = VIMAGO_ZOOM_MODE_NORMAL;
   sd->zoom = zoom;
}

int
vimago_image_zoom_get(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, 100);
   return sd->zoom;
}

void
vimago_image_zoom_mode_set(Evas_Object *obj, int mode)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   INF(" * %s : %d", __func__, mode);
   sd->zoom_mode = mode;
}

int
vimago_image_zoom_mode_get(Evas_Object *obj)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, VIMAGO_ZOOM_MODE_NORMAL);
   return sd->zoom_mode;
}

void
vimago_image_zoom_increase(Evas_Object *obj)
{
   int zoom;
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   INF(" * %s", __func__);
   if (vimago_image_zoom_step_up(sd->zoom, &zoom)) vimago_image_zoom_set(obj, zoom);
}

void
vimago_image_zoom_decrease(Evas_Object *obj)
{
   int zoom;
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   INF(" * %s", __func__);
   if (vimago_image_zoom_step_down(sd->zoom, &zoom)) vimago_image_zoom_set(obj, zoom);
}

void
vimago_image_update(Evas_Object *obj)
{
   Evas_Coord ww = 0, wh = 0;
   int iw = 0, ih = 0;

   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   Evas_Object *win = static_cast<Evas_Object *>(evas_object_data_get(obj, "win"));
   EINA_SAFETY_ON_NULL_RETURN(win);
   void *vimago = evas_object_data_get(win, "vimago");
   EINA_SAFETY_ON_NULL_RETURN(vimago);

   INF("loading: %d (%p)", sd->load.busy() ? 1 : 0, sd->img);
   // The stored mode and zoom stay as they are for a later update; no "changed" is sent here.
   if (sd->load.busy()) return;

   evas_object_geometry_get(win, nullptr, nullptr, &ww, &wh);
   vimago_image_size_get(obj, &iw, &ih);
   INF("size: [%d]  %d x %d", sd->zoom_mode, iw, ih);

   Vimago_Image_Layout l;
   if (sd->zoom_mode == VIMAGO_ZOOM_MODE_BEST_FIT)
     {
        printf("fit window : %d %d\n", ww, wh);
        printf("fit image  : %d %d\n", iw, ih);
        l = vimago_image_layout_best_fit(ww, wh, iw, ih);
        if (iw > 0 && ih > 0)
          {
             printf("fit out : %d %d  %d %d  %d%%\n", l.x, l.y, l.vw, l.vh, l.zoom);
             fflush(stdout);
          }
        // Written directly, as vimago_image_zoom_set would end best fit. The next zoom step starts
        // from this percentage.
        sd->zoom = l.zoom;
     }
   else
     {
        printf("nor window : %d %d\n", ww, wh);
        printf("nor image  : %d %d\n", iw, ih);
        printf("nor zoom   : %d\n", sd->zoom);
        l = vimago_image_layout_normal(ww, wh, iw, ih, sd->zoom);
        printf("fit out : %d %d  %d %d  \n", l.x, l.y, l.vw, l.vh);
        fflush(stdout);
     }
   INF("zoom %d", sd->zoom);

   evas_object_resize(obj, l.vw, l.vh);
   // Equal minimum and maximum hints hold the view to exactly the size of the layout.
   evas_object_size_hint_max_set(obj, l.vw, l.vh);
   evas_object_size_hint_min_set(obj, l.vw, l.vh);
   /* The picture's offset is taken from the view: the scroller may still
    * move the view, and the view carries its members along. */
   Evas_Coord vx = 0, vy = 0;
   evas_object_geometry_get(obj, &vx, &vy, nullptr, nullptr);
   evas_object_move(sd->img, vx + l.x, vy + l.y);
   _vimago_image_hires_need(sd, l.vw, l.vh);

   /* the owner refreshes the title, the zoom label and the scrollbars */
   evas_object_smart_callback_call(obj, "changed", nullptr);
}
