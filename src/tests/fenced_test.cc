/*
 * Runs one fenced decode to its end and keeps the outcome for a test to check, beside helpers that
 * make or predict test bytes. fenced_decode hands its local outcome to the callback, then turns
 * the main loop until that sets ended, for up to 20 seconds. Shell and file readers report failure
 * by an empty result.
 */
#include "fenced_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "vimago_test.h"

void
fenced_outcome_cb(void *data, const Vimago_Fenced_Picture *picture, const char *why)
{
   Fenced_Outcome *o = static_cast<Fenced_Outcome *>(data);
   o->ended = true;
   if (picture)
     {
        o->decoded = true;
        o->picture = *picture;
        // A frame count of 0 still means one picture: 4 by 3 with 0 frames copies 12 pixels.
        const int frames = std::max(picture->frames, 1);
        o->pixels.assign(picture->pixels, picture->pixels + static_cast<size_t>(picture->w) * picture->h * frames);
        if (picture->delays) o->delays.assign(picture->delays, picture->delays + frames);
        if (picture->first_only) o->first_only = picture->first_only;
        // The struct copy still points into the callback's buffers, so these are cleared; the
        // vectors hold the data.
        o->picture.pixels = nullptr;
        o->picture.delays = nullptr;
        o->picture.first_only = nullptr;
     }
   if (why) o->why = why;
}

Fenced_Outcome
fenced_decode(const std::string &path, Vimago_Fenced_Options options)
{
   Fenced_Outcome o;
   Vimago_Fenced *run = vimago_fenced_decode(path.c_str(), options, fenced_outcome_cb, &o);
   EXPECT_NE(run, nullptr);
   if (run) { EXPECT_TRUE(loop_until([&] { return o.ended; }, 20.0)) << path; }
   return o;
}

bool
shell_ok(const std::string &cmd)
{
   return system(cmd.c_str()) == 0;
}

std::vector<unsigned char>
shell_bytes(const std::string &cmd, size_t n)
{
   std::vector<unsigned char> out(n);
   FILE *p = popen(cmd.c_str(), "r");
   if (!p) return {};
   const size_t got = fread(out.data(), 1, out.size(), p);
   pclose(p);
   // Output shorter than n is refused; anything past n is left unread.
   if (got != out.size()) return {};
   return out;
}

std::string
file_bytes(const std::string &path)
{
   std::string bytes;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f) return bytes;
   char buf[65536];
   size_t n;
   while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
   fclose(f);
   return bytes;
}

std::string
be16(unsigned v)
{
   return { char(v >> 8), char(v) };
}

std::string
be32(uint32_t v)
{
   return { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

// Gives the 8-bit sRGB value of linear light, clamped first: 0.5 gives 188.
int
srgb_encoded(double linear)
{
   linear = std::clamp(linear, 0.0, 1.0);
   const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
   return int(std::lround(v * 255));
}
