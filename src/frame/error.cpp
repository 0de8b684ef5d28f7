// ErrorMessage, the fatal path of the exported routines, and the messages of
// the faults that lead there.
#include <cstdio>
#include <cstdlib>

#include "frame/fault.h"
#include "frame/messages.h"
#include "tarvel.h"

extern "C" void ErrorMessage(const char *message) {
  std::fputs("Run-Time Error...\n", stderr);
  // Through "%s" so that a per cent sign in the message is written as is.
  std::fprintf(stderr, "%s\n", message);
  std::fputs("...now exiting to system...\n", stderr);
  std::exit(1);
}

namespace tarvel {

const char *message_of(Fault f) {
  switch (f) {
    case Fault::none:
      break;
    case Fault::cvector:
      return msg::kCvector;
    case Fault::ivector:
      return msg::kIvector;
    case Fault::dvector:
      return msg::kDvector;
    case Fault::imatrix_table:
      return msg::kImatrixTable;
    case Fault::dmatrix_table:
      return msg::kDmatrixTable;
    case Fault::dmatrix_row:
      return msg::kDmatrixRow;
    case Fault::iarray:
      return msg::kIarray;
    case Fault::darray:
      return msg::kDarray;
    case Fault::stdev_size:
      return msg::kStDevSize;
    case Fault::betacf:
      return msg::kBetacf;
    case Fault::betai:
      return msg::kBetai;
    case Fault::choose:
      return msg::kChoose;
    case Fault::hk_order:
      return msg::kHkOrder;
    case Fault::hk_zero:
      return msg::kHkZero;
  }
  return "";
}

void die(Fault f) { ErrorMessage(message_of(f)); }

}  // namespace tarvel
