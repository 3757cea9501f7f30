#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <Eet.h>
#include <Ecore_File.h>
#include <gtest/gtest.h>

#include "config_keys.h"
#include "vimago_config.h"
#include "vimago_test.h"

namespace
{

std::string
config_file(void)
{
   return test_home() + "/.config/vimago/config/base.cfg";
}

Config_Keys *
key_new(const char *name, const char *cb, int bits)
{
   Config_Keys *key = static_cast<Config_Keys *>(calloc(1, sizeof(Config_Keys)));
   key->keyname = eina_stringshare_add(name);
   key->cb = eina_stringshare_add(cb);
   key->ctrl = (bits >> 0) & 1;
   key->alt = (bits >> 1) & 1;
   key->shift = (bits >> 2) & 1;
   key->win = (bits >> 3) & 1;
   key->meta = (bits >> 4) & 1;
   key->hyper = (bits >> 5) & 1;
   return key;
}

void
expect_defaults(const Config *c)
{
   EXPECT_STREQ(c->theme, "default.edj");
   EXPECT_EQ(c->cg_width, 960);
   EXPECT_EQ(c->cg_height, 540);
   EXPECT_EQ(c->duration_controls, 10);
   EXPECT_EQ(c->order, 0);
   EXPECT_FALSE(c->custom_geometry);
   EXPECT_FALSE(c->fullscreen_startup);
   EXPECT_TRUE(c->automatic_orientation);
   EXPECT_TRUE(c->best_fit_startup);
   EXPECT_TRUE(c->play_animated);
   ASSERT_EQ(eina_list_count(c->keys), 1u);
   const Config_Keys *key = static_cast<const Config_Keys *>(eina_list_data_get(c->keys));
   EXPECT_STREQ(key->keyname, "F11");
   EXPECT_STREQ(key->cb, "win_fullscreen");
   EXPECT_FALSE(key->ctrl || key->alt || key->shift || key->win || key->meta || key->hyper);
}

} // namespace

TEST(Config, NoFileGivesTheDefaultsAndWritesNothing)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   ASSERT_NE(c, nullptr);
   expect_defaults(c);
   vimago_config_free(c);
   EXPECT_FALSE(ecore_file_exists(config_file().c_str()));
}

TEST(Config, EveryFieldIsReadBackIntoItsOwnField)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   eina_stringshare_replace(&c->theme, "mine.edj");
   c->cg_width = 1001;
   c->cg_height = 702;
   c->duration_controls = 3;
   c->order = 1;
   /* a pattern no two neighbours share, so a swap of elements shows */
   c->custom_geometry = EINA_TRUE;
   c->fullscreen_startup = EINA_FALSE;
   c->automatic_orientation = EINA_FALSE;
   c->best_fit_startup = EINA_TRUE;
   c->play_animated = EINA_FALSE;
   c->keys = eina_list_append(c->keys, key_new("q", "win_close", 0b000101));
   c->keys = eina_list_append(c->keys, key_new("r", "rotate", 0b111010));
   vimago_config_save(c);
   vimago_config_free(c);

   c = vimago_config_load();
   ASSERT_NE(c, nullptr);
   EXPECT_STREQ(c->theme, "mine.edj");
   EXPECT_EQ(c->cg_width, 1001);
   EXPECT_EQ(c->cg_height, 702);
   EXPECT_EQ(c->duration_controls, 3);
   EXPECT_EQ(c->order, 1);
   EXPECT_TRUE(c->custom_geometry);
   EXPECT_FALSE(c->fullscreen_startup);
   EXPECT_FALSE(c->automatic_orientation);
   EXPECT_TRUE(c->best_fit_startup);
   EXPECT_FALSE(c->play_animated);
   ASSERT_EQ(eina_list_count(c->keys), 3u);
   const Config_Keys *k = static_cast<const Config_Keys *>(eina_list_nth(c->keys, 1));
   EXPECT_STREQ(k->keyname, "q");
   EXPECT_STREQ(k->cb, "win_close");
   EXPECT_TRUE(k->ctrl); EXPECT_FALSE(k->alt); EXPECT_TRUE(k->shift);
   EXPECT_FALSE(k->win); EXPECT_FALSE(k->meta); EXPECT_FALSE(k->hyper);
   k = static_cast<const Config_Keys *>(eina_list_nth(c->keys, 2));
   EXPECT_STREQ(k->keyname, "r");
   EXPECT_STREQ(k->cb, "rotate");
   EXPECT_FALSE(k->ctrl); EXPECT_TRUE(k->alt); EXPECT_FALSE(k->shift);
   EXPECT_TRUE(k->win); EXPECT_TRUE(k->meta); EXPECT_TRUE(k->hyper);
   vimago_config_free(c);
   config_dir_clear();
}

TEST(Config, AnEmptyKeyListGainsTheDefaultEntry)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   config_keys_clear(c);
   c->cg_width = 333;
   vimago_config_save(c);
   vimago_config_free(c);

   c = vimago_config_load();
   EXPECT_EQ(c->cg_width, 333);
   ASSERT_EQ(eina_list_count(c->keys), 1u);
   const Config_Keys *key = static_cast<Config_Keys *>(eina_list_data_get(c->keys));
   EXPECT_STREQ(key->keyname, "F11");
   EXPECT_STREQ(key->cb, "win_fullscreen");
   vimago_config_free(c);
   config_dir_clear();
}

TEST(Config, ASaveLeavesOnlyBaseCfg)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   vimago_config_save(c);
   vimago_config_save(c);
   vimago_config_free(c);
   EXPECT_EQ(dir_entries(test_home() + "/.config/vimago/config"),
             std::vector<std::string>{ "base.cfg" });
   config_dir_clear();
}

TEST(Config, AFileThatCannotBeUsedGivesTheDefaults)
{
   struct Case { const char *what; std::function<void(const std::string &)> make; };
   const Case cases[] = {
      { "not an Eet file", [](const std::string &f) { file_write(f, "hello, this is not eet\n"); } },
      { "an empty file", [](const std::string &f) { file_write(f, ""); } },
      { "a directory in its place", [](const std::string &f) { ecore_file_mkpath(f.c_str()); } },
      { "an Eet file without the entry", [](const std::string &f) {
           Eet_File *ef = eet_open(f.c_str(), EET_FILE_MODE_WRITE);
           eet_write(ef, "other", "x", 1, 0);
           eet_close(ef);
        } },
      { "an entry of other data", [](const std::string &f) {
           Eet_File *ef = eet_open(f.c_str(), EET_FILE_MODE_WRITE);
           eet_write(ef, "config", "garbage bytes", 13, 0);
           eet_close(ef);
        } },
   };
   for (const Case &c : cases)
     {
        SCOPED_TRACE(c.what);
        config_dir_clear();
        ecore_file_mkpath((test_home() + "/.config/vimago/config").c_str());
        c.make(config_file());
        ::Config *config = vimago_config_load();
        ASSERT_NE(config, nullptr);
        expect_defaults(config);
        vimago_config_free(config);
     }
   config_dir_clear();
}

std::string
file_read(const std::string &path)
{
   std::string bytes;
   if (FILE *f = fopen(path.c_str(), "rb"))
     {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
        fclose(f);
     }
   return bytes;
}

/* The reader of the toolkit crashes on some damaged files (offsets of its
 * string table pointing outside the file): every four-byte overwrite of a
 * valid file, at every offset, must load, as the file's values or as the
 * defaults. A crash ends the test program. */
TEST(Config, EveryDamagedCopyOfAValidFileLoads)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   c->cg_width = 333;
   vimago_config_save(c);
   vimago_config_free(c);
   const std::string good = file_read(config_file());
   ASSERT_GT(good.size(), 500u);

   constexpr unsigned values[] = { 0x00000000, 0xffffffff, 0x7fffffff, 0x80000000, 0x00000400, 0x41414141 };
   int defaults = 0;
   for (size_t off = 0; off + 4 <= good.size(); off++)
     for (unsigned v : values)
       {
          std::string bad = good;
          for (int i = 0; i < 4; i++) bad[off + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
          file_write(config_file(), bad);
          c = vimago_config_load();
          ASSERT_NE(c, nullptr) << "offset " << off;
          ASSERT_NE(c->theme, nullptr) << "offset " << off;
          if (c->cg_width == 960) defaults++;
          vimago_config_free(c);
       }
   /* the damage to the tables is seen, not only survived */
   EXPECT_GT(defaults, 100);
   config_dir_clear();
}

/* The reader reads freed memory on some entries flagged as aliases (a
 * memory checker sees it; found by one): entries flagged as ciphered or as
 * aliases, which the program never writes, are refused before it reads. */
TEST(Config, AnEntryFlaggedAsAliasOrCipheredIsRefused)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   c->cg_width = 333;
   vimago_config_save(c);
   vimago_config_free(c);
   const std::string good = file_read(config_file());
   ASSERT_EQ(good.substr(32, 4), std::string("\0\0\0\x09", 4)) << "the entry's flags: compressed";

   for (const char *flags : { "\x0e", "\x0d", "\x0b", "\x0f" })
     {
        SCOPED_TRACE(static_cast<int>(flags[0]));
        std::string bad = good;
        bad[35] = flags[0];
        file_write(config_file(), bad);
        log_clear();
        c = vimago_config_load();
        expect_defaults(c);
        vimago_config_free(c);
        EXPECT_EQ(log_count("vimago", config_file()), 1);
     }
   config_dir_clear();
}

TEST(Config, ADamagedFileIsNamedInOneLogLine)
{
   config_dir_clear();
   ecore_file_mkpath((test_home() + "/.config/vimago/config").c_str());
   file_write(config_file(), "not a configuration");
   log_clear();
   ::Config *c = vimago_config_load();
   expect_defaults(c);
   vimago_config_free(c);
   EXPECT_EQ(log_count("vimago", config_file()), 1);
   config_dir_clear();
}

/* A file written by another version, or by hand, with only some of the
 * elements: those it lacks take their defaults. */
TEST(Config, ElementsMissingFromTheFileTakeTheirDefaults)
{
   struct Partial
   {
      int cg_width;
      Eina_Bool play_animated;
   };
   Eet_Data_Descriptor_Class eddc;
   eet_eina_stream_data_descriptor_class_set(&eddc, sizeof(eddc), "Config", sizeof(Partial));
   Eet_Data_Descriptor *edd = eet_data_descriptor_stream_new(&eddc);
   EET_DATA_DESCRIPTOR_ADD_BASIC(edd, Partial, "cg_width", cg_width, EET_T_INT);
   EET_DATA_DESCRIPTOR_ADD_BASIC(edd, Partial, "play_animated", play_animated, EET_T_UCHAR);

   config_dir_clear();
   ecore_file_mkpath((test_home() + "/.config/vimago/config").c_str());
   Partial partial = { 1280, EINA_FALSE };
   Eet_File *ef = eet_open(config_file().c_str(), EET_FILE_MODE_WRITE);
   ASSERT_TRUE(eet_data_write(ef, edd, "config", &partial, 1));
   eet_close(ef);
   eet_data_descriptor_free(edd);

   ::Config *c = vimago_config_load();
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(c->cg_width, 1280);
   EXPECT_FALSE(c->play_animated);
   EXPECT_STREQ(c->theme, "default.edj");
   EXPECT_EQ(c->cg_height, 540);
   EXPECT_EQ(c->duration_controls, 10);
   EXPECT_TRUE(c->automatic_orientation);
   EXPECT_TRUE(c->best_fit_startup);
   EXPECT_EQ(eina_list_count(c->keys), 1u);
   vimago_config_free(c);
   config_dir_clear();
}

/* The toolkit's writer crashes when it cannot create its file; a save that
 * cannot write keeps what is on disk. */
TEST(Config, ASaveThatCannotCreateItsFileKeepsTheOldOne)
{
   const std::string dir = test_home() + "/.config/vimago/config";
   struct Case { const char *what; std::function<void()> block; std::function<void()> unblock; };
   const Case cases[] = {
      { "a folder named base.cfg.tmp",
        [&] { ecore_file_mkpath((dir + "/base.cfg.tmp").c_str()); },
        [&] { ecore_file_rmdir((dir + "/base.cfg.tmp").c_str()); } },
      { "a FIFO named base.cfg.tmp",
        [&] { mkfifo((dir + "/base.cfg.tmp").c_str(), 0600); },
        [&] { unlink((dir + "/base.cfg.tmp").c_str()); } },
      { "a read-only folder",
        [&] { chmod(dir.c_str(), 0500); },
        [&] { chmod(dir.c_str(), 0700); } },
   };
   for (const Case &k : cases)
     {
        SCOPED_TRACE(k.what);
        if (!strcmp(k.what, "a read-only folder") && geteuid() == 0) continue; /* root writes anyway */
        config_dir_clear();
        ::Config *c = vimago_config_load();
        c->cg_width = 1234;
        vimago_config_save(c);
        k.block();
        c->cg_width = 99;
        vimago_config_save(c);
        k.unblock();
        vimago_config_free(c);
        c = vimago_config_load();
        EXPECT_EQ(c->cg_width, 1234);
        vimago_config_free(c);
     }
   config_dir_clear();
}

TEST(Config, AFailedWriteKeepsTheOldFile)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   c->cg_width = 1234;
   vimago_config_save(c);

   /* Writes past a few bytes fail, as on a full disk. */
   struct rlimit old_limit;
   getrlimit(RLIMIT_FSIZE, &old_limit);
   struct rlimit small = { 16, old_limit.rlim_max };
   sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
   setrlimit(RLIMIT_FSIZE, &small);
   c->cg_width = 99;
   vimago_config_save(c);
   setrlimit(RLIMIT_FSIZE, &old_limit);
   signal(SIGXFSZ, old_handler);
   vimago_config_free(c);

   c = vimago_config_load();
   EXPECT_EQ(c->cg_width, 1234);
   vimago_config_free(c);
   config_dir_clear();
}

TEST(Config, SavingNoRecordIsASafetyCheck)
{
   log_clear();
   vimago_config_save(nullptr);
   EXPECT_EQ(log_count("", "safety check failed: config == NULL"), 1);
   EXPECT_FALSE(ecore_file_exists(config_file().c_str()));
}

TEST(ThemePath, ResolvesByTheRules)
{
   const std::string user_dir = test_home() + "/.config/vimago/themes";
   ecore_file_mkpath(user_dir.c_str());
   file_write(user_dir + "/mine.edj", "x");
   const std::string data_theme = test_data_dir() + "/config/vimago/themes/";

   struct Case { const char *theme; std::string path; };
   const Case cases[] = {
      { "/somewhere/else.edj", "/somewhere/else.edj" },
      { "relative/dir.edj", "relative/dir.edj" },
      { "mine.edj", user_dir + "/mine.edj" },
      { "absent.edj", data_theme + "absent.edj" },
      { "default.edj", data_theme + "default.edj" },
   };
   ::Config *c = vimago_config_load();
   for (const Case &tc : cases)
     {
        SCOPED_TRACE(tc.theme);
        eina_stringshare_replace(&c->theme, tc.theme);
        EXPECT_EQ(vimago_config_theme_path_get(c), tc.path);
        EXPECT_EQ(vimago_config_theme_path_default_get(c), data_theme + "default.edj");
     }
   /* a path with a slash is the record's own string */
   eina_stringshare_replace(&c->theme, "/abs.edj");
   EXPECT_EQ(vimago_config_theme_path_get(c), c->theme);
   vimago_config_free(c);
   ecore_file_unlink((user_dir + "/mine.edj").c_str());
}

TEST(ThemePath, NoRecordOrNoThemeIsASafetyCheck)
{
   log_clear();
   EXPECT_EQ(vimago_config_theme_path_get(nullptr), nullptr);
   EXPECT_EQ(vimago_config_theme_path_default_get(nullptr), nullptr);
   EXPECT_EQ(log_count("", "safety check failed: config == NULL"), 2);

   ::Config *c = vimago_config_load();
   eina_stringshare_replace(&c->theme, nullptr);
   EXPECT_EQ(vimago_config_theme_path_get(c), nullptr);
   EXPECT_EQ(vimago_config_theme_path_default_get(c), nullptr);
   EXPECT_EQ(log_count("", "safety check failed: config->theme == NULL"), 2);
   vimago_config_free(c);
}
