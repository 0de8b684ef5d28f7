#include "search/search.h"

#include <cstdint>

#include "bernstein/criterion.h"
#include "frame/memory.h"
#include "search/pass.h"
#include "search/prepared_sample.h"
#include "search/rules.h"

namespace tarvel {
namespace search {

// The sample is prepared once per call; every pass reads its distribution
// function from it and evaluates the candidates of its scans with the
// shared-row arithmetic of Pass, which gives the same bits as the exported
// building blocks.
Fault find_pair(const double *sample, int n, const Settings &s, Pair &pair) {
  State state;
  state.best_r = s.r_start;
  state.best_k = s.k_start;
  Fault fault = Fault::none;
  if (runs_any_pass(s.k_start, s.k_limit, s.patience) &&
      within_contract(n, s.r_start, s.k_start, s.k_limit, s.rise_tolerance)) {
    const DegreeRange degrees = visited_degrees(s.k_start, s.k_limit);
    PreparedSample prepared;
    if (!prepared.prepare(sample, n, degrees.lo, degrees.hi, fault)) return fault;
    run_phases(s.k_start, s.k_limit, s.patience, state, [&](int k, State &st) {
      Pass pass(prepared, n, k, s.approx, s.smooth);
      const std::uint64_t room = static_cast<std::uint64_t>(k) + 2;
      const WorkArray<double> cand_err(room);
      const WorkArray<int> cand_r(room);
      raise(fault, pass.fault());
      if (fault != Fault::none || !cand_err.held(fault, Fault::dvector) || !cand_r.held(fault, Fault::ivector))
        return false;
      const int t = scan(k, st.best_r, s.rise_tolerance, [&](int r) { return pass.criterion(r); }, cand_err.get(),
                         cand_r.get());
      if (pass.fault() != Fault::none) {
        raise(fault, pass.fault());
        return false;
      }
      settle_pass(k, t, cand_err.get(), cand_r.get(), st);
      return true;
    });
    if (fault != Fault::none) return fault;
  }
  pair.r = state.best_r;
  pair.k = state.best_k;
  return Fault::none;
}

Fault estimate_at(const double *sample, int n, int r, int k, bool approx, bool smooth, double *heights,
                  double *pi0_raw, double *criterion) {
  Fault fault = Fault::none;
  PreparedSample prepared;
  if (!prepared.prepare(sample, n, k, k, fault)) return fault;
  Pass pass(prepared, n, k, approx, smooth, true);
  const double value = pass.criterion(r);
  if (pass.fault() != Fault::none) return pass.fault();
  for (int j = 0; j < k; ++j) heights[j] = pass.heights()[j];
  *pi0_raw = upper_mean(pass.density(), r, k);
  *criterion = value;
  return Fault::none;
}

}  // namespace search
}  // namespace tarvel
