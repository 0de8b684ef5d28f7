/*
 * Fills the caller's optional error record and returns the status, so one return statement does
 * both; a separate lookup gives fixed text for a status.
 */
#include "error.h"

#include <cstdarg>
#include <cstdio>

namespace tarvel_fdr {

tarvel_status succeed(tarvel_error *err) {
  if (err != nullptr) {
    err->status = TARVEL_OK;
    err->message[0] = '\0';
  }
  return TARVEL_OK;
}

tarvel_status fail(tarvel_error *err, tarvel_status status, const char *format, ...) {
  if (err != nullptr) {
    err->status = status;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(err->message, sizeof err->message, format, args);
    va_end(args);
    // A negative count means formatting failed, leaving the buffer unreliable; truncation gives a
    // positive count and keeps its text.
    if (written < 0) err->message[0] = '\0';
  }
  return status;
}

}  // namespace tarvel_fdr

extern "C" const char *tarvel_status_text(tarvel_status status) {
  switch (status) {
    case TARVEL_OK:
      return "success";
    case TARVEL_EINVAL:
      return "invalid argument";
    case TARVEL_ENOMEM:
      return "out of memory";
    case TARVEL_ENOCONV:
      return "no convergence";
    case TARVEL_EINTERNAL:
      return "internal error";
  }
  // Reached when no case matches, so the result is never NULL.
  return "unknown status";
}
