#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

/* No user path is made without a home directory to put it in: an empty
 * home would put them at the root of the file system, and a home that is
 * not there would be made by the first of them. A folder that every user
 * may write to (the toolkit falls back to /tmp for a user without a home)
 * is no home either: anyone could put a configuration or a theme there. */
bool
_home_known(void)
{
   const char *home = _home_get();
   struct stat st;
   return *home != '\0' && stat(home, &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWOTH);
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

/* The default values of the plain fields: a record read from a file starts
 * from them, so that an element the file lacks keeps its default. */
void
_config_values_default(Config *config)
{
   config->cg_width = 960;
   config->cg_height = 540;
   config->automatic_orientation = EINA_TRUE;
   config->best_fit_startup = EINA_TRUE;
   config->play_animated = EINA_TRUE;
   config->duration_controls = 10;
   config->order = 0;
   config->custom_geometry = EINA_FALSE;
   config->fullscreen_startup = EINA_FALSE;
}

Config *
_config_defaults(void)
{
   Config *config = static_cast<Config *>(calloc(1, sizeof(Config)));
   if (!config) return nullptr;
   config->theme = eina_stringshare_add("default.edj");
   _config_values_default(config);
   _config_keys_default_add(config);
   return config;
}

/* How the decoder allocates a Config: zero-filled, then the defaults. */
void *
_config_mem_alloc(size_t size)
{
   void *mem = calloc(1, size);
   if (mem && size == sizeof(Config)) _config_values_default(static_cast<Config *>(mem));
   return mem;
}

uint32_t
_be32(const unsigned char *p)
{
   return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int32_t
_be32s(const unsigned char *p)
{
   return static_cast<int32_t>(_be32(p));
}

/* Whether the tables of an Eet file stay inside it. The toolkit's reader
 * trusts the offsets of its string dictionary and of its directory, and a
 * file whose offsets point outside it takes the process down inside
 * eet_open; such a file is refused here, before the reader sees it. */
bool
_config_file_sane(const unsigned char *data, size_t size)
{
   constexpr uint32_t magic = 0x1ee70f42;
   constexpr int64_t header = 3 * 4, dir_entry = 6 * 4, dict_entry = 5 * 4;
   constexpr uint32_t entry_ciphered = 0x2, entry_alias = 0x4;
   if (size < header || _be32(data) != magic) return false;
   const int64_t fsize = static_cast<int64_t>(size);
   int64_t ndir = _be32s(data + 4);
   int64_t ndict = _be32s(data + 8);
   if (ndir <= 0 || ndict < 0) return false;
   if (header + ndir * dir_entry + ndict * dict_entry > fsize) return false;

   auto inside = [fsize](int64_t offset, int64_t len) {
      return offset >= 0 && len > 0 && offset + len <= fsize;
   };
   const unsigned char *p = data + header;
   for (int64_t i = 0; i < ndir; i++, p += dir_entry)
     {
        int64_t offset = _be32s(p), len = _be32s(p + 4), data_size = _be32s(p + 8);
        int64_t name_offset = _be32s(p + 12), name_size = _be32s(p + 16);
        uint32_t flags = _be32(p + 20);
        if (!inside(offset, len) || data_size < 0 || !inside(name_offset, name_size)) return false;
        /* The program writes neither ciphered entries nor aliases, and the
         * reader uses freed memory on some aliases. */
        if (flags & (entry_ciphered | entry_alias)) return false;
     }
   for (int64_t i = 0; i < ndict; i++, p += dict_entry)
     {
        int64_t hash = _be32s(p), offset = _be32s(p + 4), len = _be32s(p + 8);
        int64_t prev = _be32s(p + 12), next = _be32s(p + 16);
        if (hash < 0 || hash > 0xff || !inside(offset, len) || data[offset + len - 1] != '\0') return false;
        if (prev < -1 || prev >= ndict || next < -1 || next >= ndict) return false;
     }
   return true;
}

struct Fd
{
   int fd;
   ~Fd() { if (fd >= 0) close(fd); }
};

/* The bytes of a configuration file the reader may be given: a regular
 * file (a FIFO would block the start for good) whose tables are whole.
 * The reader decodes these very bytes, so the file cannot change between
 * the check and the read. Logs one line when the file is there but
 * refused, unless it is a save's own check. */
bool
_config_file_bytes(const char *path, bool quiet, std::string *bytes)
{
   Fd f { open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
   if (f.fd < 0) return false;
   struct stat st;
   bool ok = !fstat(f.fd, &st) && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size < (16 << 20);
   if (ok)
     {
        bytes->assign(static_cast<size_t>(st.st_size), '\0');
        ok = read(f.fd, bytes->data(), bytes->size()) == static_cast<ssize_t>(bytes->size()) &&
             _config_file_sane(reinterpret_cast<const unsigned char *>(bytes->data()), bytes->size());
     }
   if (!ok && !quiet) ERR("The configuration file %s is damaged or not a file: using the defaults.", path);
   return ok;
}

Config *
_config_read(const char *path, bool quiet = false)
{
   std::string bytes;
   if (!_config_file_bytes(path, quiet, &bytes)) return nullptr;
   Eet_File_Ptr ef(eet_memopen_read(bytes.data(), bytes.size()));
   if (!ef) return nullptr;
   Config *config = static_cast<Config *>(eet_data_read(ef.get(), _edd_config, "config"));
   if (config && !config->theme) config->theme = eina_stringshare_add("default.edj");
   return config;
}

bool
_config_file_readable(const char *path)
{
   Config *config = _config_read(path, true);
   vimago_config_free(config);
   return config != nullptr;
}

bool
_config_tmp_creatable(const char *path)
{
   Fd f { open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600) };
   struct stat st;
   return f.fd >= 0 && !fstat(f.fd, &st) && S_ISREG(st.st_mode);
}

/* On the disk before it replaces the old file. */
bool
_config_file_sync(const char *path)
{
   Fd f { open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
   return f.fd >= 0 && !fsync(f.fd);
}

} // namespace

void
vimago_config_init(void)
{
   char buf[1024];
   Eet_Data_Descriptor_Class eddc;

   if (_home_known())
     {
        snprintf(buf, sizeof(buf), "%s/.config/vimago/themes", _home_get());
        ecore_file_mkpath(buf);
     }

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
   eddc.func.mem_alloc = _config_mem_alloc;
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

   Config *config = nullptr;
   if (_home_known())
     {
        snprintf(buf, sizeof(buf), "%s/.config/vimago/config/base.cfg", _home_get());
        config = _config_read(buf);
     }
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

   if (!_home_known()) return;
   const char *home = _home_get();
   snprintf(dir, sizeof(dir), "%s/.config/vimago/config", home);
   snprintf(tmp, sizeof(tmp), "%s/.config/vimago/config/base.cfg.tmp", home);
   snprintf(file, sizeof(file), "%s/.config/vimago/config/base.cfg", home);
   ecore_file_mkpath(dir);

   /* The toolkit's writer crashes at close when it could not create its
    * file (a read-only folder, a folder in the way): make sure first that
    * a regular file can be written there. */
   if (!_config_tmp_creatable(tmp)) return;
   Eet_File *ef = eet_open(tmp, EET_FILE_MODE_WRITE);
   if (!ef) return;
   int written = eet_data_write(ef, _edd_config, "config", config, 1);
   Eet_Error closed = eet_close(ef);
   if (!written || closed != EET_ERROR_NONE) return;
   /* The file reaches the disk when it is closed, and a short write there
    * (a full disk) goes unreported: read it back before it replaces a good
    * one. */
   if (!_config_file_readable(tmp) || !_config_file_sync(tmp)) return;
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
