#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <Ecore_Evas.h>
#include <Ecore_File.h>

#include "vimago_controls.h"
#include "vimago_image.h"
#include "vimago_private.h"
#include "vimago_win.h"

namespace
{

struct Smart_Data
{
   Evas_Object_Smart_Clipped_Data base;
   Evas_Object *img;
   Ecore_Timer *anim_timer;
   int zoom;
   int zoom_mode;
   int frame;
   int frame_count;
   unsigned int loading : 1;
   /* Hidden images that keep the pictures around the current one decoded,
    * so that the next key finds its picture ready: the toolkit shares a
    * decoded picture between objects with the same file and options. */
   Evas_Object *prefetch[3];
   /* A picture larger than the window is decoded at about the window's
    * size, which is quicker and smaller; the layout still counts in the
    * picture's own pixels, read from its header, and the full picture is
    * decoded in the background once a zoom asks for more. */
   Evas_Object *probe;  /* reads a header, for the picture's own size */
   Evas_Object *hires;  /* decodes the full picture, then takes img's place */
   int orig_w, orig_h;  /* the picture's own size, orientation applied; 0 unknown */
   bool reduced;        /* img holds fewer pixels than the picture has */
   bool boxed;          /* img was asked for a load size */
};

constexpr int _zoom_ladder[] = {
   2, 5, 10, 20, 33, 50, 67, 100, 133, 200, 300, 400, 500, 600, 700, 800, 900, 1000,
   1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000
};
constexpr int _zoom_ladder_count = sizeof(_zoom_ladder) / sizeof(_zoom_ladder[0]);
static_assert(_zoom_ladder_count == 28);

Evas_Smart *_smart = nullptr;
Evas_Smart_Class _parent_sc = EVAS_SMART_CLASS_INIT_NULL;

#define SMART_DATA_GET(obj) static_cast<Smart_Data *>(evas_object_smart_data_get(obj))

void
_load_error_log(const char *path, Evas_Load_Error error)
{
   ERR("Could not load image '%s' : \"%s\"\n", path, evas_load_error_str(error));
   ERR("Verify that the Evas loader is available for this image if you think it is a valid image");
}

enum class File_Kind
{
   REFUSED,  /* its decoder would take the process down */
   ANIMATED, /* of a format that may hold several frames */
   PLAIN
};

/* What the first bytes of a file say about it. Some decoders abort the
 * whole process on files that they claim: a Photoshop file of other than
 * 8 bits a channel, whatever its name, is refused before a decoder sees
 * it. */
File_Kind
_file_kind(const char *path)
{
   unsigned char head[26];
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) return File_Kind::PLAIN; /* the loader reports why */
   ssize_t len = read(fd, head, sizeof(head));
   close(fd);
   if (len >= 4 && !memcmp(head, "8BPS", 4))
     {
        if (len < static_cast<ssize_t>(sizeof(head))) return File_Kind::REFUSED;
        int depth = (head[22] << 8) | head[23];
        return depth == 8 ? File_Kind::PLAIN : File_Kind::REFUSED;
     }
   if (len >= 4 && !memcmp(head, "GIF8", 4)) return File_Kind::ANIMATED;
   if (len >= 12 && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WEBP", 4)) return File_Kind::ANIMATED;
   return File_Kind::PLAIN;
}

/* The options a picture is loaded with, the same for the view and for the
 * prefetch, so that both share one decoded copy. */
void
_vimago_image_load_options_set(Evas_Object *img, const Config *config, int box_w, int box_h)
{
   evas_object_image_load_head_skip_set(img, EINA_TRUE);
   evas_object_image_load_orientation_set(img, config->automatic_orientation);
   evas_object_image_load_size_set(img, box_w, box_h);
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

const char *
_vimago_image_path_get(Evas_Object *img)
{
   const char *path = nullptr;
   evas_object_image_file_get(img, &path, nullptr);
   return path;
}

const char *
_node_path(Eina_List *node)
{
   return node ? static_cast<const Vimago_File *>(eina_list_data_get(node))->path : nullptr;
}

void _vimago_image_probe(Smart_Data *sd, Evas_Object *img, const char *path, int *w, int *h);

/* A prefetched picture that fails is let go of at once; of one that is
 * decoded, the prefetch learns the own size now, off the next key's way. */
void
_vimago_image_prefetched(void *data, Evas *e EINA_UNUSED, Evas_Object *img, void *event EINA_UNUSED)
{
   if (evas_object_image_load_error_get(img) != EVAS_LOAD_ERROR_NONE)
     {
        evas_object_image_file_set(img, nullptr, nullptr);
        return;
     }
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   const char *path = _vimago_image_path_get(img);
   if (!sd || !path) return;
   int w, h;
   _vimago_image_probe(sd, img, path, &w, &h);
   evas_object_data_set(img, "vimago.w", reinterpret_cast<void *>(static_cast<intptr_t>(w)));
   evas_object_data_set(img, "vimago.h", reinterpret_cast<void *>(static_cast<intptr_t>(h)));
}

/* A prefetch image takes another file: what it learnt goes. */
void
_vimago_image_prefetch_file_set(Evas_Object *o, const char *path)
{
   evas_object_data_del(o, "vimago.w");
   evas_object_data_del(o, "vimago.h");
   evas_object_image_file_set(o, path, nullptr);
}

/* The paths the prefetch holds for a node: its own, the next, the previous. */
struct Neighbourhood
{
   const char *paths[3];
};

Neighbourhood
_neighbourhood(Eina_List *node)
{
   return { { _node_path(node), _node_path(eina_list_next(node)), _node_path(eina_list_prev(node)) } };
}

/* Lets the prefetch go of every picture but the node's and its neighbours'. */
void
_vimago_image_prefetch_keep(Smart_Data *sd, Eina_List *node)
{
   const Neighbourhood keep = _neighbourhood(node);
   for (Evas_Object *o : sd->prefetch)
     {
        const char *path = _vimago_image_path_get(o);
        if (!path) continue;
        bool kept = false;
        for (const char *k : keep.paths)
          if (k && !strcmp(k, path)) kept = true;
        if (!kept) _vimago_image_prefetch_file_set(o, nullptr);
     }
}

/* Starts decoding the node's picture and its neighbours' that the
 * prefetch does not hold yet. Says nothing of files that fail: the view
 * reports them when they are shown. */
void
_vimago_image_prefetch(Evas_Object *obj, Smart_Data *sd, Eina_List *node, const Config *config)
{
   int box_w, box_h;
   _vimago_image_load_box(obj, sd, config, true, &box_w, &box_h);
   _vimago_image_prefetch_keep(sd, node);
   /* the shown picture too, so that it stays decoded for the way back */
   for (const char *path : _neighbourhood(node).paths)
     {
        if (!path) continue;
        Evas_Object *free_slot = nullptr;
        bool held = false;
        for (Evas_Object *o : sd->prefetch)
          {
             const char *p = _vimago_image_path_get(o);
             if (p && !strcmp(p, path)) held = true;
             if (!p && !free_slot) free_slot = o;
          }
        /* An animation does not play from a copy that was decoded before
         * (see _vimago_image_file_clear): those formats are not prefetched. */
        if (held || !free_slot || _file_kind(path) != File_Kind::PLAIN) continue;
        _vimago_image_load_options_set(free_slot, config, box_w, box_h);
        _vimago_image_prefetch_file_set(free_slot, path);
        if (evas_object_image_load_error_get(free_slot) != EVAS_LOAD_ERROR_NONE)
          _vimago_image_prefetch_file_set(free_slot, nullptr);
        else
          evas_object_image_preload(free_slot, EINA_FALSE);
     }
}

/* Lets go of the picture. The toolkit shares a decoded picture between
 * image objects, and an animation shown from a copy that was decoded
 * before no longer changes its frames: drop an animated picture from the
 * cache with the last object that shows it. */
void
_vimago_image_file_clear(Smart_Data *sd)
{
   bool animated = evas_object_image_animated_get(sd->img);
   evas_object_image_file_set(sd->img, nullptr, nullptr);
   if (animated) evas_image_cache_flush(evas_object_evas_get(sd->img));
}

void
_vimago_image_anim_stop(Smart_Data *sd)
{
   if (sd->anim_timer) ecore_timer_del(sd->anim_timer);
   sd->anim_timer = nullptr;
   sd->frame = 0;
   sd->frame_count = 0;
}

Eina_Bool
_vimago_image_anim_timer_cb(void *data)
{
   Smart_Data *sd = static_cast<Smart_Data *>(data);

   sd->frame++;
   int n = (sd->frame % sd->frame_count) + 1;
   evas_object_image_animated_frame_set(sd->img, n);
   double d = evas_object_image_animated_frame_duration_get(sd->img, n, 0);
   sd->anim_timer = ecore_timer_loop_add(d, _vimago_image_anim_timer_cb, sd);
   return ECORE_CALLBACK_CANCEL;
}

void
_vimago_image_anim_handle(Smart_Data *sd)
{
   _vimago_image_anim_stop(sd);
   if (!evas_object_image_animated_get(sd->img)) return;
   sd->frame_count = evas_object_image_animated_frame_count_get(sd->img);
   if (sd->frame_count < 2) return;
   double d = evas_object_image_animated_frame_duration_get(sd->img, 1, 0);
   sd->anim_timer = ecore_timer_add(d, _vimago_image_anim_timer_cb, sd);
   ERR("timer duration : %f", d);
}

bool
_orient_turned(Evas_Image_Orient o)
{
   return o == EVAS_IMAGE_ORIENT_90 || o == EVAS_IMAGE_ORIENT_270 ||
          o == EVAS_IMAGE_FLIP_TRANSPOSE || o == EVAS_IMAGE_FLIP_TRANSVERSE;
}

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

/* The size the prefetch learnt for a picture it holds decoded. */
bool
_vimago_image_prefetch_size_get(Smart_Data *sd, const char *path, int *w, int *h)
{
   for (Evas_Object *o : sd->prefetch)
     {
        const char *p = _vimago_image_path_get(o);
        if (!p || strcmp(p, path) || !evas_object_data_get(o, "vimago.w")) continue;
        *w = static_cast<int>(reinterpret_cast<intptr_t>(evas_object_data_get(o, "vimago.w")));
        *h = static_cast<int>(reinterpret_cast<intptr_t>(evas_object_data_get(o, "vimago.h")));
        return true;
     }
   return false;
}

/* After a decoding at a load size: the picture's own size. */
void
_vimago_image_size_learn(Smart_Data *sd, int loaded_w, int loaded_h)
{
   const char *path = _vimago_image_path_get(sd->img);
   sd->orig_w = sd->orig_h = 0;
   sd->reduced = false;
   if (!path) return;
   int w = 0, h = 0;
   if (!_vimago_image_prefetch_size_get(sd, path, &w, &h))
     _vimago_image_probe(sd, sd->img, path, &w, &h);
   /* a quarter turn kept across the file change turns the picture too */
   if (_orient_turned(evas_object_image_orient_get(sd->img)))
     std::swap(w, h);
   if (w <= loaded_w && h <= loaded_h) return;
   sd->orig_w = w;
   sd->orig_h = h;
   sd->reduced = true;
}

void
_vimago_image_hires_cancel(Smart_Data *sd)
{
   evas_object_image_file_set(sd->hires, nullptr, nullptr);
}

/* The full picture is decoded: it takes the place of the reduced one. */
void
_vimago_image_hires_done(void *data, Evas *e EINA_UNUSED, Evas_Object *hires, void *event EINA_UNUSED)
{
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   if (!sd || hires != sd->hires) return;
   const char *path = _vimago_image_path_get(hires);
   const char *shown = _vimago_image_path_get(sd->img);
   if (!path || !shown || strcmp(path, shown) || !sd->reduced ||
       evas_object_image_load_error_get(hires) != EVAS_LOAD_ERROR_NONE)
     {
        _vimago_image_hires_cancel(sd);
        return;
     }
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
   evas_object_image_file_set(old, nullptr, nullptr);
   evas_object_data_set(sd->img, "vimago.picture", sd->img);
   evas_object_data_del(old, "vimago.picture");
   sd->reduced = false;
   sd->orig_w = sd->orig_h = 0;
}

/* Decodes the full picture in the background when the layout asks for
 * more pixels than the reduced one has. */
void
_vimago_image_hires_need(Smart_Data *sd, int vw, int vh)
{
   if (!sd->reduced) return;
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   if (vw <= lw && vh <= lh) return;
   const char *path = _vimago_image_path_get(sd->img);
   const char *loading = _vimago_image_path_get(sd->hires);
   if (!path || (loading && !strcmp(loading, path))) return;
   evas_object_image_load_head_skip_set(sd->hires, EINA_TRUE);
   evas_object_image_load_orientation_set(sd->hires, evas_object_image_load_orientation_get(sd->img));
   evas_object_image_load_size_set(sd->hires, 0, 0);
   evas_object_image_file_set(sd->hires, path, nullptr);
   evas_object_image_preload(sd->hires, EINA_FALSE);
}

void
_vimago_image_preloaded(void *data, Evas *e EINA_UNUSED, Evas_Object *img EINA_UNUSED, void *event EINA_UNUSED)
{
   Evas_Object *obj = static_cast<Evas_Object *>(data);
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);

   evas_object_smart_callback_call(obj, "preloaded", nullptr);

   /* With the header skipped, a file that is no picture fails only now. */
   Evas_Load_Error error = evas_object_image_load_error_get(sd->img);
   if (error != EVAS_LOAD_ERROR_NONE)
     {
        const char *path = _vimago_image_path_get(sd->img);
        sd->loading = 0;
        _load_error_log(path ? path : "", error);
        return;
     }

   /* Decoded pictures are shared between image objects, an animation's
    * current frame with them: start every showing at frame 1. */
   if (evas_object_image_animated_get(sd->img))
     evas_object_image_animated_frame_set(sd->img, 1);

   int w = 0, h = 0;
   evas_object_image_size_get(sd->img, &w, &h);
   if (sd->boxed) _vimago_image_size_learn(sd, w, h);
   if (w > 0 && h > 0) evas_object_show(sd->img);
   sd->loading = 0;
   vimago_image_update(obj);

   Evas_Object *win = static_cast<Evas_Object *>(evas_object_data_get(obj, "win"));
   Vimago *vimago = win ? static_cast<Vimago *>(evas_object_data_get(win, "vimago")) : nullptr;
   if (vimago && vimago->config && vimago->config->play_animated)
     _vimago_image_anim_handle(sd);
   /* Paint now rather than at the next frame tick, and only then look
    * ahead: the picture is on screen before the neighbours are read. */
   ecore_evas_manual_render(ecore_evas_ecore_evas_get(evas_object_evas_get(obj)));
   if (vimago && vimago->config)
     _vimago_image_prefetch(obj, sd, vimago->image_current, vimago->config);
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
   sd->probe = evas_object_image_filled_add(evas_object_evas_get(obj));
   evas_object_smart_member_add(sd->probe, obj);
   sd->hires = evas_object_image_filled_add(evas_object_evas_get(obj));
   evas_object_smart_member_add(sd->hires, obj);
   evas_object_event_callback_add(sd->hires, EVAS_CALLBACK_IMAGE_PRELOADED, _vimago_image_picture_preloaded, obj);
   for (Evas_Object *&o : sd->prefetch)
     {
        o = evas_object_image_filled_add(evas_object_evas_get(obj));
        evas_object_smart_member_add(o, obj);
        evas_object_event_callback_add(o, EVAS_CALLBACK_IMAGE_PRELOADED, _vimago_image_prefetched, obj);
     }
   sd->zoom = 100;
   sd->zoom_mode = VIMAGO_ZOOM_MODE_NORMAL;
}

void
_smart_del(Evas_Object *obj)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);

   for (Evas_Object *o : sd->prefetch) _vimago_image_prefetch_file_set(o, nullptr);
   _vimago_image_hires_cancel(sd);
   _vimago_image_file_clear(sd);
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
   if (!sd->loading) evas_object_show(sd->img);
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

} // namespace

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
   Vimago *vimago = static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
   EINA_SAFETY_ON_NULL_RETURN_VAL(vimago, nullptr);
   evas_object_data_set(obj, "vimago", vimago);
   return obj;
}

void
vimago_image_file_set(Evas_Object *obj, Eina_List *node)
{
   INF(" * %s", __func__);
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   Evas_Object *win = static_cast<Evas_Object *>(evas_object_data_get(obj, "win"));
   EINA_SAFETY_ON_NULL_RETURN(win);
   Vimago *vimago = static_cast<Vimago *>(evas_object_data_get(obj, "vimago"));
   EINA_SAFETY_ON_NULL_RETURN(vimago);

   if (!node)
     {
        elm_layout_signal_emit(vimago->layout, "state,error,show", "vimago");
        elm_win_title_set(win, "Vimago");
        return;
     }
   if (node == vimago->image_current) return;

   vimago->image_current = node;
   _vimago_image_anim_stop(sd);
   sd->loading = 0;
   evas_object_hide(sd->img);
   /* what the prefetch keeps outlives the view's letting go */
   _vimago_image_prefetch_keep(sd, node);
   _vimago_image_hires_cancel(sd);
   _vimago_image_file_clear(sd);
   sd->orig_w = sd->orig_h = 0;
   sd->reduced = false;

   const Vimago_File *file = static_cast<const Vimago_File *>(eina_list_data_get(node));
   INF(" * %s : %s", __func__, file->path);
   File_Kind kind = _file_kind(file->path);
   if (kind == File_Kind::REFUSED)
     {
        _load_error_log(file->path, EVAS_LOAD_ERROR_UNKNOWN_FORMAT);
        return;
     }
   int box_w, box_h;
   _vimago_image_load_box(obj, sd, vimago->config, kind == File_Kind::PLAIN, &box_w, &box_h);
   _vimago_image_load_options_set(sd->img, vimago->config, box_w, box_h);
   sd->boxed = box_w > 0;
   evas_object_image_file_set(sd->img, file->path, nullptr);
   Evas_Load_Error error = evas_object_image_load_error_get(sd->img);
   if (error != EVAS_LOAD_ERROR_NONE)
     {
        _load_error_log(file->path, error);
        return;
     }

   /* The mode is set before the preload starts: a picture that the
    * prefetch has decoded may end its preload at once, inside this call. */
   if (vimago->config->best_fit_startup)
     sd->zoom_mode = VIMAGO_ZOOM_MODE_BEST_FIT;

   sd->loading = 1;
   evas_object_image_preload(sd->img, EINA_FALSE);
}

const char *
vimago_image_file_get(Evas_Object *obj)
{
   const char *path = nullptr;
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN_VAL(sd, nullptr);
   evas_object_image_file_get(sd->img, &path, nullptr);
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
   evas_object_image_size_get(sd->img, width, height);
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
   if (!path || evas_object_image_load_error_get(sd->img) != EVAS_LOAD_ERROR_NONE)
     return nullptr;
   return vimago_image_title_format(path, w, h, vimago_image_zoom_get(obj));
}

void
vimago_image_rotate(Evas_Object *obj, int turns)
{
   Smart_Data *sd = SMART_DATA_GET(obj);
   EINA_SAFETY_ON_NULL_RETURN(sd);
   INF(" * %s : %d", __func__, turns);
   int orient = (static_cast<int>(evas_object_image_orient_get(sd->img)) + turns) & 3;
   evas_object_image_orient_set(sd->img, static_cast<Evas_Image_Orient>(orient));
   if (turns & 1) std::swap(sd->orig_w, sd->orig_h);
   if (sd->zoom_mode == VIMAGO_ZOOM_MODE_BEST_FIT) vimago_image_update(obj);
}

bool
vimago_image_zoom_step_up(int z, int *next)
{
   for (int i = 0; i < _zoom_ladder_count - 1; i++)
     if (_zoom_ladder[i] <= z && z < _zoom_ladder[i + 1])
       {
          *next = _zoom_ladder[i + 1];
          return true;
       }
   return false;
}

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
   if (iw <= 0 || ih <= 0) return l;

   /* 64-bit products: no picture the toolkit loads can overflow them. */
   int64_t tall = static_cast<int64_t>(ih) * ww;
   int64_t wide = static_cast<int64_t>(iw) * wh;
   if (tall > wide)
     {
        l.vh = wh;
        l.vw = static_cast<int>(static_cast<int64_t>(iw) * wh / ih);
        l.zoom = static_cast<int>(static_cast<int64_t>(l.vw) * 100 / iw);
     }
   else
     {
        l.vw = ww;
        l.vh = static_cast<int>(static_cast<int64_t>(ih) * ww / iw);
        l.zoom = static_cast<int>(static_cast<int64_t>(l.vh) * 100 / ih);
     }
   l.x = static_cast<int>((ww - l.vw) * 0.5);
   l.y = static_cast<int>((wh - l.vh) * 0.5);
   return l;
}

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
   Vimago *vimago = static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
   EINA_SAFETY_ON_NULL_RETURN(vimago);

   INF("loading: %d (%p)", sd->loading, sd->img);
   if (sd->loading) return;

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
        sd->zoom = l.zoom;
        elm_scroller_policy_set(vimago->scroller, ELM_SCROLLER_POLICY_OFF, ELM_SCROLLER_POLICY_OFF);
     }
   else
     {
        printf("nor window : %d %d\n", ww, wh);
        printf("nor image  : %d %d\n", iw, ih);
        printf("nor zoom   : %d\n", sd->zoom);
        l = vimago_image_layout_normal(ww, wh, iw, ih, sd->zoom);
        printf("fit out : %d %d  %d %d  \n", l.x, l.y, l.vw, l.vh);
        fflush(stdout);
        elm_scroller_policy_set(vimago->scroller, ELM_SCROLLER_POLICY_AUTO, ELM_SCROLLER_POLICY_AUTO);
     }
   INF("zoom %d", sd->zoom);

   evas_object_resize(obj, l.vw, l.vh);
   evas_object_size_hint_max_set(obj, l.vw, l.vh);
   evas_object_size_hint_min_set(obj, l.vw, l.vh);
   /* The picture's offset is taken from the view: the scroller may still
    * move the view, and the view carries its members along. */
   Evas_Coord vx = 0, vy = 0;
   evas_object_geometry_get(obj, &vx, &vy, nullptr, nullptr);
   evas_object_move(sd->img, vx + l.x, vy + l.y);
   _vimago_image_hires_need(sd, l.vw, l.vh);

   vimago_win_title_update(win);
   vimago_controls_update(win);
}
