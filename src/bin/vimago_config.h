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
   int order;
   Eina_Bool custom_geometry;
   Eina_Bool fullscreen_startup;
   Eina_Bool automatic_orientation;
   Eina_Bool best_fit_startup;
   Eina_Bool play_animated;
   Eina_List *keys; /* of Config_Keys */
};

void vimago_config_init(void);
void vimago_config_shutdown(void);

Config *vimago_config_load(void);
void vimago_config_free(Config *config);
void vimago_config_save(const Config *config);

const char *vimago_config_theme_path_get(const Config *config);
const char *vimago_config_theme_path_default_get(const Config *config);

#endif
