/* vimago-decode: decodes one picture in a process of its own and hands
 * its pixels back through shared memory, so that the viewer shows them
 * without decoding the file again. The viewer runs it for the formats
 * whose decoders have a record of crashing: when a decoder crashes, runs
 * out of memory or of time, only this process goes.
 *
 * Before the first byte of the picture is read the process gives up
 * everything decoding does not need: limits on memory, time and core
 * dumps; with Landlock, no writes, and no file but the picture and the
 * system's libraries (and, for XCF, which the toolkit decodes with a
 * helper program, that program and its shared memory); with seccomp, no
 * system call but those decoding makes, in every thread: any other kills
 * the process. The helper never sees the picture's name: it is given a
 * link of the decoder's making to the decoder's own descriptor of it.
 * The process leads a process group of its own, which the viewer ends as
 * a whole, and which ends with the viewer.
 *
 *   vimago-decode [--parent=VIEWER_PID] ORIENT COLOUR MEMORY_BYTES SCALE_DOWN[:WxH] PATH [FRAMES_BYTES]
 *                                     (fd 3: the shared memory, sealed against shrinking)
 *
 * ORIENT 1 applies the orientation the file stores; COLOUR 1 converts
 * a picture with an embedded colour profile to the display's profile,
 * read from fd 4 when it is open, sRGB otherwise. SCALE_DOWN is the
 * least the picture is divided by (the budget's); with a box W x H a
 * still picture is handed back with no more pixels than it takes to
 * cover the box once fitted into it (a camera's embedded preview when
 * that has them), and its own size beside. FRAMES_BYTES is what
 * all the frames of an animated AVIF, JPEG XL, WebP or PNG may take (none: its first
 * frame only); an animation past it, past VIMAGO_DECODE_FRAMES_MAX frames
 * or VIMAGO_DECODE_FRAMES_SECONDS of decoding, or damaged after its first
 * frame, is handed back as its first frame.
 *
 *   vimago-decode --try-open=FILE ... | --try-socket ... | --try-exec ...
 *
 *   vimago-decode --wait=VIEWER_PID   (fd 0: the same arguments, each ended
 *                                      by a NUL, once the viewer has a picture)
 *
 * With a viewer's pid, a process whose parent is another by the time its
 * death signal is set ends at once; without one, a process whose parent
 * is already gone.
 *
 * The waiting form is started ahead, so that a picture does not wait for
 * a program to start; it fences itself once it has its arguments. The two
 * forms after the first fence themselves as for PATH and then try to open
 * another file, a socket or to run a program: exit status 0 when it was
 * let through, 1 when refused; killed (SIGSYS) for a call the fence does
 * not know. Exit status otherwise: see vimago_decode.h. */

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <linux/landlock.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <Ecore.h>
#include <Ecore_Evas.h>
#include <Evas.h>
#include <avif/avif.h>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <libraw/libraw.h>
#include <libheif/heif.h>
#include <librsvg/rsvg.h>
#include <seccomp.h>
#include <tiffio.h>

#include "vimago_decode.h"
#include "vimago_decode_formats.h"
#include "vimago_icc.h"

namespace
{

constexpr int _out_fd = 3;
constexpr int _display_fd = 4;

/* The display's profile, read before the fence; empty for sRGB. */
std::string _display;

/* The toolkit's canvas the decodes are made on, made before the fence:
 * making one loads modules of the toolkit's (and probes devices) that a
 * fenced process may not. */
Ecore_Evas *
_canvas(void)
{
   static Ecore_Evas *ee = nullptr;
   if (!ee && ecore_evas_init()) ee = ecore_evas_buffer_new(1, 1);
   return ee;
}

void
_limit(int resource, rlim_t value)
{
   struct rlimit r = { value, value };
   setrlimit(resource, &r);
}

bool
_ends_with(std::string_view s, std::string_view end)
{
   return s.size() >= end.size() && !strncasecmp(s.data() + s.size() - end.size(), end.data(), end.size());
}

/* The names of vector drawings, which librsvg draws here. */
constexpr std::string_view _svg_names[] = { ".svg", ".svgz", ".svg.gz" };

/* The names the toolkit decodes with a helper program of its own (editor
 * files): those need to run it. */
constexpr std::string_view _helper_names[] = { ".xcf", ".xcf.gz" };

/* The names of camera raw files, which libraw decodes here. */
constexpr std::string_view _raw_names[] = {
   ".arw", ".cr2", ".crw", ".dcr", ".dng", ".erf", ".k25", ".kdc", ".mrw", ".nef",
   ".nrf", ".nrw", ".orf", ".pef", ".raf", ".raw", ".rw2", ".sr2", ".srf", ".x3f",
};

template <size_t N>
bool
_named(std::string_view path, const std::string_view (&names)[N])
{
   for (std::string_view e : names)
     if (_ends_with(path, e)) return true;
   return false;
}

bool
_helper_named(std::string_view path)
{
   return _named(path, _helper_names);
}

bool
_svg_named(std::string_view path)
{
   return _named(path, _svg_names);
}

/* ---- the fence ------------------------------------------------------ */

/* Landlock's structures as the newest kernels take them; older kernels
 * take the leading part when the rest is zero. */
struct Ruleset_Attr
{
   uint64_t handled_access_fs;
   uint64_t handled_access_net;
   uint64_t scoped;
};

constexpr uint64_t _fs_v1 = (1ULL << 13) - 1; /* execute .. make_sym */
constexpr uint64_t _fs_refer = 1ULL << 13;
constexpr uint64_t _fs_truncate = 1ULL << 14;
constexpr uint64_t _fs_ioctl_dev = 1ULL << 15;
constexpr uint64_t _fs_execute = 1ULL << 0;
constexpr uint64_t _fs_write_file = 1ULL << 1;
constexpr uint64_t _fs_read_file = 1ULL << 2;
constexpr uint64_t _fs_read_dir = 1ULL << 3;
constexpr uint64_t _fs_remove_file = 1ULL << 5;
constexpr uint64_t _fs_make_reg = 1ULL << 8;
constexpr uint64_t _fs_make_sym = 1ULL << 12;

bool
_landlock_allow(int ruleset, const char *path, uint64_t access, uint64_t handled)
{
   int fd = open(path, O_PATH | O_CLOEXEC);
   if (fd < 0) return false;
   struct stat st;
   if (fstat(fd, &st))
     {
        close(fd);
        return false;
     }
   /* a file takes only the rights of files */
   if (!S_ISDIR(st.st_mode)) access &= _fs_execute | _fs_write_file | _fs_read_file | _fs_truncate | _fs_ioctl_dev;
   struct landlock_path_beneath_attr rule = {};
   rule.allowed_access = access & handled;
   rule.parent_fd = fd;
   bool ok = !syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
   close(fd);
   return ok;
}

/* The first fence, before anything else runs (the toolkit starts threads
 * as it starts, which a later fence of one thread would leave out): no
 * writes but to the null device and the shared memory of the helpers, and
 * the link to the picture a helper is given there. */
bool
_fence_landlock_writes(void)
{
   long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
   if (abi < 1) return false;
   Ruleset_Attr attr = {};
   attr.handled_access_fs = _fs_v1 & ~(_fs_execute | _fs_read_file | _fs_read_dir);
   if (abi >= 3) attr.handled_access_fs |= _fs_truncate;
   size_t size = sizeof(uint64_t);
   if (abi >= 4)
     {
        attr.handled_access_net = 1 | 2; /* bind and connect TCP */
        size = 2 * sizeof(uint64_t);
     }
   int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
   if (ruleset < 0) return false;
   const uint64_t fs = attr.handled_access_fs;
   _landlock_allow(ruleset, "/dev/null", _fs_write_file, fs);
   _landlock_allow(ruleset, "/dev/shm", _fs_write_file | _fs_make_reg | _fs_make_sym | _fs_remove_file | _fs_truncate,
                   fs);
   const bool ok = !prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) && !syscall(SYS_landlock_restrict_self, ruleset, 0);
   close(ruleset);
   return ok;
}

/* No file but the picture and what the decoders load; with a helper, the
 * helper programs and the shared memory they hand their pixels through;
 * for a drawing, the fonts' configuration and caches. */
bool
_fence_landlock(const char *path, bool helper, bool fonts)
{
   long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
   if (abi < 1) return false;
   Ruleset_Attr attr = {};
   attr.handled_access_fs = _fs_v1;
   if (abi >= 2) attr.handled_access_fs |= _fs_refer;
   if (abi >= 3) attr.handled_access_fs |= _fs_truncate;
   if (abi >= 5) attr.handled_access_fs |= _fs_ioctl_dev;
   size_t size = sizeof(uint64_t);
   if (abi >= 4)
     {
        attr.handled_access_net = 1 | 2; /* bind and connect TCP */
        size = 2 * sizeof(uint64_t);
     }
   if (abi >= 6)
     {
        attr.scoped = 1 | 2; /* abstract UNIX sockets, signals */
        size = sizeof(attr);
     }
   int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
   if (ruleset < 0) return false;
   const uint64_t fs = attr.handled_access_fs;
   bool ok = _landlock_allow(ruleset, path, _fs_read_file, fs);
   const uint64_t libs = _fs_read_file | _fs_read_dir | (helper ? _fs_execute : 0);
   _landlock_allow(ruleset, "/usr", libs, fs);
   _landlock_allow(ruleset, "/lib", libs, fs);
   _landlock_allow(ruleset, "/lib64", libs, fs);
   _landlock_allow(ruleset, "/etc/ld.so.cache", _fs_read_file, fs);
   _landlock_allow(ruleset, "/dev/null", _fs_read_file | _fs_write_file, fs);
   if (helper)
     {
        _landlock_allow(ruleset, "/dev/shm",
                        _fs_read_file | _fs_write_file | _fs_read_dir | _fs_make_reg | _fs_remove_file |
                          _fs_truncate,
                        fs);
        _landlock_allow(ruleset, "/dev/urandom", _fs_read_file, fs);
     }
   if (helper || fonts) _landlock_allow(ruleset, "/etc/fonts", _fs_read_file | _fs_read_dir, fs);
   if (fonts) _landlock_allow(ruleset, "/var/cache/fontconfig", _fs_read_file | _fs_read_dir, fs);
   ok = ok && !prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) && !syscall(SYS_landlock_restrict_self, ruleset, 0);
   close(ruleset);
   return ok;
}

/* The system calls decoding makes, measured with strace over a picture
 * of every format decoded here, in the plain and the sanitized builds:
 * reading the picture and the libraries (which Landlock narrows down),
 * memory, threads, time, signals to itself, and the answer's writes. */
constexpr int _allowed[] = {
   SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(preadv), SCMP_SYS(write), SCMP_SYS(writev),
   SCMP_SYS(pwrite64), SCMP_SYS(close), SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
   SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(fstatfs), SCMP_SYS(openat), SCMP_SYS(open), SCMP_SYS(access),
   SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(getcwd), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
   SCMP_SYS(getdents64), SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup3), SCMP_SYS(ftruncate), SCMP_SYS(fadvise64),
   SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mprotect), SCMP_SYS(mremap), SCMP_SYS(madvise),
   SCMP_SYS(mincore), SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq),
   SCMP_SYS(set_tid_address), SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(exit),
   SCMP_SYS(exit_group), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
   SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(gettid), SCMP_SYS(getpid), SCMP_SYS(getppid),
   SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getresuid),
   SCMP_SYS(getresgid), SCMP_SYS(sysinfo), SCMP_SYS(uname), SCMP_SYS(getrlimit), SCMP_SYS(clock_gettime),
   SCMP_SYS(clock_getres), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday), SCMP_SYS(time),
   SCMP_SYS(getrandom),
};

/* What the toolkit's helper programs take besides: starting them, their
 * pipes and shared memory, and what a program does as it starts. */
constexpr int _allowed_helper[] = {
   SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(vfork), SCMP_SYS(fork), SCMP_SYS(wait4), SCMP_SYS(waitid),
   SCMP_SYS(pipe2), SCMP_SYS(pipe), SCMP_SYS(dup2), SCMP_SYS(alarm), SCMP_SYS(arch_prctl), SCMP_SYS(statfs),
   SCMP_SYS(unlink), SCMP_SYS(unlinkat), SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(prlimit64), SCMP_SYS(poll),
   SCMP_SYS(ppoll), SCMP_SYS(clone),
};

/* Nothing but the calls decoding makes: any other (a socket, starting a
 * program but through the toolkit's helpers, another process's memory)
 * kills the process. Some answer an error rather: new threads' clone3,
 * for the C library to fall back to clone, whose flags can be checked;
 * terminal control; limits and process settings but the names of threads. */
bool
_fence_seccomp(bool helper)
{
   scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
   if (!ctx) return false;
   /* every thread, those the toolkit started before the fence too */
   bool ok = !seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
   for (int sys : _allowed) ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, sys, 0);
   if (helper)
     for (int sys : _allowed_helper) ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, sys, 0);
   else
     {
        /* threads, never another process */
        ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                     SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
        /* abort() signals itself */
        ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                     SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid())));
        /* the end of its own process group, when the viewer goes */
        ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                                     SCMP_A1(SCMP_CMP_EQ, SIGKILL));
        ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0));
        ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_NE, 0));
     }
   ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
   ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOTTY), SCMP_SYS(ioctl), 0);
   for (scmp_datum_t option : { PR_SET_NAME, PR_GET_NAME })
     ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, option));
   static_assert(PR_GET_NAME == PR_SET_NAME + 1);
   ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_LT, PR_SET_NAME));
   ok = ok && !seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_GT, PR_GET_NAME));
   ok = ok && !seccomp_load(ctx);
   seccomp_release(ctx);
   return ok;
}

/* ---- the answer ----------------------------------------------------- */

/* The picture to hand back, premultiplied ARGB8888, rows of w * 4 bytes. */
struct Picture
{
   uint32_t w = 0, h = 0;
   uint32_t full_w = 0, full_h = 0;
   bool alpha = false;
   bool profile = false;
   uint32_t first_only = 0; /* the first frame of an animation: why (Vimago_Decode_First) */
   std::vector<uint32_t> pixels;
};

/* The picture one of our own decoders made. */
void
_take(Decoded &decoded, Picture &pic)
{
   pic.w = decoded.w;
   pic.h = decoded.h;
   pic.full_w = decoded.full_w;
   pic.full_h = decoded.full_h;
   pic.alpha = decoded.alpha;
   pic.profile = decoded.profile;
   pic.pixels.swap(decoded.pixels);
}

/* Written rather than mapped: the kernel fills the shared memory's new
 * pages twice as fast as faults on a mapping do. */
bool
_write_at(const void *data, size_t n, off_t at)
{
   const char *p = static_cast<const char *>(data);
   while (n)
     {
        ssize_t w = pwrite(_out_fd, p, n, at);
        if (w <= 0)
          {
             if (w < 0 && errno == EINTR) continue;
             return false;
          }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
     }
   return true;
}

/* The shared memory made at least this large. It is sealed against
 * shrinking: an animation given up on for its first frame leaves it
 * larger than that frame's answer, which the viewer takes. */
bool
_out_size(size_t bytes)
{
   struct stat st;
   if (fstat(_out_fd, &st)) return false;
   return static_cast<uint64_t>(st.st_size) >= bytes || !ftruncate(_out_fd, static_cast<off_t>(bytes));
}

int
_answer(const Picture &pic, uint32_t fence, const uint32_t *rows, size_t stride_px)
{
   const size_t row = static_cast<size_t>(pic.w) * 4;
   const size_t bytes = VIMAGO_DECODE_PIXELS_AT + row * pic.h;
   if (!_out_size(bytes)) return VIMAGO_DECODE_NO_OUTPUT;
   bool ok = true;
   if (stride_px == pic.w)
     ok = _write_at(rows, row * pic.h, VIMAGO_DECODE_PIXELS_AT);
   else
     for (uint32_t y = 0; ok && y < pic.h; y++)
       ok = _write_at(rows + y * stride_px, row, static_cast<off_t>(VIMAGO_DECODE_PIXELS_AT + y * row));
   if (!ok) return VIMAGO_DECODE_NO_OUTPUT;
   Vimago_Decode_Header header = {};
   header.version = VIMAGO_DECODE_VERSION;
   header.w = pic.w;
   header.h = pic.h;
   header.full_w = pic.full_w ? pic.full_w : pic.w;
   header.full_h = pic.full_h ? pic.full_h : pic.h;
   header.alpha = pic.alpha;
   header.fence = fence;
   header.profile = pic.profile;
   header.first_only = pic.first_only;
   /* the mark last: a header without it is no answer */
   header.magic = VIMAGO_DECODE_MAGIC;
   return _write_at(&header, sizeof(header), 0) ? 0 : VIMAGO_DECODE_NO_OUTPUT;
}

/* ---- colour --------------------------------------------------------- */

bool
_colour_convert(std::vector<uint32_t> &pixels, const unsigned char *icc, size_t len)
{
   return vimago_icc_convert(pixels.data(), pixels.size(), icc, len,
                             reinterpret_cast<const unsigned char *>(_display.data()), _display.size());
}

/* sRGB's profile. */
const std::string &
_srgb_profile(void)
{
   static const std::string profile = [] {
      Icc_Found srgb;
      srgb.coding = Icc_Coding::SRGB;
      return vimago_icc_profile(srgb);
   }();
   return profile;
}

/* A picture that was not converted from colours of its own is taken to
 * be in sRGB, as pictures that say nothing of their colours are: on a
 * display of another profile it is converted to that one. */
void
_untagged(std::vector<uint32_t> &pixels, bool colour, bool &profile)
{
   if (!colour || _display.empty() || profile || pixels.empty()) return;
   const std::string &srgb = _srgb_profile();
   profile = _colour_convert(pixels, reinterpret_cast<const unsigned char *>(srgb.data()), srgb.size());
}

/* The profile the bytes of a file of one of the toolkit's formats, or of
 * a TIFF, say its colours are in: empty when they say none, when they say
 * sRGB and the display is sRGB too, and when its profile does not fit its
 * picture. */
std::string
_bytes_profile(const unsigned char *d, size_t len)
{
   Icc_Found found = vimago_icc_find(d, len);
   if (found.coding == Icc_Coding::NONE && len > 12 && !memcmp(d + 4, "ftyp", 4))
     {
        /* HEIF: its colour box, as its own library reads it */
        heif_context *ctx = heif_context_alloc();
        heif_image_handle *h = nullptr;
        if (ctx && heif_context_read_from_memory_without_copy(ctx, d, len, nullptr).code == heif_error_Ok &&
            heif_context_get_primary_image_handle(ctx, &h).code == heif_error_Ok)
          {
             const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
             const size_t n = heif_image_handle_get_raw_color_profile_size(h);
             if ((type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) && n && n < (16u << 20))
               {
                  found.bytes.resize(n);
                  if (heif_image_handle_get_raw_color_profile(h, found.bytes.data()).code == heif_error_Ok)
                    found.coding = Icc_Coding::RAW;
               }
          }
        if (h) heif_image_handle_release(h);
        if (ctx) heif_context_free(ctx);
     }
   if (found.coding == Icc_Coding::SRGB && _display.empty()) return {};
   std::string icc = vimago_icc_profile(found);
   if (!icc.empty() && vimago_icc_unfit(found, icc)) icc.clear();
   return icc;
}

/* The profile a file's bytes say its colours are in: see above. */
std::string
_file_profile(const char *path)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) return {};
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode) || st.st_size < 16)
     {
        close(fd);
        return {};
     }
   const size_t len = static_cast<size_t>(st.st_size);
   void *map = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
   close(fd);
   if (map == MAP_FAILED) return {};
   std::string icc = _bytes_profile(static_cast<const unsigned char *>(map), len);
   munmap(map, len);
   return icc;
}

/* ---- decoders ------------------------------------------------------- */

uint32_t
_premul(unsigned r, unsigned g, unsigned b, unsigned a)
{
   if (a != 255)
     {
        r = (r * a + 127) / 255;
        g = (g * a + 127) / 255;
        b = (b * a + 127) / 255;
     }
   return (a << 24) | (r << 16) | (g << 8) | b;
}

/* Averages scale x scale blocks of a picture given a row at a time from
 * the top, so that a decoder that reads its picture in bands holds only a
 * band besides the reduced picture. Blocks cut by the right and bottom
 * edges average what they hold; the rows and columns past the last whole
 * block of a side longer than scale are left out. */
struct Reduce
{
   uint32_t sw = 0, sh = 0, scale = 1;
   uint32_t w = 0, h = 0;
   uint32_t y = 0; /* the rows given so far */
   std::vector<uint32_t> sums; /* the current row of blocks, 4 channels each */
   std::vector<uint32_t> out;
};

void
_reduce_start(Reduce &r, uint32_t sw, uint32_t sh, uint32_t scale)
{
   r.sw = sw;
   r.sh = sh;
   r.scale = std::max(1u, scale);
   r.w = std::max(1u, sw / r.scale);
   r.h = std::max(1u, sh / r.scale);
   r.y = 0;
   r.sums.assign(static_cast<size_t>(r.w) * 4, 0);
   r.out.assign(static_cast<size_t>(r.w) * r.h, 0);
}

/* Whether the rows still to come count. */
bool
_reduce_wants(const Reduce &r)
{
   return r.y < std::min<uint64_t>(r.sh, uint64_t(r.h) * r.scale);
}

void
_reduce_row(Reduce &r, const uint32_t *row)
{
   if (!_reduce_wants(r)) return;
   const uint32_t scale = r.scale, oy = r.y / scale;
   for (uint32_t x = 0; x < r.w; x++)
     {
        uint32_t *sum = r.sums.data() + static_cast<size_t>(x) * 4;
        for (uint32_t sx = x * scale, x1 = std::min(r.sw, sx + scale); sx < x1; sx++)
          {
             const uint32_t p = row[sx];
             sum[0] += p & 0xff;
             sum[1] += (p >> 8) & 0xff;
             sum[2] += (p >> 16) & 0xff;
             sum[3] += p >> 24;
          }
     }
   r.y++;
   const uint32_t y0 = oy * scale, y1 = std::min(r.sh, y0 + scale);
   if (r.y != y1) return;
   for (uint32_t x = 0; x < r.w; x++)
     {
        const uint32_t n = (y1 - y0) * (std::min(r.sw, x * scale + scale) - x * scale);
        uint32_t *sum = r.sums.data() + static_cast<size_t>(x) * 4;
        uint32_t v = 0;
        for (int c = 0; c < 4; c++) v |= ((sum[c] + n / 2) / n) << (8 * c);
        r.out[static_cast<size_t>(oy) * r.w + x] = v;
        std::fill(sum, sum + 4, 0);
     }
}

/* The reduced picture takes the place of pic's pixels. */
void
_reduce_end(Reduce &r, Picture &pic)
{
   if (!pic.full_w) pic.full_w = r.sw;
   if (!pic.full_h) pic.full_h = r.sh;
   pic.w = r.w;
   pic.h = r.h;
   pic.pixels.swap(r.out);
}

/* Averages scale x scale blocks of the sw x sh rows into the picture:
 * the decoders of the newer formats have no reduced decode of their own. */
void
_scale_down_rows(const uint32_t *rows, size_t stride_px, uint32_t sw, uint32_t sh, uint32_t scale, Picture &pic)
{
   Reduce r;
   _reduce_start(r, sw, sh, scale);
   for (uint32_t sy = 0; _reduce_wants(r); sy++) _reduce_row(r, rows + static_cast<size_t>(sy) * stride_px);
   _reduce_end(r, pic);
}

void
_scale_down(Picture &pic, uint32_t scale)
{
   if (scale <= 1) return;
   /* the rows stay until the scaled picture takes their place */
   std::vector<uint32_t> rows;
   rows.swap(pic.pixels);
   _scale_down_rows(rows.data(), pic.w, pic.w, pic.h, scale, pic);
}

/* What the viewer asks for: the least scale-down (the budget's) and the
 * box the picture is fitted into, 0 x 0 for all its pixels. */
struct Ask
{
   uint32_t least = 1;
   uint32_t box_w = 0, box_h = 0;
};

/* The pixels a picture of w x h needs to cover its box once fitted in it. */
void
_wanted(uint32_t w, uint32_t h, const Ask &ask, uint32_t *want_w, uint32_t *want_h)
{
   *want_w = (w + ask.least - 1) / ask.least;
   *want_h = (h + ask.least - 1) / ask.least;
   if (!ask.box_w || !ask.box_h || !w || !h) return;
   const uint64_t by_h = uint64_t(w) * ask.box_h / h, by_w = uint64_t(h) * ask.box_w / w;
   const uint32_t fw = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(ask.box_w, by_h)));
   const uint32_t fh = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(ask.box_h, by_w)));
   *want_w = std::min(*want_w, fw);
   *want_h = std::min(*want_h, fh);
}

/* The scale-down of a w x h picture that still covers what is asked. */
uint32_t
_scale_for(uint32_t w, uint32_t h, const Ask &ask)
{
   uint32_t ww, wh;
   _wanted(w, h, ask, &ww, &wh);
   return std::max(ask.least, std::max(1u, std::min(w / ww, h / wh)));
}

bool
_file_read(const char *path, std::vector<unsigned char> &bytes, uint64_t memory)
{
   int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   if (fd < 0) return false;
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > memory / 4)
     {
        close(fd);
        return false;
     }
   bytes.resize(static_cast<size_t>(st.st_size));
   size_t at = 0;
   while (at < bytes.size())
     {
        ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
     }
   close(fd);
   bytes.resize(at);
   return true;
}

/* The bytes of the open file, from its start. */
bool
_fd_read(int fd, std::vector<unsigned char> &bytes, uint64_t memory)
{
   struct stat st;
   if (fstat(fd, &st) || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > memory / 4) return false;
   bytes.resize(static_cast<size_t>(st.st_size));
   size_t at = 0;
   while (at < bytes.size())
     {
        ssize_t n = pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
     }
   bytes.resize(at);
   return true;
}

bool
_fits(uint64_t w, uint64_t h, uint64_t memory)
{
   /* the decoder's copy and ours */
   return w && h && w <= 65535 && h <= 65535 && w * h * 4 * 3 <= memory;
}

/* Quarter turns clockwise and a mirror, applied to the pixels. */
void
_orient(Picture &pic, int turns, bool mirror)
{
   if (mirror)
     for (uint32_t y = 0; y < pic.h; y++)
       std::reverse(pic.pixels.begin() + static_cast<ptrdiff_t>(y) * pic.w,
                    pic.pixels.begin() + static_cast<ptrdiff_t>(y + 1) * pic.w);
   for (int t = 0; t < (turns & 3); t++)
     {
        std::vector<uint32_t> out(pic.pixels.size());
        for (uint32_t y = 0; y < pic.h; y++)
          for (uint32_t x = 0; x < pic.w; x++)
            out[static_cast<size_t>(x) * pic.h + (pic.h - 1 - y)] = pic.pixels[static_cast<size_t>(y) * pic.w + x];
        std::swap(pic.w, pic.h);
        pic.pixels.swap(out);
     }
}

/* ---- animations ----------------------------------------------------- */

/* The frames of an animation, written to the shared memory as they are
 * decoded: the process holds one at a time besides the first. */
struct Frames
{
   uint64_t budget = 0; /* the bytes all its frames may take; 0: the first frame only */
   uint32_t scale = 1;
   uint32_t fence = 0;
   uint32_t count = 0;  /* written so far */
   uint32_t w = 0, h = 0, full_w = 0, full_h = 0;
   bool alpha = false, profile = false;
   std::vector<uint32_t> delays; /* milliseconds */
   uint32_t first_only = 0;      /* why the first frame only (Vimago_Decode_First) */
   struct timespec started = {};
   bool colour = false; /* frames not converted from colours of their own are taken for sRGB */
};

double
_seconds_since(const struct timespec &t)
{
   struct timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return double(now.tv_sec - t.tv_sec) + double(now.tv_nsec - t.tv_nsec) / 1e9;
}

/* Whether count frames of w x h fit what the animation may take; when
 * they do not, why is kept. */
bool
_frames_fit(Frames &f, uint64_t count, uint32_t w, uint32_t h)
{
   if (count > VIMAGO_DECODE_FRAMES_MAX || _seconds_since(f.started) > VIMAGO_DECODE_FRAMES_SECONDS)
     f.first_only = VIMAGO_FIRST_TOO_LONG;
   else if (count * w * h * 4 > f.budget)
     f.first_only = VIMAGO_FIRST_OVER_BUDGET;
   return !f.first_only;
}

/* Writes the next frame, to stay for seconds, scaled down as the picture
 * is; expected is the number of frames the file claims (0: not known).
 * False when no more frames are to come: see first_only. */
bool
_frames_add(Frames &f, const Picture &frame, double seconds, uint32_t expected)
{
   if (f.first_only || !f.budget) return false;
   const uint32_t w = f.scale > 1 ? std::max(1u, frame.w / f.scale) : frame.w;
   const uint32_t h = f.scale > 1 ? std::max(1u, frame.h / f.scale) : frame.h;
   if (f.count && (w != f.w || h != f.h))
     {
        f.first_only = VIMAGO_FIRST_DAMAGED;
        return false;
     }
   if (!_frames_fit(f, std::max<uint64_t>(expected, f.count + 1), w, h)) return false;
   Picture scaled;
   const Picture *out = &frame;
   if (f.scale > 1)
     {
        scaled = frame;
        _scale_down(scaled, f.scale);
        out = &scaled;
     }
   if (f.colour && !_display.empty() && !out->profile)
     {
        if (out != &scaled) scaled = frame;
        _untagged(scaled.pixels, true, scaled.profile);
        out = &scaled;
     }
   const size_t bytes = static_cast<size_t>(w) * h * 4;
   if (!_write_at(out->pixels.data(), bytes, static_cast<off_t>(VIMAGO_DECODE_PIXELS_AT + f.count * bytes)))
     {
        f.first_only = VIMAGO_FIRST_OVER_BUDGET;
        return false;
     }
   if (!f.count)
     {
        f.w = w;
        f.h = h;
        f.full_w = out->full_w ? out->full_w : w;
        f.full_h = out->full_h ? out->full_h : h;
        f.profile = out->profile;
     }
   f.alpha = f.alpha || out->alpha;
   f.delays.push_back(static_cast<uint32_t>(std::clamp(seconds * 1000.0 + 0.5, 0.0, 4e9)));
   f.count++;
   return true;
}

/* The answer of an animation whose frames are all written. */
int
_frames_answer(const Frames &f)
{
   const size_t at = VIMAGO_DECODE_PIXELS_AT + static_cast<size_t>(f.w) * f.h * 4 * f.count;
   const size_t delays = f.delays.size() * sizeof(uint32_t);
   if (!_out_size(at + delays) || !_write_at(f.delays.data(), delays, static_cast<off_t>(at)))
     return VIMAGO_DECODE_NO_OUTPUT;
   Vimago_Decode_Header header = {};
   header.version = VIMAGO_DECODE_VERSION;
   header.w = f.w;
   header.h = f.h;
   header.full_w = f.full_w;
   header.full_h = f.full_h;
   header.alpha = f.alpha;
   header.fence = f.fence;
   header.profile = f.profile;
   header.frames = f.count;
   header.magic = VIMAGO_DECODE_MAGIC;
   return _write_at(&header, sizeof(header), 0) ? 0 : VIMAGO_DECODE_NO_OUTPUT;
}

/* The picture of a decoded AVIF frame, its colour converted and its
 * transformations applied. */
int
_avif_picture(const avifImage *im, bool orient, uint64_t memory, bool colour, Picture &pic)
{
   if (!_fits(im->width, im->height, memory)) return VIMAGO_DECODE_TOO_LARGE;
   avifRGBImage rgb;
   avifRGBImageSetDefaults(&rgb, im);
   rgb.format = AVIF_RGB_FORMAT_BGRA;
   rgb.depth = 8;
   rgb.alphaPremultiplied = AVIF_TRUE;
   pic.w = im->width;
   pic.h = im->height;
   pic.alpha = im->alphaPlane != nullptr;
   pic.pixels.resize(static_cast<size_t>(pic.w) * pic.h);
   rgb.pixels = reinterpret_cast<uint8_t *>(pic.pixels.data());
   rgb.rowBytes = pic.w * 4;
   if (avifImageYUVToRGB(im, &rgb) != AVIF_RESULT_OK)
     return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   if (colour && im->icc.size) pic.profile = _colour_convert(pic.pixels, im->icc.data, im->icc.size);
   /* no profile: what its coded colours name */
   if (const std::string cicp = colour && !im->icc.size ? vimago_icc_cicp(im->colorPrimaries, im->transferCharacteristics, !_display.empty()) : std::string(); !cicp.empty())
     pic.profile = _colour_convert(pic.pixels, reinterpret_cast<const unsigned char *>(cicp.data()), cicp.size());
   if (orient)
     {
        /* irot turns counter-clockwise; imir mirrors about an
         * axis (0: top to bottom, 1: left to right) after it */
        int turns = (im->transformFlags & AVIF_TRANSFORM_IROT) ? (4 - (im->irot.angle & 3)) & 3 : 0;
        if (im->transformFlags & AVIF_TRANSFORM_IMIR)
          {
             _orient(pic, turns, false);
             /* a mirror top to bottom is one left to right turned twice */
             _orient(pic, im->imir.mode == 0 ? 2 : 0, true);
          }
        else
          _orient(pic, turns, false);
     }
   return 0;
}

/* The frames of an AVIF sequence after the first, which pic holds. */
void
_avif_frames(avifDecoder *dec, bool orient, uint64_t memory, bool colour, const Picture &first, Frames &frames)
{
   const uint32_t count = static_cast<uint32_t>(dec->imageCount);
   if (!_frames_add(frames, first, dec->imageTiming.duration, count)) return;
   while (frames.count < count)
     {
        Picture next;
        if (avifDecoderNextImage(dec) != AVIF_RESULT_OK || _avif_picture(dec->image, orient, memory, colour, next))
          {
             frames.first_only = VIMAGO_FIRST_DAMAGED;
             return;
          }
        if (!_frames_add(frames, next, dec->imageTiming.duration, count)) return;
     }
}

int
_decode_avif(const char *path, bool orient, uint64_t memory, bool colour, Picture &pic, Frames &frames)
{
   std::vector<unsigned char> bytes;
   if (!_file_read(path, bytes, memory)) return VIMAGO_DECODE_NOT_OPENED;
   avifDecoder *dec = avifDecoderCreate();
   if (!dec) return VIMAGO_DECODE_TOO_LARGE;
   dec->maxThreads = 4;
   dec->imageSizeLimit = static_cast<uint32_t>(std::min<uint64_t>(memory / 12, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
   int status = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   if (avifDecoderSetIOMemory(dec, bytes.data(), bytes.size()) == AVIF_RESULT_OK &&
       avifDecoderParse(dec) == AVIF_RESULT_OK && avifDecoderNextImage(dec) == AVIF_RESULT_OK)
     {
        status = _avif_picture(dec->image, orient, memory, colour, pic);
        if (!status && dec->imageCount > 1) _avif_frames(dec, orient, memory, colour, pic, frames);
     }
   avifDecoderDestroy(dec);
   return status;
}

/* A frame of a JPEG XL picture from the decoder's RGBA bytes. */
int
_jxl_picture(const JxlBasicInfo &info, bool orient, const std::vector<unsigned char> &rgba,
             const std::vector<unsigned char> &icc, Picture &pic)
{
   /* turned pictures come out with their sides swapped */
   const bool swap = orient && info.orientation >= JXL_ORIENT_TRANSPOSE;
   pic.w = swap ? info.ysize : info.xsize;
   pic.h = swap ? info.xsize : info.ysize;
   pic.alpha = info.alpha_bits > 0;
   const size_t n = static_cast<size_t>(pic.w) * pic.h;
   if (rgba.size() < n * 4) return VIMAGO_DECODE_NO_PIXELS;
   pic.pixels.resize(n);
   for (size_t i = 0; i < n; i++)
     pic.pixels[i] = _premul(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]);
   if (!icc.empty()) pic.profile = _colour_convert(pic.pixels, icc.data(), icc.size());
   return 0;
}

int
_decode_jxl(const char *path, bool orient, uint64_t memory, bool colour, Picture &pic, Frames &frames)
{
   std::vector<unsigned char> bytes;
   if (!_file_read(path, bytes, memory)) return VIMAGO_DECODE_NOT_OPENED;
   JxlDecoder *dec = JxlDecoderCreate(nullptr);
   void *runner = JxlResizableParallelRunnerCreate(nullptr);
   int status = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   std::vector<unsigned char> rgba, icc;
   JxlBasicInfo info = {};
   const JxlPixelFormat format = { 4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
   /* the frames come whole, each blended over those before it */
   const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                      (frames.budget ? JXL_DEC_FRAME : 0);
   double seconds = 0;
   if (dec && runner && JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, runner) == JXL_DEC_SUCCESS &&
       JxlDecoderSubscribeEvents(dec, events) == JXL_DEC_SUCCESS)
     {
        JxlDecoderSetKeepOrientation(dec, orient ? JXL_FALSE : JXL_TRUE);
        JxlDecoderSetInput(dec, bytes.data(), bytes.size());
        JxlDecoderCloseInput(dec);
        for (;;)
          {
             JxlDecoderStatus s = JxlDecoderProcessInput(dec);
             if (s == JXL_DEC_BASIC_INFO)
               {
                  if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) break;
                  if (!_fits(info.xsize, info.ysize, memory))
                    {
                       status = VIMAGO_DECODE_TOO_LARGE;
                       break;
                    }
                  JxlResizableParallelRunnerSetThreads(
                    runner, std::min<size_t>(4, JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize)));
               }
             else if (s == JXL_DEC_COLOR_ENCODING)
               {
                  size_t n = 0;
                  /* the data's own profile: for XYB pictures the decoder
                   * gives the colours the file names by their codes, sRGB
                   * when it names them by a profile; sRGB needs nothing */
                  JxlColorEncoding data = {};
                  if (colour && !info.uses_original_profile && _display.empty() &&
                      JxlDecoderGetColorAsEncodedProfile(dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, &data) ==
                        JXL_DEC_SUCCESS &&
                      data.color_space == JXL_COLOR_SPACE_RGB && data.white_point == JXL_WHITE_POINT_D65 &&
                      data.primaries == JXL_PRIMARIES_SRGB && data.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)
                    continue;
                  if (colour &&
                      JxlDecoderGetICCProfileSize(dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, &n) == JXL_DEC_SUCCESS &&
                      n && n < (64u << 20))
                    {
                       icc.resize(n);
                       if (JxlDecoderGetColorAsICCProfile(dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), n) !=
                           JXL_DEC_SUCCESS)
                         icc.clear();
                    }
               }
             else if (s == JXL_DEC_FRAME)
               {
                  JxlFrameHeader frame = {};
                  seconds = 0;
                  if (JxlDecoderGetFrameHeader(dec, &frame) == JXL_DEC_SUCCESS && info.animation.tps_numerator)
                    seconds = double(frame.duration) * info.animation.tps_denominator / info.animation.tps_numerator;
               }
             else if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER)
               {
                  size_t n = 0;
                  if (JxlDecoderImageOutBufferSize(dec, &format, &n) != JXL_DEC_SUCCESS) break;
                  rgba.resize(n);
                  if (JxlDecoderSetImageOutBuffer(dec, &format, rgba.data(), n) != JXL_DEC_SUCCESS) break;
               }
             else if (s == JXL_DEC_FULL_IMAGE && status)
               {
                  /* the first frame */
                  status = _jxl_picture(info, orient, rgba, icc, pic);
                  if (status || !info.have_animation || !frames.budget || !_frames_add(frames, pic, seconds, 0)) break;
               }
             else if (s == JXL_DEC_FULL_IMAGE)
               {
                  Picture next;
                  if (_jxl_picture(info, orient, rgba, icc, next))
                    {
                       frames.first_only = VIMAGO_FIRST_DAMAGED;
                       break;
                    }
                  if (!_frames_add(frames, next, seconds, 0)) break;
               }
             else
               {
                  /* an error, or the end: past the first frame, an error
                   * is a damaged animation */
                  if (s != JXL_DEC_SUCCESS && frames.count) frames.first_only = VIMAGO_FIRST_DAMAGED;
                  break;
               }
          }
     }
   if (runner) JxlResizableParallelRunnerDestroy(runner);
   if (dec) JxlDecoderDestroy(dec);
   return status;
}

/* The rows of a TIFF band of w x rows (libtiff's ABGR, alpha associated
 * or not) as premultiplied ARGB, in place. */
void
_tiff_band_premul(uint32_t *band, size_t n, bool associated)
{
   for (size_t i = 0; i < n; i++)
     {
        const uint32_t p = band[i];
        const unsigned r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p), a = TIFFGetA(p);
        band[i] = associated ? (a << 24) | (r << 16) | (g << 8) | b : _premul(r, g, b, a);
     }
}

/* The rows a TIFF is read by at a time: a strip's, or a row of tiles',
 * and no more than 64 MiB of pixels of a picture stored in one strip. */
uint32_t
_tiff_band_rows(TIFF *tif, uint32_t w, uint32_t h)
{
   uint32_t rows = 0;
   if (TIFFIsTiled(tif))
     TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
   else
     {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        rows = static_cast<uint32_t>(std::min<uint64_t>(rows, std::max<uint64_t>(1, (UINT64_C(64) << 20) / (uint64_t(w) * 4))));
     }
   return std::clamp<uint32_t>(rows, 1, h);
}

/* libtiff reads every TIFF the toolkit's decoder does and more (16 bits
 * a channel, which the toolkit's shows black; CMYK; YCbCr), and its first
 * tag of a kind is the one that counts. It is read a band of rows at a
 * time and reduced as it comes, so that a picture far larger than the
 * memory given is shown scaled down; the orientation it stores is applied
 * as libtiff applies it (its flips). */
int
_decode_tiff(const char *path, uint64_t memory, bool colour, const Ask &ask, Picture &pic)
{
   TIFFSetErrorHandler(nullptr);
   TIFFSetWarningHandler(nullptr);
   TIFF *tif = TIFFOpen(path, "r");
   if (!tif) return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   struct Close
   {
      TIFF *tif;
      ~Close() { TIFFClose(tif); }
   } close_tif = { tif };
   const int corrupt = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   uint32_t w = 0, h = 0;
   TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
   TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
   if (!w || !h) return VIMAGO_DECODE_NO_PICTURE;
   const uint32_t scale = _scale_for(w, h, ask);
   const uint32_t band = _tiff_band_rows(tif, w, h);
   /* the reduced picture, ours and the answer's, and a band */
   if (!_fits(std::max(1u, w / scale), std::max(1u, h / scale), memory) ||
       uint64_t(w) * band * 4 > memory / 4)
     return VIMAGO_DECODE_TOO_LARGE;
   /* CMYK, and 16 bits a channel, through the profile from their own samples */
   if (Decoded own; vimago_tiff_samples(tif, w, h, memory, { colour, _display }, own))
     {
        _take(own, pic);
        _scale_down(pic, scale);
        return 0;
     }
   char why[1024];
   TIFFRGBAImage img;
   if (!TIFFRGBAImageOK(tif, why) || !TIFFRGBAImageBegin(&img, tif, 1, why)) return corrupt;
   struct End
   {
      TIFFRGBAImage *img;
      ~End() { TIFFRGBAImageEnd(img); }
   } end_img = { &img };
   img.req_orientation = ORIENTATION_TOPLEFT;
   /* stored from the bottom: each band comes turned over in itself, and
    * the bands are read from the last */
   const bool upward = img.orientation == ORIENTATION_BOTLEFT || img.orientation == ORIENTATION_BOTRIGHT ||
                       img.orientation == ORIENTATION_LEFTBOT || img.orientation == ORIENTATION_RIGHTBOT;
   uint16_t extra = 0, *types = nullptr;
   TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &types);
   const bool associated = extra > 0 && types && types[0] == EXTRASAMPLE_ASSOCALPHA;
   /* libtiff premultiplies unassociated alpha itself, but that of 8-bit grey */
   uint16_t bits = 0, tone = PHOTOMETRIC_RGB;
   TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
   TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tone);
   const bool premultiplied =
     associated || !(bits == 8 && (tone == PHOTOMETRIC_MINISBLACK || tone == PHOTOMETRIC_MINISWHITE));
   Reduce r;
   _reduce_start(r, w, h, scale);
   std::vector<uint32_t> rows(static_cast<size_t>(w) * band);
   const uint32_t bands = (h + band - 1) / band;
   for (uint32_t k = 0; k < bands && _reduce_wants(r); k++)
     {
        const uint32_t at = (upward ? bands - 1 - k : k) * band, n = std::min(band, h - at);
        img.row_offset = static_cast<int>(at);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, rows.data(), w, n))
          {
             /* a picture cut short shows what came before the cut */
             if (!k) return corrupt;
             break;
          }
        _tiff_band_premul(rows.data(), size_t(w) * n, premultiplied);
        for (uint32_t y = 0; y < n; y++) _reduce_row(r, rows.data() + size_t(y) * w);
     }
   std::vector<uint32_t>().swap(rows);
   _reduce_end(r, pic);
   pic.alpha = extra > 0;
   /* its profile when it fits its samples' colours, or its Exif colour space */
   uint32_t n = 0;
   void *given = nullptr;
   uint16_t photometric = PHOTOMETRIC_RGB;
   std::string icc;
   if (colour && TIFFGetField(tif, TIFFTAG_ICCPROFILE, &n, &given) && given && n)
     {
        Icc_Found found;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        found.grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
        icc.assign(static_cast<const char *>(given), n);
        if (vimago_icc_unfit(found, icc)) icc.clear();
     }
   else if (colour)
     icc = _file_profile(path);
   if (!icc.empty())
     pic.profile = _colour_convert(pic.pixels, reinterpret_cast<const unsigned char *>(icc.data()), icc.size());
   return 0;
}

/* The toolkit's helper program draws at 75 dots an inch. */
constexpr double _svg_dpi = 75.0;

/* A drawing through librsvg (which the toolkit's helper program uses
 * too), drawn here at the size asked rather than drawn whole and reduced:
 * no program is started, and the file is read from the descriptor opened
 * for it, never by its name. Compressed drawings are read as they are.
 * Its size is the one it names at 75 dots an inch, or else its view box;
 * one that names neither, or a side past 65535, is refused as the helper
 * refuses it. */
int
_decode_svg(int fd, uint64_t memory, const Ask &ask, Picture &pic)
{
   std::vector<unsigned char> bytes;
   if (!_fd_read(fd, bytes, memory)) return VIMAGO_DECODE_NOT_OPENED;
   const int corrupt = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   GError *error = nullptr;
   RsvgHandle *svg = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
   if (error) g_error_free(error);
   if (!svg) return corrupt;
   struct Unref
   {
      RsvgHandle *svg;
      ~Unref() { g_object_unref(svg); }
   } unref = { svg };
   std::vector<unsigned char>().swap(bytes);
   rsvg_handle_set_dpi(svg, _svg_dpi);
   double dw = 0, dh = 0;
   if (!rsvg_handle_get_intrinsic_size_in_pixels(svg, &dw, &dh))
     {
        gboolean has_w, has_h, has_box;
        RsvgLength lw, lh;
        RsvgRectangle box;
        rsvg_handle_get_intrinsic_dimensions(svg, &has_w, &lw, &has_h, &lh, &has_box, &box);
        if (!has_box) return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_UNKNOWN_FORMAT);
        dw = box.width;
        dh = box.height;
     }
   if (!(dw > 0) || !(dh > 0)) return VIMAGO_DECODE_NO_PICTURE;
   if (dw > 65535 || dh > 65535) return VIMAGO_DECODE_TOO_LARGE;
   const uint32_t fw = std::max(1u, static_cast<uint32_t>(std::ceil(dw)));
   const uint32_t fh = std::max(1u, static_cast<uint32_t>(std::ceil(dh)));
   const uint32_t scale = _scale_for(fw, fh, ask);
   const uint32_t w = std::max(1u, fw / scale), h = std::max(1u, fh / scale);
   if (!_fits(w, h, memory)) return VIMAGO_DECODE_TOO_LARGE;
   pic.pixels.assign(static_cast<size_t>(w) * h, 0);
   /* cairo's ARGB32 is the toolkit's: premultiplied, in the machine's order */
   cairo_surface_t *surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(pic.pixels.data()),
                                                                  CAIRO_FORMAT_ARGB32, static_cast<int>(w),
                                                                  static_cast<int>(h), static_cast<int>(w * 4));
   cairo_t *cr = cairo_create(surface);
   const RsvgRectangle viewport = { 0, 0, double(w), double(h) };
   const bool drawn = rsvg_handle_render_document(svg, cr, &viewport, &error);
   if (error) g_error_free(error);
   cairo_destroy(cr);
   cairo_surface_finish(surface);
   cairo_surface_destroy(surface);
   if (!drawn) return corrupt;
   pic.w = w;
   pic.h = h;
   if (w < fw || h < fh)
     {
        pic.full_w = fw;
        pic.full_h = fh;
     }
   pic.alpha = true;
   return 0;
}

/* The largest JPEG a camera embeds in its raw file: the toolkit has no
 * decoder of Canon's CR3, whose files hold a full-size JPEG beside the raw
 * data. Its offset and the size of its picture, 0 when there is none. */
size_t
_embedded_jpeg(const unsigned char *d, size_t len, uint64_t *area)
{
   size_t best = 0;
   *area = 0;
   for (size_t at = 0; at + 4 < len; at++)
     {
        if (d[at] != 0xff || d[at + 1] != 0xd8 || d[at + 2] != 0xff) continue;
        /* its segments, up to the frame header */
        size_t p = at + 2;
        while (p + 9 < len && d[p] == 0xff)
          {
             const unsigned m = d[p + 1];
             const size_t seg = (size_t(d[p + 2]) << 8) | d[p + 3];
             if (m >= 0xc0 && m <= 0xc3)
               {
                  const uint64_t h = (unsigned(d[p + 5]) << 8) | d[p + 6], w = (unsigned(d[p + 7]) << 8) | d[p + 8];
                  if (w * h > *area)
                    {
                       *area = w * h;
                       best = at;
                    }
                  break;
               }
             if (seg < 2 || m == 0xda) break;
             p += 2 + seg;
          }
     }
   return *area ? best : 0;
}

/* A camera's flip (libraw's: bit 2 swaps the sides, then bit 1 mirrors
 * top to bottom and bit 0 left to right, on the stored picture) applied. */
void
_raw_flip(Picture &pic, int flip)
{
   if (!(flip & 7)) return;
   const uint32_t iw = pic.w, ih = pic.h;
   const uint32_t ow = (flip & 4) ? ih : iw, oh = (flip & 4) ? iw : ih;
   std::vector<uint32_t> out(pic.pixels.size());
   for (uint32_t row = 0; row < oh; row++)
     for (uint32_t col = 0; col < ow; col++)
       {
          uint32_t ir = row, ic = col;
          if (flip & 4) std::swap(ir, ic);
          if (flip & 2) ir = ih - 1 - ir;
          if (flip & 1) ic = iw - 1 - ic;
          out[static_cast<size_t>(row) * ow + col] = pic.pixels[static_cast<size_t>(ir) * iw + ic];
       }
   pic.w = ow;
   pic.h = oh;
   pic.pixels.swap(out);
}

/* 8-bit RGB or grey rows of libraw's into the picture. */
bool
_raw_rgb(const libraw_processed_image_t *im, Picture &pic)
{
   if (im->type != LIBRAW_IMAGE_BITMAP || im->bits != 8 || (im->colors != 3 && im->colors != 1) || !im->width ||
       !im->height || im->data_size < size_t(im->width) * im->height * im->colors)
     return false;
   pic.w = im->width;
   pic.h = im->height;
   pic.pixels.resize(static_cast<size_t>(pic.w) * pic.h);
   const unsigned char *d = im->data;
   for (uint32_t &p : pic.pixels)
     {
        p = im->colors == 3 ? _premul(d[0], d[1], d[2], 255) : _premul(d[0], d[0], d[0], 255);
        d += im->colors;
     }
   return true;
}

/* A JPEG in memory through the toolkit's decoder, scaled down as it
 * decodes to no less than want_w x want_h, its own orientation left. */
bool
_jpeg_bytes(const unsigned char *data, size_t n, uint32_t want_w, uint32_t want_h, Picture &pic)
{
   Ecore_Evas *ee = _canvas();
   if (!ee) return false;
   Evas_Object *img = evas_object_image_add(ecore_evas_get(ee));
   evas_object_image_load_orientation_set(img, EINA_FALSE);
   evas_object_image_load_size_set(img, static_cast<int>(want_w), static_cast<int>(want_h));
   evas_object_image_memfile_set(img, const_cast<unsigned char *>(data), static_cast<int>(std::min<size_t>(n, INT32_MAX)),
                                 const_cast<char *>("jpg"), nullptr);
   int w = 0, h = 0;
   evas_object_image_size_get(img, &w, &h);
   const void *pixels = evas_object_image_data_get(img, EINA_FALSE);
   bool ok = evas_object_image_load_error_get(img) == EVAS_LOAD_ERROR_NONE && w > 0 && h > 0 && pixels;
   if (ok)
     {
        const size_t stride = std::max<size_t>(static_cast<size_t>(evas_object_image_stride_get(img)) / 4, size_t(w));
        pic.w = static_cast<uint32_t>(w);
        pic.h = static_cast<uint32_t>(h);
        pic.pixels.resize(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; y++)
          memcpy(pic.pixels.data() + static_cast<size_t>(y) * w, static_cast<const uint32_t *>(pixels) + y * stride,
                 static_cast<size_t>(w) * 4);
     }
   evas_object_del(img);
   return ok;
}

/* Camera raw files through libraw. A camera embeds a preview beside its
 * raw data: when that has the pixels asked for it is shown, otherwise the
 * raw data is developed, at half its size as libraw develops when that is
 * enough. Either way the picture's own size is the development's. */
int
_decode_raw(const char *path, bool orient, bool colour, uint64_t memory, const Ask &ask, Picture &pic)
{
   libraw_data_t *raw = libraw_init(0);
   if (!raw) return VIMAGO_DECODE_NO_OUTPUT;
   struct Close
   {
      libraw_data_t *raw;
      ~Close() { libraw_close(raw); }
   } close_raw = { raw };
   raw->params.user_flip = orient ? -1 : 0;
   raw->params.use_camera_wb = 1;
   if (libraw_open_file(raw, path) != LIBRAW_SUCCESS)
     return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_UNKNOWN_FORMAT);
   const int flip = orient ? raw->sizes.flip : 0;
   uint32_t fw = raw->sizes.width, fh = raw->sizes.height;
   if (flip & 4) std::swap(fw, fh);
   if (!fw || !fh) return VIMAGO_DECODE_NO_PICTURE;
   /* the raw data, its development in 16 bits, and ours */
   if (!_fits(fw, fh, memory / 2)) return VIMAGO_DECODE_TOO_LARGE;
   uint32_t want_w, want_h;
   _wanted(fw, fh, ask, &want_w, &want_h);

   uint32_t tw = raw->thumbnail.twidth, th = raw->thumbnail.theight;
   if (flip & 4) std::swap(tw, th);
   if (tw >= want_w && th >= want_h && _fits(tw, th, memory) && libraw_unpack_thumb(raw) == LIBRAW_SUCCESS)
     {
        int error = 0;
        libraw_processed_image_t *t = libraw_dcraw_make_mem_thumb(raw, &error);
        bool ok = false;
        std::string icc;
        if (t && t->type == LIBRAW_IMAGE_JPEG)
          {
             ok = _jpeg_bytes(t->data, t->data_size, (flip & 4) ? want_h : want_w, (flip & 4) ? want_w : want_h, pic);
             /* the colours the preview says it is in, or else the raw file */
             if (ok && colour) icc = _bytes_profile(t->data, t->data_size);
          }
        else if (t)
          ok = _raw_rgb(t, pic);
        if (t) libraw_dcraw_clear_mem(t);
        if (ok)
          {
             if (colour && icc.empty()) icc = _file_profile(path);
             if (!icc.empty())
               pic.profile = _colour_convert(pic.pixels, reinterpret_cast<const unsigned char *>(icc.data()), icc.size());
             _raw_flip(pic, flip);
             /* a preview smaller than the picture stands for it */
             if (pic.w < fw || pic.h < fh)
               {
                  pic.full_w = fw;
                  pic.full_h = fh;
               }
             return 0;
          }
        pic = Picture();
     }

   const uint32_t scale = _scale_for(fw, fh, ask);
   raw->params.half_size = scale >= 2;
   if (libraw_unpack(raw) != LIBRAW_SUCCESS || libraw_dcraw_process(raw) != LIBRAW_SUCCESS)
     return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   int error = 0;
   libraw_processed_image_t *im = libraw_dcraw_make_mem_image(raw, &error);
   const bool ok = im && _raw_rgb(im, pic);
   if (im) libraw_dcraw_clear_mem(im);
   if (!ok) return VIMAGO_DECODE_NO_PIXELS;
   if (pic.w < fw || pic.h < fh)
     {
        pic.full_w = fw;
        pic.full_h = fh;
     }
   /* what halving left to do (libraw halves only the pictures of a mosaic) */
   _scale_down(pic, std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t(pic.w) * scale / fw)));
   /* developed in sRGB, for a display of its own profile */
   if (colour && !_display.empty())
     {
        Icc_Found srgb;
        srgb.coding = Icc_Coding::SRGB;
        const std::string icc = vimago_icc_profile(srgb);
        pic.profile = _colour_convert(pic.pixels, reinterpret_cast<const unsigned char *>(icc.data()), icc.size());
     }
   return 0;
}

/* libheif itself, not the toolkit's decoder on it, which writes past its
 * picture when the declared size is larger than the coded one. Its
 * transformations (turns, mirrors, crops) are applied. */
int
_decode_heif(const char *path, bool colour, uint64_t memory, Picture &pic)
{
   heif_context *ctx = heif_context_alloc();
   heif_image_handle *h = nullptr;
   heif_image *im = nullptr;
   int status = VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE);
   if (ctx && heif_context_read_from_file(ctx, path, nullptr).code == heif_error_Ok &&
       heif_context_get_primary_image_handle(ctx, &h).code == heif_error_Ok)
     {
        const int w = heif_image_handle_get_width(h), hh = heif_image_handle_get_height(h);
        if (w <= 0 || hh <= 0)
          status = VIMAGO_DECODE_NO_PICTURE;
        else if (!_fits(static_cast<uint64_t>(w), static_cast<uint64_t>(hh), memory))
          status = VIMAGO_DECODE_TOO_LARGE;
        else if (heif_decode_image(h, &im, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                 heif_error_Ok)
          {
             int stride = 0;
             const uint8_t *p = heif_image_get_plane_readonly(im, heif_channel_interleaved, &stride);
             const int iw = heif_image_get_width(im, heif_channel_interleaved);
             const int ih = heif_image_get_height(im, heif_channel_interleaved);
             if (p && iw > 0 && ih > 0 && stride >= iw * 4)
               {
                  pic.w = static_cast<uint32_t>(iw);
                  pic.h = static_cast<uint32_t>(ih);
                  pic.alpha = heif_image_handle_has_alpha_channel(h);
                  pic.pixels.resize(static_cast<size_t>(iw) * ih);
                  for (int y = 0; y < ih; y++)
                    {
                       const uint8_t *row = p + static_cast<size_t>(y) * stride;
                       uint32_t *out = pic.pixels.data() + static_cast<size_t>(y) * iw;
                       for (int x = 0; x < iw; x++)
                         out[x] = _premul(row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]);
                    }
                  status = 0;
                  const size_t n = heif_image_handle_get_raw_color_profile_size(h);
                  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
                  if (colour && n && n < (16u << 20) &&
                      (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC))
                    {
                       std::vector<unsigned char> icc(n);
                       if (heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok)
                         pic.profile = _colour_convert(pic.pixels, icc.data(), icc.size());
                    }
                  /* no profile: what its coded colours name */
                  heif_color_profile_nclx *nclx = nullptr;
                  if (colour && type == heif_color_profile_type_nclx &&
                      heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx)
                    {
                       const std::string cicp =
                         vimago_icc_cicp(nclx->color_primaries, nclx->transfer_characteristics, !_display.empty());
                       if (!cicp.empty())
                         pic.profile = _colour_convert(pic.pixels, reinterpret_cast<const unsigned char *>(cicp.data()),
                                                       cicp.size());
                    }
                  heif_nclx_color_profile_free(nclx);
               }
             else
               status = VIMAGO_DECODE_NO_PIXELS;
          }
     }
   if (im) heif_image_release(im);
   if (h) heif_image_handle_release(h);
   if (ctx) heif_context_free(ctx);
   return status;
}

bool
_is_avif(const unsigned char *b, size_t n)
{
   if (n < 16 || memcmp(b + 4, "ftyp", 4)) return false;
   if (!memcmp(b + 8, "avif", 4) || !memcmp(b + 8, "avis", 4)) return true;
   /* a HEIF box whose brands name AVIF */
   uint32_t box = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
   for (size_t at = 16; at + 4 <= std::min<size_t>(box, n); at += 4)
     if (!memcmp(b + at, "avif", 4) || !memcmp(b + at, "avis", 4)) return true;
   return false;
}

bool
_is_jxl(const unsigned char *b, size_t n)
{
   return JxlSignatureCheck(b, n) >= JXL_SIG_CODESTREAM;
}

/* What the toolkit decodes: a file, or a JPEG within the bytes of one. */
struct Source
{
   const char *path = nullptr;
   const unsigned char *bytes = nullptr;
   size_t n = 0;
};

void
_source_set(Evas_Object *img, const Source &src)
{
   if (src.bytes)
     evas_object_image_memfile_set(img, const_cast<unsigned char *>(src.bytes),
                                   static_cast<int>(std::min<size_t>(src.n, INT32_MAX)), const_cast<char *>("jpg"),
                                   nullptr);
   else
     evas_object_image_file_set(img, src.path, nullptr);
}

/* The toolkit's decode of the source. The JPEG decoder scales down as it
 * decodes, by 2, 4 or 8; the scale-down the decoders of other formats
 * leave to do is in *rest. */
int
_decode_evas(const Source &src, bool orient, bool jpeg, const Ask &ask, Picture &pic, const uint32_t **rows,
             size_t *stride_px, Evas_Object **keep, uint32_t *rest)
{
   Ecore_Evas *ee = _canvas();
   if (!ee) return VIMAGO_DECODE_NO_OUTPUT;
   Evas_Object *img = evas_object_image_add(ecore_evas_get(ee));
   evas_object_image_load_orientation_set(img, orient);
   _source_set(img, src);
   Evas_Load_Error error = evas_object_image_load_error_get(img);
   if (error != EVAS_LOAD_ERROR_NONE) return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(error);
   /* its own size, from its header */
   int fw = 0, fh = 0;
   evas_object_image_size_get(img, &fw, &fh);
   if (fw <= 0 || fh <= 0) return VIMAGO_DECODE_NO_PICTURE;
   uint32_t scale = _scale_for(static_cast<uint32_t>(fw), static_cast<uint32_t>(fh), ask);
   *rest = scale;
   if (jpeg && scale > 1)
     {
        uint32_t by = 1;
        while (by < 8 && by * 2 <= scale) by *= 2;
        *rest = 1;
        evas_object_image_file_set(img, nullptr, nullptr);
        evas_object_image_load_scale_down_set(img, static_cast<int>(by));
        _source_set(img, src);
     }
   int w = 0, h = 0;
   evas_object_image_size_get(img, &w, &h);
   if (w <= 0 || h <= 0) return VIMAGO_DECODE_NO_PICTURE;
   const void *data = evas_object_image_data_get(img, EINA_FALSE);
   error = evas_object_image_load_error_get(img);
   if (error != EVAS_LOAD_ERROR_NONE) return VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(error);
   if (!data) return VIMAGO_DECODE_NO_PIXELS;
   pic.w = static_cast<uint32_t>(w);
   pic.h = static_cast<uint32_t>(h);
   if (w < fw || h < fh)
     {
        pic.full_w = static_cast<uint32_t>(fw);
        pic.full_h = static_cast<uint32_t>(fh);
     }
   pic.alpha = evas_object_image_alpha_get(img);
   *rows = static_cast<const uint32_t *>(data);
   *stride_px = static_cast<size_t>(evas_object_image_stride_get(img)) / 4;
   if (*stride_px < pic.w) *stride_px = pic.w;
   *keep = img;
   return 0;
}

/* The frames after the first of an animation the toolkit decodes (a
 * WebP's), each converted as the first, which first holds, was. */
void
_evas_frames(Evas_Object *img, const Picture &first, const std::string &icc, Frames &frames)
{
   const int count = evas_object_image_animated_frame_count_get(img);
   if (count < 2 ||
       !_frames_add(frames, first, evas_object_image_animated_frame_duration_get(img, 1, 0), uint32_t(count)))
     return;
   for (int n = 2; n <= count; n++)
     {
        evas_object_image_animated_frame_set(img, n);
        const uint32_t *rows = static_cast<const uint32_t *>(evas_object_image_data_get(img, EINA_FALSE));
        int w = 0, h = 0;
        evas_object_image_size_get(img, &w, &h);
        if (!rows || uint32_t(w) != first.w || uint32_t(h) != first.h)
          {
             frames.first_only = VIMAGO_FIRST_DAMAGED;
             return;
          }
        Picture next;
        next.w = first.w;
        next.h = first.h;
        next.alpha = evas_object_image_alpha_get(img);
        const size_t stride = std::max<size_t>(size_t(evas_object_image_stride_get(img)) / 4, next.w);
        next.pixels.resize(size_t(next.w) * next.h);
        for (uint32_t y = 0; y < next.h; y++)
          memcpy(next.pixels.data() + size_t(y) * next.w, rows + y * stride, next.w * 4);
        if (!icc.empty())
          next.profile = _colour_convert(next.pixels, reinterpret_cast<const unsigned char *>(icc.data()), icc.size());
        if (!_frames_add(frames, next, evas_object_image_animated_frame_duration_get(img, n, 0), uint32_t(count)))
          return;
     }
}

/* The viewer went: this process and every one it started (the toolkit's
 * helper and the shell before it), which are its process group. */
char _link_made[64]; /* the helper's link while it is there */

void
_end_cb(int)
{
   if (_link_made[0]) unlink(_link_made);
   kill(0, SIGKILL);
   _exit(VIMAGO_DECODE_USAGE);
}

/* The link to the picture a helper program is given, in place of its
 * name: the helper is started through a shell, and no name of the user's
 * reaches it. The link leads to the decoder's own descriptor of the
 * picture, which the helper inherits. */
struct Helper_Link
{
   char path[64] = "";
};

bool
_helper_link(int picture, Helper_Link &link)
{
   snprintf(link.path, sizeof(link.path), VIMAGO_DECODE_LINK, static_cast<long>(getpid()));
   char target[32];
   snprintf(target, sizeof(target), "/proc/self/fd/%d", picture);
   int flags = fcntl(picture, F_GETFD);
   if (flags < 0 || fcntl(picture, F_SETFD, flags & ~FD_CLOEXEC)) return false;
   /* one left by a killed decoder of the same pid */
   if (symlink(target, link.path) && (errno != EEXIST || unlink(link.path) || symlink(target, link.path)))
     {
        link.path[0] = '\0';
        return false;
     }
   memcpy(_link_made, link.path, sizeof(_link_made));
   return true;
}

/* ---- the decoders of our own (vimago_decode_formats.h) -------------- */

/* The picture's file mapped whole, read-only: a large Photoshop file's
 * layers are never read, only its merged picture at the end. */
struct Mapped
{
   const unsigned char *d = nullptr;
   size_t n = 0;
   explicit Mapped(int fd)
   {
      struct stat st;
      if (fd >= 0 && !fstat(fd, &st) && S_ISREG(st.st_mode) && st.st_size > 0)
        {
           void *m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
           if (m != MAP_FAILED)
             {
                d = static_cast<const unsigned char *>(m);
                n = static_cast<size_t>(st.st_size);
             }
        }
   }
   ~Mapped()
   {
      if (d) munmap(const_cast<unsigned char *>(d), n);
   }
   Mapped(const Mapped &) = delete;
   Mapped &operator=(const Mapped &) = delete;
};

int
_decode_psd(int fd, uint64_t memory, bool colour, Picture &pic)
{
   const Mapped file(fd);
   if (!file.d) return VIMAGO_DECODE_NOT_OPENED;
   Decoded decoded;
   const int status = vimago_psd_decode(file.d, file.n, memory, { colour, _display }, decoded);
   if (!status) _take(decoded, pic);
   return status;
}

int
_decode_pnm(int fd, uint64_t memory, Picture &pic)
{
   const Mapped file(fd);
   if (!file.d) return VIMAGO_DECODE_NOT_OPENED;
   Decoded decoded;
   const int status = vimago_pnm_decode(file.d, file.n, memory, decoded);
   if (!status) _take(decoded, pic);
   return status;
}

/* An animated PNG's frames, each canvas converted as the file's colours
 * say and handed to the frames writer; the first is pic too. */
int
_decode_apng(int fd, const char *path, uint64_t memory, bool colour, Picture &pic, Frames &frames)
{
   const Mapped file(fd);
   if (!file.d) return VIMAGO_DECODE_NOT_OPENED;
   const std::string icc = colour ? _file_profile(path) : std::string();
   bool damaged = false;
   const int status = vimago_apng_decode(
     file.d, file.n, memory,
     [&](const Decoded &canvas, double seconds, uint32_t count) {
        Picture next;
        next.w = canvas.w;
        next.h = canvas.h;
        next.alpha = canvas.alpha;
        next.pixels = canvas.pixels;
        if (!icc.empty())
          next.profile = _colour_convert(next.pixels, reinterpret_cast<const unsigned char *>(icc.data()), icc.size());
        if (!frames.count)
          {
             pic = next;
             if (count < 2) return false;
          }
        return _frames_add(frames, next, seconds, count);
     },
     &damaged);
   if (status) return status < 0 ? VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_CORRUPT_FILE) : status;
   if (damaged && !frames.first_only) frames.first_only = VIMAGO_FIRST_DAMAGED;
   return 0;
}

/* A CMYK JPEG whose profile is of CMYK, scaled down as it decodes and
 * turned as it says; -1 when it is none. */
int
_decode_jpeg_cmyk(int fd, bool orient, uint64_t memory, const Ask &ask, Picture &pic)
{
   const Mapped file(fd);
   uint32_t w = 0, h = 0;
   int orientation = 1;
   std::string icc;
   if (!file.d || !vimago_jpeg_cmyk_probe(file.d, file.n, &w, &h, &orientation, &icc)) return -1;
   if (!orient) orientation = 1;
   /* the turns clockwise after a mirror, of Exif's orientations */
   constexpr int turns[9] = { 0, 0, 0, 2, 2, 3, 1, 1, 3 };
   constexpr bool mirror[9] = { false, false, true, false, true, true, false, true, false };
   const bool sideways = orientation >= 5;
   const uint32_t scale = _scale_for(sideways ? h : w, sideways ? w : h, ask);
   uint32_t by = 1;
   while (by < 8 && by * 2 <= scale) by *= 2;
   Decoded decoded;
   const int status = vimago_jpeg_cmyk_decode(file.d, file.n, by, memory, icc, { true, _display }, decoded);
   if (status) return status;
   _take(decoded, pic);
   _orient(pic, turns[orientation], mirror[orientation]);
   pic.full_w = sideways ? h : w;
   pic.full_h = sideways ? w : h;
   _scale_down(pic, scale / by);
   if (pic.w == pic.full_w && pic.h == pic.full_h) pic.full_w = pic.full_h = 0;
   return 0;
}

} // namespace

int
main(int argc, char **argv)
{
   const char *try_open = nullptr;
   bool try_socket = false, try_exec = false;
   long wait_for = 0, parent = 0;
   int arg = 1;
   for (; arg < argc && !strncmp(argv[arg], "--", 2); arg++)
     {
        if (!strncmp(argv[arg], "--try-open=", 11))
          try_open = argv[arg] + 11;
        else if (!strcmp(argv[arg], "--try-socket"))
          try_socket = true;
        else if (!strcmp(argv[arg], "--try-exec"))
          try_exec = true;
        else if (!strncmp(argv[arg], "--wait=", 7))
          wait_for = atol(argv[arg] + 7);
        else if (!strncmp(argv[arg], "--parent=", 9))
          parent = atol(argv[arg] + 9);
        else
          return VIMAGO_DECODE_USAGE;
     }
   /* The viewer's end is this process's end, and that of everything it
    * starts: it leads a process group of its own (the viewer starts it so,
    * and the group is ended as a whole), and the end of its parent ends
    * the group. A parent that went before the death signal was set is
    * seen in the parent it has now. */
   setpgid(0, 0);
   struct sigaction end = {};
   end.sa_handler = _end_cb;
   sigaction(SIGTERM, &end, nullptr);
   prctl(PR_SET_PDEATHSIG, SIGTERM);
   if (wait_for) parent = wait_for;
   if (parent ? getppid() != parent : getppid() == 1) return VIMAGO_DECODE_USAGE;
   /* the answer's memory is never a helper's; nor the viewer's end of the
    * arguments or the display's profile */
   fcntl(_out_fd, F_SETFD, FD_CLOEXEC);
   fcntl(_display_fd, F_SETFD, FD_CLOEXEC);
   if (wait_for) fcntl(0, F_SETFD, FD_CLOEXEC);
   const bool writes_fenced = _fence_landlock_writes();
   std::vector<std::string> given;
   if (wait_for)
     {
        /* what starting takes, done before there is a picture */
        _canvas();
        std::string in;
        char buf[4096];
        ssize_t n;
        while ((n = read(0, buf, sizeof(buf))) > 0 && in.size() < 65536) in.append(buf, static_cast<size_t>(n));
        for (size_t at = 0, end; (end = in.find('\0', at)) != std::string::npos; at = end + 1)
          given.push_back(in.substr(at, end - at));
        if (given.size() != 5 && given.size() != 6) return VIMAGO_DECODE_USAGE;
     }
   else
     {
        if (argc - arg < 5 || argc - arg > 6) return VIMAGO_DECODE_USAGE;
        for (int i = arg; i < argc; i++) given.push_back(argv[i]);
     }
   const bool orient = given[0] == "1";
   const bool colour = given[1] == "1";
   const uint64_t memory_limit = strtoull(given[2].c_str(), nullptr, 10);
   uint64_t memory = memory_limit;
   Ask ask;
   ask.least = static_cast<uint32_t>(std::clamp(atoi(given[3].c_str()), 1, 64));
   if (const char *box = strchr(given[3].c_str(), ':'))
     if (sscanf(box + 1, "%ux%u", &ask.box_w, &ask.box_h) != 2 || !ask.box_w || !ask.box_h) ask.box_w = ask.box_h = 0;
   const char *path = given[4].c_str();
   Frames frames;
   clock_gettime(CLOCK_MONOTONIC, &frames.started);
   frames.budget = given.size() > 5 ? strtoull(given[5].c_str(), nullptr, 10) : 0;
   frames.scale = ask.least;
   frames.colour = colour;

   uint32_t fence = VIMAGO_FENCE_LIMITS;
   _limit(RLIMIT_CPU, 20);
   _limit(RLIMIT_CORE, 0);
   /* The sanitizers reserve terabytes of address space: under them only
    * the time is limited. */
#if !defined(__SANITIZE_ADDRESS__)
   if (memory_limit) _limit(RLIMIT_AS, memory_limit);
#endif
   /* no limit given: what the largest picture takes */
   if (!memory) memory = UINT64_C(65535) * 65535 * 4 * 3;
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   setenv("EINA_LOG_LEVEL", "0", 1);

   /* the display's profile, when the viewer hands one */
   if (!colour) close(_display_fd);
   if (colour)
     {
        char buf[65536];
        ssize_t n;
        /* from its start: a waiting process's was written after it began */
        off_t at = 0;
        while ((n = pread(_display_fd, buf, sizeof(buf), at)) > 0 && _display.size() < (16u << 20))
          {
             _display.append(buf, static_cast<size_t>(n));
             at += n;
          }
        close(_display_fd);
     }

   /* which decoder, from the first bytes; the picture stays open */
   unsigned char head[64] = {};
   size_t got = 0;
   const int picture = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
   {
      struct stat st;
      if (picture < 0 || fstat(picture, &st) || !S_ISREG(st.st_mode)) return VIMAGO_DECODE_NOT_OPENED;
      ssize_t n = pread(picture, head, sizeof(head), 0);
      got = n > 0 ? static_cast<size_t>(n) : 0;
   }
   const bool avif = _is_avif(head, got), jxl = !avif && _is_jxl(head, got);
   const bool raw_named = _named(path, _raw_names);
   /* classic TIFF, and BigTIFF */
   const bool tiff = got >= 4 &&
                     (!memcmp(head, "II*\0", 4) || !memcmp(head, "MM\0*", 4) || !memcmp(head, "II+\0", 4) ||
                      !memcmp(head, "MM\0+", 4)) &&
                     !_helper_named(path) && !_svg_named(path) && !raw_named;
   /* Canon's CR3: an ISO box file of the brand "crx " */
   const bool preview = got >= 12 && !memcmp(head + 4, "ftypcrx ", 8);
   /* HEIF and HEIC: an ISO box file of one of their brands */
   const bool heif = !avif && got >= 12 && !memcmp(head + 4, "ftyp", 4) &&
                     (!memcmp(head + 8, "heic", 4) || !memcmp(head + 8, "heix", 4) || !memcmp(head + 8, "mif1", 4) ||
                      !memcmp(head + 8, "msf1", 4) || !memcmp(head + 8, "heim", 4) || !memcmp(head + 8, "heis", 4) ||
                      !memcmp(head + 8, "hevc", 4) || !memcmp(head + 8, "hevx", 4));
   const bool raw = !avif && !jxl && !preview && !heif && raw_named;
   const bool svg = !avif && !jxl && !tiff && !preview && !heif && !raw && _svg_named(path);
   const bool helper = !avif && !jxl && !tiff && !preview && !heif && !raw && !svg && _helper_named(path);
   /* decoded by our own decoders */
   const bool psd = !helper && !svg && !raw && vimago_psd_is(head, got);
   const bool pnm = !helper && !svg && !raw && vimago_pnm_is(head, got);
   /* an animated PNG, when its frames are asked for: its acTL may come
    * after other chunks than the first bytes hold */
   bool apng = false;
   if (frames.budget && !helper && !svg && !raw && got >= 8 && !memcmp(head, "\x89PNG\r\n\x1a\n", 8))
     {
        const Mapped file(picture);
        apng = file.d && vimago_apng_is(file.d, file.n);
     }

   /* the toolkit's engine is loaded before the fence: its loaders come
    * from the system's libraries, which stay readable */
   if (!avif && !jxl && !tiff && !heif && !svg && !psd && !pnm && !apng && !_canvas()) return VIMAGO_DECODE_NO_OUTPUT;
   Helper_Link link;
   if (helper && !_helper_link(picture, link)) return VIMAGO_DECODE_NOT_OPENED;

   if (_fence_landlock(path, helper, svg) && writes_fenced) fence |= VIMAGO_FENCE_LANDLOCK;
   if (_fence_seccomp(helper)) fence |= VIMAGO_FENCE_SECCOMP;

   if (try_open)
     {
        int fd = open(try_open, O_RDONLY | O_CLOEXEC);
        return fd < 0 ? 1 : 0;
     }
   if (try_exec)
     {
        char *none[] = { const_cast<char *>("true"), nullptr };
        execve("/bin/true", none, environ);
        return 1;
     }
   if (try_socket)
     {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int fd6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd < 0 && fd6 < 0 ? 1 : 0;
     }

   Picture pic;
   int status;
   if (tiff || svg)
     {
        /* reduced as they are read or drawn */
        status = svg ? _decode_svg(picture, memory, ask, pic) : _decode_tiff(path, memory, colour, ask, pic);
        if (status) _exit(status);
        _untagged(pic.pixels, colour, pic.profile);
        _exit(_answer(pic, fence, pic.pixels.data(), pic.w));
     }
   if (avif || jxl || heif || psd || pnm || apng)
     {
        frames.fence = fence;
        status = avif   ? _decode_avif(path, orient, memory, colour, pic, frames)
                 : jxl  ? _decode_jxl(path, orient, memory, colour, pic, frames)
                 : psd  ? _decode_psd(picture, memory, colour, pic)
                 : pnm  ? _decode_pnm(picture, memory, pic)
                 : apng ? _decode_apng(picture, path, memory, colour, pic, frames)
                        : _decode_heif(path, colour, memory, pic);
        if (status) _exit(status);
        if (frames.count > 1 && !frames.first_only) _exit(_frames_answer(frames));
        pic.first_only = frames.first_only;
        if (!pic.w || !pic.h) _exit(VIMAGO_DECODE_NO_PICTURE);
        _scale_down(pic, _scale_for(pic.w, pic.h, ask));
        _untagged(pic.pixels, colour, pic.profile);
        _exit(_answer(pic, fence, pic.pixels.data(), pic.w));
     }
   if (raw)
     {
        status = _decode_raw(path, orient, colour, memory, ask, pic);
        if (status) _exit(status);
        _untagged(pic.pixels, colour, pic.profile);
        _exit(_answer(pic, fence, pic.pixels.data(), pic.w));
     }
   const uint32_t *rows = nullptr;
   size_t stride = 0;
   Evas_Object *img = nullptr;
   const bool jpeg = preview || (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff);
   /* a CMYK JPEG with its profile: its inks through it */
   if (jpeg && !preview && colour)
     {
        status = _decode_jpeg_cmyk(picture, orient, memory, ask, pic);
        if (status > 0) _exit(status);
        if (!status)
          {
             _untagged(pic.pixels, colour, pic.profile);
             _exit(_answer(pic, fence, pic.pixels.data(), pic.w));
          }
     }
   std::vector<unsigned char> bytes;
   Source src;
   src.path = link.path[0] ? link.path : path;
   if (preview)
     {
        if (!_file_read(path, bytes, memory * 4)) _exit(VIMAGO_DECODE_NOT_OPENED);
        uint64_t area = 0;
        const size_t at = _embedded_jpeg(bytes.data(), bytes.size(), &area);
        if (!area) _exit(VIMAGO_DECODE_LOAD_ERROR + static_cast<int>(EVAS_LOAD_ERROR_UNKNOWN_FORMAT));
        src.bytes = bytes.data() + at;
        src.n = bytes.size() - at;
     }
   uint32_t rest = 1;
   status = _decode_evas(src, orient, jpeg, ask, pic, &rows, &stride, &img, &rest);
   /* the helper has drawn it */
   if (link.path[0])
     {
        _link_made[0] = '\0';
        unlink(link.path);
     }
   if (status) _exit(status);
   std::string icc = colour ? _file_profile(path) : std::string();
   /* saying nothing of its colours (or a profile that does not convert
    * it), it is taken for sRGB */
   if (colour && icc.empty() && !_display.empty()) icc = _srgb_profile();
   /* a WebP's frames, when they are asked for */
   const bool webp = got >= 12 && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WEBP", 4);
   const bool animation = webp && frames.budget && evas_object_image_animated_get(img);
   if (!icc.empty() || animation)
     {
        pic.pixels.resize(static_cast<size_t>(pic.w) * pic.h);
        for (uint32_t y = 0; y < pic.h; y++)
          memcpy(pic.pixels.data() + static_cast<size_t>(y) * pic.w, rows + y * stride, pic.w * 4);
        if (!icc.empty())
          pic.profile = _colour_convert(pic.pixels, reinterpret_cast<const unsigned char *>(icc.data()), icc.size());
        rows = pic.pixels.data();
        stride = pic.w;
     }
   if (animation)
     {
        frames.fence = fence;
        _evas_frames(img, pic, icc, frames);
        if (frames.count > 1 && !frames.first_only) _exit(_frames_answer(frames));
        pic.first_only = frames.first_only;
     }
   /* The toolkit's decoders of the other formats do not scale down as
    * they decode: the picture is scaled down here, for the viewer's memory. */
   if (rest > 1)
     {
        if (rows == pic.pixels.data())
          _scale_down(pic, rest);
        else
          _scale_down_rows(rows, stride, pic.w, pic.h, rest, pic);
        _exit(_answer(pic, fence, pic.pixels.data(), pic.w));
     }
   /* nothing to free for a process that ends now */
   _exit(_answer(pic, fence, rows, stride));
}
