/*
 * Runs three functions over tables of rows: one turns a desktop entry's command line into
 * arguments, one reads the ids of a type from one group of a mimeapps.list, and one merges several
 * such lists with the installed applications into an ordered list of ids. Each row holds its input
 * beside the expected result, and its description or key is printed when it fails. The inputs are
 * literals, so the tests read no file and need no desktop, and the rows do not depend on each
 * other.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_openwith.h"

using Args = std::vector<std::string>;

/* The path is one argument whatever it holds; the line's own quoting
 * and field codes are the desktop entry's. */
TEST(OpenWith, ExecLineBecomesArguments)
{
   // The path holds a space, a newline, double quotes, a dollar sign and a literal %f. If it were
   // put into the line before the line is split, or expanded a second time, it would come out as
   // several or altered arguments.
   const std::string p = "/pics/-a b\n\"$x\"%f.png";
   struct Row { const char *what, *exec; bool ok; Args args; };
   // A code that gives nothing takes its argument with it only when it stands alone: in "viewer %i
   // %c --name=%k %f" the first two vanish, while "--name=%k" stays as "--name=". With "%f %F" the
   // path is passed once, not twice.
   const Row rows[] = {
      { "%f", "viewer %f", true, { "viewer", p } },
      { "%U", "viewer --new %U", true, { "viewer", "--new", p } },
      { "no code: the path goes last", "viewer -x", true, { "viewer", "-x", p } },
      { "only the first file code", "viewer %f %F", true, { "viewer", p } },
      { "other codes go", "viewer %i %c --name=%k %f", true, { "viewer", "--name=", p } },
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
        // Starts empty for each row. A refused line is checked by its return value alone, so what
        // it leaves in the vector is not pinned down.
        Args got;
        EXPECT_EQ(vimago_openwith_argv(r.exec, p, &got), r.ok) << r.what;
        if (r.ok) { EXPECT_EQ(got, r.args) << r.what; }
     }
}

TEST(OpenWith, GroupsOfAMimeappsList)
{
   // Mixes both line endings, blanks around the equals sign, a closing semicolon and a type that
   // merely begins with image/png. The second default line must give exactly two ids: no empty
   // third one, no carriage return, and nothing from image/pngx.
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
   // The last row asks for "Added", a mere beginning of "Added Associations": a group matches by
   // its whole name. A missing group or type gives an empty list.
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
   // Beta stands before alpha here, and a plain byte comparison of the names would keep it there,
   // since capitals sort first. Gamma lists no type, so it can appear only through an added
   // association.
   const std::vector<Vimago_Openwith_App> installed = {
      { "b.desktop", "Beta", { "image/png" } },
      { "a.desktop", "alpha", { "image/jpeg", "image/png" } },
      { "c.desktop", "Gamma", {} },
      { "kde-d.desktop", "Delta", { "image/png" } }, /* applications/kde/d.desktop */
      { "e.desktop", "Epsilon", { "image/jpeg" } },
   };
   struct Row { const char *what; std::vector<std::string> lists; Args ids; };
   // The position in lists is the strength. With the removal of c.desktop in the first list and
   // its addition in the second, c.desktop is out; with the two swapped it stays and comes before
   // the entries found by type.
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
   // The type asked for is image/png in each row, so e.desktop, which lists only image/jpeg, must
   // not turn up even where it is the default for its own type.
   for (const Row &r : rows) EXPECT_EQ(vimago_openwith_ids(r.lists, installed, "image/png"), r.ids) << r.what;
}
