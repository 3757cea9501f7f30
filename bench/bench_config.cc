/* Times the configuration's load and save with a file of many key
 * entries, in a temporary HOME: the load, each save as its caller waits
 * for it (what a settings change costs the main loop), and the shutdown
 * that waits for the last one to reach the disk.
 *   vimago-bench-config [ENTRIES] */

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Ecore.h>
#include <Ecore_File.h>
#include <Eet.h>

#include "vimago_config.h"
#include "vimago_private.h"

namespace
{

double
_ms_since(std::chrono::steady_clock::time_point t0)
{
   return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main(int argc, char **argv)
{
   int entries = argc > 1 ? atoi(argv[1]) : 100000;
   char tmpl[] = "/tmp/vimago-bench-config.XXXXXX";
   if (!mkdtemp(tmpl)) return 2;
   setenv("HOME", tmpl, 1);
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   eina_init();
   eet_init();
   ecore_init();
   ecore_file_init();
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   vimago_config_init();

   /* The file: the defaults and the entries, as any writer of the format
    * makes it. */
   Config *config = vimago_config_load();
   for (int i = 0; i < entries; i++)
     {
        Config_Keys *key = static_cast<Config_Keys *>(calloc(1, sizeof(Config_Keys)));
        key->keyname = eina_stringshare_printf("key%d", i);
        key->cb = eina_stringshare_add("win_fullscreen");
        config->keys = eina_list_append(config->keys, key);
     }
   vimago_config_save(config);
   vimago_config_free(config);
   vimago_config_shutdown();
   vimago_config_init();
   std::string file = std::string(tmpl) + "/.config/vimago/config/base.cfg";
   printf("entries=%d file_bytes=%lld\n", entries, static_cast<long long>(ecore_file_size(file.c_str())));

   auto t0 = std::chrono::steady_clock::now();
   config = vimago_config_load();
   printf("load_ms=%.1f keys_loaded=%u\n", _ms_since(t0), eina_list_count(config->keys));
   for (int i = 0; i < 5; i++)
     {
        config->cg_width = 900 + i;
        t0 = std::chrono::steady_clock::now();
        vimago_config_save(config);
        printf("save_ms=%.1f\n", _ms_since(t0));
     }
   t0 = std::chrono::steady_clock::now();
   vimago_config_free(config);
   vimago_config_shutdown();
   printf("shutdown_ms=%.1f\n", _ms_since(t0));
   ecore_file_recursive_rm(tmpl);
   return 0;
}
