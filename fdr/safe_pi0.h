// The pi0 that q-values use by default.
#ifndef TARVEL_FDR_SAFE_PI0_H
#define TARVEL_FDR_SAFE_PI0_H

#include <cstddef>

namespace tarvel_fdr {

struct SafePi0 {
  double pi0;          // the pi0 for the default q-values, in (0, 1]
  const char *reason;  // why it differs from the estimate; null when it does not
};

// Below this many values the default q-values are Benjamini-Hochberg's.
inline constexpr std::size_t kSafeAdaptiveFrom = 1000;
// From kSafeAdaptiveFrom values on, the default pi0 is the estimate raised by
// this many standard errors (tarvel_fit_pi0_se), capped at 1.
inline constexpr double kSafeStandardErrors = 3.0;

// From the fit's pi0 (clamped to [0, 1]), its standard error and the number
// of values used: pi0 = 1 for fewer than kSafeAdaptiveFrom values, else
// min(1, pi0 + kSafeStandardErrors * se).  A standard error that is NaN,
// negative or infinite, or a raised pi0 that is not above 0, gives pi0 = 1.
// The reason is a fixed text when the result differs from pi0, else null.
SafePi0 safe_pi0(double pi0, double se, std::size_t n);

}  // namespace tarvel_fdr

#endif
