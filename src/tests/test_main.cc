/* The test program: prepares a private HOME and data directory, brings the
 * toolkit up headless, captures its log, and runs the tests. */

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <Ecore_File.h>
#include <gtest/gtest.h>

#include "vimago_image_fenced.h"
#include "vimago_image_private.h"
#include "vimago_config.h"
#include "vimago_file.h"
#include "vimago_private.h"
#include "vimago_test.h"
#include "vimago_win.h"

namespace
{

std::string _root;
std::string _home;
std::string _data;
/* The toolkit logs from its decoding threads too. */
std::mutex _lines_lock;
// Guarded by _lines_lock: the log callback appends, log_clear empties, and readers work on the
// copy that log_lines returns.
std::vector<Log_Line> _lines;
int _temp_count = 0;

void
_log_cb(const Eina_Log_Domain *d, Eina_Log_Level level, const char *file EINA_UNUSED,
        const char *fnc EINA_UNUSED, int line EINA_UNUSED, const char *fmt,
        void *data EINA_UNUSED, va_list args)
{
   // The arguments can be walked only once, so the text is formatted here and used for both the
   // record and the echo. Messages beyond 4095 bytes are cut.
   char buf[4096];
   vsnprintf(buf, sizeof(buf), fmt, args);
   {
      std::lock_guard<std::mutex> hold(_lines_lock);
      _lines.push_back({ d && d->name ? d->name : "", static_cast<int>(level), buf });
   }
   if (getenv("VIMAGO_TEST_LOG")) fprintf(stderr, "[%s %d] %s\n", d ? d->name : "", level, buf);
}

void
_theme_link(const std::string &dir)
{
   // A relative VIMAGO_TEST_THEME would be resolved from dir, not from the working directory. A
   // failed link is only reported, and the run goes on.
   ecore_file_mkpath(dir.c_str());
   std::string link = dir + "/default.edj";
   if (symlink(VIMAGO_TEST_THEME, link.c_str()) != 0) perror(link.c_str());
}

} // namespace

const std::string &test_home(void) { return _home; }
const std::string &test_data_dir(void) { return _data; }
std::vector<Log_Line>
log_lines(void)
{
   std::lock_guard<std::mutex> hold(_lines_lock);
   return _lines;
}

void
log_clear(void)
{
   std::lock_guard<std::mutex> hold(_lines_lock);
   _lines.clear();
}

bool
log_has(const std::string &domain, int level, const std::string &message)
{
   for (const Log_Line &l : log_lines())
     if (l.domain == domain && l.level == level && l.message == message) return true;
   return false;
}

// Matches any part of a message, where log_has wants the whole text and the level too. A message
// that holds the text twice counts once.
int
log_count(const std::string &domain, const std::string &text)
{
   int n = 0;
   for (const Log_Line &l : log_lines())
     if (l.domain == domain && l.message.find(text) != std::string::npos) n++;
   return n;
}

// The condition is tested before the clock, so one that already holds succeeds without turning the
// loop, even with a timeout of 0. The short sleep keeps the wait from spinning.
bool
loop_until(const std::function<bool()> &done, double timeout)
{
   double end = ecore_time_get() + timeout;
   while (!done())
     {
        if (ecore_time_get() > end) return false;
        ecore_main_loop_iterate();
        usleep(1000);
     }
   return true;
}

void
loop_for(double seconds)
{
   loop_until([] { return false; }, seconds);
}

Stdout_Capture::Stdout_Capture()
{
   // Text still buffered belongs to the real stdout and must leave before the descriptor is
   // swapped, or it would end up in the capture.
   fflush(stdout);
   file_ = tmpfile();
   saved_ = dup(STDOUT_FILENO);
   dup2(fileno(file_), STDOUT_FILENO);
}

Stdout_Capture::~Stdout_Capture()
{
   text();
}

// Ends the capture as well as reading it: saved_ becomes -1, so a second call, or the destructor
// after it, gets an empty string and touches nothing.
std::string
Stdout_Capture::text(void)
{
   if (saved_ < 0) return "";
   fflush(stdout);
   dup2(saved_, STDOUT_FILENO);
   close(saved_);
   saved_ = -1;
   std::string out;
   // The duplicated descriptor shares its offset with file_, which therefore stands at the end of
   // what was written.
   rewind(file_);
   char buf[4096];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), file_)) > 0) out.append(buf, n);
   fclose(file_);
   file_ = nullptr;
   return out;
}

void
config_dir_clear(void)
{
   std::string dir = _home + "/.config/vimago/config";
   ecore_file_recursive_rm(dir.c_str());
}

std::vector<std::string>
dir_entries(const std::string &dir)
{
   std::vector<std::string> names;
   Eina_List *files = ecore_file_ls(dir.c_str());
   void *name;
   EINA_LIST_FREE(files, name)
     {
        names.push_back(static_cast<char *>(name));
        free(name);
     }
   return names;
}

std::string
temp_dir(void)
{
   std::string dir = _root + "/tmp" + std::to_string(++_temp_count);
   ecore_file_mkpath(dir.c_str());
   return dir;
}

// Writes LZW data without compressing: each pixel goes out as its own literal code, so values must
// be 0 to 3. stop_at ends the pixels early, though the end code still follows; bad_at replaces one
// pixel's code. A negative value for either matches no index.
std::string
gif_frame_data(const std::vector<int> &pixels, int stop_at, int bad_at)
{
   const unsigned int clear = 4, end = 5;
   unsigned int size = 3, next = 6;
   std::string data;
   uint32_t bits = 0;
   unsigned int have = 0;
   auto emit = [&](unsigned int code) {
      // Codes are packed from the lowest bit up. The clear code 4 fills bits 0 to 2 of the first
      // byte, and the first pixel starts at bit 3.
      bits |= code << have;
      have += size;
      for (; have >= 8; have -= 8, bits >>= 8) data += static_cast<char>(bits & 0xff);
   };
   emit(clear);
   for (size_t i = 0; i < pixels.size() && static_cast<int>(i) != stop_at; i++)
     {
        // Code next is still legal in LZW, as the entry about to be defined, so the bad one is
        // next + 1, capped to the current width. At index 1, next is 6 and the code written is 7.
        emit(static_cast<int>(i) == bad_at ? std::min(next + 1, (1u << size) - 1) : static_cast<unsigned int>(pixels[i]));
        /* the decoder adds an entry for every code after the first */
        if (i && next < 4096 && ++next == (1u << size) && size < 12) size++;
     }
   emit(end);
   if (have) data += static_cast<char>(bits & 0xff);
   std::string out("\x02", 1);
   // Image data travels in blocks of at most 255 bytes, each led by its length: 300 bytes become
   // blocks of 255 and 45. The zero byte returned at the end closes the chain.
   for (size_t i = 0; i < data.size(); i += 255)
     {
        std::string block = data.substr(i, 255);
        out += static_cast<char>(block.size()) + block;
     }
   return out + std::string("\0", 1);
}

std::string
gif_with(int w, int h, const std::vector<std::string> &frames, int frame_w, int frame_h)
{
   // GIF numbers are 16 bits, low byte first: 300 is 0x012c, written 2c 01.
   auto le16 = [](int v) { return std::string{ static_cast<char>(v & 0xff), static_cast<char>(v >> 8) }; };
   // The lengths are spelled out because these literals hold zero bytes, which would end a plain C
   // string. The colour table has two entries, black for 0 and white for 1.
   std::string b = "GIF89a" + le16(w) + le16(h) + std::string("\x80\0\0\0\0\0\xff\xff\xff", 9);
   b += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19);
   // Each frame lasts 10 hundredths of a second and sits at 0,0. A frame size of 0 means the
   // canvas size; another value lets the frame differ from its canvas.
   for (const std::string &data : frames)
     b += std::string("\x21\xf9\x04\0\x0a\0\0\0\x2c\0\0\0\0", 13) + le16(frame_w ? frame_w : w) + le16(frame_h ? frame_h : h) +
          std::string("\0", 1) + data;
   return b + ";";
}

void
file_write(const std::string &path, const std::string &bytes)
{
   std::ofstream(path, std::ios::binary) << bytes;
}

void
image_write(const std::string &path, int width, int height, unsigned int argb)
{
   Evas_Object *win = elm_win_add(nullptr, "writer", ELM_WIN_BASIC);
   Evas_Object *img = evas_object_image_add(evas_object_evas_get(win));
   // Any top byte but 0xff turns alpha on: 0xffff0000 is saved as opaque, 0x80ff0000 with
   // transparency.
   evas_object_image_alpha_set(img, (argb >> 24) != 0xff);
   evas_object_image_size_set(img, width, height);
   std::vector<unsigned int> pixels(static_cast<size_t>(width) * height, argb);
   evas_object_image_data_copy_set(img, pixels.data());
   if (!evas_object_image_save(img, path.c_str(), nullptr, "quality=90 compress=1"))
     fprintf(stderr, "could not write %s\n", path.c_str());
   evas_object_del(win);
}

/* The image member that shows the picture. */
Evas_Object *
image_view_img(Evas_Object *view)
{
   // The picture is recognised by its "vimago.picture" data pointing back at the object itself.
   // The loop frees only the list of members, not the members.
   Evas_Object *found = nullptr;
   Eina_List *members = evas_object_smart_members_get(view);
   void *data;
   EINA_LIST_FREE(members, data)
     {
        Evas_Object *o = static_cast<Evas_Object *>(data);
        if (evas_object_data_get(o, "vimago.picture") == o) found = o;
     }
   return found;
}

Eina_List *
file_list(const std::vector<std::string> &names, const std::string &dir)
{
   Eina_List *list = nullptr;
   for (const std::string &n : names)
     {
        // Zeroed memory leaves every field but path empty. Absolute names are kept as they are,
        // others are put under dir unless it is empty.
        Vimago_File *f = static_cast<Vimago_File *>(calloc(1, sizeof(Vimago_File)));
        f->path = eina_stringshare_add((n[0] == '/' || dir.empty() ? n : dir + "/" + n).c_str());
        list = eina_list_append(list, f);
     }
   return list;
}

void
Window_Test::window_open(int w, int h, bool controls)
{
   config_dir_clear();
   if (dir.empty()) dir = temp_dir();
   win = vimago_win_add();
   // A failed assertion leaves only this helper, not the test that called it, so v is then not
   // set.
   ASSERT_NE(win, nullptr);
   if (controls) vimago_win_controls_need(win);
   v = static_cast<Vimago *>(evas_object_data_get(win, "vimago"));
   evas_object_resize(win, w, h);
   evas_object_show(win);
   loop_for(0.05);
   // Last, so that later counts, such as the one in preloaded, leave out what opening the window
   // logged.
   log_clear();
}

void
Window_Test::TearDown()
{
   if (win) evas_object_del(win);
   loop_for(0.01);
}

bool
Window_Test::preloaded(void)
{
   return loop_until([] { return log_count("vimago", " * _vimago_image_preloaded") > 0; });
}

void
Window_Test::folder_settle(void)
{
   // Counted first because earlier changes may have logged the same line. Call this right after
   // touching the folder, before the loop turns, or the awaited line may already be in the count.
   const int before = log_count("vimago", "Folder changes applied");
   EXPECT_TRUE(loop_until([&] { return log_count("vimago", "Folder changes applied") > before; }));
}

std::vector<std::string>
Window_Test::walk(void)
{
   std::vector<std::string> out;
   Eina_List *l;
   void *data;
   EINA_LIST_FOREACH(v->images, l, data)
     {
        const char *path = static_cast<Vimago_File *>(data)->path;
        // lstat looks at the link itself, so a dangling symlink still counts as present.
        struct stat st;
        out.push_back(ecore_file_file_get(path) + std::string(lstat(path, &st) ? "(missing)" : ""));
     }
   return out;
}

std::string
Window_Test::shown(void)
{
   return v->image_current ? ecore_file_file_get(static_cast<Vimago_File *>(eina_list_data_get(v->image_current))->path)
                           : "";
}

int
main(int argc, char **argv)
{
   char tmpl[] = "/tmp/vimago-test-XXXXXX";
   if (!mkdtemp(tmpl)) return 2;
   _root = tmpl;
   _home = _root + "/home";
   _data = _root + "/data";
   mkdir(_home.c_str(), 0700);

   // The environment has to be in place before elm_init, which reads it while starting. HOME and
   // the data directory keep the run inside _root.
   setenv("HOME", _home.c_str(), 1);
   setenv("VIMAGO_DATA_DIR", _data.c_str(), 1);
   setenv("ELM_DISPLAY", "buffer", 1);
   setenv("ELM_SCALE", "1.0", 1);
   setenv("ECORE_NO_SYSTEM_MODULES", "1", 1);
   setenv("EINA_LOG_BACKTRACE", "0", 1);

   ::testing::InitGoogleTest(&argc, argv);

   elm_init(argc, argv);
   _theme_link(_data + "/vimago/themes");
   _theme_link(_data + "/config/vimago/themes");
   elm_app_info_set(reinterpret_cast<void *>(main), "vimago", "themes/default.edj");

   // Set after elm_init, so messages from the toolkit's own start are not recorded.
   eina_log_print_cb_set(_log_cb, nullptr);
   eina_log_level_set(EINA_LOG_LEVEL_INFO);
   _vimago_log_dom = eina_log_domain_register("vimago", nullptr);
   eina_log_domain_level_set("vimago", EINA_LOG_LEVEL_INFO);
   vimago_config_init();

   vimago_fenced_decoder_set(VIMAGO_TEST_DECODER);
   // The result is held until the end so that the shutdown and the removal of _root, with every
   // temp_dir in it, happen on failure too.
   int ret = RUN_ALL_TESTS();

   vimago_config_shutdown();
   eina_log_domain_unregister(_vimago_log_dom);
   _vimago_log_dom = -1;
   elm_shutdown();
   ecore_file_recursive_rm(_root.c_str());
   return ret;
}
