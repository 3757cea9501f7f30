#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <signal.h>

#include "vimago_build.h"
#include "vimago_image_private.h"
#include "vimago_private.h"

/* The pictures whose decoders are fragile are decoded first by a
 * short-lived process (vimago-check) that the main loop never waits on:
 * if the decoder crashes, runs out of memory or out of time, that process
 * goes and the view reports the file; otherwise the view decodes it. */

namespace
{

constexpr const char *_check_tag = "vimago-check";
constexpr double _check_timeout = 15.0;

/* A GIF's first frame decodes at tens of megapixels a second: one that
 * takes far longer is spinning in its decoder. */
double
_check_seconds(const Image_Header &header)
{
   if (header.format != Image_Format::GIF || !header.sized) return _check_timeout;
   const double pixels = static_cast<double>(header.w) * static_cast<double>(header.h);
   return std::min(_check_timeout, 2.0 + pixels / 20e6);
}

} // namespace

struct Vimago_Check
{
   Evas_Object *view; /* NULL once nobody waits for the answer */
   Ecore_Exe *exe;
   Ecore_Timer *timeout;
   Eina_Stringshare *path;
   double seconds;
   bool timed_out;
};

namespace
{

std::string _checker = VIMAGO_COMPILE_LIBEXEC_DIR "/vimago-check";
Ecore_Event_Handler *_check_del_handler = nullptr;

/* The program's path on a command line. A plain path is left as it is, so
 * that ecore_exe runs it directly and its end is the checker's own; any
 * other is quoted for the shell that ecore_exe then starts. */
std::string
_quoted(const std::string &s)
{
   if (s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") ==
       std::string::npos)
     return s;
   std::string q = "'";
   for (char c : s)
     q += c == '\'' ? std::string("'\\''") : std::string(1, c);
   return q + "'";
}

Eina_Bool
_check_timeout_cb(void *data)
{
   Vimago_Check *run = static_cast<Vimago_Check *>(data);
   run->timeout = nullptr;
   run->timed_out = true;
   kill(ecore_exe_pid_get(run->exe), SIGKILL);
   return ECORE_CALLBACK_CANCEL;
}

Eina_Bool
_check_del_cb(void *data EINA_UNUSED, int type EINA_UNUSED, void *event)
{
   Ecore_Exe_Event_Del *ev = static_cast<Ecore_Exe_Event_Del *>(event);
   if (!ev->exe) return ECORE_CALLBACK_PASS_ON;
   const char *tag = ecore_exe_tag_get(ev->exe);
   if (!tag || strcmp(tag, _check_tag)) return ECORE_CALLBACK_PASS_ON;
   Vimago_Check *run = static_cast<Vimago_Check *>(ecore_exe_data_get(ev->exe));
   if (!run) return ECORE_CALLBACK_DONE;
   if (run->timeout) ecore_timer_del(run->timeout);

   char why[160] = "";
   if (run->timed_out)
     snprintf(why, sizeof(why), "its decoder took more than %.0f seconds", run->seconds);
   else if (ev->signalled)
     snprintf(why, sizeof(why), "its decoder crashed (signal %d) in a separate check", ev->exit_signal);
   else if (ev->exit_code > 128 && ev->exit_code < 128 + 65)
     /* a shell between: it reports its child's signal as 128 plus it */
     snprintf(why, sizeof(why), "its decoder crashed (signal %d) in a separate check", ev->exit_code - 128);
   else if (ev->exit_code == 3)
     snprintf(why, sizeof(why), "its decoder gives no picture (a size of zero or less)");
   else if (ev->exit_code >= 10 && ev->exit_code < 20)
     snprintf(why, sizeof(why), "%s", evas_load_error_str(static_cast<Evas_Load_Error>(ev->exit_code - 10)));
   else if (ev->exit_code)
     snprintf(why, sizeof(why), "its decoder failed (status %d) in a separate check", ev->exit_code);

   Evas_Object *view = run->view;
   Eina_Stringshare *path = run->path;
   free(run);
   if (view)
     {
        Smart_Data *sd = SMART_DATA_GET(view);
        if (sd && sd->load.check == run)
          {
             sd->load.check = nullptr;
             _vimago_image_checked(view, sd, path, why[0] ? why : nullptr);
          }
     }
   eina_stringshare_del(path);
   return ECORE_CALLBACK_DONE;
}

} // namespace

void
_vimago_image_checker_set(const char *path)
{
   _checker = path ? path : VIMAGO_COMPILE_LIBEXEC_DIR "/vimago-check";
}

bool
_vimago_image_check_start(Evas_Object *obj, Smart_Data *sd, const char *path, bool orient,
                          const Image_Header &header)
{
   _vimago_image_check_cancel(sd);
   if (!_check_del_handler) _check_del_handler = ecore_event_handler_add(ECORE_EXE_EVENT_DEL, _check_del_cb, nullptr);

   /* the decoder's own memory on top of the budget, and the program's */
   char cmd[2048];
   snprintf(cmd, sizeof(cmd), "%s %d %" PRIu64, _quoted(_checker).c_str(), orient ? 1 : 0,
            _image_budget() * 2 + (UINT64_C(512) << 20));
   Vimago_Check *run = static_cast<Vimago_Check *>(calloc(1, sizeof(Vimago_Check)));
   if (!run) return false;
   run->view = obj;
   run->path = eina_stringshare_add(path);
   /* the path goes in on the standard input: no shell ever reads it */
   run->exe = ecore_exe_pipe_run(cmd,
                                 static_cast<Ecore_Exe_Flags>(ECORE_EXE_PIPE_WRITE | ECORE_EXE_PIPE_ERROR |
                                                              ECORE_EXE_TERM_WITH_PARENT),
                                 run);
   if (!run->exe)
     {
        ERR("Can not run %s to check '%s'", _checker.c_str(), path);
        eina_stringshare_del(run->path);
        free(run);
        return false;
     }
   ecore_exe_tag_set(run->exe, _check_tag);
   ecore_exe_send(run->exe, path, static_cast<int>(strlen(path) + 1));
   ecore_exe_close_stdin(run->exe);
   run->seconds = _check_seconds(header);
   run->timeout = ecore_timer_add(run->seconds, _check_timeout_cb, run);
   sd->load.check = run;
   return true;
}

/* Nobody waits for the running check any more: it is stopped, and its end
 * only frees its record. */
void
_vimago_image_check_cancel(Smart_Data *sd)
{
   Vimago_Check *run = sd->load.check;
   if (!run) return;
   sd->load.check = nullptr;
   run->view = nullptr;
   if (run->timeout) ecore_timer_del(run->timeout);
   run->timeout = nullptr;
   /* not ecore_exe_kill, which warns when a check that has just ended
    * is not gone yet */
   kill(ecore_exe_pid_get(run->exe), SIGKILL);
}
