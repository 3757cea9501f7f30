/* What the tests' two programs of the X drag protocol share: its atoms
 * and its client messages. */
#ifndef VIMAGO_TESTS_XDND_H
#define VIMAGO_TESTS_XDND_H

#include <cstring>

#include <X11/Xlib.h>

struct Xdnd_Atoms
{
   Atom aware, enter, position, status, leave, drop, finished, selection, copy, uri_list, type_list;
};

inline Xdnd_Atoms
xdnd_atoms(Display *dpy)
{
   return { XInternAtom(dpy, "XdndAware", False),    XInternAtom(dpy, "XdndEnter", False),
            XInternAtom(dpy, "XdndPosition", False), XInternAtom(dpy, "XdndStatus", False),
            XInternAtom(dpy, "XdndLeave", False),    XInternAtom(dpy, "XdndDrop", False),
            XInternAtom(dpy, "XdndFinished", False), XInternAtom(dpy, "XdndSelection", False),
            XInternAtom(dpy, "XdndActionCopy", False), XInternAtom(dpy, "text/uri-list", False),
            XInternAtom(dpy, "XdndTypeList", False) };
}

/* A message of the protocol to a window: the sender's window, then four
 * values. */
inline void
xdnd_send(Display *dpy, Window from, Window to, Atom type, long l1, long l2, long l3, long l4)
{
   XEvent ev;
   memset(&ev, 0, sizeof(ev));
   ev.xclient.type = ClientMessage;
   ev.xclient.display = dpy;
   ev.xclient.window = to;
   ev.xclient.message_type = type;
   ev.xclient.format = 32;
   ev.xclient.data.l[0] = static_cast<long>(from);
   ev.xclient.data.l[1] = l1;
   ev.xclient.data.l[2] = l2;
   ev.xclient.data.l[3] = l3;
   ev.xclient.data.l[4] = l4;
   XSendEvent(dpy, to, False, NoEventMask, &ev);
   XFlush(dpy);
}

#endif
