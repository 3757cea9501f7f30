#include <cstdio>

#include <unistd.h>

#include <Elementary.h>

#include "vimago_image.h"
#include "vimago_main.h"

int
main(int argc, char **argv)
{
   _elm_startup_time = ecore_time_unix_get();
   /* the first picture decodes while the toolkit starts */
   vimago_image_early_main(argc, argv);
   vimago_main_early(argc, argv);
   elm_init(argc, argv);
   int ret = elm_main(argc, argv);
   /* Everything of the program's own is on disk by now. The toolkit's
    * shutdown waits for every decode still running in its threads (a
    * progressive JPEG of many scans takes seconds, and no decoder stops
    * midway): none of it is needed to end. */
   fflush(nullptr);
   _exit(ret);
}
