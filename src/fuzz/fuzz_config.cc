/* The configuration load from an arbitrary base.cfg: whatever the file
 * holds, the load gives a whole record (a theme, at least one key), and
 * what it gives is saved and read back unchanged. */

#include <cstdlib>
#include <cstring>
#include <string>

#include <Eet.h>
#include <Elementary.h>

#include "fuzz_util.h"
#include "vimago_config.h"
#include "vimago_private.h"

namespace
{

// Set once at start-up and reused by every run, each of which overwrites the file it names.
std::string _cfg_path;

bool
_str_eq(const char *a, const char *b)
{
   // Two null strings are equal, but null and "" are not, so a save that turned one into the other
   // would be reported. The early return also keeps null away from strcmp.
   if (!a || !b) return a == b;
   return !strcmp(a, b);
}

bool
_keys_eq(const Config_Keys *a, const Config_Keys *b)
{
   return _str_eq(a->keyname, b->keyname) && a->ctrl == b->ctrl && a->alt == b->alt &&
          a->shift == b->shift && a->win == b->win && a->meta == b->meta && a->hyper == b->hyper &&
          _str_eq(a->cb, b->cb);
}

// Compares strings by content and keys by position: the same bindings in another order count as a
// difference.
bool
_config_eq(const Config *a, const Config *b)
{
   if (!_str_eq(a->theme, b->theme) || a->cg_width != b->cg_width || a->cg_height != b->cg_height ||
       a->duration_controls != b->duration_controls || a->order != b->order ||
       a->custom_geometry != b->custom_geometry || a->fullscreen_startup != b->fullscreen_startup ||
       a->automatic_orientation != b->automatic_orientation ||
       a->best_fit_startup != b->best_fit_startup || a->play_animated != b->play_animated ||
       a->slideshow_delay != b->slideshow_delay || a->slideshow_loop != b->slideshow_loop ||
       a->color_management != b->color_management)
     return false;
   // Equal counts must be settled first, because the loop below tests only la and would
   // dereference a null lb if b had fewer keys.
   if (eina_list_count(a->keys) != eina_list_count(b->keys)) return false;
   for (const Eina_List *la = a->keys, *lb = b->keys; la; la = la->next, lb = lb->next)
     if (!_keys_eq(static_cast<const Config_Keys *>(la->data), static_cast<const Config_Keys *>(lb->data)))
       return false;
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc EINA_UNUSED, char ***argv EINA_UNUSED)
{
   /* The user's own configuration is never touched: HOME is a temporary
    * folder, set before the toolkit first reads it. */
   const std::string &home = fuzz::tmp_dir();
   setenv("HOME", home.c_str(), 1);
   setenv("EINA_LOG_BACKTRACE", "0", 1);
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   eina_init();
   eet_init();
   ecore_file_init();
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   // Arbitrary bytes can make the load complain on each run; messages below critical are dropped.
   eina_log_domain_level_set("vimago", EINA_LOG_LEVEL_CRITICAL);
   vimago_config_init();
   const std::string dir = home + "/.config/vimago/config";
   ecore_file_mkpath(dir.c_str());
   _cfg_path = dir + "/base.cfg";
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   fuzz::file_put(_cfg_path, data, size);

   Config *loaded = vimago_config_load();
   // The checks rely on fail not returning, since the next line already dereferences loaded.
   if (!loaded) fuzz::fail("no record");
   if (!loaded->theme) fuzz::fail("a record without a theme");
   if (!loaded->keys) fuzz::fail("a record without keys");
   // The results are ignored; the calls just run the path building on whatever theme string the
   // input produced.
   vimago_config_theme_path_get(loaded);
   vimago_config_theme_path_default_get(loaded);

   if (!vimago_config_save(loaded)) fuzz::fail("a loaded record cannot be saved");
   Config *again = vimago_config_load();
   // The null test comes first because _config_eq dereferences both records.
   if (!again || !_config_eq(loaded, again)) fuzz::fail("a saved record reads back otherwise");

   // Both records are freed on each run, as one process handles many inputs and leaks would add
   // up.
   vimago_config_free(again);
   vimago_config_free(loaded);
   return 0;
}
