#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "vimago_exif_private.h"

namespace
{

bool
_wait(pid_t pid, int *status)
{
   while (waitpid(pid, status, 0) < 0)
     if (errno != EINTR) return false;
   return true;
}

} // namespace

/* The desktop's handler is started without a shell, the URI one argument
 * of its own. A first child starts a second and ends at once, so that the
 * viewer reaps it here and the second, adopted by init, leaves no zombie:
 * that one runs xdg-open on the geo: URI, waits for it and, when no
 * handler took the URI, runs xdg-open on the map page instead. */
bool
_exif_map_open(const Exif_Position &p)
{
   if (!p.valid) return false;
   /* made before the fork: the children only fork, wait and exec */
   std::string geo = _exif_position_geo_uri(p), osm = _exif_position_osm_url(p);
   char open_cmd[] = "xdg-open";
   char *geo_argv[] = { open_cmd, geo.data(), nullptr };
   char *osm_argv[] = { open_cmd, osm.data(), nullptr };

   pid_t first = fork();
   if (first < 0) return false;
   if (first == 0)
     {
        /* the viewer's handler would tell its main loop of these ends */
        signal(SIGCHLD, SIG_DFL);
        pid_t second = fork();
        if (second != 0) _exit(second < 0 ? 1 : 0);
        pid_t handler = fork();
        if (handler == 0)
          {
             execvp(open_cmd, geo_argv);
             _exit(127);
          }
        int status = 0;
        if (handler > 0 && _wait(handler, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0) _exit(0);
        execvp(open_cmd, osm_argv);
        _exit(127);
     }
   int status = 0;
   return _wait(first, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
