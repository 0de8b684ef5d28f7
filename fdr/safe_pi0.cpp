// The default pi0 of q-values.  The estimate alone lets the realised FDR run
// well above the nominal level on small samples and on samples with
// correlated tests: there its error is large and, at pi0 near 1, mostly
// downward, and every downward error raises the rejection threshold.  The
// rule below was chosen from a simulation over sample sizes 100 ... 10000,
// pi0 0.5 ... 1, independent, block-correlated and tied tests: it is the
// rule that kept the realised FDR at the nominal level in every setting
// with the least loss of power against the plain estimate.  Below 1000
// values no rule based on the estimate did.  From 1000 on, the standard
// error is one over independent samples: it matches the spread of the
// estimate on independent tests with pi0 up to 0.9, but under correlation
// the spread is several times larger (3 to 7 times in blocks of 50 tests
// correlated at 0.5), and one or two standard errors let the realised FDR
// run above the level there; three kept it.
#include "safe_pi0.h"

#include <cmath>

namespace tarvel_fdr {

namespace {

SafePi0 choose(double pi0, double se, std::size_t n) {
  if (n < kSafeAdaptiveFrom) return {1.0, "fewer than 1000 values: Benjamini-Hochberg q-values (pi0 = 1)"};
  if (!(se >= 0.0) || std::isinf(se))
    return {1.0, "the standard error of pi0 is not a finite number >= 0: Benjamini-Hochberg q-values (pi0 = 1)"};
  const double raised = pi0 + kSafeStandardErrors * se;
  if (!(raised < 1.0))
    return {1.0, "pi0 plus three times its standard error reaches 1: Benjamini-Hochberg q-values (pi0 = 1)"};
  if (!(raised > 0.0)) return {1.0, "the estimate of pi0 is 0: Benjamini-Hochberg q-values (pi0 = 1)"};
  return {raised, "pi0 raised by three times its standard error"};
}

}  // namespace

SafePi0 safe_pi0(double pi0, double se, std::size_t n) {
  const SafePi0 chosen = choose(pi0, se, n);
  // A reason only where the q-values' pi0 differs from the estimate, e.g.
  // not for an estimate of 1 or a standard error of 0.
  if (chosen.pi0 == pi0) return {pi0, nullptr};
  return chosen;
}

}  // namespace tarvel_fdr
