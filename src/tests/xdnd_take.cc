/* Takes a drop as a file manager does, by the XDND protocol, for the
 * end-to-end tests: vimago-xdnd-take X Y W H OUT
 * A window of its own at X,Y of W x H pixels says it takes text/uri-list;
 * the types offered go to OUT.types and the uri-list it is given to OUT,
 * and it ends 0 once it has the drop, 1 when nothing was dropped within
 * thirty seconds. */

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "xdnd.h"

namespace
{

Display *dpy;
Window self;
Xdnd_Atoms xa;
// The property on this program's own window where the source is asked to leave the dropped data.
Atom a_property;

void
send(Window to, Atom type, long l1, long l2, long l3, long l4)
{
   xdnd_send(dpy, self, to, type, l1, l2, l3, l4);
}

/* The source's type list, when it offers more than three. */
std::vector<Atom>
type_list(Window source)
{
   std::vector<Atom> types;
   Atom type;
   int format;
   unsigned long n, after;
   unsigned char *data = nullptr;
   // Asks for at most 64 atoms. A property of another type yields no items, so the list stays
   // empty.
   if (XGetWindowProperty(dpy, source, xa.type_list, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) ==
          Success && data)
     {
        // Xlib hands out 32-bit items as longs, the size of an Atom, so the buffer can be indexed
        // as atoms.
        for (unsigned long i = 0; i < n; i++) types.push_back(reinterpret_cast<Atom *>(data)[i]);
        XFree(data);
     }
   return types;
}

bool
file_write(const std::string &path, const std::string &bytes)
{
   FILE *f = fopen(path.c_str(), "wb");
   if (!f) return false;
   bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
   // The close comes first in the test so that it runs even after a short write. Its result counts
   // because buffered bytes may fail to reach the disk only then.
   return !fclose(f) && ok;
}

} // namespace

int
main(int argc, char **argv)
{
   if (argc != 6)
     {
        fprintf(stderr, "usage: %s X Y W H OUT\n", argv[0]);
        return 2;
     }
   dpy = XOpenDisplay(nullptr);
   if (!dpy) return 2;
   xa = xdnd_atoms(dpy);
   const std::string out = argv[5];
   a_property = XInternAtom(dpy, "VIMAGO_DROPPED", False);

   int x = atoi(argv[1]), y = atoi(argv[2]);
   unsigned w = static_cast<unsigned>(atoi(argv[3])), h = static_cast<unsigned>(atoi(argv[4]));
   self = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, 0x808080);
   XStoreName(dpy, self, "vimago-xdnd-take");
   XSizeHints hints;
   memset(&hints, 0, sizeof(hints));
   // Marks position and size as the user's choice, so that a window manager is inclined to keep
   // them; the tests have to know where to drop.
   hints.flags = USPosition | USSize;
   hints.x = x;
   hints.y = y;
   hints.width = static_cast<int>(w);
   hints.height = static_cast<int>(h);
   XSetWMNormalHints(dpy, self, &hints);
   long version = 5;
   // The property and the event mask are set before the window is mapped, so it takes drops from
   // the moment it shows and its MapNotify is not missed.
   XChangeProperty(dpy, self, xa.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&version), 1);
   XSelectInput(dpy, self, PropertyChangeMask | StructureNotifyMask);
   XMapWindow(dpy, self);
   XFlush(dpy);

   Window source = None;
   // True once an enter message has listed text/uri-list. It decides the answer to each position
   // message and whether a drop is fetched or refused; a leave clears it.
   bool offered = false;
   time_t end = time(nullptr) + 30;
   while (time(nullptr) < end)
     {
        if (!XPending(dpy))
          {
             struct timespec ts = { 0, 5 * 1000 * 1000 };
             nanosleep(&ts, nullptr);
             continue;
          }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify)
          {
             // Tells whoever started the program that the window is up. Output to a pipe is
             // buffered, so without the flush the line could stay unseen until the program ends.
             printf("mapped 0x%lx\n", static_cast<unsigned long>(self));
             fflush(stdout);
          }
        else if (ev.type == ClientMessage && ev.xclient.message_type == xa.enter)
          {
             source = static_cast<Window>(ev.xclient.data.l[0]);
             std::vector<Atom> types;
             // The low bit says the source has more than three types and keeps them in a property.
             // Otherwise they are in items 2 to 4, where zero marks an unused slot: a first value
             // of 5 << 24 has the bit clear, so the slots are read.
             if (ev.xclient.data.l[1] & 1) types = type_list(source);
             else
               for (int i = 2; i < 5; i++)
                 if (ev.xclient.data.l[i]) types.push_back(static_cast<Atom>(ev.xclient.data.l[i]));
             std::string names;
             for (Atom t : types)
               {
                  char *name = XGetAtomName(dpy, t);
                  if (!name) continue;
                  (names += name) += '\n';
                  XFree(name);
                  if (t == xa.uri_list) offered = true;
               }
             // Written on entering, so the offered types are on record even when no drop follows.
             file_write(out + ".types", names);
          }
        else if (ev.type == ClientMessage && ev.xclient.message_type == xa.position)
          send(static_cast<Window>(ev.xclient.data.l[0]), xa.status, offered ? 1 : 0, 0, 0,
               offered ? static_cast<long>(xa.copy) : 0);
        else if (ev.type == ClientMessage && ev.xclient.message_type == xa.leave)
          source = None, offered = false;
        else if (ev.type == ClientMessage && ev.xclient.message_type == xa.drop)
          {
             source = static_cast<Window>(ev.xclient.data.l[0]);
             if (!offered)
               {
                  // The source is told that nothing was taken, so it need not wait, and the loop
                  // goes on for another drag.
                  send(source, xa.finished, 0, 0, 0, 0);
                  continue;
               }
             // Only asks for the data; it arrives later with a SelectionNotify. The time comes
             // from the drop message, so the request refers to the selection as it was owned at
             // the drop.
             XConvertSelection(dpy, xa.selection, xa.uri_list, a_property, self,
                               static_cast<Time>(ev.xclient.data.l[2]));
             XFlush(dpy);
          }
        else if (ev.type == SelectionNotify && ev.xselection.property != None)
          {
             Atom type;
             int format;
             unsigned long n, after;
             unsigned char *data = nullptr;
             std::string got;
             // The length counts 32-bit units, so 1 << 20 allows 4 MiB. True deletes the property
             // once it has been read to the end.
             if (XGetWindowProperty(dpy, self, a_property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n,
                                    &after, &data) == Success && data)
               {
                  got.assign(reinterpret_cast<char *>(data), n);
                  XFree(data);
               }
             // The file is written before the source hears that the drop is finished, so whoever
             // waits for the source to end finds OUT already there.
             bool written = file_write(out, got);
             send(source, xa.finished, 1, static_cast<long>(xa.copy), 0, 0);
             XCloseDisplay(dpy);
             return written ? 0 : 1;
          }
        else if (ev.type == SelectionNotify)
          {
             // A notice without a property means the source refused to convert. It is told the
             // drop failed, and the wait goes on until the thirty seconds are over.
             fprintf(stderr, "the source gave no text/uri-list\n");
             send(source, xa.finished, 0, 0, 0, 0);
          }
     }
   fprintf(stderr, "nothing was dropped\n");
   XCloseDisplay(dpy);
   return 1;
}
