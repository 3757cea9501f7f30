#ifndef VIMAGO_STARTUP_H
#define VIMAGO_STARTUP_H

/* Marks of the way to the first picture, logged at info level in a log
 * domain of their own, "vimago-startup", so that a trace can turn them on
 * alone (EINA_LOG_LEVELS=vimago-startup:3) and time them from outside.
 * Each phase is marked once; nothing is logged after the first frame. */

void vimago_startup_init(void);
void vimago_startup_shutdown(void);
/* The phase is a string that lives as long as the program (a literal). */
void vimago_startup_mark(const char *phase);

#endif
