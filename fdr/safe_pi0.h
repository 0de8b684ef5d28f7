// The pi0 that q-values use by default.
#ifndef TARVEL_FDR_SAFE_PI0_H
#define TARVEL_FDR_SAFE_PI0_H

#include <cstddef>

namespace tarvel_fdr {

struct SafePi0 {
  double pi0;          // the pi0 for the default q-values, in (0, 1]
  const char *reason;  // why it differs from the estimate; null when it does not
};

// From the fit's pi0 (clamped to [0, 1]), its standard error and the number
// of values used.
SafePi0 safe_pi0(double pi0, double se, std::size_t n);

}  // namespace tarvel_fdr

#endif
