/* vimago-check: decodes one picture with the toolkit's loaders, in a
 * process of its own, under limits on memory and time, and says by its
 * exit status whether the viewer may decode it itself. The viewer runs it
 * for the formats whose decoders are fragile, and for damaged GIFs (of
 * which the view shows the first frame only): when a decoder crashes or
 * runs away, only this process goes.
 *
 *   vimago-check ORIENT MEMORY_BYTES < PATH (ended by a NUL or the input's end)
 *
 * Exit status: 0 decoded; 3 no picture (a size of zero or less); 4 no
 * pixels; 10 + the toolkit's load error; anything else (a signal) a crash. */

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <Ecore.h>
#include <Ecore_Evas.h>
#include <Evas.h>

namespace
{

void
_limit(int resource, rlim_t value)
{
   struct rlimit r = { value, value };
   setrlimit(resource, &r);
}

} // namespace

int
main(int argc, char **argv)
{
   if (argc < 3) return 64;
   const bool orient = argv[1][0] == '1';
   const rlim_t memory = strtoull(argv[2], nullptr, 10);

   std::string path;
   char buf[4096];
   ssize_t n;
   while ((n = read(0, buf, sizeof(buf))) > 0 && path.size() < 65536)
     path.append(buf, static_cast<size_t>(n));
   if (size_t end = path.find('\0'); end != std::string::npos) path.resize(end);
   if (path.empty()) return 64;

   _limit(RLIMIT_CPU, 20);
   _limit(RLIMIT_CORE, 0);
   /* The sanitizers reserve terabytes of address space: under them only
    * the time is limited. */
#if !defined(__SANITIZE_ADDRESS__)
   if (memory) _limit(RLIMIT_AS, memory);
#else
   (void)memory;
#endif
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   setenv("EINA_LOG_LEVEL", "0", 1);

   if (!ecore_evas_init()) return 70;
   Ecore_Evas *ee = ecore_evas_buffer_new(1, 1);
   if (!ee) return 70;
   Evas_Object *img = evas_object_image_add(ecore_evas_get(ee));
   evas_object_image_load_orientation_set(img, orient);
   evas_object_image_file_set(img, path.c_str(), nullptr);
   Evas_Load_Error error = evas_object_image_load_error_get(img);
   if (error != EVAS_LOAD_ERROR_NONE) _exit(10 + error);
   int w = 0, h = 0;
   evas_object_image_size_get(img, &w, &h);
   if (w <= 0 || h <= 0) _exit(3);
   if (!evas_object_image_data_get(img, EINA_FALSE)) _exit(4);
   error = evas_object_image_load_error_get(img);
   if (error != EVAS_LOAD_ERROR_NONE) _exit(10 + error);
   /* nothing to free for a process that ends now */
   _exit(0);
}
