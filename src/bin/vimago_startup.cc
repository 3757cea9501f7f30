/*
 * Registers a log domain and writes each new phase name to it at info level. Marks made before
 * vimago_startup_init or after the shutdown are dropped, and the phase "first frame" ends the
 * marking for good.
 */
#include <cstring>

#include <Eina.h>

#include "vimago_startup.h"

namespace
{

int _startup_log_dom = -1;
bool _startup_over = false;
/* the phases marked so far: each is marked once, by whoever is first */
const char *_startup_marked[32];
unsigned _startup_marked_count = 0;

} // namespace

void
vimago_startup_init(void)
{
   if (_startup_log_dom < 0)
     _startup_log_dom = eina_log_domain_register("vimago-startup", nullptr);
}

void
vimago_startup_shutdown(void)
{
   if (_startup_log_dom >= 0) eina_log_domain_unregister(_startup_log_dom);
   _startup_log_dom = -1;
}

void
vimago_startup_mark(const char *phase)
{
   if (_startup_over || _startup_log_dom < 0) return;
   // Names are compared as text, so the same literal from two source files counts as one phase.
   for (unsigned i = 0; i < _startup_marked_count; i++)
     if (!strcmp(_startup_marked[i], phase)) return;
   if (_startup_marked_count < sizeof(_startup_marked) / sizeof(_startup_marked[0]))
     _startup_marked[_startup_marked_count++] = phase;
   if (!strcmp(phase, "first frame")) _startup_over = true;
   if (eina_log_domain_level_check(_startup_log_dom, EINA_LOG_LEVEL_INFO))
     EINA_LOG_DOM_INFO(_startup_log_dom, "%s", phase);
}
