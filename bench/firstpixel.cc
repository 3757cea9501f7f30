/* Starts a command and reports how long it takes until a colour shows on
 * the X screen, by polling a few rows of the root window.
 *
 *   firstpixel R,G,B TIMEOUT_S COMMAND [ARGS...]
 *
 * Prints "ms=<elapsed> rss_kb=<peak resident memory of the command>" and
 * ends the command. Exits 1 when the colour did not show in time. */

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

long
peak_rss_kb(pid_t pid)
{
   std::string path = "/proc/" + std::to_string(pid) + "/status";
   FILE *f = fopen(path.c_str(), "r");
   if (!f) return -1;
   char line[256];
   long kb = -1;
   while (fgets(line, sizeof(line), f))
     if (!strncmp(line, "VmHWM:", 6)) kb = atol(line + 6);
   fclose(f);
   return kb;
}

bool
near(unsigned long px, int r, int g, int b)
{
   int pr = (px >> 16) & 0xff, pg = (px >> 8) & 0xff, pb = px & 0xff;
   return abs(pr - r) <= 12 && abs(pg - g) <= 12 && abs(pb - b) <= 12;
}

} // namespace

int
main(int argc, char **argv)
{
   if (argc < 4)
     {
        fprintf(stderr, "usage: firstpixel R,G,B TIMEOUT_S COMMAND [ARGS...]\n");
        return 2;
     }
   int r, g, b;
   if (sscanf(argv[1], "%d,%d,%d", &r, &g, &b) != 3) return 2;
   double timeout = atof(argv[2]);

   Display *dpy = XOpenDisplay(nullptr);
   if (!dpy) return 2;
   Window root = DefaultRootWindow(dpy);
   int sw = DisplayWidth(dpy, DefaultScreen(dpy));
   int sh = DisplayHeight(dpy, DefaultScreen(dpy));

   auto t0 = std::chrono::steady_clock::now();
   pid_t pid = fork();
   if (pid == 0)
     {
        execvp(argv[3], argv + 3);
        _exit(127);
     }

   /* Sparse rows around the middle of the screen, every few pixels. */
   const int rows[] = { sh / 2, sh / 2 - sh / 8, sh / 2 + sh / 8 };
   double ms = -1;
   long rss = -1;
   for (;;)
     {
        double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (elapsed > timeout * 1000) break;
        bool seen = false;
        for (int y : rows)
          {
             XImage *img = XGetImage(dpy, root, 0, y, sw, 1, AllPlanes, ZPixmap);
             if (!img) continue;
             int hits = 0;
             for (int x = 0; x < sw; x += 4)
               if (near(XGetPixel(img, x, 0), r, g, b) && ++hits >= 8) break;
             XDestroyImage(img);
             if (hits >= 8) { seen = true; break; }
          }
        if (seen)
          {
             ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
             break;
          }
        if (waitpid(pid, nullptr, WNOHANG) == pid) { pid = -1; break; }
        usleep(1000);
     }
   if (pid > 0)
     {
        usleep(200000); /* let a late preload of the neighbours count */
        rss = peak_rss_kb(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
     }
   XCloseDisplay(dpy);
   printf("ms=%.1f rss_kb=%ld\n", ms, rss);
   return ms < 0 ? 1 : 0;
}
