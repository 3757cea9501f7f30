/*
 * Exercises how the viewer's configuration is loaded, saved and shared between records, and how
 * the path of its theme file is chosen. A typical test empties the configuration folder, loads a
 * record (the defaults where there is no file), changes it, saves and frees it, then loads again
 * and compares. Damaged, partial or older files are put at the path config_file() gives, and the
 * load that follows is checked by its values and by its log lines. Tests share one home folder,
 * the captured log and the process's own limits and file modes, so each has to put back what it
 * changes there. Saves are written off the caller's path, which is why some tests wait for them or
 * shut the module down before they look at the folder.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// Log checks search for this same text, so it has to match the path the configuration code prints,
// character for character.
std::string
config_file(void)
{
   return test_home() + "/.config/vimago/config/base.cfg";
}

// The modifiers are read from bits, lowest first: ctrl, alt, shift, win, meta, hyper. So 0b000101
// sets ctrl (bit 0) and shift (bit 2) and leaves the other four at 0. Both strings are
// stringshares, and nothing here frees the entry: the callers append it to a record's keys, and it
// stays with that record.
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

// Holds for a fresh record and for one whose file was refused. The ASSERT on the key count leaves
// only this helper, not the calling test; it is there so that the list's first entry is not read
// from an empty list.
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
   EXPECT_EQ(c->slideshow_delay, 5);
   EXPECT_FALSE(c->slideshow_loop);
   EXPECT_TRUE(c->color_management);
   ASSERT_EQ(eina_list_count(c->keys), 1u);
   const Config_Keys *key = static_cast<const Config_Keys *>(eina_list_data_get(c->keys));
   EXPECT_STREQ(key->keyname, "F11");
   EXPECT_STREQ(key->cb, "win_fullscreen");
   EXPECT_FALSE(key->ctrl || key->alt || key->shift || key->win || key->meta || key->hyper);
}

} // namespace

// Loading alone must not create base.cfg: the file is looked for only after the record has been
// freed, so a write made by either call would show.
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
   // The theme is a stringshare, so it is swapped through eina_stringshare_replace, which gives up
   // the old string's reference. A plain assignment would leak that one and leave the record
   // holding a string that is not shared.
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
   // The two patterns are complements: 0b000101 sets ctrl and shift, 0b111010 sets alt, win, meta
   // and hyper. Each modifier is thus on in one entry and off in the other, so a flag that is lost
   // or stuck shows in one of them.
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
   // The record was loaded with the default F11 entry and two more were appended, which makes
   // three: F11 is at index 0, and the two checked below are at 1 and 2.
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
   // A width unlike the default 960 tells the two outcomes apart: 333 after the load means the
   // file was read and only its empty key list was filled in, not that the whole file was given up
   // for the defaults.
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
   // The writing goes on after vimago_config_save returns, so a listing made before this wait
   // could catch a temporary file or miss base.cfg.
   vimago_config_save_wait();
   EXPECT_EQ(dir_entries(test_home() + "/.config/vimago/config"),
             std::vector<std::string>{ "base.cfg" });
   vimago_config_free(c);
   config_dir_clear();
}

TEST(Config, AFileThatCannotBeUsedGivesTheDefaults)
{
   // Each make() puts its own obstacle at the path it is given; the loop clears the folder before
   // each case, so a directory left by one does not stand in the way of the next.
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
           // The entry has the right name but holds 13 raw, uncompressed bytes, the text without
           // its closing zero. The load therefore finds the entry and has to fail at decoding it,
           // a later step than in the case above.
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

// Gives an empty string where the file cannot be opened, so absent and empty look the same to a
// caller. Bytes are appended by count, since these files contain zeros that would end a C string.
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
   // An unreadable file comes back empty and would make the loop below run zero times and pass, so
   // the size is checked first.
   ASSERT_GT(good.size(), 500u);

   constexpr unsigned values[] = { 0x00000000, 0xffffffff, 0x7fffffff, 0x80000000, 0x00000400, 0x41414141 };
   int defaults = 0;
   // Writing the bound as off + 4 <= size avoids an unsigned subtraction and stops at the last
   // offset where four bytes fit: a file of 501 bytes is damaged at offsets 0 to 497, which with
   // six values makes 2988 loads.
   for (size_t off = 0; off + 4 <= good.size(); off++)
     for (unsigned v : values)
       {
          std::string bad = good;
          // The value goes in with its highest byte first: 0x00000400 becomes the bytes 00 00 04
          // 00, the shifts being 24, 16, 8 and 0.
          for (int i = 0; i < 4; i++) bad[off + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
          file_write(config_file(), bad);
          c = vimago_config_load();
          ASSERT_NE(c, nullptr) << "offset " << off;
          ASSERT_NE(c->theme, nullptr) << "offset " << off;
          // The valid file says 333, so 960 means that the width did not come from the file.
          // Damage that hits the width itself may give some third number, which is neither counted
          // nor a failure.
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
   // Pins the place and value of the flags before byte 35 is overwritten: if the file's layout
   // changed, the test would stop here instead of damaging some other field. The length 4 is given
   // because the literal starts with zero bytes, and without it the string would be empty.
   ASSERT_EQ(good.substr(32, 4), std::string("\0\0\0\x09", 4)) << "the entry's flags: compressed";

   // The valid byte 0x09 is 1001 in binary. 0x0d (1101) adds bit 2, 0x0b (1011) adds bit 1, 0x0f
   // (1111) adds both, and 0x0e (1110) has both with bit 0 cleared. Each has to end in the
   // defaults and in one log line.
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
   // Cleared after the file is written and just before the load, so that the count of one below
   // covers this load alone.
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
   // Eet stores elements under their names, not at their places in the struct, so a file written
   // from this two-field struct can be read by the program's full descriptor. Both values differ
   // from the defaults (1280 against 960, off against on), which shows that they came from the
   // file.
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
   // Eet writes the file out when it is closed, so this has to come before the load; the
   // descriptor is needed only until the data has been encoded.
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

bool
sh(const std::string &cmd)
{
   return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

/* A save that cannot be made keeps what is on disk, says why in the log
 * (naming the file) and in its result, and leaves no temporary file. */
TEST(Config, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
   const std::string dir = test_home() + "/.config/vimago/config";
   struct rlimit old_limit;
   // The limit is kept to be put back, and its hard part is reused when the soft one is lowered:
   // without privilege, a lowered hard limit could not be raised again.
   getrlimit(RLIMIT_FSIZE, &old_limit);
   // block() sets up the obstacle and says whether it could; unblock() takes it away. reason is a
   // part of the message that must appear, or null where the test only asks that there be some
   // message.
   struct Case
   {
      const char *what;
      std::function<bool()> block;
      std::function<void()> unblock;
      const char *reason;
   };
   const Case cases[] = {
      { "a read-only folder",
        [&] {
           if (geteuid() != 0) return chmod(dir.c_str(), 0500) == 0;
           /* root writes into a mode 0500 folder: a read-only mount */
           return sh("mount --bind " + dir + " " + dir) && sh("mount -o remount,ro,bind " + dir);
        },
        [&] {
           // Undoes whichever of the two ways block() took. MNT_DETACH takes the mount out of the
           // tree at once, even if something still has the folder open, so the writable folder is
           // back for the save that follows.
           if (geteuid() != 0) chmod(dir.c_str(), 0700);
           else umount2(dir.c_str(), MNT_DETACH);
        },
        nullptr },
      { "writes past a few bytes fail, as on a full disk",
        [&] {
           struct rlimit small = { 16, old_limit.rlim_max };
           // Going past the file size limit raises SIGXFSZ, which ends the process by default.
           // With the signal ignored, the write fails with an error instead, and that is what the
           // save has to report.
           signal(SIGXFSZ, SIG_IGN);
           return setrlimit(RLIMIT_FSIZE, &small) == 0;
        },
        [&] {
           setrlimit(RLIMIT_FSIZE, &old_limit);
           signal(SIGXFSZ, SIG_DFL);
        },
        nullptr },
      { "a folder in the place of base.cfg",
        [&] { return unlink((dir + "/base.cfg").c_str()) == 0 && mkdir((dir + "/base.cfg").c_str(), 0700) == 0; },
        [&] { rmdir((dir + "/base.cfg").c_str()); },
        "a folder is in its place" },
      { "a configuration folder others may write to",
        [&] { return chmod(dir.c_str(), 0777) == 0; },
        [&] { chmod(dir.c_str(), 0700); },
        "others may write to it" },
   };
   for (const Case &k : cases)
     {
        SCOPED_TRACE(k.what);
        config_dir_clear();
        ::Config *c = vimago_config_load();
        c->cg_width = 1234;
        ASSERT_TRUE(vimago_config_save(c));
        // The file with 1234 has to be on disk before the way is blocked; a write still pending
        // would meet the obstacle meant for the next save.
        vimago_config_save_wait();
        ASSERT_TRUE(k.block()) << "could not be set up";
        log_clear();
        c->cg_width = 99;
        // No ASSERT stands between here and unblock(): one that failed would return from the test
        // and leave the mount, the mode or the size limit in place for the tests after it. The
        // results are kept in variables and checked once the way is clear.
        bool saved = vimago_config_save(c);
        const char *why = vimago_config_save_error();
        std::string reason = why ? why : "";
        vimago_config_save_wait();
        k.unblock();
        EXPECT_FALSE(saved);
        EXPECT_FALSE(reason.empty());
        if (k.reason) { EXPECT_NE(reason.find(k.reason), std::string::npos) << reason; }
        EXPECT_EQ(log_count("vimago", "Could not save the configuration " + config_file() + ": " + reason), 1);
        // In the folder case block() itself removed base.cfg, so there is no old file to compare;
        // in the other cases the disk must still say 1234 and hold nothing but base.cfg.
        if (strcmp(k.what, "a folder in the place of base.cfg"))
          {
             EXPECT_EQ(dir_entries(dir), std::vector<std::string>{ "base.cfg" }) << "no temporary file is left";
             ::Config *disk = vimago_config_load();
             EXPECT_EQ(disk->cg_width, 1234);
             vimago_config_free(disk);
          }
        // The record still holds 99 from the failed attempt. A failure must not count it as saved,
        // or this save would find nothing to write and the load below would read the old width.
        EXPECT_TRUE(vimago_config_save(c)) << "the next save, with the way clear";
        EXPECT_EQ(vimago_config_save_error(), nullptr);
        vimago_config_free(c);
        c = vimago_config_load();
        EXPECT_EQ(c->cg_width, 99);
        vimago_config_free(c);
     }
   config_dir_clear();
}

/* What a crash or another program left where the temporary file used to
 * go is neither followed nor in the way. */
TEST(Config, ALeftoverTemporaryFileDoesNotStopASave)
{
   const std::string dir = test_home() + "/.config/vimago/config";
   const std::string tmp = dir + "/base.cfg.tmp";
   const std::string target = temp_dir() + "/target";
   struct Case { const char *what; std::function<void()> make; };
   const Case cases[] = {
      { "a folder", [&] { mkdir(tmp.c_str(), 0700); } },
      { "a FIFO", [&] { mkfifo(tmp.c_str(), 0600); } },
      { "a link to another file", [&] { file_write(target, "mine"); symlink(target.c_str(), tmp.c_str()); } },
      { "a dangling link", [&] { symlink((target + ".absent").c_str(), tmp.c_str()); } },
   };
   for (const Case &k : cases)
     {
        SCOPED_TRACE(k.what);
        config_dir_clear();
        ecore_file_mkpath(dir.c_str());
        k.make();
        ::Config *c = vimago_config_load();
        c->cg_width = 777;
        EXPECT_TRUE(vimago_config_save(c));
        vimago_config_free(c);
        c = vimago_config_load();
        EXPECT_EQ(c->cg_width, 777);
        vimago_config_free(c);
        // The leftover is expected to be still there: the save has to work beside it, not by
        // removing it. With the FIFO this matters doubly, as opening one for writing blocks until
        // there is a reader.
        EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{ "base.cfg", "base.cfg.tmp" }));
     }
   EXPECT_EQ(file_read(target), "mine") << "the link was not followed";
   EXPECT_FALSE(ecore_file_exists((target + ".absent").c_str()));

   /* The temporary file of a save cut short goes once it is old; a new
    * one may be another instance's save under way. */
   config_dir_clear();
   ecore_file_mkpath(dir.c_str());
   file_write(dir + "/base.cfg.tmp-old123", "cut");
   file_write(dir + "/base.cfg.tmp-new123", "cut");
   // Access and modification time both go back an hour for the first file, while the second keeps
   // the time of its making a moment ago. The save must tell them apart by age, since their names
   // have the same form.
   struct timespec old_times[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
   utimensat(AT_FDCWD, (dir + "/base.cfg.tmp-old123").c_str(), old_times, 0);
   ::Config *c = vimago_config_load();
   EXPECT_TRUE(vimago_config_save(c));
   vimago_config_free(c);
   EXPECT_EQ(dir_entries(dir), (std::vector<std::string>{ "base.cfg", "base.cfg.tmp-new123" }));
   config_dir_clear();
}

TEST(Config, SavingNoRecordIsASafetyCheck)
{
   log_clear();
   vimago_config_save(nullptr);
   EXPECT_EQ(log_count("", "safety check failed: config == NULL"), 1);
   EXPECT_FALSE(ecore_file_exists(config_file().c_str()));
}

/* A file of many key bindings (a valid one of 100,000 stalled every change
 * for more than a second) keeps only the first ones, and says so. */
TEST(Config, KeyBindingsPastTheLimitAreDropped)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   // Removes the default F11 entry, so that k0 is the first binding in the file and the ones kept
   // are exactly k0 up to the limit minus one.
   config_keys_clear(c);
   const unsigned n = VIMAGO_CONFIG_KEYS_MAX * 8;
   for (unsigned i = 0; i < n; i++)
     c->keys = eina_list_append(c->keys, key_new(("k" + std::to_string(i)).c_str(), "win_close", 0));
   c->cg_width = 555;
   ASSERT_TRUE(vimago_config_save(c));
   vimago_config_free(c);

   log_clear();
   c = vimago_config_load();
   // The other settings of an overlong file still count: 555 shows that only the extra bindings
   // were dropped. The log line names the full number n, which also shows that the save wrote them
   // all.
   EXPECT_EQ(c->cg_width, 555);
   ASSERT_EQ(eina_list_count(c->keys), VIMAGO_CONFIG_KEYS_MAX);
   EXPECT_STREQ(static_cast<const Config_Keys *>(eina_list_data_get(c->keys))->keyname, "k0");
   EXPECT_STREQ(static_cast<const Config_Keys *>(eina_list_last_data_get(c->keys))->keyname,
                ("k" + std::to_string(VIMAGO_CONFIG_KEYS_MAX - 1)).c_str());
   EXPECT_EQ(log_count("vimago", config_file() + " holds " + std::to_string(n) + " key bindings"), 1);
   vimago_config_free(c);
   config_dir_clear();
}

/* Saves reach the disk off the caller's path, newest last: a burst ends
 * with its last record on disk, and one still on its way when the module
 * shuts down is written first. */
TEST(Config, TheLastOfABurstOfSavesIsTheOneOnDisk)
{
   config_dir_clear();
   ::Config *c = vimago_config_load();
   for (int w = 100; w < 160; w++)
     {
        c->cg_width = w;
        EXPECT_TRUE(vimago_config_save(c));
     }
   // Sixty saves, widths 100 to 159, may still be pending here. Shutting down has to write out the
   // newest, and the module is started again at once because the record is still to be freed and
   // later tests need it.
   vimago_config_shutdown();
   vimago_config_init();
   EXPECT_EQ(dir_entries(test_home() + "/.config/vimago/config"), std::vector<std::string>{ "base.cfg" });
   vimago_config_free(c);
   c = vimago_config_load();
   EXPECT_EQ(c->cg_width, 159);
   vimago_config_free(c);
   config_dir_clear();
}

/* A file written before the slideshow and colour settings existed (by the
 * viewer of that time) keeps its values and gets the new defaults. */
TEST(Config, AnOlderFileGetsTheNewSettingsDefaults)
{
   config_dir_clear();
   ecore_file_mkpath((test_home() + "/.config/vimago/config").c_str());
   file_write(config_file(), file_read(std::string(VIMAGO_TEST_DATA) + "/older-base.cfg"));
   ::Config *c = vimago_config_load();
   EXPECT_STREQ(c->theme, "mine.edj");
   EXPECT_EQ(c->cg_width, 1001);
   EXPECT_EQ(c->cg_height, 702);
   EXPECT_EQ(c->duration_controls, 3);
   EXPECT_EQ(c->order, 1);
   EXPECT_TRUE(c->custom_geometry);
   EXPECT_FALSE(c->automatic_orientation);
   EXPECT_TRUE(c->best_fit_startup);
   EXPECT_FALSE(c->play_animated);
   // Fields that were merely left zeroed would read as a delay of 0 and colour management off; 5
   // and on show that real defaults were filled in.
   EXPECT_EQ(c->slideshow_delay, 5);
   EXPECT_FALSE(c->slideshow_loop);
   EXPECT_TRUE(c->color_management);
   vimago_config_free(c);
   config_dir_clear();
}

TEST(Config, TheNewSettingsAreReadBackAndTheDelayIsHeldInRange)
{
   // delay is what is set and delay_read what comes back after a save and a load, held to 1..60:
   // -7 and 0 become 1, 61 and 1 << 30 become 60, and 5 and 60 pass unchanged. The order and the
   // two switches vary along with it and must come back as set.
   struct Case { int order, delay, delay_read; Eina_Bool loop, color; };
   constexpr Case cases[] = {
      { 2, 5, 5, EINA_TRUE, EINA_FALSE },   /* natural order */
      { 0, 0, 1, EINA_FALSE, EINA_TRUE },   /* no delay: the shortest */
      { 1, -7, 1, EINA_TRUE, EINA_TRUE },
      { 2, 60, 60, EINA_FALSE, EINA_FALSE },
      { 0, 61, 60, EINA_FALSE, EINA_TRUE }, /* past the longest */
      { 1, 1 << 30, 60, EINA_TRUE, EINA_FALSE },
   };
   for (const Case &k : cases)
     {
        SCOPED_TRACE(k.delay);
        config_dir_clear();
        ::Config *c = vimago_config_load();
        c->order = k.order;
        c->slideshow_delay = k.delay;
        c->slideshow_loop = k.loop;
        c->color_management = k.color;
        ASSERT_TRUE(vimago_config_save(c));
        vimago_config_free(c);
        c = vimago_config_load();
        EXPECT_EQ(c->order, k.order);
        EXPECT_EQ(c->slideshow_delay, k.delay_read);
        EXPECT_EQ(c->slideshow_loop, k.loop);
        EXPECT_EQ(c->color_management, k.color);
        vimago_config_free(c);
     }
   config_dir_clear();
}

/* Two windows on one file, each changing a setting of its own: the file
 * keeps both, a save takes the other's change into its record, and a
 * watched record takes it from the file and is told, but never over a
 * change of its own still to be saved. */
TEST(Config, TwoRecordsOnOneFileKeepEachOthersChanges)
{
   config_dir_clear();
   ::Config *a = vimago_config_load();
   ::Config *b = vimago_config_load();
   int told = 0;
   // The callback is a plain function pointer, so the lambda captures nothing and reaches the
   // counter through data. The counter has to outlive the watched record, which is freed at the
   // end of the test.
   ASSERT_TRUE(vimago_config_watch(a, [](void *data, ::Config *) { ++*static_cast<int *>(data); }, &told));
   a->slideshow_delay = 6;
   ASSERT_TRUE(vimago_config_save(a));
   // This record still holds the old delay of 5, which it never changed itself. Its save must
   // write only its own duration and take over the 6 on disk; writing the record whole would undo
   // the other's save.
   b->duration_controls = 3;
   ASSERT_TRUE(vimago_config_save(b));
   EXPECT_EQ(b->slideshow_delay, 6) << "the save took the other's change";
   ::Config *disk = vimago_config_load();
   EXPECT_EQ(disk->slideshow_delay, 6);
   EXPECT_EQ(disk->duration_controls, 3);
   vimago_config_free(disk);
   // News of the file arrives through the main loop, so the loop has to run before the watched
   // record can change.
   EXPECT_TRUE(loop_until([&] { return a->duration_controls == 3 && told == 1; })) << told;
   EXPECT_EQ(a->slideshow_delay, 6);

   // Both records now change the order. The file gets 1 and the width 700 from b; a must take the
   // 700 but keep its own 2, and its save further down then puts 2 on disk without losing the
   // width.
   a->order = 2; /* not saved yet */
   b->order = 1;
   b->cg_width = 700;
   ASSERT_TRUE(vimago_config_save(b));
   EXPECT_TRUE(loop_until([&] { return a->cg_width == 700 && told == 2; })) << told;
   EXPECT_EQ(a->order, 2) << "a change of its own is not undone";
   ASSERT_TRUE(vimago_config_save(a));
   disk = vimago_config_load();
   EXPECT_EQ(disk->order, 2);
   EXPECT_EQ(disk->cg_width, 700);
   EXPECT_EQ(disk->duration_controls, 3);
   vimago_config_free(disk);
   // A notice for the record's own save could come late, so the loop runs a while longer before
   // the count is checked.
   loop_for(0.2);
   EXPECT_EQ(told, 2) << "its own save tells nothing";
   vimago_config_free(b);
   vimago_config_free(a);
   config_dir_clear();
}

/* Programs saving at the same moment, each a setting of its own, save in
 * turn: the file ends with every change, round after round. */
TEST(Config, ProgramsSavingAtOnceKeepEveryChange)
{
   // arg is handed to one run of the helper program, and holds() checks its effect in the final
   // file. Each value differs from the default, so a change lost to another program's save shows
   // as a default.
   struct Change { const char *arg; std::function<bool(const ::Config *)> holds; };
   const Change changes[] = {
      { "cg_width=701", [](const ::Config *c) { return c->cg_width == 701; } },
      { "cg_height=402", [](const ::Config *c) { return c->cg_height == 402; } },
      { "duration_controls=3", [](const ::Config *c) { return c->duration_controls == 3; } },
      { "order=2", [](const ::Config *c) { return c->order == 2; } },
      { "slideshow_delay=9", [](const ::Config *c) { return c->slideshow_delay == 9; } },
      { "custom_geometry=1", [](const ::Config *c) { return c->custom_geometry; } },
      { "fullscreen_startup=1", [](const ::Config *c) { return c->fullscreen_startup; } },
      { "automatic_orientation=0", [](const ::Config *c) { return !c->automatic_orientation; } },
      { "best_fit_startup=0", [](const ::Config *c) { return !c->best_fit_startup; } },
      { "play_animated=0", [](const ::Config *c) { return !c->play_animated; } },
      { "slideshow_loop=1", [](const ::Config *c) { return c->slideshow_loop; } },
      { "color_management=0", [](const ::Config *c) { return !c->color_management; } },
      { "theme=mine.edj", [](const ::Config *c) { return !strcmp(c->theme, "mine.edj"); } },
   };
   std::string cmd = "for a in";
   for (const Change &k : changes) cmd += std::string(" ") + k.arg;
   // The ampersand starts each program without waiting for the last, so that they overlap; the
   // closing wait keeps system() from returning until all have ended, and the load below sees the
   // final file.
   cmd += std::string("; do '") + VIMAGO_TEST_CFGTOOL + "' $a || echo \"$a\" >>'" + temp_dir() +
          "/failed' & done; wait";
   // Whether two saves collide depends on timing, so the race is run four times, each from an
   // empty folder.
   for (int round = 0; round < 4; round++)
     {
        SCOPED_TRACE(round);
        config_dir_clear();
        ASSERT_EQ(system(cmd.c_str()), 0);
        ::Config *c = vimago_config_load();
        for (const Change &k : changes) EXPECT_TRUE(k.holds(c)) << k.arg;
        vimago_config_free(c);
     }
   config_dir_clear();
}

TEST(ThemePath, ResolvesByTheRules)
{
   const std::string user_dir = test_home() + "/.config/vimago/themes";
   ecore_file_mkpath(user_dir.c_str());
   file_write(user_dir + "/mine.edj", "x");
   const std::string data_theme = test_data_dir() + "/config/vimago/themes/";

   // A name with a slash is taken as it stands, whether or not the file exists. A bare name is
   // looked for in the user's folder first, as mine.edj is found there, and otherwise resolves to
   // the data folder, even for absent.edj, which the test creates nowhere.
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
   // Both sides are char pointers here, so this compares addresses, not text: the result must be
   // the record's own string and not a copy. In the loop above the expected side is a std::string
   // and the text is compared.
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
   // The default path does not depend on the theme's name, yet it is refused as well when there is
   // none: two calls, two messages.
   eina_stringshare_replace(&c->theme, nullptr);
   EXPECT_EQ(vimago_config_theme_path_get(c), nullptr);
   EXPECT_EQ(vimago_config_theme_path_default_get(c), nullptr);
   EXPECT_EQ(log_count("", "safety check failed: config->theme == NULL"), 2);
   vimago_config_free(c);
}

/* A theme runs its scripts in the viewer: one from the user's folder is
 * used only when no one else could have put it there, each folder on the
 * way and the file checked, and a refusal names the reason. */
TEST(ThemePath, AUserThemeOthersCouldHavePlantedIsNotUsed)
{
   const std::string home = test_home();
   const std::string user_dir = home + "/.config/vimago/themes";
   // The file bears the name of the default theme, which resolves in the data folder too, so the
   // path returned tells whether the user's copy was accepted or passed over.
   const std::string theme = user_dir + "/default.edj";
   const std::string data_theme = test_data_dir() + "/config/vimago/themes/default.edj";
   ecore_file_mkpath(user_dir.c_str());
   file_write(theme, "x");
   chmod(theme.c_str(), 0644);
   struct stat home_st;
   stat(home.c_str(), &home_st);

   // An empty path changes nothing, and an empty refused_by means the theme must be accepted.
   // Modes 0757 and 0646 give write access to others but not to the group, so those cases rest on
   // the last digit alone.
   struct Case { const char *what; std::string path; mode_t mode; bool other_owner; std::string refused_by; };
   const Case cases[] = {
      { "a private folder", "", 0, false, "" },
      { "a home every user may write to", home, 01777, false, home + ": others may write to it" },
      { "a theme folder every user may write to", user_dir, 0777, false, user_dir + ": others may write to it" },
      { "a folder on the way others may write to", home + "/.config/vimago", 0757, false,
        home + "/.config/vimago: others may write to it" },
      { "a theme file others may write to", theme, 0646, false, theme + ": others may write to it" },
      { "a theme folder of another user", user_dir, 0755, true, user_dir + ": it belongs to another user" },
      { "a theme folder another group may write to", user_dir, 0775, true, user_dir + ": " },
   };
   ::Config *c = vimago_config_load();
   for (const Case &k : cases)
     {
        SCOPED_TRACE(k.what);
        struct stat st;
        if (!k.path.empty()) stat(k.path.c_str(), &st);
        if (k.other_owner && geteuid() != 0)
          {
             printf("skipped: %s (giving a folder away needs root)\n", k.what);
             continue;
          }
        if (!k.path.empty()) chmod(k.path.c_str(), k.mode);
        // The group case keeps root, the running user, as owner and changes only the group, so
        // that mode 0775 is what is refused and not a foreign owner. The other case gives away
        // both owner and group.
        if (k.other_owner) { ASSERT_EQ(chown(k.path.c_str(), strstr(k.what, "group") ? 0 : 65534, 65534), 0); }
        log_clear();
        std::string got = vimago_config_theme_path_get(c);
        // Owner and mode are put back before the results are checked, so a failed check cannot
        // leave the home open to later tests. st_mode also carries the file type, which the mask
        // takes off: 040755 & 07777 is 0755.
        if (k.other_owner) chown(k.path.c_str(), st.st_uid, st.st_gid);
        if (!k.path.empty()) chmod(k.path.c_str(), st.st_mode & 07777);
        if (k.refused_by.empty())
          {
             EXPECT_EQ(got, theme);
             EXPECT_EQ(log_count("vimago", "The theme"), 0);
          }
        else
          {
             EXPECT_EQ(got, data_theme);
             EXPECT_EQ(log_count("vimago", "The theme " + theme + " is not used: " + k.refused_by), 1);
          }
     }
   vimago_config_free(c);
   chmod(home.c_str(), home_st.st_mode & 07777);
   ecore_file_unlink(theme.c_str());
}
