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
};

/* At most this many key bindings are read from a file; the rest are
 * dropped with a warning. */
constexpr unsigned VIMAGO_CONFIG_KEYS_MAX = 128;

void vimago_config_init(void);
void vimago_config_shutdown(void);

Config *vimago_config_load(void);
void vimago_config_free(Config *config);
/* Writes the record; false when it could not, with the reason in
 * vimago_config_save_error() and in the log. */
bool vimago_config_save(const Config *config);
/* A short reason why the last save failed, or NULL after a good one. The
 * file reaches the disk on a thread of its own: a failure there is told
 * here once it is known. */
const char *vimago_config_save_error(void);
/* Returns once every save made so far is on the disk, or has failed. */
void vimago_config_save_wait(void);

const char *vimago_config_theme_path_get(const Config *config);
const char *vimago_config_theme_path_default_get(const Config *config);

#endif
