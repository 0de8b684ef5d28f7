// ErrorMessage, the fatal path of the exported routines.  The only object of
// the core that writes to a stream or ends the process: the host library,
// which must do neither, never links it.
#include <cstdio>
#include <cstdlib>

#include "frame/fault.h"
#include "tarvel.h"

extern "C" void ErrorMessage(const char *message) {
  std::fputs("Run-Time Error...\n", stderr);
  // Through "%s" so that a per cent sign in the message is written as is.
  std::fprintf(stderr, "%s\n", message);
  std::fputs("...now exiting to system...\n", stderr);
  std::exit(1);
}

namespace tarvel {

void die(Fault f) { ErrorMessage(message_of(f)); }

}  // namespace tarvel
