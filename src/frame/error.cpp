// ErrorMessage: the library's one fatal path.
#include <cstdio>
#include <cstdlib>

#include "tarvel.h"

extern "C" void ErrorMessage(const char *message) {
  std::fputs("Run-Time Error...\n", stderr);
  // Through "%s" so that a per cent sign in the message is written as is.
  std::fprintf(stderr, "%s\n", message);
  std::fputs("...now exiting to system...\n", stderr);
  std::exit(1);
}
