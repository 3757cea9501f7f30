#include <cstring>

#include "vimago_order.h"
#include "vimago_win.h"

namespace
{

bool
_digit(char c)
{
   return c >= '0' && c <= '9';
}

/* ASCII only: bytes of other scripts keep their byte order. */
unsigned char
_fold(char c)
{
   unsigned char u = static_cast<unsigned char>(c);
   return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

int
_sign(int v)
{
   return (v > 0) - (v < 0);
}

} // namespace

int
vimago_order_natural_cmp(const char *a, const char *b)
{
   const char *p = a, *q = b;
   while (*p && *q)
     {
        if (_digit(*p) && _digit(*q))
          {
             /* Numbers of any length: without their leading zeros, the
              * longer is the larger; of one length, the first digit that
              * differs decides. */
             while (*p == '0' && _digit(p[1])) p++;
             while (*q == '0' && _digit(q[1])) q++;
             const char *pe = p, *qe = q;
             while (_digit(*pe)) pe++;
             while (_digit(*qe)) qe++;
             if (pe - p != qe - q) return (pe - p < qe - q) ? -1 : 1;
             for (; p < pe; p++, q++)
               if (*p != *q) return (*p < *q) ? -1 : 1;
             continue;
          }
        unsigned char cp = _fold(*p), cq = _fold(*q);
        if (cp != cq) return (cp < cq) ? -1 : 1;
        p++;
        q++;
     }
   if (*p || *q) return *p ? 1 : -1;
   /* equal as numbers and letters ("a01" and "A1"): bytes decide */
   return _sign(strcmp(a, b));
}

int
_file_cmp_natural(const void *a, const void *b)
{
   return vimago_order_natural_cmp(static_cast<const Vimago_File *>(a)->path,
                                   static_cast<const Vimago_File *>(b)->path);
}
