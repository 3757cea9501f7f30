/* Times the building of the file list of a folder, in-process:
 *   vimago-bench-list DIR [name|date] */

#include <chrono>
#include <cstdio>
#include <cstring>

#include <Elementary.h>

#include "vimago_main.h"
#include "vimago_private.h"

int
main(int argc, char **argv)
{
   if (argc < 2) return 2;
   eina_init();
   ecore_file_init();
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   if (argc > 2 && !strcmp(argv[2], "date")) _file_list_cmp = _file_cmp_date;

   auto t0 = std::chrono::steady_clock::now();
   Eina_List *list = _file_list_dir_load(argv[1]);
   double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
   printf("files=%u list_ms=%.1f\n", eina_list_count(list), ms);
   return 0;
}
