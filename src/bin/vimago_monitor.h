#ifndef VIMAGO_MONITOR_H
#define VIMAGO_MONITOR_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <Elementary.h>

/* What became of one name in a burst of the folder's events. */
enum class Vimago_Monitor_Change
{
   NONE,    /* came and went */
   ADDED,
   REMOVED,
   CHANGED  /* rewritten, or replaced by another file of its name */
};

enum class Vimago_Monitor_Event
{
   CREATED,
   DELETED,
   MODIFIED
};

/* One more event on a name that already had some in the burst. */
Vimago_Monitor_Change vimago_monitor_change_merge(Vimago_Monitor_Change so_far, Vimago_Monitor_Event event);

/* The burst's names (in the watched folder) and what became of them. */
struct Vimago_Monitor_Name_Hash
{
   using is_transparent = void; /* looked up by views of the list's paths */
   size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vimago_Monitor_Batch =
   std::unordered_map<std::string, Vimago_Monitor_Change, Vimago_Monitor_Name_Hash, std::equal_to<>>;
void vimago_monitor_batch_add(Vimago_Monitor_Batch *batch, const std::string &name, Vimago_Monitor_Event event);

/* One burst of the folder's events, as the kernel tells them. */
struct Vimago_Monitor_Burst
{
   Vimago_Monitor_Batch names;
   /* names renamed within the folder: the old name and the new one */
   std::unordered_map<std::string, std::string> renamed;
   /* the first half of a rename seen, by its cookie, waiting for the other */
   std::unordered_map<uint32_t, std::string> moving;
   bool lost = false;      /* the kernel's queue overflowed: events were lost */
   bool self_gone = false; /* the folder itself went or was moved */
};
/* Adds the events of one read of an inotify descriptor (len bytes at buf)
 * of the watch wd to the burst. */
void vimago_monitor_events_add(Vimago_Monitor_Burst *burst, const void *buf, size_t len, int wd);

/* Follows the listed folder: its new pictures join the list in its order,
 * the removed ones leave it, the one on screen rewritten is shown again.
 * Without a folder (files given one by one) only the shown file's rewrite
 * and removal are followed. Events are gathered and applied together, a
 * few times a second at most, a burst of them as one change; nothing runs
 * while the folder is still. When the kernel says events were lost, the
 * folder is read again. */
void vimago_monitor_start(Evas_Object *win, const char *folder);
/* The events of the folder may have been lost: it is read again and the
 * list made to hold what is there (as the kernel's overflow calls for). */
void vimago_monitor_lost(Evas_Object *win);

#endif
