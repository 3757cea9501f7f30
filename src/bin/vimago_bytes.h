#ifndef VIMAGO_BYTES_H
#define VIMAGO_BYTES_H

/* Numbers stored in file formats, read byte by byte whatever the
 * machine's own order. */

#include <cstdint>

inline uint32_t
vimago_be32(const unsigned char *p)
{
   return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t
vimago_le32(const unsigned char *p)
{
   return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

#endif
