#ifndef VIMAGO_TEST_H
#define VIMAGO_TEST_H

#include <functional>
#include <string>
#include <vector>

#include <Elementary.h>
#include <gtest/gtest.h>

struct Vimago;

/* One line that reached the toolkit's log. */
struct Log_Line
{
   std::string domain;
   int level;
   std::string message;
};

/* What the tests run in: a temporary HOME and a data directory holding the
 * built theme, both made by the test program before the toolkit starts. */
const std::string &test_home(void);
const std::string &test_data_dir(void);

/* Every log line since the last log_clear(), of every domain and level. */
std::vector<Log_Line> log_lines(void);
void log_clear(void);
bool log_has(const std::string &domain, int level, const std::string &message);
/* Lines of the domain whose message contains the text. */
int log_count(const std::string &domain, const std::string &text);

/* Runs the main loop until done() holds or the timeout runs out. */
bool loop_until(const std::function<bool()> &done, double timeout = 5.0);
/* Runs the main loop for a while. */
void loop_for(double seconds);

/* Captures what the code under test writes to standard output. */
class Stdout_Capture
{
 public:
   Stdout_Capture();
   ~Stdout_Capture();
   std::string text(void); /* stops the capture */

 private:
   int saved_ = -1;
   FILE *file_ = nullptr;
};

/* Removes HOME/.config/vimago/config. */
void config_dir_clear(void);
std::vector<std::string> dir_entries(const std::string &dir);

/* A fresh temporary directory under the test root. */
std::string temp_dir(void);
void file_write(const std::string &path, const std::string &bytes);

/* Writes a picture of one colour, in the format its extension names. */
void image_write(const std::string &path, int width, int height, unsigned int argb);

/* A frame's image data in GIF's LZW coding, one code for each pixel (0 or
 * 1): the codes stop before pixel stop_at, and pixel bad_at gets a code
 * past the table's end where one fits (-1: neither). */
std::string gif_frame_data(const std::vector<int> &pixels, int stop_at = -1, int bad_at = -1);
/* A GIF of two colours holding those frames, each the whole screen or of
 * the given size at its top left corner. */
std::string gif_with(int w, int h, const std::vector<std::string> &frames, int frame_w = 0, int frame_h = 0);

/* The inner image object of an image view. */
Evas_Object *image_view_img(Evas_Object *view);

/* A file list as the window keeps one: each name under dir, or the name
 * itself where it is an absolute path. */
Eina_List *file_list(const std::vector<std::string> &names, const std::string &dir = "");

/* A viewer window over a fresh temporary folder, with no configuration. */
class Window_Test : public ::testing::Test
{
 protected:
   /* Opens the window at that size and lets it settle, with the controls
    * built where asked (they are built on first need otherwise). */
   void window_open(int w = 800, int h = 600, bool controls = false);
   void TearDown() override;
   Eina_List *list_of(const std::vector<std::string> &names) { return file_list(names, dir); }
   /* Waits for the preload of the picture on screen to end. */
   bool preloaded(void);
   /* Waits for the folder monitor to take in what the kernel told it so far. */
   void folder_settle(void);
   /* The list's names in order; a name listed twice, or listed and not
    * there, shows as such. */
   std::vector<std::string> walk(void);
   /* The name of the file shown, "" where there is none. */
   std::string shown(void);

   std::string dir;
   Evas_Object *win = nullptr;
   Vimago *v = nullptr;
};

#endif
