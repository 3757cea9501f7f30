#ifndef VIMAGO_MAIN_H
#define VIMAGO_MAIN_H

#include <string>

#include <Eina.h>

#include "vimago_win.h"

int elm_main(int argc, char **argv);

/* The image file list, built once at start-up. Exported for the tests. */
using Vimago_File_Cmp = int (*)(const void *a, const void *b);

extern Vimago_File_Cmp _file_list_cmp;

/* The extensions a file is listed by, ending with NULL. */
const char *const *_file_extensions(void);

int _file_cmp_name(const void *a, const void *b);
int _file_cmp_date(const void *a, const void *b);
Eina_List *_file_list_append(Eina_List *list, const char *path, uint64_t mtime, bool sorted);
Eina_List *_file_list_dir_load(const char *dir);
char *_file_path_get(const char *arg);

/* Called from main before the toolkit starts: for a folder given alone, the
 * names its list may start from are read meanwhile, on a thread. */
void vimago_main_early(int argc, char **argv);

/* The list that these arguments give on the command line, its first node,
 * and the folder it is of (empty for files given one by one). */
Eina_List *vimago_main_list_open(int argc, char **argv, Eina_List **first, std::string *folder);

#endif
