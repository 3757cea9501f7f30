#include <cstdint>
#include <cstring>
#include <iterator>

#include "vimago_image_private.h"
#include "vimago_file.h"

namespace
{

const char *
_node_path(Eina_List *node)
{
   return node ? static_cast<const Vimago_File *>(eina_list_data_get(node))->path : nullptr;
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

} // namespace

bool
_vimago_image_prefetch_suits(const File_Check &check, int box_w, int box_h)
{
   /* The toolkit decodes a PNG whole (it scales one only by dropping
    * pixels); the view decodes one larger than the window with libspng,
    * averaged down to the window as its rows come. A PNG of more than
    * twice the window's sides would hold its whole decode here for the
    * next key: it is left to the view's smaller one. */
   if (!_vimago_image_png_suits(check) || box_w <= 0 || box_h <= 0) return true;
   return uint64_t(check.header.w) * uint64_t(check.header.h) <= uint64_t(box_w) * uint64_t(box_h) * 4;
}

/* A prefetched picture that fails is let go of at once; of one that is
 * decoded, the prefetch learns the own size now, off the next key's way. */
void
_vimago_image_prefetched(void *data, Evas *e EINA_UNUSED, Evas_Object *img, void *event EINA_UNUSED)
{
   _image_flight_end(img);
   Smart_Data *view = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   /* a picture that waited for room may have it now */
   if (view && view->load.state == Load_State::WAITING) _vimago_image_budget_freed(static_cast<Evas_Object *>(data), view);
   int lw = 0, lh = 0;
   evas_object_image_size_get(img, &lw, &lh);
   if (evas_object_image_load_error_get(img) != EVAS_LOAD_ERROR_NONE || lw <= 0 || lh <= 0)
     {
        evas_object_image_file_set(img, nullptr, nullptr);
        return;
     }
   Smart_Data *sd = SMART_DATA_GET(static_cast<Evas_Object *>(data));
   const char *path = _vimago_image_path_get(img);
   if (!sd || !path) return;
   _vimago_image_trim_later(sd);
   int w, h;
   _vimago_image_probe(sd, img, path, &w, &h);
   evas_object_data_set(img, "vimago.w", reinterpret_cast<void *>(static_cast<intptr_t>(w)));
   evas_object_data_set(img, "vimago.h", reinterpret_cast<void *>(static_cast<intptr_t>(h)));
}

/* A prefetch image takes another file: what it learnt goes. */
void
_vimago_image_prefetch_file_set(Smart_Data *sd, Evas_Object *o, const char *path)
{
   if (sd)
     {
        _image_flight_let_go(sd, o);
        for (size_t i = 0; i < std::size(sd->prefetch); i++)
          if (sd->prefetch[i] == o) sd->prefetch_id[i] = {};
     }
   evas_object_data_del(o, "vimago.w");
   evas_object_data_del(o, "vimago.h");
   evas_object_image_file_set(o, path, nullptr);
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
        if (!kept) _vimago_image_prefetch_file_set(sd, o, nullptr);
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
        if (held || !free_slot) continue;
        /* never a file that the view would refuse, and with the view's
         * options, so that the view finds this copy */
        const File_Check check = _file_check(path, false);
        if (check.kind != File_Kind::PLAIN) continue;
        /* the toolkit would decode it whole: the view reduces it itself */
        if (_vimago_image_png_reduces(check) || !_vimago_image_prefetch_suits(check, box_w, box_h)) continue;
        if (_vimago_image_fenced_colour(config, path, check)) continue;
        int bw = box_w, bh = box_h;
        int scale = _vimago_image_scale_pick(check, &bw, &bh);
        if (!_image_budget_fits(sd, free_slot, path, check, bw, bh, scale)) continue;
        _vimago_image_load_options_set(free_slot, config, bw, bh, scale, check.misnamed);
        const uint64_t bytes = _image_decode_bytes(check, bw, bh, scale);
        _vimago_image_prefetch_file_set(sd, free_slot, path);
        if (evas_object_image_load_error_get(free_slot) != EVAS_LOAD_ERROR_NONE)
          _vimago_image_prefetch_file_set(sd, free_slot, nullptr);
        else
          {
             /* the colours were looked at only with colour management on */
             if (config->color_management)
               for (size_t i = 0; i < std::size(sd->prefetch); i++)
                 if (sd->prefetch[i] == free_slot) sd->prefetch_id[i] = check.id;
             _image_flight_start(free_slot, bytes);
             evas_object_image_preload(free_slot, EINA_FALSE);
          }
     }
}

bool
_vimago_image_prefetch_colour_plain(const Smart_Data *sd, const char *path, const File_Id &id)
{
   if (id == File_Id{}) return false;
   for (size_t i = 0; i < std::size(sd->prefetch); i++)
     {
        const char *p = _vimago_image_path_get(sd->prefetch[i]);
        if (p && !strcmp(p, path) && sd->prefetch_id[i] == id) return true;
     }
   return false;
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
