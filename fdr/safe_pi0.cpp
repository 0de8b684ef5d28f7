#include "safe_pi0.h"

#include <cmath>

namespace tarvel_fdr {

namespace {
// Below this many values the default q-values are Benjamini-Hochberg's.
constexpr std::size_t kAdaptiveFrom = 1000;
}  // namespace

SafePi0 safe_pi0(double pi0, double se, std::size_t n) {
  if (n < kAdaptiveFrom) return {1.0, "fewer than 1000 values: Benjamini-Hochberg q-values (pi0 = 1)"};
  const double shifted = pi0 + se;
  if (!(shifted < 1.0)) return {1.0, "pi0 plus its standard error reaches 1: Benjamini-Hochberg q-values"};
  if (!(shifted > 0.0)) return {1.0, "the estimate is 0: Benjamini-Hochberg q-values"};
  if (!(se > 0.0)) return {pi0, nullptr};
  return {shifted, "pi0 raised by one standard error"};
}

}  // namespace tarvel_fdr
