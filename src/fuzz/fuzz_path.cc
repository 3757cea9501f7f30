/* A command-line argument turned into a path and offered to the file list.
 * A plain argument comes back unchanged; a file:// one gives no path or
 * the path part after its host with the percent escapes resolved (the
 * toolkit's decoder reads past the end of some URIs and cuts others: only
 * a memory checker such as valgrind sees the first, this oracle the
 * second); the list takes the path exactly when it ends with an entry of the
 * extension table, letters compared without regard to case, as the
 * toolkit's own extension test says. */

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <Efreet.h>
#include <Elementary.h>

#include "fuzz_util.h"
#include "vimago_main.h"
#include "vimago_private.h"

namespace
{

bool
_reference_supported(const char *path)
{
   if (!path) return false;
   /* the viewer's own table, tested here in the plain way */
   for (const char *const *ext = _file_extensions(); *ext; ext++)
     if (eina_str_has_extension(path, *ext)) return true;
   return false;
}

int
_hex(char c)
{
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

/* What a file:// URI names: the text after its host, up to a query or
 * fragment, its escapes resolved; false when it names no local file (a
 * host other than this machine, no path, an escape that is not two hex
 * digits, a NUL). */
bool
_reference_uri_path(const std::string &uri, std::string *path)
{
   path->clear();
   std::string rest = uri.substr(7, uri.find_first_of("?#", 7) == std::string::npos ? std::string::npos
                                                                                       : uri.find_first_of("?#", 7) - 7);
   size_t slash = rest.find('/');
   std::string host = rest.substr(0, slash);
   char name[256] = "";
   if (!host.empty() && strcasecmp(host.c_str(), "localhost") &&
       (gethostname(name, sizeof(name)) || strcasecmp(host.c_str(), name)))
     return false;
   if (slash == std::string::npos) return false;
   for (size_t i = slash; i < rest.size(); i++)
     {
        if (rest[i] != '%')
          {
             *path += rest[i];
             continue;
          }
        if (i + 2 >= rest.size() || _hex(rest[i + 1]) < 0 || _hex(rest[i + 2]) < 0) return false;
        char c = static_cast<char>(_hex(rest[i + 1]) * 16 + _hex(rest[i + 2]));
        if (!c) return false;
        *path += c;
        i += 2;
     }
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerInitialize(int *argc EINA_UNUSED, char ***argv EINA_UNUSED)
{
   setenv("EINA_LOG_BACKTRACE", "0", 1);
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   eina_init();
   efreet_init();
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   eina_log_domain_level_set("vimago", EINA_LOG_LEVEL_CRITICAL);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* One argument as the shell hands it over: up to its first NUL. */
   std::string arg(reinterpret_cast<const char *>(data), size);
   arg.resize(strlen(arg.c_str()));

   char *path = _file_path_get(arg.c_str());
   bool uri = !strncasecmp(arg.c_str(), "file://", 7);
   if (!uri && (!path || arg != path)) fuzz::fail("a plain argument did not come back unchanged");
   std::string named;
   if (uri && path && (!_reference_uri_path(arg, &named) || named != path))
     fuzz::fail("a URI gave a path other than the one it names");

   /* Appended after one entry, and inserted in order among two. */
   Eina_List *list = _file_list_append(nullptr, "/0/first.png", 0, false);
   Eina_List *sorted = _file_list_append(nullptr, "/m/middle.jpg", 0, true);
   sorted = _file_list_append(sorted, "/z/last.gif", 0, true);
   list = _file_list_append(list, path, 0, false);
   sorted = _file_list_append(sorted, path, 0, true);

   bool expected = _reference_supported(path);
   if ((eina_list_count(list) == 2) != expected) fuzz::fail("the extension test disagrees with the table");
   if ((eina_list_count(sorted) == 3) != expected) fuzz::fail("the sorted insertion disagrees with the table");
   if (expected)
     {
        const Vimago_File *last = static_cast<const Vimago_File *>(eina_list_last_data_get(list));
        if (strcmp(last->path, path) || last->mtime != 0) fuzz::fail("the entry is not the path given");
        const Vimago_File *prev = nullptr;
        void *d;
        const Eina_List *l;
        EINA_LIST_FOREACH(sorted, l, d)
          {
             const Vimago_File *file = static_cast<const Vimago_File *>(d);
             if (prev && strcmp(prev->path, file->path) > 0) fuzz::fail("the sorted list is out of order");
             prev = file;
          }
     }

   vimago_file_list_free(list);
   vimago_file_list_free(sorted);
   free(path);
   return 0;
}
