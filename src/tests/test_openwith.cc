/*
 * Tests how a desktop entry and a picture's path become a command, and which applications are
 * offered for a type. Most tests are tables whose rows go through one vimago_openwith function.
 * Exec lines are expanded first without the entry's fields and then with them; after that TryExec
 * and Terminal decide whether a command is built at all. The mimeapps.list tests work on text held
 * in strings, while the program search and the ownership checks make real files in temporary
 * folders. The tests share no state.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_openwith.h"
#include "vimago_test.h"

using Args = std::vector<std::string>;

/* The path is one argument whatever it holds; the line's own quoting
 * and field codes are the desktop entry's. */
TEST(OpenWith, ExecLineBecomesArguments)
{
   // The name holds a space, a newline, quotes, a dollar sign and a %f of its own. It must come
   // out unchanged as one argument: splitting the line after the path is put in, or expanding the
   // result a second time, would break it.
   const std::string p = "/pics/-a b\n\"$x\"%f.png";
   struct Row { const char *what, *exec; bool ok; Args args; };
   // A dropped code leaves no empty argument behind: %d, %n and %m vanish as whole words, but
   // --x=%v keeps its --x= because other text stands in the word. In "viewer %f %F" the second
   // file code adds nothing, so the path comes once.
   const Row rows[] = {
      { "%f", "viewer %f", true, { "viewer", p } },
      { "%U", "viewer --new %U", true, { "viewer", "--new", p } },
      { "no code: the path goes last", "viewer -x", true, { "viewer", "-x", p } },
      { "only the first file code", "viewer %f %F", true, { "viewer", p } },
      { "deprecated codes go", "viewer %d %n %m --x=%v %f", true, { "viewer", "--x=", p } },
      { "no icon, no name, no file: nothing for them", "viewer %i %c %k %f", true, { "viewer", p } },
      { "%% is a percent sign", "viewer --zoom=50%% %f", true, { "viewer", "--zoom=50%", p } },
      { "quoted arguments", "\"/opt/my viewer/bin\" \"a \\\"b\\\"\" %f", true, { "/opt/my viewer/bin", "a \"b\"", p } },
      { "the path inside an argument", "viewer --file=%f", true, { "viewer", "--file=" + p } },
      { "spaces between", "  viewer   %f  ", true, { "viewer", p } },
      { "an unknown code", "viewer %z", false, {} },
      { "an open quote", "\"viewer %f", false, {} },
      { "a code cut off", "viewer %", false, {} },
      { "nothing", "   ", false, {} },
   };
   for (const Row &r : rows)
     {
        Args got;
        EXPECT_EQ(vimago_openwith_argv(r.exec, p, &got), r.ok) << r.what;
        if (r.ok) { EXPECT_EQ(got, r.args) << r.what; }
     }
}

/* %i, %c and %k stand for the entry's icon, name and file. */
TEST(OpenWith, FieldCodesOfTheEntry)
{
   const std::string p = "/pics/a b.png";
   // In the order icon, name, desktop file. The name and the file hold a space, so values put in
   // before the line is split would show as extra arguments.
   const Vimago_Openwith_Fields fields = { "my-icon", "Mon Éditeur", "/usr/share/applications/ed it.desktop" };
   struct Row { const char *what, *exec; Args args; };
   // A lone %i gives two arguments, but within a word only the icon goes in: --i=%i becomes
   // --i=my-icon. That row has no file code, so the path is added at the end; in the last row %U
   // has already placed it second.
   const Row rows[] = {
      { "%i: --icon and the icon, two arguments", "ed %i %f", { "ed", "--icon", "my-icon", p } },
      { "%c: the translated name, one argument", "ed --title %c %f", { "ed", "--title", "Mon Éditeur", p } },
      { "%k: the desktop file", "ed %k %f", { "ed", "/usr/share/applications/ed it.desktop", p } },
      { "inside an argument", "ed --class=%c --from=%k --i=%i", { "ed", "--class=Mon Éditeur",
        "--from=/usr/share/applications/ed it.desktop", "--i=my-icon", p } },
      { "all of them", "ed %U %i %c", { "ed", p, "--icon", "my-icon", "Mon Éditeur" } },
   };
   for (const Row &r : rows)
     {
        Args got;
        EXPECT_TRUE(vimago_openwith_argv(r.exec, p, &got, fields)) << r.what;
        EXPECT_EQ(got, r.args) << r.what;
     }
}

/* TryExec and Terminal decide whether an entry is offered and how it runs. */
TEST(OpenWith, TryExecAndTerminal)
{
   const std::string p = "/pics/a.png";
   // Answers in place of a search on the disk, so that the rows do not depend on the programs
   // installed.
   auto found = [](std::string_view program) { return program == "there" || program == "/opt/there"; };
   struct Row { const char *what; Vimago_Openwith_Entry entry; std::string terminal; bool offered; Args args; };
   // The terminal and -e go before the entry's own arguments: "ed -v %f" becomes
   // x-terminal-emulator, -e, ed, -v and the path.
   const Row rows[] = {
      { "no TryExec", { "ed %f", "", false, {} }, "", true, { "ed", p } },
      { "a TryExec found", { "ed %f", "there", false, {} }, "", true, { "ed", p } },
      { "a TryExec path found", { "ed %f", "/opt/there", false, {} }, "", true, { "ed", p } },
      { "a TryExec not found: not offered", { "ed %f", "gone", false, {} }, "", false, {} },
      { "in the terminal", { "ed -v %f", "", true, {} }, "x-terminal-emulator", true,
        { "x-terminal-emulator", "-e", "ed", "-v", p } },
      { "no terminal: not offered", { "ed %f", "", true, {} }, "", false, {} },
   };
   for (const Row &r : rows)
     {
        EXPECT_EQ(vimago_openwith_offered(r.entry, r.terminal, found), r.offered) << r.what;
        Args got;
        if (r.offered)
          {
             EXPECT_TRUE(vimago_openwith_command(r.entry, p, r.terminal, &got)) << r.what;
             EXPECT_EQ(got, r.args) << r.what;
          }
     }

   /* the search path, and the terminal found on it */
   const std::string d = temp_dir(), other = temp_dir();
   for (const std::string &f : { d + "/prog", d + "/x-terminal-emulator", other + "/myterm", d + "/plain" })
     file_write(f, "#!/bin/sh\n");
   // plain is left out, so it can be found by name but not run.
   for (const std::string &f : { d + "/prog", d + "/x-terminal-emulator", other + "/myterm" }) chmod(f.c_str(), 0755);
   const std::string path = "/nowhere:" + d;
   EXPECT_TRUE(vimago_openwith_program_found("prog", path.c_str()));
   // A name with a slash is looked up as it is, so it needs no search path.
   EXPECT_TRUE(vimago_openwith_program_found(d + "/prog", nullptr));
   EXPECT_FALSE(vimago_openwith_program_found("plain", path.c_str())) << "not executable";
   EXPECT_FALSE(vimago_openwith_program_found("prog", "/nowhere"));
   EXPECT_FALSE(vimago_openwith_program_found("", path.c_str()));
   // The second argument is the terminal to fall back on. This path has x-terminal-emulator but no
   // myterm; the folder other has only myterm, which is then taken.
   EXPECT_EQ(vimago_openwith_terminal(path.c_str(), "myterm"), "x-terminal-emulator");
   EXPECT_EQ(vimago_openwith_terminal(other.c_str(), "myterm"), "myterm");
   EXPECT_EQ(vimago_openwith_terminal("/nowhere", "myterm"), "");
   EXPECT_EQ(vimago_openwith_terminal(other.c_str(), nullptr), "");
}

/* The desktop's files are read only when no other user could have put
 * them there: the file and each folder on its way are the user's or
 * root's, and no one else may write to them. */
TEST(OpenWith, FilesOfOtherUsersAreNotRead)
{
   ASSERT_EQ(geteuid(), 0u) << "the ownership cases need root, to give files away";
   const uid_t nobody = 65534;
   const std::string d = temp_dir();
   struct Row { const char *what; std::string path; bool trusted; };
   std::vector<Row> rows;
   // S_IFDIR in the mode chooses a folder over a file, and a folder has to be made before what it
   // holds. A failed chown is only printed; the rows that count on another owner then fail.
   auto make = [](const std::string &path, mode_t mode, uid_t owner) {
      if (mode & S_IFDIR) mkdir(path.c_str(), 0755);
      else file_write(path, "[Desktop Entry]\n");
      // Set after creation because the umask would take bits away there: under 022 a folder made
      // as 0777 comes out as 0755. The mask keeps the sticky bit of 01777 and drops the file type.
      chmod(path.c_str(), mode & 07777);
      if (chown(path.c_str(), owner, 0)) perror(path.c_str());
   };
   make(d + "/own", S_IFDIR | 0755, 0);
   make(d + "/own/a.desktop", 0644, 0);
   make(d + "/own/theirs.desktop", 0644, nobody);
   make(d + "/own/open.desktop", 0666, 0);
   // The files made from here on are root's with mode 0644, so a refusal can only come from a
   // folder on the way.
   make(d + "/their", S_IFDIR | 0755, nobody);
   make(d + "/their/a.desktop", 0644, 0);
   make(d + "/open", S_IFDIR | 0777, 0);
   make(d + "/open/a.desktop", 0644, 0);
   make(d + "/open/sub", S_IFDIR | 0755, 0);
   make(d + "/open/sub/a.desktop", 0644, 0);
   // In a sticky folder other users cannot rename or remove an entry of root's, so they cannot
   // swap sub for a folder of their own, as they could in open.
   make(d + "/sticky", S_IFDIR | 01777, 0);
   make(d + "/sticky/sub", S_IFDIR | 0755, 0);
   make(d + "/sticky/sub/a.desktop", 0644, 0);
   make(d + "/sticky/a.desktop", 0644, 0);
   // The link itself lies in a good folder, so checking only the path as written would miss where
   // it leads.
   symlink((d + "/their/a.desktop").c_str(), (d + "/own/link.desktop").c_str());
   rows = {
      { "the user's file in the user's folder", d + "/own/a.desktop", true },
      { "the folder itself", d + "/own", true },
      { "a file of another user", d + "/own/theirs.desktop", false },
      { "a file anyone may write", d + "/own/open.desktop", false },
      { "in a folder of another user", d + "/their/a.desktop", false },
      { "in a folder anyone may write", d + "/open/a.desktop", false },
      { "below a folder anyone may write", d + "/open/sub/a.desktop", false },
      { "below a shared folder with the sticky bit", d + "/sticky/sub/a.desktop", true },
      { "but not right in it", d + "/sticky/a.desktop", false },
      { "a link to a file in another user's folder", d + "/own/link.desktop", false },
      { "a file that is not there", d + "/own/none.desktop", false },
   };
   // The function returns its reason for refusing as text, empty when it has none, hence the
   // comparison with empty().
   for (const Row &r : rows) EXPECT_EQ(vimago_openwith_untrusted(r.path).empty(), r.trusted) << r.what << ": "
                                                                                         << vimago_openwith_untrusted(r.path);
   EXPECT_NE(vimago_openwith_untrusted(d + "/their/a.desktop").find("belongs to another user"), std::string::npos);
}

// The type image/png stands in three groups with different ids, so a read from the wrong group
// shows.
TEST(OpenWith, GroupsOfAMimeappsList)
{
   // The type image/pngx must not pass for image/png, though it begins with it. The line with
   // spaces round its equals sign, a last semicolon and a CR LF end has to give just first.desktop
   // and second.desktop, with no empty third id.
   const char *list = "[Added Associations]\n"
                      "image/png=added.desktop;\n"
                      "# a comment\n"
                      "[Default Applications]\n"
                      "image/jpeg=jpeg.desktop\n"
                      "image/png = first.desktop;second.desktop;\r\n"
                      "image/pngx=other.desktop\n"
                      "[Removed Associations]\r\n"
                      "image/png=kde-gone.desktop\n";
   struct Row { const char *group, *mime; Args ids; };
   for (const Row &r : { Row{ "Default Applications", "image/png", { "first.desktop", "second.desktop" } },
                         Row{ "Default Applications", "image/jpeg", { "jpeg.desktop" } },
                         Row{ "Default Applications", "image/gif", {} },
                         Row{ "Added Associations", "image/png", { "added.desktop" } },
                         Row{ "Removed Associations", "image/png", { "kde-gone.desktop" } },
                         Row{ "Added", "image/png", {} } })
     EXPECT_EQ(vimago_openwith_group(list, r.group, r.mime), r.ids) << r.group << " " << r.mime;
}

/* The desktop's associations, the mimeapps.list files the strongest first:
 * the default first, additions before the entries that list the type,
 * removals holding for the weaker files only. */
TEST(OpenWith, ApplicationsOfAType)
{
   // Kept out of name order so that the sorting shows: alpha comes before Beta, which a plain byte
   // comparison would turn round. The lists below also name gone.desktop, which is not installed
   // and must never appear in a result.
   const std::vector<Vimago_Openwith_App> installed = {
      { "b.desktop", "Beta", { "image/png" } },
      { "a.desktop", "alpha", { "image/jpeg", "image/png" } },
      { "c.desktop", "Gamma", {} },
      { "kde-d.desktop", "Delta", { "image/png" } }, /* applications/kde/d.desktop */
      { "e.desktop", "Epsilon", { "image/jpeg" } },
   };
   struct Row { const char *what; std::vector<std::string> lists; Args ids; };
   // The place in lists is the strength. With c.desktop removed in the first file and added in the
   // second it is gone; the other way round it stays, before a.desktop. A default is not repeated
   // further on: b.desktop as default gives b, a, kde-d.
   const Row rows[] = {
      { "no lists: the entries of the type by name", {}, { "a.desktop", "b.desktop", "kde-d.desktop" } },
      { "the default first", { "[Default Applications]\nimage/png=kde-d.desktop\n" },
        { "kde-d.desktop", "a.desktop", "b.desktop" } },
      { "a default not installed passes to the next, in the next file",
        { "[Default Applications]\nimage/png=gone.desktop;\n", "[Default Applications]\nimage/png=b.desktop\n" },
        { "b.desktop", "a.desktop", "kde-d.desktop" } },
      { "the stronger file's default wins",
        { "[Default Applications]\nimage/png=b.desktop\n", "[Default Applications]\nimage/png=a.desktop\n" },
        { "b.desktop", "a.desktop", "kde-d.desktop" } },
      { "an addition of an entry without the type, before the others",
        { "[Added Associations]\nimage/png=c.desktop;gone.desktop;\n" },
        { "c.desktop", "a.desktop", "b.desktop", "kde-d.desktop" } },
      { "a removal of an entry that lists the type", { "[Removed Associations]\nimage/png=a.desktop;kde-d.desktop\n" },
        { "b.desktop" } },
      { "a removal holds for a weaker file's addition",
        { "[Removed Associations]\nimage/png=c.desktop\n", "[Added Associations]\nimage/png=c.desktop\n" },
        { "a.desktop", "b.desktop", "kde-d.desktop" } },
      { "but not for a stronger one",
        { "[Added Associations]\nimage/png=c.desktop\n", "[Removed Associations]\nimage/png=c.desktop\n" },
        { "c.desktop", "a.desktop", "b.desktop", "kde-d.desktop" } },
      { "another type's lines are not this type's",
        { "[Default Applications]\nimage/jpeg=e.desktop\n[Added Associations]\nimage/pngx=c.desktop\n"
          "[Removed Associations]\nimage/jpeg=a.desktop\n" },
        { "a.desktop", "b.desktop", "kde-d.desktop" } },
   };
   for (const Row &r : rows) EXPECT_EQ(vimago_openwith_ids(r.lists, installed, "image/png"), r.ids) << r.what;
}
