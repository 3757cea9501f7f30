#ifndef VIMAGO_TEST_CONFIG_KEYS_H
#define VIMAGO_TEST_CONFIG_KEYS_H

#include "vimago_config.h"

/* Empties a configuration's key list, as a file without keys has it. */
inline void
config_keys_clear(Config *config)
{
   void *data;
   EINA_LIST_FREE(config->keys, data)
     {
        Config_Keys *key = static_cast<Config_Keys *>(data);
        eina_stringshare_del(key->keyname);
        eina_stringshare_del(key->cb);
        free(key);
     }
}

#endif
