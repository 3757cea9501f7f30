/* Drops a text/uri-list on a window as a file manager does, by the XDND
 * protocol, for the end-to-end tests: vimago-xdnd-drop WINDOW URI...
 * Ends 0 once the target says the drop is finished, 1 when it refuses it
 * or says nothing within five seconds. */

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "xdnd.h"

namespace
{

Display *dpy;
// The source is this program's own window, which sends the messages and owns the selection. The
// target is the window found to take drops.
Window source, target;
Xdnd_Atoms xa;

void
send(Atom type, long l1, long l2, long l3, long l4)
{
   xdnd_send(dpy, source, target, type, l1, l2, l3, l4);
}

/* The window at or under it that says it takes drops. */
Window
aware_window(Window w)
{
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = nullptr;
   // Only the presence of the property matters, so one item is read. The item count n decides,
   // since the call also succeeds when the property is absent.
   if (XGetWindowProperty(dpy, w, xa.aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
          Success && data)
     {
        XFree(data);
        if (n) return w;
     }
   Window root, parent, *children = nullptr;
   unsigned int count = 0;
   Window found = None;
   // Searches depth first and stops at the first match, so the id of an outer frame leads to the
   // client window inside it. None comes back when nothing below takes drops.
   if (XQueryTree(dpy, w, &root, &parent, &children, &count))
     for (unsigned int i = 0; i < count && found == None; i++) found = aware_window(children[i]);
   if (children) XFree(children);
   return found;
}

// Set when XDND_DEBUG is in the environment, even with an empty value; each event is then printed
// to stderr.
bool debug = false;

} // namespace

int
main(int argc, char **argv)
{
   if (argc < 3)
     {
        fprintf(stderr, "usage: %s WINDOW URI...\n", argv[0]);
        return 2;
     }
   debug = getenv("XDND_DEBUG") != nullptr;
   dpy = XOpenDisplay(nullptr);
   if (!dpy) return 2;
   xa = xdnd_atoms(dpy);
   // Base 0 takes decimal and hexadecimal alike: "0x1e" and "30" name the same window.
   Window given = static_cast<Window>(strtoul(argv[1], nullptr, 0));

   target = aware_window(given);
   if (target == None)
     {
        fprintf(stderr, "no window takes drops under 0x%lx\n", static_cast<unsigned long>(given));
        return 1;
     }
   std::string list;
   // Each URI ends in CRLF, the last one too: "a" and "b" give "a\r\nb\r\n".
   for (int i = 2; i < argc; i++) (list += argv[i]) += "\r\n";

   source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
   // Changing a property on its own window makes the server send an event carrying its current
   // time, which is needed to claim the selection. The event mask must be set before the change,
   // or the wait below would never end.
   XSelectInput(dpy, source, PropertyChangeMask);
   long version = 5;
   XChangeProperty(dpy, source, xa.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&version), 1);
   XEvent pe;
   XWindowEvent(dpy, source, PropertyChangeMask, &pe);
   Time now = pe.xproperty.time;
   XSetSelectionOwner(dpy, xa.selection, source, now);

   XWindowAttributes wa;
   XGetWindowAttributes(dpy, target, &wa);
   int rx, ry;
   Window child;
   XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), wa.width / 2, wa.height / 2, &rx, &ry, &child);
   // Root coordinates travel packed, x in the high 16 bits and y in the low: 400,300 becomes 400 *
   // 65536 + 300 = 26214700. The mask keeps a negative y from spilling into x.
   long where = (static_cast<long>(rx) << 16) | (ry & 0xffff);

   Atom a_text = XInternAtom(dpy, "text/plain;charset=utf-8", False), a_utf8 = XInternAtom(dpy, "UTF8_STRING", False);
   // The top byte holds protocol version 5. The low bit stays clear because the three types fit in
   // the message itself, with no separate type list.
   send(xa.enter, 5L << 24, static_cast<long>(xa.uri_list), static_cast<long>(a_text), static_cast<long>(a_utf8));
   send(xa.position, 0, where, static_cast<long>(now), static_cast<long>(xa.copy));

   // The clock counts whole seconds, so the wait lasts between four and five.
   time_t end = time(nullptr) + 5;
   int statuses = 0;
   bool dropped = false;
   while (time(nullptr) < end)
     {
        // XNextEvent blocks when nothing is queued, so the queue is checked first and the deadline
        // stays in force.
        if (!XPending(dpy))
          {
             struct timespec ts = { 0, 10 * 1000 * 1000 };
             nanosleep(&ts, nullptr);
             continue;
          }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (debug)
          fprintf(stderr, "event %d %s %ld %ld\n", ev.type,
                  ev.type == ClientMessage ? XGetAtomName(dpy, ev.xclient.message_type)
                  : ev.type == SelectionRequest ? XGetAtomName(dpy, ev.xselectionrequest.target) : "",
                  ev.type == ClientMessage ? ev.xclient.data.l[1] : 0, ev.type == ClientMessage ? ev.xclient.data.l[4] : 0);
        if (ev.type == ClientMessage && ev.xclient.message_type == xa.status && !dropped)
          {
             statuses++;
             // The drop needs an accepting status that is at least the second one. A first "yes"
             // only brings another position message, the next "yes" brings the drop, and a "no"
             // repeats the position, 10 ms later by its timestamp, until time runs out.
             if (!(ev.xclient.data.l[1] & 1) || statuses < 2)
               {
                  now += 10;
                  send(xa.position, 0, where, static_cast<long>(now), static_cast<long>(xa.copy));
                  continue;
               }
             // Carries the last position's time, which the target hands back when it asks for the
             // data.
             send(xa.drop, 0, static_cast<long>(now), None, None);
             dropped = true;
          }
        else if (ev.type == SelectionRequest)
          {
             XSelectionRequestEvent *req = &ev.xselectionrequest;
             XEvent reply;
             memset(&reply, 0, sizeof(reply));
             reply.xselection.type = SelectionNotify;
             reply.xselection.display = dpy;
             reply.xselection.requestor = req->requestor;
             reply.xselection.selection = req->selection;
             reply.xselection.target = req->target;
             reply.xselection.time = req->time;
             // None tells the requestor it was refused, so this stands unless the data is stored
             // below. The property has to be written before the notice goes out, as the requestor
             // reads it on that notice.
             reply.xselection.property = None;
             if (req->property != None)
               {
                  XChangeProperty(dpy, req->requestor, req->property, req->target, 8, PropModeReplace,
                                  reinterpret_cast<const unsigned char *>(list.data()), static_cast<int>(list.size()));
                  reply.xselection.property = req->property;
               }
             XSendEvent(dpy, req->requestor, False, NoEventMask, &reply);
             XFlush(dpy);
          }
        else if (ev.type == ClientMessage && ev.xclient.message_type == xa.finished)
          {
             XCloseDisplay(dpy);
             return 0;
          }
     }
   fprintf(stderr, "the drop was %s\n", dropped ? "not finished" : "not accepted");
   XCloseDisplay(dpy);
   return 1;
}
