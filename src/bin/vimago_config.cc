#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <Eet.h>
#include <Ecore_File.h>
#include <Elementary.h>

#include "vimago_config.h"
#include "vimago_private.h"

namespace
{

Eet_Data_Descriptor *_edd_config = nullptr;
Eet_Data_Descriptor *_edd_keys = nullptr;

/* Returned by the theme path functions; valid until the next call. */
char _theme_path_user[1024];
char _theme_path_data[1024];
char _theme_path_default[1024];

struct Eet_File_Closer
{
   void operator()(Eet_File *ef) const { eet_close(ef); }
};
using Eet_File_Ptr = std::unique_ptr<Eet_File, Eet_File_Closer>;

const char *
_home_get(void)
{
   const char *home = eina_environment_home_get();
   return home ? home : "";
}

const char *
_data_dir_get(void)
{
   const char *dir = elm_app_data_dir_get();
   return dir ? dir : "";
}

Config_Keys *
_config_key_default(void)
{
   Config_Keys *key = static_cast<Config_Keys *>(calloc(1, sizeof(Config_Keys)));
   if (!key) return nullptr;
   key->keyname = eina_stringshare_add_length("F11", 3);
   key->cb = eina_stringshare_add_length("win_fullscreen", 14);
   return key;
}

void
_config_keys_default_add(Config *config)
{
   Config_Keys *key = _config_key_default();
   if (key) config->keys = eina_list_append(config->keys, key);
}

Config *
_config_defaults(void)
{
   Config *config = static_cast<Config *>(calloc(1, sizeof(Config)));
   if (!config) return nullptr;
   config->theme = eina_stringshare_add("default.edj");
   config->cg_width = 960;
   config->cg_height = 540;
   config->automatic_orientation = EINA_TRUE;
   config->best_fit_startup = EINA_TRUE;
   config->play_animated = EINA_TRUE;
   config->duration_controls = 10;
   config->order = 0;
   config->custom_geometry = EINA_FALSE;
   config->fullscreen_startup = EINA_FALSE;
   _config_keys_default_add(config);
   return config;
}

Config *
_config_read(const char *path)
{
   Eet_File_Ptr ef(eet_open(path, EET_FILE_MODE_READ));
   if (!ef) return nullptr;
   return static_cast<Config *>(eet_data_read(ef.get(), _edd_config, "config"));
}

bool
_config_file_readable(const char *path)
{
   Config *config = _config_read(path);
   vimago_config_free(config);
   return config != nullptr;
}

} // namespace

void
vimago_config_init(void)
{
   char buf[1024];
   Eet_Data_Descriptor_Class eddc;

   snprintf(buf, sizeof(buf), "%s/.config/vimago/themes", _home_get());
   ecore_file_mkpath(buf);

   eet_eina_stream_data_descriptor_class_set(&eddc, sizeof(eddc), "Config_Keys", sizeof(Config_Keys));
   _edd_keys = eet_data_descriptor_stream_new(&eddc);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "keyname", keyname, EET_T_STRING);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "ctrl", ctrl, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "alt", alt, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "shift", shift, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "win", win, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "meta", meta, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "hyper", hyper, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_keys, Config_Keys, "cb", cb, EET_T_STRING);

   eet_eina_stream_data_descriptor_class_set(&eddc, sizeof(eddc), "Config", sizeof(Config));
   _edd_config = eet_data_descriptor_stream_new(&eddc);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "theme", theme, EET_T_STRING);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "cg_width", cg_width, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "cg_height", cg_height, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "custom_geometry", custom_geometry, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "fullscreen_startup", fullscreen_startup, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "automatic_orientation", automatic_orientation, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "best_fit_startup", best_fit_startup, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "play_animated", play_animated, EET_T_UCHAR);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "duration_controls", duration_controls, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(_edd_config, Config, "order", order, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_LIST(_edd_config, Config, "keys", keys, _edd_keys);
}

void
vimago_config_shutdown(void)
{
   if (_edd_config) eet_data_descriptor_free(_edd_config);
   if (_edd_keys) eet_data_descriptor_free(_edd_keys);
   _edd_config = nullptr;
   _edd_keys = nullptr;
}

Config *
vimago_config_load(void)
{
   char buf[1024];

   snprintf(buf, sizeof(buf), "%s/.config/vimago/config/base.cfg", _home_get());
   Config *config = _config_read(buf);
   if (!config) return _config_defaults();
   if (!config->keys) _config_keys_default_add(config);
   return config;
}

void
vimago_config_free(Config *config)
{
   if (!config) return;
   eina_stringshare_del(config->theme);
   while (config->keys)
     {
        Config_Keys *key = static_cast<Config_Keys *>(eina_list_data_get(config->keys));
        eina_stringshare_del(key->keyname);
        eina_stringshare_del(key->cb);
        free(key);
        config->keys = eina_list_remove_list(config->keys, config->keys);
     }
   free(config);
}

void
vimago_config_save(const Config *config)
{
   char dir[1024];
   char tmp[1024];
   char file[1024];

   EINA_SAFETY_ON_NULL_RETURN(config);

   const char *home = _home_get();
   snprintf(dir, sizeof(dir), "%s/.config/vimago/config", home);
   snprintf(tmp, sizeof(tmp), "%s/.config/vimago/config/base.cfg.tmp", home);
   snprintf(file, sizeof(file), "%s/.config/vimago/config/base.cfg", home);
   ecore_file_mkpath(dir);

   Eet_File *ef = eet_open(tmp, EET_FILE_MODE_WRITE);
   if (!ef) return;
   int written = eet_data_write(ef, _edd_config, "config", config, 1);
   Eet_Error closed = eet_close(ef);
   if (!written || closed != EET_ERROR_NONE) return;
   /* The file reaches the disk when it is closed, and a short write there
    * (a full disk) goes unreported: read it back before it replaces a good
    * one. */
   if (!_config_file_readable(tmp)) return;
   ecore_file_mv(tmp, file);
}

const char *
vimago_config_theme_path_get(const Config *config)
{
   struct stat st;

   EINA_SAFETY_ON_NULL_RETURN_VAL(config, nullptr);
   EINA_SAFETY_ON_NULL_RETURN_VAL(config->theme, nullptr);

   if (strchr(config->theme, '/')) return config->theme;

   snprintf(_theme_path_user, sizeof(_theme_path_user) - 1, "%s/.config/vimago/themes/%s",
            _home_get(), config->theme);
   if (stat(_theme_path_user, &st) == 0) return _theme_path_user;

   snprintf(_theme_path_data, sizeof(_theme_path_data) - 1, "%s/config/vimago/themes/%s",
            _data_dir_get(), config->theme);
   return _theme_path_data;
}

const char *
vimago_config_theme_path_default_get(const Config *config)
{
   EINA_SAFETY_ON_NULL_RETURN_VAL(config, nullptr);
   EINA_SAFETY_ON_NULL_RETURN_VAL(config->theme, nullptr);

   snprintf(_theme_path_default, sizeof(_theme_path_default), "%s/config/vimago/themes/default.edj",
            _data_dir_get());
   return _theme_path_default;
}
