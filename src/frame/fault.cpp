// The fixed message of each fault, the texts of frame/messages.h.  Kept
// apart from the fatal path (error.cpp), so that callers that only report a
// fault's text link nothing that prints or exits.
#include "frame/fault.h"
#include "frame/messages.h"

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

}  // namespace tarvel
