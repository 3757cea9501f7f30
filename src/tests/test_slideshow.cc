/*
 * Checks vimago_slideshow_wait row by row: the time left is the longer of the delay and the
 * animation's round, less the time already shown, so the long animation gives 3.5 - 2 = 1.5.
 */
#include <gtest/gtest.h>

#include "vimago_slideshow.h"

/* How long a picture stays: the delay, or an animation's first round. */
TEST(Slideshow, WaitsForTheDelayOrTheWholeAnimation)
{
   struct Row { const char *what; double delay, anim, shown_for, wait; };
   const Row rows[] = {
      { "a still picture, just shown", 5, 0, 0, 5 },
      { "a still picture, the delay over", 5, 0, 5, 0 },
      { "a short animation: the delay", 5, 1.5, 5, 0 },
      { "a long animation: its round", 2, 3.5, 2, 1.5 },
      { "a long animation played whole", 2, 3.5, 3.5, 0 },
   };
   for (const Row &r : rows) EXPECT_DOUBLE_EQ(vimago_slideshow_wait(r.delay, r.anim, r.shown_for), r.wait) << r.what;
}
