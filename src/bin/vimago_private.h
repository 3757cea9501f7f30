#ifndef VIMAGO_PRIVATE_H
#define VIMAGO_PRIVATE_H

#include <Eina.h>

/* The program's log domain "vimago"; negative while unregistered. */
extern int _vimago_log_dom;

#define CRI(...) EINA_LOG_DOM_CRIT(_vimago_log_dom, __VA_ARGS__)
#define ERR(...) EINA_LOG_DOM_ERR(_vimago_log_dom, __VA_ARGS__)
#define WRN(...) EINA_LOG_DOM_WARN(_vimago_log_dom, __VA_ARGS__)
#define INF(...) EINA_LOG_DOM_INFO(_vimago_log_dom, __VA_ARGS__)
#define DBG(...) EINA_LOG_DOM_DBG(_vimago_log_dom, __VA_ARGS__)

#endif
