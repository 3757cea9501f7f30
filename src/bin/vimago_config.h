#ifndef VIMAGO_CONFIG_H
#define VIMAGO_CONFIG_H

#include <Eina.h>

/* One key binding as stored in the configuration file. */
struct Config_Keys
{
   const char *keyname;
   Eina_Bool ctrl;
   Eina_Bool alt;
   Eina_Bool shift;
   Eina_Bool win;
   Eina_Bool meta;
   Eina_Bool hyper;
   const char *cb;
};

/* The persisted settings. Strings are shared strings. */
struct Config
{
   const char *theme;
   int cg_width;
   int cg_height;
   int duration_controls;
   int order; /* 0 by name, 1 by date, 2 natural */
   Eina_Bool custom_geometry;
   Eina_Bool fullscreen_startup;
   Eina_Bool automatic_orientation;
   Eina_Bool best_fit_startup;
   Eina_Bool play_animated;
   Eina_List *keys; /* of Config_Keys */
   int slideshow_delay;        /* seconds between pictures, 1 to 60 */
   Eina_Bool slideshow_loop;   /* start over after the last picture */
   Eina_Bool color_management; /* convert tagged pictures to the display's profile */
   struct Config_Sync *sync;   /* the module's own: what the file held, the watch */
};

/* Told once the record has taken changes that another record or program
 * wrote to the file; the changed fields are already in the record. */
typedef void (*Vimago_Config_Changed_Cb)(void *data, Config *config);

/* At most this many key bindings are read from a file; the rest are
 * dropped with a warning. */
constexpr unsigned VIMAGO_CONFIG_KEYS_MAX = 128;

void vimago_config_init(void);
void vimago_config_shutdown(void);

Config *vimago_config_load(void);
void vimago_config_free(Config *config);
/* Writes the fields changed in the record since it was loaded or last
 * saved over what the file holds now, and takes into the record what
 * another record or program changed there meanwhile (told as by
 * vimago_config_watch). Several programs on one file save in turn: the
 * file's folder is locked from the read to the move of the new file.
 * False when it could not, with the reason in vimago_config_save_error()
 * and in the log. */
bool vimago_config_save(Config *config);
/* Follows the file for the record until the record is freed: what another
 * record or program writes there comes into it, and cb is told. */
bool vimago_config_watch(Config *config, Vimago_Config_Changed_Cb cb, void *data);
/* A short reason why the last save failed, or NULL after a good one. The
 * file reaches the disk on a thread of its own: a failure there is told
 * here once it is known. */
const char *vimago_config_save_error(void);
/* Returns once every save made so far is on the disk, or has failed. */
void vimago_config_save_wait(void);

const char *vimago_config_theme_path_get(const Config *config);
const char *vimago_config_theme_path_default_get(const Config *config);

struct stat;
/* Why a file or folder is not to be trusted for what the program reads
 * (its configuration, theme, or the desktop's entries), or NULL: it must
 * belong to the user or to root and be writable by no one else. */
const char *vimago_config_stat_untrusted(const struct stat &st);
/* Why the home folder is no place for the user's own files (missing, or
 * not the user's alone), or NULL. */
const char *vimago_config_home_untrusted(void);

#endif
