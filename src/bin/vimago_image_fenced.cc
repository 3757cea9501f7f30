#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Ecore.h>

#include "vimago_build.h"
#include "vimago_decode.h"
#include "vimago_icc.h"
#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_private.h"

#ifdef VIMAGO_HAVE_ECORE_X
#include <Ecore_X.h>
#endif

extern char **environ;

struct Vimago_Fenced
{
   Vimago_Fenced_Done done; /* NULL once nobody waits for the answer */
   void *data;
   pid_t pid;
   int pidfd; /* the decoder itself, whatever becomes of its pid */
   int memfd;
   Ecore_Timer *timeout;
   double seconds;
   bool timed_out;
};

namespace
{

std::string _decoder = VIMAGO_COMPILE_LIBEXEC_DIR "/vimago-decode";

/* The shared memory of an answer, mapped once: an image shows its pixels
 * from it, with no copy, until the image lets it go. */
struct Fenced_Map
{
   void *map;
   size_t size;
   bool adopted;
   /* an animation's frames, one after another from the first */
   int frames;
   size_t frame_px;
   const uint32_t *delays;
};
Fenced_Map *_delivering = nullptr; /* the answer being handed to its waiter */

/* A decoder started ahead, waiting for its arguments: a picture need not
 * wait for a program to start and load its libraries. */
struct Spare
{
   pid_t pid = -1;
   int pidfd = -1;
   int memfd = -1;   /* its fd 3 */
   int display = -1; /* its fd 4 */
   int args = -1;    /* its fd 0, at our end */
   std::string decoder;
   Ecore_Timer *idle = nullptr; /* it goes when no picture came for it */
};
Spare _spare;
/* A viewer that shows no fragile picture for this long keeps no decoder
 * waiting (some 3 MB of its own and 8 of shared libraries): the next
 * fragile picture waits for one to start, some 50 ms. */
double _spare_idle = 60.0;

/* PIDFD_SIGNAL_PROCESS_GROUP (Linux 6.9): the signal goes to the process
 * group the process of the pidfd leads. */
constexpr unsigned _pidfd_group = 1u << 2;

/* The C library's declarations of these lack C linkage in C++. */
int
_pidfd_open(pid_t pid)
{
   return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int
_pidfd_signal(int pidfd, int sig, unsigned flags)
{
   return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, flags));
}

/* Ends a decoder and everything it started: it leads a process group of
 * its own, which the toolkit's helper programs (and the shell that starts
 * them) are in. The signal goes through the decoder's pidfd, so that no
 * other process that has its pid by now is ever signalled; without the
 * kernel's signal to a pidfd's group, the group is signalled by its id
 * only while the decoder has not been waited for, which keeps the id
 * its own. */
void
_group_end(pid_t pid, int pidfd)
{
   if (pid <= 0) return;
   if (pidfd < 0)
     {
        kill(-pid, SIGKILL);
        return;
     }
   if (!_pidfd_signal(pidfd, SIGKILL, _pidfd_group)) return;
   if (errno == EINVAL)
     {
        siginfo_t info = {};
        if (!waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT)) kill(-pid, SIGKILL);
     }
   _pidfd_signal(pidfd, SIGKILL, 0);
}

/* Ends a decoder for one picture with what it started, and removes the
 * link it gave the helper, which a killed decoder leaves. */
void
_run_end(const Vimago_Fenced *run)
{
   _group_end(run->pid, run->pidfd);
   char link[64];
   snprintf(link, sizeof(link), VIMAGO_DECODE_LINK, static_cast<long>(run->pid));
   unlink(link);
}

/* The shared memory an answer comes back in, sealed against shrinking
 * before any decoder holds it: a process that keeps it (a helper program
 * that outlives its decoder) can never take pages from under the
 * viewer's mapping. */
int
_answer_memfd(void)
{
   int fd = memfd_create("vimago-decode", MFD_CLOEXEC | MFD_ALLOW_SEALING);
   if (fd >= 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL))
     {
        close(fd);
        fd = -1;
     }
   return fd;
}

/* Starts the decoder with its file actions, in a process group of its
 * own; its pidfd in *pidfd (-1 without pidfds). */
int
_decoder_spawn(pid_t *pid, int *pidfd, const posix_spawn_file_actions_t *actions, char *const argv[])
{
   posix_spawnattr_t attr;
   posix_spawnattr_init(&attr);
   posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
   posix_spawnattr_setpgroup(&attr, 0);
   int error = posix_spawn(pid, _decoder.c_str(), actions, &attr, argv, environ);
   posix_spawnattr_destroy(&attr);
   /* it can not be waited for before the main loop runs again */
   *pidfd = error ? -1 : _pidfd_open(*pid);
   return error;
}

void
_spare_drop(void)
{
   _group_end(_spare.pid, _spare.pidfd);
   for (int fd : { _spare.pidfd, _spare.memfd, _spare.display, _spare.args })
     if (fd >= 0) close(fd);
   if (_spare.idle) ecore_timer_del(_spare.idle);
   _spare = Spare();
}

Eina_Bool
_spare_idle_cb(void *data EINA_UNUSED)
{
   _spare.idle = nullptr;
   _spare_drop();
   return ECORE_CALLBACK_CANCEL;
}

void
_spare_start(void)
{
   _spare_drop();
   int pair[2];
   Spare s;
   s.memfd = _answer_memfd();
   s.display = memfd_create("vimago-display", MFD_CLOEXEC);
   if (s.memfd < 0 || s.display < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair))
     {
        if (s.memfd >= 0) close(s.memfd);
        if (s.display >= 0) close(s.display);
        return;
     }
   char wait[32];
   snprintf(wait, sizeof(wait), "--wait=%ld", static_cast<long>(getpid()));
   char *argv[] = { const_cast<char *>(_decoder.c_str()), wait, nullptr };
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_adddup2(&actions, s.memfd, 3);
   posix_spawn_file_actions_adddup2(&actions, s.display, 4);
   posix_spawn_file_actions_addclosefrom_np(&actions, 5);
   int error = _decoder_spawn(&s.pid, &s.pidfd, &actions, argv);
   posix_spawn_file_actions_destroy(&actions);
   close(pair[1]);
   s.args = pair[0];
   s.decoder = _decoder;
   if (error)
     {
        s.pid = -1;
        _spare = s;
        _spare_drop();
        return;
     }
   s.idle = ecore_timer_add(_spare_idle, _spare_idle_cb, nullptr);
   _spare = s;
}

/* Starts a decoder for one picture, given its arguments. */
bool
_fenced_spawn(char *const argv[], const Vimago_Fenced_Options &options, int memfd, pid_t *pid, int *pidfd)
{
   /* the display's profile, to be read from its start */
   int display = -1;
   if (options.colour && options.display && options.display_size)
     {
        display = memfd_create("vimago-display", MFD_CLOEXEC);
        if (display >= 0 &&
            (write(display, options.display, options.display_size) != static_cast<ssize_t>(options.display_size) ||
             lseek(display, 0, SEEK_SET)))
          {
             close(display);
             display = -1;
          }
     }

   /* the shared memory as its fd 3, the display's profile as its fd 4,
    * nothing to read or write to, nothing else open */
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
   /* a decoder's crash is told by its status, not by its last words */
   posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
   posix_spawn_file_actions_adddup2(&actions, memfd, 3);
   if (display >= 0) posix_spawn_file_actions_adddup2(&actions, display, 4);
   posix_spawn_file_actions_addclosefrom_np(&actions, display >= 0 ? 5 : 4);
   int error = _decoder_spawn(pid, pidfd, &actions, argv);
   posix_spawn_file_actions_destroy(&actions);
   if (display >= 0) close(display);
   return !error;
}


/* Hands a picture to the waiting decoder; its pid and shared memory, or
 * -1 when there is none that may take it. */
pid_t
_spare_take(const char *const args[6], const Vimago_Fenced_Options &options, int *memfd, int *pidfd)
{
   if (_spare.pid <= 0 || _spare.decoder != _decoder) return -1;
   bool ok = !ftruncate(_spare.display, 0);
   if (ok && options.colour && options.display && options.display_size)
     ok = pwrite(_spare.display, options.display, options.display_size, 0) ==
          static_cast<ssize_t>(options.display_size);
   std::string line;
   for (int i = 0; i < 6; i++) line.append(args[i]).push_back('\0');
   ok = ok && send(_spare.args, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
   if (!ok)
     {
        _spare_drop();
        return -1;
     }
   const pid_t pid = _spare.pid;
   *memfd = _spare.memfd;
   *pidfd = _spare.pidfd;
   close(_spare.display);
   close(_spare.args);
   if (_spare.idle) ecore_timer_del(_spare.idle);
   _spare = Spare();
   return pid;
}
Ecore_Event_Handler *_del_handler = nullptr;
Eina_List *_runs = nullptr;
unsigned _decodes = 0;

Eina_Bool
_fenced_timeout_cb(void *data)
{
   Vimago_Fenced *run = static_cast<Vimago_Fenced *>(data);
   run->timeout = nullptr;
   run->timed_out = true;
   _run_end(run);
   return ECORE_CALLBACK_CANCEL;
}

/* Why a decode that ended with this status gave no picture. */
void
_fenced_why(const Vimago_Fenced *run, const Ecore_Exe_Event_Del *ev, char *why, size_t size)
{
   const int code = ev->exit_code;
   if (run->timed_out)
     snprintf(why, size, "its decoder took more than %.0f seconds", run->seconds);
   else if (ev->signalled)
     snprintf(why, size, "its decoder crashed (signal %d) in its fenced process", ev->exit_signal);
   else if (code == VIMAGO_DECODE_NO_PICTURE)
     snprintf(why, size, "its decoder gives no picture (a size of zero or less)");
   else if (code == VIMAGO_DECODE_NO_PIXELS)
     snprintf(why, size, "its decoder gives no pixels");
   else if (code == VIMAGO_DECODE_NOT_OPENED)
     snprintf(why, size, "its fenced decoder could not open it");
   else if (code == VIMAGO_DECODE_TOO_LARGE)
     snprintf(why, size, "it would take more memory than its decoder may use");
   else if (code >= VIMAGO_DECODE_LOAD_ERROR && code < VIMAGO_DECODE_LOAD_ERROR + 10)
     snprintf(why, size, "%s", evas_load_error_str(static_cast<Evas_Load_Error>(code - VIMAGO_DECODE_LOAD_ERROR)));
   else
     snprintf(why, size, "its decoder failed (status %d) in its fenced process", code);
}

/* Why an animation came back as its first frame only. */
const char *
_first_only_why(uint32_t first_only)
{
   switch (first_only)
     {
      case 0:
        return nullptr;
      case VIMAGO_FIRST_OVER_BUDGET:
        return "its frames would take more memory than a picture may";
      case VIMAGO_FIRST_TOO_LONG:
        return "it has too many frames, or they take too long to decode";
      default:
        return "its frames are damaged";
     }
}

/* The answer in the shared memory, checked before a byte of it is used:
 * its header read, and the memory mapped only as far as the header says,
 * once it is known to hold that much and to be sealed against shrinking,
 * so that no page of the mapping can go while the picture is shown. */
void
_fenced_answer(Vimago_Fenced *run, char *why, size_t size)
{
   struct stat st;
   Vimago_Decode_Header header;
   const int seals = fcntl(run->memfd, F_GET_SEALS);
   if (seals < 0 || !(seals & F_SEAL_SHRINK))
     {
        snprintf(why, size, "its answer's memory is not sealed against shrinking");
        return;
     }
   if (fstat(run->memfd, &st) || st.st_size < static_cast<off_t>(VIMAGO_DECODE_PIXELS_AT) ||
       pread(run->memfd, &header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header)))
     {
        snprintf(why, size, "its fenced decoder handed back nothing");
        return;
     }
   const uint64_t frames = std::max(header.frames, 1u);
   const uint64_t frame = static_cast<uint64_t>(header.w) * header.h * 4;
   const uint64_t need = VIMAGO_DECODE_PIXELS_AT + frame * frames + (frames > 1 ? frames * 4 : 0);
   if (header.magic != VIMAGO_DECODE_MAGIC || header.version != VIMAGO_DECODE_VERSION || !header.w || !header.h ||
       header.w > 65535 || header.h > 65535 || frames > VIMAGO_DECODE_FRAMES_MAX ||
       need > static_cast<uint64_t>(st.st_size))
     {
        snprintf(why, size, "its fenced decoder handed back no picture");
        return;
     }
   const size_t bytes = static_cast<size_t>(need);
   /* private: what the toolkit writes into the pixels stays here */
   void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, run->memfd, 0);
   if (map == MAP_FAILED)
     {
        snprintf(why, size, "its pixels could not be mapped");
        return;
     }
   Vimago_Fenced_Picture picture;
   picture.w = static_cast<int>(header.w);
   picture.h = static_cast<int>(header.h);
   picture.full_w = header.full_w && header.full_w <= 1u << 30 ? static_cast<int>(header.full_w) : picture.w;
   picture.full_h = header.full_h && header.full_h <= 1u << 30 ? static_cast<int>(header.full_h) : picture.h;
   picture.alpha = header.alpha;
   picture.profile = header.profile;
   picture.fence = header.fence;
   picture.pixels = reinterpret_cast<const uint32_t *>(static_cast<const unsigned char *>(map) + VIMAGO_DECODE_PIXELS_AT);
   picture.frames = static_cast<int>(frames);
   picture.delays = frames > 1 ? picture.pixels + frame / 4 * frames : nullptr;
   picture.first_only = _first_only_why(header.first_only);
   INF("Decoded '%dx%d' in a fenced process (fence %u, %d frames)", picture.w, picture.h, picture.fence,
       picture.frames);
   Fenced_Map *held = static_cast<Fenced_Map *>(calloc(1, sizeof(Fenced_Map)));
   if (held)
     {
        held->map = map;
        held->size = bytes;
        held->frames = picture.frames;
        held->frame_px = static_cast<size_t>(frame / 4);
        held->delays = picture.delays;
     }
   _delivering = held;
   if (run->done) run->done(run->data, &picture, nullptr);
   _delivering = nullptr;
   run->done = nullptr;
   if (held && held->adopted) return;
   munmap(map, bytes);
   free(held);
}

/* An image goes: a frame still being drawn may read its pixels. */
void
_fenced_image_del_cb(void *data, Evas *e, Evas_Object *img EINA_UNUSED, void *event EINA_UNUSED)
{
   Fenced_Map *m = static_cast<Fenced_Map *>(data);
   evas_sync(e);
   munmap(m->map, m->size);
   free(m);
}

Eina_Bool
_fenced_del_cb(void *data EINA_UNUSED, int type EINA_UNUSED, void *event)
{
   Ecore_Exe_Event_Del *ev = static_cast<Ecore_Exe_Event_Del *>(event);
   Eina_List *l;
   void *d;
   Vimago_Fenced *run = nullptr;
   EINA_LIST_FOREACH(_runs, l, d)
     if (static_cast<Vimago_Fenced *>(d)->pid == ev->pid)
       {
          run = static_cast<Vimago_Fenced *>(d);
          _runs = eina_list_remove_list(_runs, l);
          break;
       }
   if (!run && ev->pid == _spare.pid)
     {
        /* the waiting decoder ended before it had a picture */
        _spare_drop();
        return ECORE_CALLBACK_DONE;
     }
   if (!run) return ECORE_CALLBACK_PASS_ON;
   if (run->timeout) ecore_timer_del(run->timeout);
   run->timeout = nullptr;
   /* what it started and left, when it crashed or was ended: the helpers,
    * and the link it gave them */
   _run_end(run);

   char why[192] = "";
   if (run->done)
     {
        if (!run->timed_out && !ev->signalled && ev->exit_code == 0)
          _fenced_answer(run, why, sizeof(why));
        else
          _fenced_why(run, ev, why, sizeof(why));
        /* an answer not taken above is a failure */
        if (run->done) run->done(run->data, nullptr, why[0] ? why : "its fenced decoder failed");
     }
   close(run->memfd);
   if (run->pidfd >= 0) close(run->pidfd);
   free(run);
   return ECORE_CALLBACK_DONE;
}

} // namespace

void
vimago_fenced_decoder_set(const char *path)
{
   _decoder = path ? path : VIMAGO_COMPILE_LIBEXEC_DIR "/vimago-decode";
   _spare_drop();
}

unsigned
vimago_fenced_decodes(void)
{
   return _decodes;
}

void
vimago_fenced_spare_idle_set(double seconds)
{
   _spare_idle = seconds;
}

bool
vimago_fenced_spare_waits(void)
{
   return _spare.pid > 0;
}

Vimago_Fenced *
vimago_fenced_decode(const char *path, const Vimago_Fenced_Options &options, Vimago_Fenced_Done done, void *data)
{
   if (!_del_handler) _del_handler = ecore_event_handler_add(ECORE_EXE_EVENT_DEL, _fenced_del_cb, nullptr);
   char memory[32], scale[48];
   snprintf(memory, sizeof(memory), "%" PRIu64, options.memory);
   if (options.box_w > 0 && options.box_h > 0)
     snprintf(scale, sizeof(scale), "%d:%dx%d", options.scale_down, options.box_w, options.box_h);
   else
     snprintf(scale, sizeof(scale), "%d", options.scale_down);
   char orient[] = { options.orient ? '1' : '0', '\0' };
   char colour[] = { options.colour ? '1' : '0', '\0' };
   /* no shell: the path is one argument as it is */
   char frames[32];
   snprintf(frames, sizeof(frames), "%" PRIu64, options.frames);
   /* the decoder checks that its parent is still the viewer */
   char parent[32];
   snprintf(parent, sizeof(parent), "--parent=%ld", static_cast<long>(getpid()));
   char *argv[] = { const_cast<char *>(_decoder.c_str()), parent, orient, colour, memory, scale,
                    const_cast<char *>(path), frames, nullptr };
   int memfd = -1, pidfd = -1;
   pid_t pid = _spare_take(argv + 2, options, &memfd, &pidfd);
   if (pid <= 0 && (memfd = _answer_memfd()) < 0)
     {
        ERR("No shared memory to decode '%s' into: %s", path, strerror(errno));
        return nullptr;
     }
   if (pid <= 0 && !_fenced_spawn(argv, options, memfd, &pid, &pidfd))
     {
        ERR("Can not run %s to decode '%s'", _decoder.c_str(), path);
        close(memfd);
        return nullptr;
     }
   /* the next picture's decoder, started now */
   _spare_start();
   _decodes++;
   INF("Decoding '%s' in a fenced process", path);
   Vimago_Fenced *run = static_cast<Vimago_Fenced *>(calloc(1, sizeof(Vimago_Fenced)));
   if (!run)
     {
        _group_end(pid, pidfd);
        if (pidfd >= 0) close(pidfd);
        close(memfd);
        return nullptr;
     }
   run->done = done;
   run->data = data;
   run->pid = pid;
   run->pidfd = pidfd;
   run->memfd = memfd;
   run->seconds = options.seconds;
   run->timeout = ecore_timer_add(options.seconds, _fenced_timeout_cb, run);
   _runs = eina_list_append(_runs, run);
   return run;
}


void *
vimago_fenced_data_get(const Vimago_Fenced *run)
{
   return run ? run->data : nullptr;
}

void
vimago_fenced_cancel(Vimago_Fenced *run)
{
   if (!run) return;
   run->done = nullptr;
   if (run->timeout) ecore_timer_del(run->timeout);
   run->timeout = nullptr;
   /* its end, which comes later, frees the record */
   _run_end(run);
}

namespace
{

const Fenced_Map *
_frames_of(const Evas_Object *img)
{
   return static_cast<const Fenced_Map *>(evas_object_data_get(img, "vimago.fenced.map"));
}

} // namespace

int
vimago_fenced_frame_count_get(const Evas_Object *img)
{
   const Fenced_Map *m = _frames_of(img);
   return m ? std::max(m->frames, 1) : 0;
}

double
vimago_fenced_frame_duration_get(const Evas_Object *img, int n)
{
   const Fenced_Map *m = _frames_of(img);
   if (!m || !m->delays || n < 1 || n > m->frames) return 0.0;
   return m->delays[n - 1] / 1000.0;
}

void
vimago_fenced_frame_set(Evas_Object *img, int n)
{
   const Fenced_Map *m = _frames_of(img);
   if (!m || n < 1 || n > m->frames) return;
   const uint32_t *first = reinterpret_cast<const uint32_t *>(static_cast<const unsigned char *>(m->map) +
                                                                VIMAGO_DECODE_PIXELS_AT);
   int w = 0, h = 0;
   evas_object_image_size_get(img, &w, &h);
   evas_object_image_data_set(img, const_cast<uint32_t *>(first + m->frame_px * static_cast<size_t>(n - 1)));
   evas_object_image_data_update_add(img, 0, 0, w, h);
}

void
vimago_fenced_picture_release(Evas_Object *img)
{
   Fenced_Map *m = static_cast<Fenced_Map *>(evas_object_data_del(img, "vimago.fenced.map"));
   if (!m) return;
   evas_object_event_callback_del_full(img, EVAS_CALLBACK_DEL, _fenced_image_del_cb, m);
   evas_object_image_data_set(img, nullptr);
   evas_object_image_file_set(img, nullptr, nullptr);
   /* a frame being drawn on another thread may still read the pixels */
   evas_sync(evas_object_evas_get(img));
   munmap(m->map, m->size);
   free(m);
}

bool
vimago_fenced_picture_show(const Vimago_Fenced_Picture *picture, Evas_Object *img)
{
   if (!picture || !img) return false;
   vimago_fenced_picture_release(img);
   evas_object_image_file_set(img, nullptr, nullptr);
   /* the pixels are the whole picture, not a decode asked smaller */
   evas_object_image_load_size_set(img, 0, 0);
   evas_object_image_load_scale_down_set(img, 1);
   evas_object_image_colorspace_set(img, EVAS_COLORSPACE_ARGB8888);
   evas_object_image_alpha_set(img, picture->alpha);
   evas_object_image_size_set(img, picture->w, picture->h);
   Fenced_Map *m = _delivering;
   if (m && !m->adopted && picture->pixels == reinterpret_cast<const uint32_t *>(
                                               static_cast<unsigned char *>(m->map) + VIMAGO_DECODE_PIXELS_AT))
     {
        /* shown from the shared memory itself, which the image keeps */
        m->adopted = true;
        evas_object_image_data_set(img, const_cast<uint32_t *>(picture->pixels));
        evas_object_data_set(img, "vimago.fenced.map", m);
        evas_object_event_callback_add(img, EVAS_CALLBACK_DEL, _fenced_image_del_cb, m);
     }
   else
     evas_object_image_data_copy_set(img, const_cast<uint32_t *>(picture->pixels));
   evas_object_image_data_update_add(img, 0, 0, picture->w, picture->h);
   int w = 0, h = 0;
   evas_object_image_size_get(img, &w, &h);
   return w == picture->w && h == picture->h;
}

/* ---- the view's side ------------------------------------------------ */

namespace
{

/* The display's colour profile, from the X root window's _ICC_PROFILE;
 * empty when there is none (sRGB) or no X. */
std::string
_display_profile(void)
{
   std::string profile;
#ifdef VIMAGO_HAVE_ECORE_X
   if (!ecore_x_display_get()) return profile;
   unsigned char *data = nullptr;
   int num = 0;
   const int got = ecore_x_window_prop_property_get(ecore_x_window_root_first_get(), ecore_x_atom_get("_ICC_PROFILE"),
                                                    ECORE_X_ATOM_CARDINAL, 8, &data, &num);
   if (got > 0 && data && num > 0) profile.assign(reinterpret_cast<const char *>(data), static_cast<size_t>(num));
   free(data);
#endif
   return profile;
}

/* Whether a picture's file says its colours are in a space that asks for
 * a conversion (to sRGB, or to the display's profile when it has one):
 * such a picture of a format decoded in the viewer is decoded in the
 * fenced process, which converts it, an animation's frames too. What says
 * so comes before the pixels. */
bool
_colour_wanted(const char *path, bool display)
{
   int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return false;
   /* the first part of the file, or as much as the largest profile
    * takes when that part ends within what says the colours */
   std::string head;
   Icc_Found found;
   for (size_t want : { size_t(256) << 10, size_t(17) << 20 })
     {
        const size_t had = head.size();
        head.resize(want);
        ssize_t n = 0;
        size_t got = had;
        while (got < want && (n = read(fd, head.data() + got, want - got)) > 0) got += static_cast<size_t>(n);
        head.resize(got);
        found = vimago_icc_find(reinterpret_cast<const unsigned char *>(head.data()), head.size());
        if (!found.cut || got < want) break;
     }
   close(fd);
   return vimago_icc_wanted(found, display);
}

/* Whom a fenced decode answers. */
struct Fenced_Wait
{
   Evas_Object *view;
   Eina_Stringshare *path;
   bool still;  /* the first frame of an animation whose frames are damaged */
   bool colour; /* its colours asked for a conversion */
   /* more or fewer pixels of the picture shown, for this box */
   bool more;
   int box_w, box_h;
};

/* The options of the view's fenced decodes; display holds the display's
 * profile while they are used. */
Vimago_Fenced_Options
_view_options(const Smart_Data *sd, std::string &display)
{
   Vimago_Fenced_Options options;
   options.orient = sd->config->automatic_orientation;
   options.colour = sd->config->color_management;
   display = options.colour ? _display_profile() : std::string();
   options.display = display.data();
   options.display_size = display.size();
   /* the decoder's own memory on top of the budget, and the program's */
   options.memory = _image_budget() * 2 + (UINT64_C(512) << 20);
   return options;
}

void
_run_cancel(Vimago_Fenced *&run)
{
   if (!run) return;
   Fenced_Wait *wait = static_cast<Fenced_Wait *>(vimago_fenced_data_get(run));
   vimago_fenced_cancel(run);
   run = nullptr;
   if (wait)
     {
        eina_stringshare_del(wait->path);
        free(wait);
     }
}

/* The other decode of the picture shown takes its place. */
void
_fenced_more_done(Smart_Data *sd, const char *path, const Vimago_Fenced_Picture *picture, const char *why)
{
   const char *shown = static_cast<const char *>(evas_object_data_get(sd->img, "vimago.fenced"));
   if (!picture || !shown || strcmp(shown, path))
     {
        if (why) WRN("No other decode of '%s': %s", path, why);
        return;
     }
   /* A new object: one that showed pixels turned would take the new ones
    * as turned already. */
   Evas_Object *other = _vimago_image_picture_add(evas_object_smart_parent_get(sd->img));
   if (!vimago_fenced_picture_show(picture, other))
     {
        evas_object_del(other);
        return;
     }
   evas_object_data_set(other, "vimago.fenced", eina_stringshare_add(path));
   Evas_Object *old = sd->img, *hires = sd->hires;
   _vimago_image_picture_swap(sd, other);
   sd->hires = hires;
   eina_stringshare_del(static_cast<const char *>(evas_object_data_del(old, "vimago.fenced")));
   evas_object_del(old);
   /* the layout keeps counting in the picture's own pixels */
   sd->load.shown = int64_t(picture->w) * picture->h < int64_t(sd->orig_w) * sd->orig_h ? Shown_As::REDUCED
                                                                                        : Shown_As::WHOLE;
   INF("'%s' shown from %dx%d pixels of %dx%d", path, picture->w, picture->h, sd->orig_w, sd->orig_h);
}

void
_fenced_view_done(void *data, const Vimago_Fenced_Picture *picture, const char *why)
{
   Fenced_Wait *wait = static_cast<Fenced_Wait *>(data);
   Smart_Data *sd = SMART_DATA_GET(wait->view);
   if (sd && wait->more)
     {
        sd->fenced_more = nullptr;
        _fenced_more_done(sd, wait->path, picture, why);
     }
   else if (sd)
     {
        sd->fenced = nullptr;
        if (picture && wait->still) WRN("The frames of '%s' are damaged: only the first is shown", wait->path);
        if (picture && wait->colour && !picture->profile)
          WRN("The colours of '%s' are shown as stored: its colour profile is damaged, or not of its picture's "
              "colours",
              wait->path);
        if (picture && picture->first_only) WRN("Only the first frame of '%s' is shown: %s", wait->path, picture->first_only);
        /* the neighbours decoded ahead make room for all its frames */
        if (picture && picture->frames > 1)
          _image_budget_frames(sd, wait->path, static_cast<uint64_t>(picture->w) * picture->h * 4 * picture->frames);
        _vimago_image_fenced_done(wait->view, sd, wait->path, picture, why);
     }
   eina_stringshare_del(wait->path);
   free(wait);
}

} // namespace

bool
_vimago_image_fenced_start(Evas_Object *obj, Smart_Data *sd, const char *path, const File_Check &check)
{
   _vimago_image_fenced_cancel(sd);
   if (!sd->config) return false;
   std::string display;
   Vimago_Fenced_Options options = _view_options(sd, display);
   options.scale_down = check.verdict.scale_down;
   /* an animation's frames, all of them within the budget of a picture */
   if (sd->config->play_animated) options.frames = _image_budget();
   /* a picture to be fitted is decoded with the pixels the window shows */
   _vimago_image_load_box(obj, sd, sd->config, check.kind != File_Kind::ANIMATED, &options.box_w, &options.box_h);
   /* A GIF's first frame decodes at tens of megapixels a second: one that
    * takes far longer is spinning in its decoder. */
   if (check.header.format == Image_Format::GIF && check.header.sized)
     options.seconds = std::min(options.seconds, 2.0 + double(check.header.w) * double(check.header.h) / 20e6);
   Fenced_Wait *wait = static_cast<Fenced_Wait *>(calloc(1, sizeof(Fenced_Wait)));
   if (!wait) return false;
   wait->view = obj;
   wait->path = eina_stringshare_add(path);
   wait->still = check.kind == File_Kind::ANIMATED && check.header.damage;
   wait->colour = _vimago_image_colour_asked(sd->config, path, check);
   sd->scale_min = check.verdict.scale_down;
   sd->fenced = vimago_fenced_decode(path, options, _fenced_view_done, wait);
   if (sd->fenced) return true;
   eina_stringshare_del(wait->path);
   free(wait);
   return false;
}

bool
_vimago_image_fenced_more(Smart_Data *sd, int vw, int vh)
{
   const char *path = static_cast<const char *>(evas_object_data_get(sd->img, "vimago.fenced"));
   if (!path) return false;
   if (sd->load.animated() || !sd->config || sd->orig_w <= 0 || sd->orig_h <= 0 || vw <= 0 || vh <= 0) return true;
   int lw = 0, lh = 0;
   evas_object_image_size_get(sd->img, &lw, &lh);
   /* what this layout shows, never more than the budget lets decode */
   const int s = std::max(sd->scale_min, 1);
   const int need_w = std::min(vw, (sd->orig_w + s - 1) / s), need_h = std::min(vh, (sd->orig_h + s - 1) / s);
   const bool more = lw < need_w || lh < need_h;
   /* the pixels of a zoom left: four times what is shown, and large */
   const bool fewer = !more && int64_t(lw) * lh >= 4 * int64_t(need_w) * need_h && int64_t(lw) * lh * 4 > (16 << 20);
   Fenced_Wait *running = sd->fenced_more ? static_cast<Fenced_Wait *>(vimago_fenced_data_get(sd->fenced_more)) : nullptr;
   if (!more && !fewer)
     {
        _run_cancel(sd->fenced_more);
        return true;
     }
   if (running && running->box_w == vw && running->box_h == vh) return true;
   _run_cancel(sd->fenced_more);
   std::string display;
   Vimago_Fenced_Options options = _view_options(sd, display);
   options.scale_down = s;
   /* the box in the decoder's orientation, before the view's turns */
   const Evas_Image_Orient o = evas_object_image_orient_get(sd->img);
   const bool turned = o == EVAS_IMAGE_ORIENT_90 || o == EVAS_IMAGE_ORIENT_270 || o == EVAS_IMAGE_FLIP_TRANSPOSE ||
                       o == EVAS_IMAGE_FLIP_TRANSVERSE;
   options.box_w = turned ? vh : vw;
   options.box_h = turned ? vw : vh;
   Fenced_Wait *wait = static_cast<Fenced_Wait *>(calloc(1, sizeof(Fenced_Wait)));
   if (!wait) return true;
   wait->view = evas_object_smart_parent_get(sd->img);
   wait->path = eina_stringshare_add(path);
   wait->more = true;
   wait->box_w = vw;
   wait->box_h = vh;
   sd->fenced_more = vimago_fenced_decode(path, options, _fenced_view_done, wait);
   if (!sd->fenced_more)
     {
        eina_stringshare_del(wait->path);
        free(wait);
     }
   return true;
}

bool
_vimago_image_fenced_colour(const Config *config, const char *path, const File_Check &check)
{
   /* an animated PNG plays from the fenced process */
   if (config && config->play_animated && check.header.animation && !check.verdict.refused) return true;
   return _vimago_image_colour_asked(config, path, check);
}

bool
_vimago_image_colour_asked(const Config *config, const char *path, const File_Check &check)
{
   if (!config || !config->color_management || check.verdict.refused) return false;
   const Image_Format f = check.header.format;
   if (f != Image_Format::JPEG && f != Image_Format::PNG && f != Image_Format::WEBP) return false;
   return _colour_wanted(path, !_display_profile().empty());
}

void
_vimago_image_fenced_cancel(Smart_Data *sd)
{
   _run_cancel(sd->fenced);
   _run_cancel(sd->fenced_more);
}
