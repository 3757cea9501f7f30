/*
 * Opens two image libraries at run time and hands out tables of their functions. The first call of
 * each getter runs its loader, which opens the library and looks up every entry by name. The
 * getter keeps that result, a failure included, so a library that failed to load is not tried
 * again.
 */
#include <dlfcn.h>

#include "vimago_build.h"
#include "vimago_lazy.h"

namespace
{

// F is deduced from the table's field, so the address gets the type that the library's header
// declares.
template <typename F>
bool
_lazy_sym(void *lib, const char *name, F *f)
{
   *f = reinterpret_cast<F>(dlsym(lib, name));
   return *f != nullptr;
}

/* The library stays loaded to the end once its table is filled: what it
 * handed out may still be in use. */
const Vimago_Heif *
_heif_load(void)
{
   // Static, because callers keep its address after this returns.
   static Vimago_Heif t;
   // RTLD_NOW resolves the library's undefined functions here, so one that is missing fails the
   // open and not a later call.
   void *lib = dlopen(VIMAGO_LIBHEIF, RTLD_NOW | RTLD_LOCAL);
   if (!lib) return nullptr;
   if (_lazy_sym(lib, "heif_context_alloc", &t.context_alloc) &&
       _lazy_sym(lib, "heif_context_free", &t.context_free) &&
       _lazy_sym(lib, "heif_context_read_from_file", &t.context_read_from_file) &&
       _lazy_sym(lib, "heif_context_get_primary_image_handle", &t.context_get_primary_image_handle) &&
       _lazy_sym(lib, "heif_image_handle_release", &t.image_handle_release) &&
       _lazy_sym(lib, "heif_image_handle_get_list_of_metadata_block_IDs",
                 &t.image_handle_get_list_of_metadata_block_IDs) &&
       _lazy_sym(lib, "heif_image_handle_get_metadata_size", &t.image_handle_get_metadata_size) &&
       _lazy_sym(lib, "heif_image_handle_get_metadata", &t.image_handle_get_metadata))
     return &t;
   dlclose(lib);
   return nullptr;
}

const Vimago_Tiff *
_tiff_load(void)
{
   static Vimago_Tiff t;
   void *lib = dlopen(VIMAGO_LIBTIFF, RTLD_NOW | RTLD_LOCAL);
   if (!lib) return nullptr;
   // The chain stops at the first name not found. The table is then partly filled, but its address
   // is not returned.
   if (_lazy_sym(lib, "TIFFOpenOptionsAlloc", &t.OpenOptionsAlloc) &&
       _lazy_sym(lib, "TIFFOpenOptionsFree", &t.OpenOptionsFree) &&
       _lazy_sym(lib, "TIFFOpenOptionsSetErrorHandlerExtR", &t.OpenOptionsSetErrorHandlerExtR) &&
       _lazy_sym(lib, "TIFFOpenOptionsSetWarningHandlerExtR", &t.OpenOptionsSetWarningHandlerExtR) &&
       _lazy_sym(lib, "TIFFOpenOptionsSetMaxSingleMemAlloc", &t.OpenOptionsSetMaxSingleMemAlloc) &&
       _lazy_sym(lib, "TIFFClientOpenExt", &t.ClientOpenExt) && _lazy_sym(lib, "TIFFGetField", &t.GetField) &&
       _lazy_sym(lib, "TIFFClose", &t.Close))
     return &t;
   dlclose(lib);
   return nullptr;
}

} // namespace

const Vimago_Heif *
vimago_heif(void)
{
   static const Vimago_Heif *const heif = _heif_load();
   return heif;
}

const Vimago_Tiff *
vimago_tiff(void)
{
   static const Vimago_Tiff *const tiff = _tiff_load();
   return tiff;
}
