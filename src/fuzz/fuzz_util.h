#ifndef VIMAGO_FUZZ_UTIL_H
#define VIMAGO_FUZZ_UTIL_H

/* What the fuzz targets share: a private temporary folder, removed at exit,
 * and the writing of one input into a file there. */

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <Ecore_File.h>

namespace fuzz
{

inline std::string &
_tmp_root(void)
{
   static std::string root;
   return root;
}

inline void
_tmp_remove(void)
{
   if (!_tmp_root().empty()) ecore_file_recursive_rm(_tmp_root().c_str());
}

/* A folder of its own under TMPDIR, made once and removed at exit. */
inline const std::string &
tmp_dir(void)
{
   std::string &root = _tmp_root();
   if (root.empty())
     {
        const char *base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/vimago-fuzz-XXXXXX";
        if (!mkdtemp(templ.data())) abort();
        root = templ;
        atexit(_tmp_remove);
     }
   return root;
}

/* Replaces the file's content with the input. */
inline void
file_put(const std::string &path, const uint8_t *data, size_t size)
{
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   if (fd < 0) abort();
   size_t done = 0;
   while (done < size)
     {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
     }
   close(fd);
}

/* Stops the run with a message: libFuzzer keeps the input as a crash. */
[[noreturn]] inline void
fail(const char *what)
{
   fprintf(stderr, "fuzz check failed: %s\n", what);
   abort();
}

} // namespace fuzz

#endif
