/* A stand-in for the fenced decoder whose decoder crashes: it dies of a
 * segmentation fault, whatever a sanitizer would have done with one. */

#include <csignal>

int
main(void)
{
   std::signal(SIGSEGV, SIG_DFL);
   std::raise(SIGSEGV);
   return 0;
}
