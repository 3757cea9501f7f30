/* Writes the user's configuration file from key=value arguments over the
 * defaults, for the end-to-end tests and the benchmarks:
 *   vimago-cfgtool cg_width=333 keys=none
 *   vimago-cfgtool keys=100000 */

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Ecore_File.h>
#include <Eet.h>

#include "config_keys.h"
#include "vimago_config.h"

int _vimago_log_dom = -1;

namespace
{

// Looks the name up in two tables of member pointers, then tries the names that need code of their
// own. Returns false when nothing takes the setting, which main reports as unknown; that includes
// keys with a value that is neither none nor a number above zero. A new plain setting needs just a
// row in the table of its type.
bool
_field_set(Config *c, const std::string &name, const char *value)
{
   struct Int_Field { const char *name; int Config::*field; };
   struct Bool_Field { const char *name; Eina_Bool Config::*field; };
   static constexpr Int_Field ints[] = {
      { "cg_width", &Config::cg_width }, { "cg_height", &Config::cg_height },
      { "duration_controls", &Config::duration_controls }, { "order", &Config::order },
      { "slideshow_delay", &Config::slideshow_delay },
   };
   static constexpr Bool_Field bools[] = {
      { "custom_geometry", &Config::custom_geometry },
      { "fullscreen_startup", &Config::fullscreen_startup },
      { "automatic_orientation", &Config::automatic_orientation },
      { "best_fit_startup", &Config::best_fit_startup },
      { "play_animated", &Config::play_animated },
      { "slideshow_loop", &Config::slideshow_loop },
      { "color_management", &Config::color_management },
   };
   for (const Int_Field &f : ints)
     if (name == f.name) { c->*f.field = atoi(value); return true; }
   // The number is reduced to EINA_TRUE or EINA_FALSE, so that 2 is stored as true and not as 2.
   for (const Bool_Field &f : bools)
     if (name == f.name) { c->*f.field = atoi(value) ? EINA_TRUE : EINA_FALSE; return true; }
   if (name == "theme")
     {
        // Drops the record's reference to the old name and takes one on the new, as the field
        // holds a shared string.
        eina_stringshare_replace(&c->theme, value);
        return true;
     }
   if (name == "keys" && !strcmp(value, "none"))
     {
        config_keys_clear(c);
        return true;
     }
   /* keys=N: N more bindings, as a file of many holds them */
   if (name == "keys" && atoi(value) > 0)
     {
        // Counts down and appends, so keys=3 adds key3, key2 and key1 behind the bindings already
        // there. The zeroed record leaves the modifiers off.
        for (int i = atoi(value); i > 0; i--)
          {
             Config_Keys *key = static_cast<Config_Keys *>(calloc(1, sizeof(Config_Keys)));
             key->keyname = eina_stringshare_printf("key%d", i);
             key->cb = eina_stringshare_add("win_fullscreen");
             c->keys = eina_list_append(c->keys, key);
          }
        return true;
     }
   return false;
}

} // namespace

int
main(int argc, char **argv)
{
   eina_init();
   eet_init();
   ecore_file_init();
   vimago_config_init();
   Config *config = vimago_config_load();
   int ret = 0;
   // Settings apply from left to right, and the first one refused ends the loop; the save below is
   // then skipped, so the file stays as it was.
   for (int i = 1; i < argc && !ret; i++)
     {
        // The split is at the first equals sign, so a value may hold others.
        const char *eq = strchr(argv[i], '=');
        if (!eq || !_field_set(config, std::string(argv[i], eq - argv[i]), eq + 1))
          {
             fprintf(stderr, "unknown setting: %s\n", argv[i]);
             ret = 2;
          }
     }
   if (!ret && !vimago_config_save(config))
     {
        fprintf(stderr, "not saved: %s\n", vimago_config_save_error());
        ret = 1;
     }
   vimago_config_free(config);
   // A save may still be on its way to the disk, and this shutdown writes it before the program
   // ends.
   vimago_config_shutdown();
   ecore_file_shutdown();
   eet_shutdown();
   eina_shutdown();
   return ret;
}
