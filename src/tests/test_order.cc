/*
 * Checks the natural name comparison at three levels: pairs with a known order, the rules that
 * make it usable for sorting, and a real folder loaded through the file list. The first two call
 * the comparison directly; the last installs it in the global _file_list_cmp, which the loader
 * sorts by.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vimago_main.h"
#include "vimago_order.h"
#include "vimago_test.h"

namespace
{

struct Pair
{
   const char *what;
   const char *first, *second; /* first comes strictly before second */
};

// Where numbers and letters tie, the bytes decide: a01 and a1 both count as 1, so '0' before '1'
// puts a01 first. In 0.png and 00.png the '.' is smaller than the second '0'.
constexpr Pair _pairs[] = {
   { "numbers by value", "IMG_2.jpg", "IMG_10.jpg" },
   { "letters without case", "b.jpg", "C.jpg" },
   { "a number longer than 64 bits", "x99999999999999999999.png", "x100000000000000000000.png" },
   { "leading zeros: same value, bytes decide", "a01.png", "a1.png" },
   { "zeros only", "0.png", "00.png" },
   { "same letters, case: bytes decide", "A.png", "a.png" },
   { "a prefix first", "photo.png", "photo1.png" },
   { "a number at the end of one name", "a.png", "a1.png" },
   { "digits before letters, as in bytes", "1a.png", "a.png" },
   { "a second number", "s1e2.png", "s1e10.png" },
   { "the folder's part counts too", "/p/2/z.png", "/p/10/a.png" },
   { "bytes past ASCII keep their order", "z.png", "\xc3\xa9.png" },
   { "empty first", "", "a" },
};

} // namespace

TEST(NaturalOrder, PairsOfNames)
{
   for (const Pair &p : _pairs)
     {
        // Both directions are tested because a sort may ask either way round.
        EXPECT_LT(vimago_order_natural_cmp(p.first, p.second), 0) << p.what;
        EXPECT_GT(vimago_order_natural_cmp(p.second, p.first), 0) << p.what;
        EXPECT_EQ(vimago_order_natural_cmp(p.first, p.first), 0) << p.what;
     }
}

/* A sort needs a total order: a set of names that tie as numbers and
 * letters in many ways sorts the same from any starting order. */
TEST(NaturalOrder, IsATotalOrder)
{
   std::vector<std::string> names = { "a1", "A1", "a01", "A01", "a001", "a1b", "a1B", "a10",
                                      "a9", "a", "A", "1", "01", "b", "B0", "b00", "a1.", "a1\xff" };
   auto less = [](const std::string &x, const std::string &y) {
      return vimago_order_natural_cmp(x.c_str(), y.c_str()) < 0;
   };
   for (const std::string &x : names)
     for (const std::string &y : names)
       {
          int xy = vimago_order_natural_cmp(x.c_str(), y.c_str());
          // Zero is allowed for identical strings only. If two different names compared equal,
          // std::sort could leave them in either order.
          EXPECT_EQ(xy == 0, x == y) << x << " / " << y;
          EXPECT_EQ(xy < 0, vimago_order_natural_cmp(y.c_str(), x.c_str()) > 0) << x << " / " << y;
          for (const std::string &z : names)
            if (less(x, y) && less(y, z)) { EXPECT_TRUE(less(x, z)) << x << " < " << y << " < " << z; }
       }
   std::vector<std::string> sorted = names;
   std::sort(sorted.begin(), sorted.end(), less);
   // Sorting from the opposite order must end in the same list.
   std::reverse(names.begin(), names.end());
   std::sort(names.begin(), names.end(), less);
   EXPECT_EQ(names, sorted);
}

TEST(NaturalOrder, AFolderIsListedInIt)
{
   const std::string d = temp_dir();
   for (const char *name : { "IMG_10.jpg", "IMG_2.jpg", "b.png", "C.png", "IMG_1.jpg" })
     file_write(d + "/" + name, "x");
   // The comparison is global state: set it before the load and put it back straight after, or
   // later tests would list their folders in natural order.
   _file_list_cmp = _file_cmp_natural;
   Eina_List *list = _file_list_dir_load(d.c_str());
   _file_list_cmp = _file_cmp_name;
   std::vector<std::string> got;
   void *data;
   // The list, each file and its shared path belong to the caller here; the name is copied before
   // the path is released.
   EINA_LIST_FREE(list, data)
     {
        Vimago_File *f = static_cast<Vimago_File *>(data);
        got.push_back(f->path + d.size() + 1);
        eina_stringshare_del(f->path);
        free(f);
     }
   EXPECT_EQ(got, (std::vector<std::string>{ "b.png", "C.png", "IMG_1.jpg", "IMG_2.jpg", "IMG_10.jpg" }));
}
