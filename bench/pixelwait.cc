/* Measures, from outside, how long it takes until a picture's pixels are
 * on the X screen, by polling sparse rows of the root window.
 *
 *   pixelwait first R,G,B TIMEOUT_S COMMAND [ARGS...]
 *       starts the command; prints "ms=<to the colour> rss_kb=<peak
 *       resident memory of the command>" and ends the command.
 *   pixelwait trace R,G,B TIMEOUT_S COMMAND [ARGS...]
 *       the same, with the viewer's start-up marks (log domain
 *       "vimago-startup") read from its standard error: prints one line
 *       "<ms> <phase>" a mark, as it arrived, then "<ms> pixels on screen".
 *   pixelwait switch KEYSYM PAUSE_MS R,G,B R,G,B ...
 *       with the first colour on screen, presses the key (through XTest)
 *       once for each further colour and prints the ms until it shows.
 *   pixelwait client R,G,B R,G,B ...
 *       a trivial X client: a window of the first colour that turns to the
 *       next colour at each key press, for the method's own floor.
 *   pixelwait sharp KEY[+KEY...] TIMEOUT_S [COMMAND [ARGS...]]
 *       presses the keys together (none for "-") and prints the ms until the
 *       screen shows fine detail, more than before the keys (neighbouring
 *       pixels far apart: a picture of one-pixel checks shown pixel for
 *       pixel, not scaled up from fewer pixels). With a command: starts it first, counts from its start,
 *       prints its peak memory as "first" does and ends it.
 *   pixelwait step BUTTON COUNT PAUSE_MS
 *       clicks the mouse button (4, 5: the wheel) COUNT times and prints,
 *       for each click, the ms until the screen changes. */

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{

using Clock = std::chrono::steady_clock;

struct Colour
{
   int r, g, b;
};

bool
colour_parse(const char *s, Colour *c)
{
   return sscanf(s, "%d,%d,%d", &c->r, &c->g, &c->b) == 3;
}

double
ms_since(Clock::time_point t0)
{
   return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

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

/* The largest peak among the processes of a group: a viewer started
 * through a wrapper (a session bus, a shell) is measured, not its wrapper. */
long
group_peak_rss_kb(pid_t pgrp)
{
   long best = -1;
   DIR *d = opendir("/proc");
   if (!d) return best;
   while (struct dirent *e = readdir(d))
     {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0 || getpgid(pid) != pgrp) continue;
        long kb = peak_rss_kb(pid);
        if (kb > best) best = kb;
     }
   closedir(d);
   return best;
}

/* Rows every 24 pixels, a pixel every 6: a colour region of some
 * 100 x 50 pixels anywhere on the screen is seen. */
bool
colour_seen(Display *dpy, Window root, int sw, int sh, Colour c)
{
   int hits = 0;
   for (int y = 12; y < sh; y += 24)
     {
        XImage *img = XGetImage(dpy, root, 0, y, sw, 1, AllPlanes, ZPixmap);
        if (!img) continue;
        for (int x = 0; x < sw; x += 6)
          {
             unsigned long px = XGetPixel(img, x, 0);
             int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
             if (abs(r - c.r) <= 10 && abs(g - c.g) <= 10 && abs(b - c.b) <= 10) hits++;
          }
        XDestroyImage(img);
        if (hits >= 24) return true;
     }
   return false;
}

/* The sampled rows of the screen, as grey levels. */
std::vector<int>
screen_sample(Display *dpy, Window root, int sw, int sh)
{
   std::vector<int> v;
   for (int y = 12; y < sh; y += 24)
     {
        XImage *img = XGetImage(dpy, root, 0, y, sw, 1, AllPlanes, ZPixmap);
        if (!img) continue;
        for (int x = 0; x < sw; x++)
          {
             unsigned long px = XGetPixel(img, x, 0);
             v.push_back(static_cast<int>(((px >> 16) & 0xff) * 3 + ((px >> 8) & 0xff) * 6 + (px & 0xff)) / 10);
          }
        XDestroyImage(img);
     }
   return v;
}

/* Pairs of neighbours on the sampled rows that differ by more than 60. */
int
sharp_pairs(const std::vector<int> &v)
{
   int n = 0;
   for (size_t i = 1; i < v.size(); i++) n += abs(v[i] - v[i - 1]) > 60;
   return n;
}

int
sharp(Display *dpy, int argc, char **argv)
{
   if (argc < 2) return 2;
   std::vector<KeyCode> keys;
   std::string combo = argv[0];
   size_t at = combo == "-" ? combo.size() + 1 : 0;
   while (at <= combo.size())
     {
        size_t plus = combo.find('+', at);
        if (plus == std::string::npos) plus = combo.size();
        keys.push_back(XKeysymToKeycode(dpy, XStringToKeysym(combo.substr(at, plus - at).c_str())));
        at = plus + 1;
     }
   double timeout_ms = atof(argv[1]) * 1000;
   Window root = DefaultRootWindow(dpy);
   int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
   /* after a key, more detail than before it; with no key, detail at all */
   int before = keys.empty() ? 0 : sharp_pairs(screen_sample(dpy, root, sw, sh));
   Clock::time_point t0 = Clock::now();
   pid_t pid = -1;
   if (argc > 2)
     {
        pid = fork();
        if (pid == 0)
          {
             setpgid(0, 0);
             int null = open("/dev/null", O_RDWR);
             dup2(null, STDOUT_FILENO);
             dup2(null, STDERR_FILENO);
             execvp(argv[2], argv + 2);
             _exit(127);
          }
        setpgid(pid, pid);
     }
   for (KeyCode k : keys) XTestFakeKeyEvent(dpy, k, True, 0);
   for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(dpy, *k, False, 0);
   XFlush(dpy);
   double ms = -1;
   while (ms_since(t0) < timeout_ms)
     {
        if (sharp_pairs(screen_sample(dpy, root, sw, sh)) > before + 5000)
          {
             ms = ms_since(t0);
             break;
          }
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) { pid = -1; break; }
        usleep(1000);
     }
   if (argc <= 2)
     {
        printf("ms=%.1f\n", ms);
        return ms < 0 ? 1 : 0;
     }
   long rss = -1;
   if (pid > 0)
     {
        usleep(300000);
        rss = group_peak_rss_kb(pid);
        kill(-pid, SIGTERM);
        usleep(100000);
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
     }
   printf("ms=%.1f rss_kb=%ld\n", ms, rss);
   return ms < 0 ? 1 : 0;
}

int
step(Display *dpy, int argc, char **argv)
{
   if (argc < 3) return 2;
   unsigned int button = atoi(argv[0]);
   int count = atoi(argv[1]), pause_ms = atoi(argv[2]);
   Window root = DefaultRootWindow(dpy);
   int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
   for (int i = 0; i < count; i++)
     {
        usleep(pause_ms * 1000);
        std::vector<int> before = screen_sample(dpy, root, sw, sh);
        Clock::time_point t0 = Clock::now();
        XTestFakeButtonEvent(dpy, button, True, 0);
        XTestFakeButtonEvent(dpy, button, False, 0);
        XFlush(dpy);
        double ms = -1;
        while (ms_since(t0) < 2000)
          {
             std::vector<int> now = screen_sample(dpy, root, sw, sh);
             int changed = 0;
             for (size_t k = 0; k < now.size() && k < before.size(); k++) changed += abs(now[k] - before[k]) > 24;
             if (changed > 2000)
               {
                  ms = ms_since(t0);
                  break;
               }
          }
        printf("%.1f\n", ms);
        fflush(stdout);
     }
   return 0;
}

/* The marks read from the command's standard error, with their times. */
struct Marks
{
   std::mutex lock;
   std::vector<std::pair<double, std::string>> seen;
};

void
marks_read(int fd, Clock::time_point t0, Marks *marks)
{
   FILE *f = fdopen(fd, "r");
   if (!f) return;
   char line[4096];
   while (fgets(line, sizeof(line), f))
     {
        double ms = ms_since(t0);
        if (!strstr(line, ":vimago-startup ")) continue;
        /* "INF<pid>:vimago-startup file:line function() phase" */
        const char *text = strstr(line, "() ");
        if (!text) continue;
        std::string phase(text + 3);
        while (!phase.empty() && (phase.back() == '\n' || phase.back() == '\r')) phase.pop_back();
        std::lock_guard<std::mutex> hold(marks->lock);
        marks->seen.emplace_back(ms, phase);
     }
   fclose(f);
}

int
first(Display *dpy, int argc, char **argv, bool trace = false)
{
   Colour c;
   if (argc < 3 || !colour_parse(argv[0], &c)) return 2;
   double timeout_ms = atof(argv[1]) * 1000;
   Window root = DefaultRootWindow(dpy);
   int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));

   int err[2] = { -1, -1 };
   if (trace && pipe(err)) return 2;
   Clock::time_point t0 = Clock::now();
   pid_t pid = fork();
   if (pid == 0)
     {
        /* its own process group, whatever it starts goes with it */
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(trace ? err[1] : null, STDERR_FILENO);
        if (trace)
          {
             std::string levels = "vimago-startup:3";
             if (const char *l = getenv("EINA_LOG_LEVELS")) levels = std::string(l) + "," + levels;
             setenv("EINA_LOG_LEVELS", levels.c_str(), 1);
             setenv("EINA_LOG_COLOR_DISABLE", "1", 1);
             close(err[0]);
             close(err[1]);
          }
        execvp(argv[2], argv + 2);
        _exit(127);
     }
   setpgid(pid, pid);
   Marks marks;
   std::thread reader;
   if (trace)
     {
        close(err[1]);
        reader = std::thread(marks_read, err[0], t0, &marks);
     }
   double ms = -1;
   while (ms_since(t0) < timeout_ms)
     {
        if (colour_seen(dpy, root, sw, sh, c))
          {
             ms = ms_since(t0);
             break;
          }
        if (waitpid(pid, nullptr, WNOHANG) == pid) { pid = -1; break; }
        usleep(1000);
     }
   long rss = -1;
   if (pid > 0)
     {
        usleep(300000); /* what it does right after showing counts too */
        rss = group_peak_rss_kb(pid);
        kill(-pid, SIGTERM);
        usleep(100000);
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
     }
   if (trace)
     {
        /* a helper the command started may hold the pipe open: the marks
         * come before the pixels anyway */
        reader.detach();
        std::lock_guard<std::mutex> hold(marks.lock);
        for (const auto &m : marks.seen) printf("%.1f %s\n", m.first, m.second.c_str());
        printf("%.1f pixels on screen\n", ms);
        fflush(stdout);
        _exit(ms < 0 ? 1 : 0);
     }
   printf("ms=%.1f rss_kb=%ld\n", ms, rss);
   return ms < 0 ? 1 : 0;
}

int
press_switch(Display *dpy, int argc, char **argv)
{
   if (argc < 4) return 2;
   KeyCode key = XKeysymToKeycode(dpy, XStringToKeysym(argv[0]));
   int pause_ms = atoi(argv[1]);
   Window root = DefaultRootWindow(dpy);
   int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
   int failed = 0;
   for (int i = 3; i < argc; i++)
     {
        Colour c;
        if (!colour_parse(argv[i], &c)) return 2;
        usleep(pause_ms * 1000);
        Clock::time_point t0 = Clock::now();
        XTestFakeKeyEvent(dpy, key, True, 0);
        XTestFakeKeyEvent(dpy, key, False, 0);
        XFlush(dpy);
        double ms = -1;
        while (ms_since(t0) < 10000)
          {
             if (colour_seen(dpy, root, sw, sh, c)) { ms = ms_since(t0); break; }
             usleep(1000);
          }
        printf("%.1f\n", ms);
        fflush(stdout);
        if (ms < 0) failed++;
     }
   return failed ? 1 : 0;
}

int
client(Display *dpy, int argc, char **argv)
{
   std::vector<unsigned long> pixels;
   for (int i = 0; i < argc; i++)
     {
        Colour c;
        if (!colour_parse(argv[i], &c)) return 2;
        pixels.push_back((c.r << 16) | (c.g << 8) | c.b);
     }
   if (pixels.empty()) return 2;
   int scr = DefaultScreen(dpy);
   Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 0, 0, 960, 540, 0, 0, pixels[0]);
   XSelectInput(dpy, w, KeyPressMask | ExposureMask);
   XMapWindow(dpy, w);
   XFlush(dpy);
   size_t n = 0;
   for (;;)
     {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == KeyPress && n + 1 < pixels.size())
          {
             XSetWindowBackground(dpy, w, pixels[++n]);
             XClearWindow(dpy, w);
             XFlush(dpy);
          }
     }
}

} // namespace

int
main(int argc, char **argv)
{
   Display *dpy = XOpenDisplay(nullptr);
   if (!dpy || argc < 2) return 2;
   std::string mode = argv[1];
   if (mode == "first") return first(dpy, argc - 2, argv + 2);
   if (mode == "trace") return first(dpy, argc - 2, argv + 2, true);
   if (mode == "switch") return press_switch(dpy, argc - 2, argv + 2);
   if (mode == "client") return client(dpy, argc - 2, argv + 2);
   if (mode == "sharp") return sharp(dpy, argc - 2, argv + 2);
   if (mode == "step") return step(dpy, argc - 2, argv + 2);
   return 2;
}
