/*
 * Checks how events on one file name fold into a single change. Each row feeds its events in order
 * to a fresh batch, adds one event on a second name, then compares what the batch holds for both.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_monitor.h"

namespace
{

using C = Vimago_Monitor_Change;
using E = Vimago_Monitor_Event;

} // namespace

/* A burst of events on one name comes down to one change. */
TEST(MonitorBurst, EventsOfOneNameCoalesce)
{
   struct Row
   {
      const char *what;
      std::vector<E> events;
      C change;
   };
   // The first event tells whether the file was there before: CREATED then DELETED leaves NONE,
   // while DELETED then CREATED means CHANGED.
   const Row rows[] = {
      { "a new file", { E::CREATED }, C::ADDED },
      { "a new file being written", { E::CREATED, E::MODIFIED, E::MODIFIED, E::MODIFIED }, C::ADDED },
      { "a file that came and went", { E::CREATED, E::MODIFIED, E::DELETED }, C::NONE },
      { "came, went and came again", { E::CREATED, E::DELETED, E::CREATED }, C::ADDED },
      { "removed", { E::DELETED }, C::REMOVED },
      { "rewritten in place", { E::MODIFIED, E::MODIFIED }, C::CHANGED },
      { "saved through a new file of its name", { E::DELETED, E::CREATED, E::MODIFIED }, C::CHANGED },
      { "rewritten, then removed", { E::MODIFIED, E::DELETED }, C::REMOVED },
      { "a rename over it", { E::CREATED }, C::ADDED },
   };
   for (const Row &r : rows)
     {
        Vimago_Monitor_Batch batch;
        for (E e : r.events) vimago_monitor_batch_add(&batch, "a.png", e);
        vimago_monitor_batch_add(&batch, "other.png", E::CREATED);
        // A name whose events cancel out keeps its entry, so NONE counts too.
        ASSERT_EQ(batch.size(), 2u) << r.what;
        EXPECT_EQ(batch["a.png"], r.change) << r.what;
        EXPECT_EQ(batch["other.png"], C::ADDED) << "names apart: " << r.what;
     }
}
