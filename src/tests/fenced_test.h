#ifndef FENCED_TEST_H
#define FENCED_TEST_H

/* What the tests of the fenced decoder share: one decode run to its end,
 * the commands that make and check their fixtures, and the bytes of the
 * files they build by hand. */

#include <cstdint>
#include <string>
#include <vector>

#include "vimago_image_fenced.h"

/* One fenced decode, run to its end. */
struct Fenced_Outcome
{
   bool ended = false;
   bool decoded = false;
   std::string why;
   Vimago_Fenced_Picture picture = {}; /* its pointers cleared: the bytes are below */
   /* every frame's pixels, one after another: a still picture's are its own */
   std::vector<uint32_t> pixels;
   std::vector<uint32_t> delays;
   std::string first_only;
};

/* The decode's callback: fills in the Fenced_Outcome that data points to. */
void fenced_outcome_cb(void *data, const Vimago_Fenced_Picture *picture, const char *why);
/* Decodes the file in the fenced process and runs the main loop until the
 * answer comes (a failed test where it does not come in 20 s). */
Fenced_Outcome fenced_decode(const std::string &path, Vimago_Fenced_Options options = {});

/* Runs a shell command: whether it exited 0. */
bool shell_ok(const std::string &cmd);
/* The first n bytes a shell command prints; none where it prints fewer. */
std::vector<unsigned char> shell_bytes(const std::string &cmd, size_t n);

/* The bytes of a file, none where it cannot be read. */
std::string file_bytes(const std::string &path);

/* Big-endian 16- and 32-bit fields. */
std::string be16(unsigned v);
std::string be32(uint32_t v);

/* A level of linear light, clipped to 0..1 and encoded as sRGB encodes it,
 * in 8 bits. */
int srgb_encoded(double linear);

#endif
