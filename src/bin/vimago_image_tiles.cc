#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <libexif/exif-data.h>

#include "vimago_image_private.h"
#include "vimago_private.h"

/* A zoom that asks for more pixels than the reduced picture holds, on a
 * picture too large to decode whole, is drawn from tiles: regions of the
 * stored pixels, decoded in the background at the scale the zoom needs and
 * laid over the reduced picture, which shows wherever a tile is not ready.
 * Only the tiles around what the window shows are kept. */

size_t _vimago_image_tiles_min_bytes = size_t(64) << 20;

namespace
{

/* Decoded pixels a side of one tile: a quarter of a megabyte. */
constexpr int TILE = 256;
/* Tiles up to this far (in the window's pixels) outside the window are
 * decoded ahead ... */
constexpr int MARGIN = TILE / 2;
/* ... and kept until they are this far out. */
constexpr int KEEP = 3 * TILE / 2;
/* At most this much decoded pixels in tiles: those in sight always, then
 * those nearest. */
constexpr size_t TILES_MAX_BYTES = size_t(32) << 20;
constexpr size_t TILES_MAX = TILES_MAX_BYTES / (size_t(TILE) * TILE * 4);
/* Tiles decoding at once: enough to fill the window quickly, few enough
 * that a run of zoom steps does not leave a crowd of dropped tiles
 * decoding for nothing. */
constexpr size_t DECODING_MAX = 8;

/* Where a stored point (x, y) of a W x H picture goes when the picture is
 * shown in orientation o (the toolkit's Evas_Image_Orient values). */
void
_orient_point(int o, int64_t W, int64_t H, int64_t x, int64_t y, int64_t *u, int64_t *v)
{
   switch (o & 7)
     {
      case 1: *u = H - y; *v = x; break;         /* a quarter turn clockwise */
      case 2: *u = W - x; *v = H - y; break;     /* a half turn */
      case 3: *u = y; *v = W - x; break;         /* three quarter turns */
      case 4: *u = W - x; *v = y; break;         /* mirrored left to right */
      case 5: *u = x; *v = H - y; break;         /* mirrored top to bottom */
      case 6: *u = y; *v = x; break;             /* transposed */
      case 7: *u = H - y; *v = W - x; break;     /* transversed */
      default: *u = x; *v = y; break;
     }
}

bool
_orient_turned(int o)
{
   o &= 7;
   return o == 1 || o == 3 || o == 6 || o == 7;
}

/* The rectangle a stored rectangle covers once shown in orientation o. */
Vimago_Tile_Rect
_orient_rect(int o, int W, int H, const Vimago_Tile_Rect &r)
{
   int64_t u0, v0, u1, v1;
   _orient_point(o, W, H, r.x, r.y, &u0, &v0);
   _orient_point(o, W, H, int64_t(r.x) + r.w, int64_t(r.y) + r.h, &u1, &v1);
   Vimago_Tile_Rect d;
   d.x = static_cast<int>(std::min(u0, u1));
   d.y = static_cast<int>(std::min(v0, v1));
   d.w = static_cast<int>(std::max(u0, u1) - d.x);
   d.h = static_cast<int>(std::max(v0, v1) - d.y);
   return d;
}

/* The inverse: the stored rectangle that shows as the shown rectangle. */
Vimago_Tile_Rect
_orient_rect_back(int o, int W, int H, const Vimago_Tile_Rect &d)
{
   static const int inverse[8] = { 0, 3, 2, 1, 4, 5, 6, 7 };
   int sw = _orient_turned(o) ? H : W, sh = _orient_turned(o) ? W : H;
   return _orient_rect(inverse[o & 7], sw, sh, d);
}

} // namespace

int
vimago_tiles_orient_from_exif(int exif)
{
   static const int map[9] = { 0, 0, 4, 2, 5, 6, 1, 7, 3 };
   return (exif >= 1 && exif <= 8) ? map[exif] : 0;
}

int
vimago_tiles_orient_compose(int first, int then)
{
   /* the one orientation that moves two corners of a 3 x 2 box as the two
    * do one after the other */
   const int W = 3, H = 2;
   const int64_t px[2] = { 0, 1 }, py[2] = { 0, 0 };
   for (int c = 0; c < 8; c++)
     {
        bool same = true;
        for (int i = 0; i < 2 && same; i++)
          {
             int64_t u, v, uu, vv, cu, cv;
             _orient_point(first, W, H, px[i], py[i], &u, &v);
             _orient_point(then, _orient_turned(first) ? H : W, _orient_turned(first) ? W : H, u, v, &uu, &vv);
             _orient_point(c, W, H, px[i], py[i], &cu, &cv);
             same = uu == cu && vv == cv;
          }
        if (same) return c;
     }
   return 0;
}

int
vimago_tiles_scale(int stored_side, int drawn_side)
{
   int s = 1;
   while (s < 8 && int64_t(drawn_side) * s * 2 <= stored_side) s *= 2;
   return s;
}

std::vector<Vimago_Tile>
vimago_tiles_plan(int sw, int sh, int orient, int dw, int dh, const Vimago_Tile_Rect &visible, int tile)
{
   std::vector<Vimago_Tile> tiles;
   if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return tiles;
   bool turned = _orient_turned(orient);
   int64_t pw = turned ? sh : sw, ph = turned ? sw : sh; /* the picture as shown */

   /* the part of the drawn picture in sight */
   int64_t x0 = std::max<int64_t>(visible.x, 0), y0 = std::max<int64_t>(visible.y, 0);
   int64_t x1 = std::min<int64_t>(int64_t(visible.x) + visible.w, dw);
   int64_t y1 = std::min<int64_t>(int64_t(visible.y) + visible.h, dh);
   if (x0 >= x1 || y0 >= y1) return tiles;

   /* in the shown picture's own pixels, rounded outwards */
   Vimago_Tile_Rect shown;
   shown.x = static_cast<int>(x0 * pw / dw);
   shown.y = static_cast<int>(y0 * ph / dh);
   shown.w = static_cast<int>((x1 * pw + dw - 1) / dw - shown.x);
   shown.h = static_cast<int>((y1 * ph + dh - 1) / dh - shown.y);
   Vimago_Tile_Rect stored = _orient_rect_back(orient, sw, sh, shown);

   int scale = vimago_tiles_scale(static_cast<int>(pw), dw);
   int side = tile * scale;
   for (int row = stored.y / side; row * int64_t(side) < int64_t(stored.y) + stored.h && row * int64_t(side) < sh; row++)
     for (int col = stored.x / side; col * int64_t(side) < int64_t(stored.x) + stored.w && col * int64_t(side) < sw; col++)
       {
          Vimago_Tile t;
          t.col = col;
          t.row = row;
          t.scale = scale;
          t.region.x = col * side;
          t.region.y = row * side;
          t.region.w = std::min(side, sw - t.region.x);
          t.region.h = std::min(side, sh - t.region.y);
          Vimago_Tile_Rect d = _orient_rect(orient, sw, sh, t.region);
          /* edges from the picture's edges: neighbours share theirs */
          int64_t ex0 = int64_t(d.x) * dw / pw, ex1 = (int64_t(d.x) + d.w) * dw / pw;
          int64_t ey0 = int64_t(d.y) * dh / ph, ey1 = (int64_t(d.y) + d.h) * dh / ph;
          t.draw = { static_cast<int>(ex0), static_cast<int>(ey0), static_cast<int>(ex1 - ex0),
                     static_cast<int>(ey1 - ey0) };
          tiles.push_back(t);
       }
   return tiles;
}

struct Vimago_Tiles
{
   struct Entry
   {
      Evas_Object *obj;
      int scale, col, row;
      bool ready;  /* decoded, or failed */
      bool gone;   /* out of reach while decoding: it goes once decoded */
   };
   std::vector<Entry> entries;
   Evas_Object *view = nullptr;
   Evas_Object *watched = nullptr; /* the picture object whose moves are followed */
   const char *path = nullptr;     /* shared string */
   int stored_w = 0, stored_h = 0;
   int exif = 0;                   /* the orientation the file's EXIF data gives */
   int orient = 0;                 /* the tiles' orientation */
   bool active = false;            /* the zoom needs more than the reduced picture */
   bool laying_out = false;
   Ecore_Job *start = nullptr;     /* the decodes of the tiles come into reach */
};

namespace
{

bool
_file_is_jpeg(const char *path)
{
   FILE *f = fopen(path, "rb");
   if (!f) return false;
   unsigned char b[3] = { 0, 0, 0 };
   size_t n = fread(b, 1, 3, f);
   fclose(f);
   return n == 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff;
}

int
_exif_orientation(const char *path)
{
   ExifData *ed = exif_data_new_from_file(path);
   if (!ed) return 1;
   int o = 1;
   ExifEntry *e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
   if (e && e->format == EXIF_FORMAT_SHORT && e->components >= 1)
     o = exif_get_short(e->data, exif_data_get_byte_order(ed));
   exif_data_unref(ed);
   return (o >= 1 && o <= 8) ? o : 1;
}

void _tiles_layout(Smart_Data *sd, bool start);

/* The layout from a toolkit callback, which no exception may cross: out
 * of memory, the tiles go and the reduced picture shows alone. */
void
_tiles_layout_safe(Smart_Data *sd, bool start)
{
   try
     {
        _tiles_layout(sd, start);
     }
   catch (const std::bad_alloc &)
     {
        _vimago_image_tiles_clear(sd);
     }
}

void
_tiles_moved_cb(void *data, Evas *e EINA_UNUSED, Evas_Object *o EINA_UNUSED, void *event EINA_UNUSED)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (sd && sd->tiles) _tiles_layout_safe(sd, false);
}

void
_tiles_start_cb(void *data)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (!sd || !sd->tiles) return;
   sd->tiles->start = nullptr;
   _tiles_layout_safe(sd, true);
}

void
_tile_preloaded_cb(void *data, Evas *e EINA_UNUSED, Evas_Object *o, void *event EINA_UNUSED)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (!sd || !sd->tiles) return;
   for (auto &t : sd->tiles->entries)
     {
        if (t.obj != o) continue;
        t.ready = true;
        if (t.gone) break;
        /* a tile that fails leaves the reduced picture in its place */
        int w = 0, h = 0;
        evas_object_image_size_get(o, &w, &h);
        if (evas_object_image_load_error_get(o) != EVAS_LOAD_ERROR_NONE || w <= 0 || h <= 0) break;
        /* turned only once decoded: pixels still being written stay put */
        if (sd->tiles->orient)
          evas_object_image_orient_set(o, static_cast<Evas_Image_Orient>(sd->tiles->orient));
        if (evas_object_visible_get(sd->img)) evas_object_show(o);
        break;
     }
   /* the next ones waiting their turn */
   if (!sd->tiles->laying_out) _tiles_layout_safe(sd, true);
}

void
_tile_del(Vimago_Tiles::Entry &t)
{
   evas_object_del(t.obj);
   t.obj = nullptr;
}

/* A tile out of reach goes; one still decoding goes once decoded: the
 * toolkit can not stop a decode begun, and one let go of would go on
 * beside those started after it, past the bound of decodes at once. */
void
_tile_let_go(Vimago_Tiles::Entry &t)
{
   if (t.ready)
     _tile_del(t);
   else if (!t.gone)
     {
        t.gone = true;
        evas_object_hide(t.obj);
     }
}

void
_tiles_unwatch(Vimago_Tiles *tiles)
{
   if (!tiles->watched) return;
   evas_object_image_scale_hint_set(tiles->watched, EVAS_IMAGE_SCALE_HINT_NONE);
   evas_object_event_callback_del_full(tiles->watched, EVAS_CALLBACK_MOVE, _tiles_moved_cb, tiles->view);
   evas_object_event_callback_del_full(tiles->watched, EVAS_CALLBACK_SHOW, _tiles_moved_cb, tiles->view);
   evas_object_event_callback_del_full(tiles->watched, EVAS_CALLBACK_HIDE, _tiles_moved_cb, tiles->view);
   tiles->watched = nullptr;
}

/* The toolkit keeps the pixels of image objects gone in a cache of its
 * own, tens of megabytes of it: tiles let go of would stay there beyond
 * the bound of the tiles kept. */
void
_tiles_forget(Evas *evas)
{
   evas_image_cache_flush(evas);
}

void
_tiles_drop(Vimago_Tiles *tiles)
{
   if (tiles->entries.empty()) return;
   Evas *evas = evas_object_evas_get(tiles->entries.front().obj);
   for (auto &t : tiles->entries) _tile_del(t);
   tiles->entries.clear();
   _tiles_forget(evas);
}

/* The part of the picture object in sight, from the picture's corner. */
Vimago_Tile_Rect
_tiles_visible(Smart_Data *sd, int margin)
{
   Evas_Coord ix, iy, iw, ih;
   evas_object_geometry_get(sd->img, &ix, &iy, &iw, &ih);
   Evas_Coord cx = 0, cy = 0, cw = 0, ch = 0;
   Evas_Object *win = static_cast<Evas_Object *>(evas_object_data_get(sd->tiles->view, "win"));
   if (win) evas_object_geometry_get(win, nullptr, nullptr, &cw, &ch);
   else evas_output_size_get(evas_object_evas_get(sd->img), &cw, &ch);
   if (Evas_Object *clip = evas_object_clip_get(sd->tiles->view))
     {
        Evas_Coord kx, ky, kw, kh;
        evas_object_geometry_get(clip, &kx, &ky, &kw, &kh);
        int x1 = std::min(cx + cw, kx + kw), y1 = std::min(cy + ch, ky + kh);
        cx = std::max(cx, kx);
        cy = std::max(cy, ky);
        cw = x1 - cx;
        ch = y1 - cy;
     }
   return { cx - ix - margin, cy - iy - margin, cw + 2 * margin, ch + 2 * margin };
}

/* Places the tiles where the picture is and lets go of those out of
 * reach; those that come into reach start decoding with start, or once
 * the moves and zooms of this turn of the main loop are over: a zoom that
 * lays the picture out and then scrolls it, or the steps of a drag, do not
 * start tiles for places that the window only passed. */
void
_tiles_layout(Smart_Data *sd, bool start)
{
   Vimago_Tiles *tiles = sd->tiles;
   if (!tiles->active) return;
   Evas_Coord ix, iy, dw, dh;
   evas_object_geometry_get(sd->img, &ix, &iy, &dw, &dh);
   bool shown = evas_object_visible_get(sd->img);

   std::vector<Vimago_Tile> want = vimago_tiles_plan(tiles->stored_w, tiles->stored_h, tiles->orient, dw, dh,
                                                     _tiles_visible(sd, MARGIN), TILE);
   std::vector<Vimago_Tile> keep = vimago_tiles_plan(tiles->stored_w, tiles->stored_h, tiles->orient, dw, dh,
                                                     _tiles_visible(sd, KEEP), TILE);
   auto in = [](const std::vector<Vimago_Tile> &v, int scale, int col, int row) -> const Vimago_Tile * {
      for (const Vimago_Tile &t : v)
        if (t.scale == scale && t.col == col && t.row == row) return &t;
      return nullptr;
   };

   /* let go of what is out of reach, place what stays */
   for (auto &e : tiles->entries)
     {
        const Vimago_Tile *t = in(keep, e.scale, e.col, e.row);
        if (!t)
          {
             _tile_let_go(e);
             continue;
          }
        e.gone = false;
        evas_object_move(e.obj, ix + t->draw.x, iy + t->draw.y);
        evas_object_resize(e.obj, t->draw.w, t->draw.h);
        if (e.ready && shown && evas_object_image_load_error_get(e.obj) == EVAS_LOAD_ERROR_NONE)
          evas_object_show(e.obj);
        else if (!shown) evas_object_hide(e.obj);
     }
   std::vector<Vimago_Tile> sight = vimago_tiles_plan(tiles->stored_w, tiles->stored_h, tiles->orient, dw, dh,
                                                      _tiles_visible(sd, 0), TILE);
   /* over the bound, the kept ones out of the margin go, then those in
    * the margin */
   size_t live = std::count_if(tiles->entries.begin(), tiles->entries.end(),
                               [](const Vimago_Tiles::Entry &e) { return e.obj && !e.gone; });
   for (const std::vector<Vimago_Tile> *list : { &want, &sight })
     for (auto &e : tiles->entries)
       if (e.obj && !e.gone && live > TILES_MAX && !in(*list, e.scale, e.col, e.row))
         {
            _tile_let_go(e);
            live--;
         }
   auto gone = std::remove_if(tiles->entries.begin(), tiles->entries.end(),
                              [](const Vimago_Tiles::Entry &e) { return !e.obj; });
   if (gone != tiles->entries.end())
     {
        tiles->entries.erase(gone, tiles->entries.end());
        _tiles_forget(evas_object_evas_get(sd->img));
     }
   if (!shown) return;
   if (!start)
     {
        if (!tiles->start) tiles->start = ecore_job_add(_tiles_start_cb, tiles->view);
        return;
     }

   /* start what comes into reach, those in sight first */
   size_t decoding = std::count_if(tiles->entries.begin(), tiles->entries.end(),
                                   [](const Vimago_Tiles::Entry &e) { return !e.ready; });
   tiles->laying_out = true;
   for (const std::vector<Vimago_Tile> *list : { &sight, &want })
     for (const Vimago_Tile &t : *list)
       {
          bool have = false;
          for (const auto &e : tiles->entries)
            have = have || (e.scale == t.scale && e.col == t.col && e.row == t.row);
          if (have) continue;
          if (decoding >= DECODING_MAX || (list == &want && tiles->entries.size() >= TILES_MAX)) break;
          Evas_Object *o = evas_object_image_filled_add(evas_object_evas_get(sd->img));
          evas_object_smart_member_add(o, tiles->view);
          evas_object_pass_events_set(o, EINA_TRUE);
          /* drawn at the zoom's size as it is: no scaled copy kept */
          evas_object_image_scale_hint_set(o, EVAS_IMAGE_SCALE_HINT_DYNAMIC);
          evas_object_image_load_head_skip_set(o, EINA_TRUE);
          evas_object_image_load_orientation_set(o, EINA_FALSE);
          evas_object_image_load_region_set(o, t.region.x, t.region.y, t.region.w, t.region.h);
          evas_object_image_load_scale_down_set(o, t.scale);
          evas_object_image_file_set(o, tiles->path, nullptr);
          evas_object_event_callback_add(o, EVAS_CALLBACK_IMAGE_PRELOADED, _tile_preloaded_cb, tiles->view);
          evas_object_move(o, ix + t.draw.x, iy + t.draw.y);
          evas_object_resize(o, t.draw.w, t.draw.h);
          evas_object_stack_above(o, sd->img);
          tiles->entries.push_back({ o, t.scale, t.col, t.row, false, false });
          decoding++;
          evas_object_image_preload(o, EINA_FALSE);
       }
   tiles->laying_out = false;
}

} // namespace

void
_vimago_image_tiles_clear(Smart_Data *sd)
{
   Vimago_Tiles *tiles = sd->tiles;
   if (!tiles) return;
   _tiles_unwatch(tiles);
   evas_object_event_callback_del_full(tiles->view, EVAS_CALLBACK_MOVE, _tiles_moved_cb, tiles->view);
   if (tiles->start) ecore_job_del(tiles->start);
   _tiles_drop(tiles);
   eina_stringshare_del(tiles->path);
   delete tiles;
   sd->tiles = nullptr;
   if (sd->load.shown == Shown_As::TILES) sd->load.shown = Shown_As::REDUCED;
}

namespace
{

bool
_tiles_need(Smart_Data *sd, int vw, int vh)
{
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   const char *path = _vimago_image_path_get(sd->img);
   if (!sd->load.reduced() || !path || sd->load.animated())
     {
        _vimago_image_tiles_clear(sd);
        return false;
     }
   if (sd->tiles && strcmp(sd->tiles->path, path)) _vimago_image_tiles_clear(sd);
   if (!sd->tiles)
     {
        if (int64_t(sd->orig_w) * sd->orig_h * 4 <= int64_t(_vimago_image_tiles_min_bytes)) return false;
        if (!_file_is_jpeg(path)) return false;
        /* the stored size, with no orientation applied */
        int sw = 0, sh = 0;
        evas_object_image_load_orientation_set(sd->probe, EINA_FALSE);
        evas_object_image_file_set(sd->probe, path, nullptr);
        if (evas_object_image_load_error_get(sd->probe) == EVAS_LOAD_ERROR_NONE)
          evas_object_image_size_get(sd->probe, &sw, &sh);
        evas_object_image_file_set(sd->probe, nullptr, nullptr);
        if (sw <= 0 || sh <= 0) return false;
        Vimago_Tiles *tiles = new Vimago_Tiles;
        tiles->view = evas_object_smart_parent_get(sd->img);
        /* The view moves its members one after the other, the picture
         * before the tiles stacked over it: tiles placed as the picture
         * moves would be moved again after it. They are placed once the
         * whole view has moved. */
        evas_object_event_callback_add(tiles->view, EVAS_CALLBACK_MOVE, _tiles_moved_cb, tiles->view);
        tiles->path = eina_stringshare_add(path);
        tiles->stored_w = sw;
        tiles->stored_h = sh;
        /* an orientation the loader missed is in the picture's own turn */
        tiles->exif = evas_object_image_load_orientation_get(sd->img) && !sd->orient_missed ? _exif_orientation(path) : 1;
        sd->tiles = tiles;
     }
   Vimago_Tiles *tiles = sd->tiles;

   /* the orientation the loader gave the picture, then the user's turns */
   int orient = vimago_tiles_orient_compose(vimago_tiles_orient_from_exif(tiles->exif),
                                            static_cast<int>(evas_object_image_orient_get(sd->img)));
   int pw = _orient_turned(orient) ? tiles->stored_h : tiles->stored_w;
   int ph = _orient_turned(orient) ? tiles->stored_w : tiles->stored_h;
   if (pw != sd->orig_w || ph != sd->orig_h)
     {
        /* the picture is not what the tiles would show: the old way */
        _vimago_image_tiles_clear(sd);
        return false;
     }
   if (orient != tiles->orient)
     {
        _tiles_drop(tiles);
        tiles->orient = orient;
     }
   if (tiles->watched != sd->img)
     {
        _tiles_unwatch(tiles);
        tiles->watched = sd->img;
        /* The reduced picture under the tiles is drawn many times its
         * size; the toolkit would keep a copy that size of it. */
        evas_object_image_scale_hint_set(sd->img, EVAS_IMAGE_SCALE_HINT_DYNAMIC);
        evas_object_event_callback_add(sd->img, EVAS_CALLBACK_MOVE, _tiles_moved_cb, tiles->view);
        evas_object_event_callback_add(sd->img, EVAS_CALLBACK_SHOW, _tiles_moved_cb, tiles->view);
        evas_object_event_callback_add(sd->img, EVAS_CALLBACK_HIDE, _tiles_moved_cb, tiles->view);
     }
   if (vw <= lw && vh <= lh)
     {
        /* the reduced picture has all the pixels this zoom shows */
        _tiles_drop(tiles);
        tiles->active = false;
        sd->load.shown = Shown_As::REDUCED;
        return true;
     }
   tiles->active = true;
   sd->load.shown = Shown_As::TILES;
   _tiles_layout(sd, false);
   return true;
}

} // namespace

bool
_vimago_image_tiles_need(Smart_Data *sd, int vw, int vh)
{
   /* called from the layout, itself called from toolkit callbacks */
   try
     {
        return _tiles_need(sd, vw, vh);
     }
   catch (const std::bad_alloc &)
     {
        _vimago_image_tiles_clear(sd);
        return false;
     }
}
