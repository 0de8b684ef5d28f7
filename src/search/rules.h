// The logic of the search for (r, k), apart from the numbers it works on: the
// scans over r within one pass, the choice at the end of a pass, and the two
// phases over k.  The criterion and the pass are parameters, so the rules can
// be exercised with errors chosen by a caller; search.cpp instantiates them
// with the real criteria.
#ifndef TARVEL_SEARCH_RULES_H
#define TARVEL_SEARCH_RULES_H

#include <cstdint>

#include "order/order_internal.h"

namespace tarvel {
namespace search {

struct State {
  double best_err = 100.0;
  int best_r = 0;
  int best_k = 0;
  int stale_passes = 0;
};

// Stage 3 of a pass: the descending scan from min(best_r, k - 1) down to 2,
// then the ascending scan from best_r + 1 up to k - 1, each ending once it
// has counted more than rise_tolerance rises (strictly greater errors).  The
// first two stored candidates never count a rise; the first ascending
// candidate is compared with the last stored one.  Fills cand_err and cand_r
// (room for k + 2 entries) in scan order and returns their number t.
template <class Criterion>
int scan(int k, int best_r, int rise_tolerance, Criterion &&criterion, double *cand_err, int *cand_r) {
  int t = 0;
  if (rise_tolerance < 0) return t;
  const int r0 = best_r < k - 1 ? best_r : k - 1;
  if (r0 >= 2) {
    int rises = 0;
    int r = r0;
    for (;;) {
      const double e = criterion(r);
      cand_err[t] = e;
      cand_r[t] = r;
      if (t >= 2 && e > cand_err[t - 1]) ++rises;
      ++t;
      --r;
      if (r <= 1 || rises > rise_tolerance) break;
    }
  }
  if (best_r < k - 1) {
    int rises = 0;
    int r = best_r + 1;
    for (;;) {
      const double e = criterion(r);
      cand_err[t] = e;
      cand_r[t] = r;
      if (t >= 1 && e > cand_err[t - 1]) ++rises;
      ++t;
      ++r;
      if (r >= k || rises > rise_tolerance) break;
    }
  }
  return t;
}

// Stage 4: the first smallest error among the first t - 1 candidates (the
// last one stored takes no part) replaces the best pair when it is at most
// best_err; otherwise, and when it is NaN, the pass counts as stale.
inline void settle_pass(int k, int t, const double *cand_err, const int *cand_r, State &state) {
  if (t - 1 >= 1) {
    const int p = first_minimum(cand_err, t - 1);
    if (state.best_err >= cand_err[p]) {
      state.best_err = cand_err[p];
      state.best_r = cand_r[p];
      state.best_k = k;
      state.stale_passes = 0;
      return;
    }
  }
  ++state.stale_passes;
}

// The two phases over k: from k_start down to 4, then from k_start + 1 up to
// k_limit - 1, each stopping after patience + 1 consecutive stale passes.
// run_pass(k, state) runs the pass for k, updates state and returns false
// when the pass failed; the search then stops and run_phases returns false.
// The first upward degree is formed in 64 bits, so k_start = INT_MAX cannot
// overflow it, and an upward k stays below k_limit, so k + 1 cannot either.
template <class RunPass>
bool run_phases(int k_start, int k_limit, int patience, State &state, RunPass &&run_pass) {
  if (k_start >= 4 && patience >= 0) {
    state.stale_passes = 0;
    for (int k = k_start;; --k) {
      if (!run_pass(k, state)) return false;
      if (k - 1 <= 3 || state.stale_passes > patience) break;
    }
  }
  state.stale_passes = 0;
  const std::int64_t first_up = static_cast<std::int64_t>(k_start) + 1;
  if (first_up < k_limit && patience >= 0) {
    for (int k = static_cast<int>(first_up);; ++k) {
      if (!run_pass(k, state)) return false;
      if (k + 1 >= k_limit || state.stale_passes > patience) break;
    }
  }
  return true;
}

// The degrees the two phases may visit: 4..k_start downward and
// k_start + 1..k_limit - 1 upward (lo > hi when neither runs).
struct DegreeRange {
  int lo;
  int hi;
};
inline DegreeRange visited_degrees(int k_start, int k_limit) {
  const bool down = k_start >= 4;
  const bool up = static_cast<std::int64_t>(k_start) + 1 < k_limit;
  return DegreeRange{down ? 4 : k_start + 1, up ? k_limit - 1 : k_start};
}

// Whether a call runs passes at all, and whether those passes lie inside the
// search's contract (n >= 1, r_start >= 2, rise_tolerance >= 0, every k at
// least 4).  Outside it est_rk runs no pass and returns the starting pair.
inline bool runs_any_pass(int k_start, int k_limit, int patience) {
  return patience >= 0 && (k_start >= 4 || static_cast<std::int64_t>(k_start) + 1 < k_limit);
}
inline bool within_contract(double n, int r_start, int k_start, int k_limit, int rise_tolerance) {
  const bool upward_below_four = k_start < 3 && static_cast<std::int64_t>(k_start) + 1 < k_limit;
  return n >= 1 && r_start >= 2 && rise_tolerance >= 0 && !upward_below_four;
}

}  // namespace search
}  // namespace tarvel

#endif  // TARVEL_SEARCH_RULES_H
