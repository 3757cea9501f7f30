#include <Elementary.h>

#include "vimago_image.h"
#include "vimago_main.h"

int
main(int argc, char **argv)
{
   _elm_startup_time = ecore_time_unix_get();
   /* the first picture decodes while the toolkit starts */
   vimago_image_early_main(argc, argv);
   elm_init(argc, argv);
   int ret = elm_main(argc, argv);
   elm_shutdown();
   return ret;
}
