#ifndef VIMAGO_LAZY_H
#define VIMAGO_LAZY_H

/* libheif and libtiff, loaded on first need: in the viewer's own process
 * only the Exif of a HEIF file and the size of a TIFF use them, and with
 * the codecs they bring in they took a few megabytes and the time to map
 * and bind them at every start. Each table holds the functions as their
 * headers declare them, or is null when its library cannot be loaded;
 * safe to ask from any thread. */

#include <libheif/heif.h>
#include <tiffio.h>

struct Vimago_Heif
{
   decltype(&heif_context_alloc) context_alloc;
   decltype(&heif_context_free) context_free;
   decltype(&heif_context_read_from_file) context_read_from_file;
   decltype(&heif_context_get_primary_image_handle) context_get_primary_image_handle;
   decltype(&heif_image_handle_release) image_handle_release;
   decltype(&heif_image_handle_get_list_of_metadata_block_IDs) image_handle_get_list_of_metadata_block_IDs;
   decltype(&heif_image_handle_get_metadata_size) image_handle_get_metadata_size;
   decltype(&heif_image_handle_get_metadata) image_handle_get_metadata;
};

struct Vimago_Tiff
{
   decltype(&TIFFOpenOptionsAlloc) OpenOptionsAlloc;
   decltype(&TIFFOpenOptionsFree) OpenOptionsFree;
   decltype(&TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR;
   decltype(&TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR;
   decltype(&TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc;
   decltype(&TIFFClientOpenExt) ClientOpenExt;
   decltype(&TIFFGetField) GetField;
   decltype(&TIFFClose) Close;
};

const Vimago_Heif *vimago_heif(void);
const Vimago_Tiff *vimago_tiff(void);

#endif
