// Status and message of a failed call, written into the caller's
// tarvel_error.  Nothing here keeps state: the message is formatted straight
// into the caller's buffer, cut short when it does not fit.
#ifndef TARVEL_FDR_ERROR_H
#define TARVEL_FDR_ERROR_H

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tarvel_fdr.h"

namespace tarvel_fdr {

// A value as a message shows it: the shortest of 15, 16 or 17 significant
// digits that reads back as the same double; "nan" for any NaN (printf
// would show the sign of a negative one) and "inf", "-inf" as printf does.
struct Shown {
  explicit Shown(double x) {
    if (std::isnan(x)) {
      std::snprintf(text, sizeof text, "nan");
      return;
    }
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(text, sizeof text, "%.*g", digits, x);
      if (!std::isfinite(x) || std::strtod(text, nullptr) == x) break;
    }
  }
  char text[40];
};

// Records success: status TARVEL_OK and an empty message.
tarvel_status succeed(tarvel_error *err);

// Records status with a printf-style message and returns status.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
tarvel_status fail(tarvel_error *err, tarvel_status status, const char *format, ...);

}  // namespace tarvel_fdr

#endif
