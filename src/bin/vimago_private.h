#ifndef VIMAGO_PRIVATE_H
#define VIMAGO_PRIVATE_H

#include <Eina.h>

/* The program's log domain "vimago"; negative while unregistered. */
extern int _vimago_log_dom;

#define CRI(...) EINA_LOG_DOM_CRIT(_vimago_log_dom, __VA_ARGS__)
#define ERR(...) EINA_LOG_DOM_ERR(_vimago_log_dom, __VA_ARGS__)
#define WRN(...) EINA_LOG_DOM_WARN(_vimago_log_dom, __VA_ARGS__)
/* The traces are frequent (one a file of a folder): skip the formatting
 * while their level is off. */
#define INF(...) \
   do { \
      if (eina_log_domain_level_check(_vimago_log_dom, EINA_LOG_LEVEL_INFO)) \
        EINA_LOG_DOM_INFO(_vimago_log_dom, __VA_ARGS__); \
   } while (0)
#define DBG(...) \
   do { \
      if (eina_log_domain_level_check(_vimago_log_dom, EINA_LOG_LEVEL_DBG)) \
        EINA_LOG_DOM_DBG(_vimago_log_dom, __VA_ARGS__); \
   } while (0)

#endif
