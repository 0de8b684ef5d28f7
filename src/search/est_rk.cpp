// est_rk: the greedy search for the pair (r, k) with the smallest estimated
// mean squared error of the Bernstein pi0 estimate.
//
// The sample is prepared once per call; every pass reads its distribution
// function from those counts and evaluates the candidates of its scans with
// the shared-row arithmetic of Pass, which gives the same bits as the
// exported building blocks.
#include <cstdint>
#include <cstdio>

#include "bernstein/pass.h"
#include "bernstein/sample_counts.h"
#include "frame/memory.h"
#include "frame/messages.h"
#include "search/search_internal.h"
#include "tarvel.h"

extern "C" void est_rk(const double *sample, const int *n, const int *r_start, const int *k_start, const int *k_limit,
                       int *rk, const int *rise_tolerance, const int *patience, const int *approx,
                       const int *smooth) {
  // The host cannot change the settings during the call: each is read once.
  const int size = *n;
  const int first_k = *k_start;
  const int limit = *k_limit;
  const int tolerance = *rise_tolerance;
  const int stale_limit = *patience;
  const bool use_approx = *approx > 0;
  const bool use_smooth = *smooth > 0;

  tarvel::search::State state;
  state.best_r = *r_start;
  state.best_k = first_k;

  if (tarvel::search::runs_any_pass(first_k, limit, stale_limit) &&
      tarvel::search::within_contract(size, *r_start, first_k, limit, tolerance)) {
    const tarvel::search::DegreeRange degrees = tarvel::search::visited_degrees(first_k, limit);
    const tarvel::SearchSample prepared(sample, size, degrees.lo, degrees.hi);
    const tarvel::SampleCounts counts = prepared.counts();
    tarvel::search::run_phases(first_k, limit, stale_limit, state, [&](int k, tarvel::search::State &s) {
      tarvel::Pass pass(counts, size, k, use_approx, use_smooth);
      const std::uint64_t room = static_cast<std::uint64_t>(k) + 2;
      tarvel::WorkArray<double> cand_err(room, tarvel::msg::kDvector);
      tarvel::WorkArray<int> cand_r(room, tarvel::msg::kIvector);
      const int t = tarvel::search::scan(
          k, s.best_r, tolerance, [&](int r) { return pass.error(r); }, cand_err.get(), cand_r.get());
      tarvel::search::choose(k, t, cand_err.get(), cand_r.get(), s);
    });
  }
  rk[0] = state.best_r;
  rk[1] = state.best_k;
  std::printf("r = %d, k=%d\n", state.best_r, state.best_k);
}
