#ifndef VIMAGO_FRAMES_H
#define VIMAGO_FRAMES_H

#include <Evas.h>

/* The time each frame of a canvas takes to render, from its start to the
 * end of its drawing, logged at info level in a log domain of its own,
 * "vimago-frames" (EINA_LOG_LEVELS=vimago-frames:3), for the benchmarks.
 * Nothing is watched unless the domain logs at info level when the canvas
 * is given. */

void vimago_frames_watch(Evas *evas);

#endif
