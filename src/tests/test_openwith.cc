#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_openwith.h"

using Args = std::vector<std::string>;

/* The path is one argument whatever it holds; the line's own quoting
 * and field codes are the desktop entry's. */
TEST(OpenWith, ExecLineBecomesArguments)
{
   const std::string p = "/pics/-a b\n\"$x\"%f.png";
   struct Row { const char *what, *exec; bool ok; Args args; };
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
        Args got;
        EXPECT_EQ(vimago_openwith_argv(r.exec, p, &got), r.ok) << r.what;
        if (r.ok) { EXPECT_EQ(got, r.args) << r.what; }
     }
}

TEST(OpenWith, DefaultsOfAType)
{
   const char *list = "[Added Associations]\n"
                      "image/png=added.desktop;\n"
                      "# a comment\n"
                      "[Default Applications]\n"
                      "image/jpeg=jpeg.desktop\n"
                      "image/png = first.desktop;second.desktop;\r\n"
                      "image/pngx=other.desktop\n";
   struct Row { const char *mime; Args ids; };
   for (const Row &r : { Row{ "image/png", { "first.desktop", "second.desktop" } }, Row{ "image/jpeg", { "jpeg.desktop" } },
                         Row{ "image/gif", {} } })
     EXPECT_EQ(vimago_openwith_defaults(list, r.mime), r.ids) << r.mime;
}
