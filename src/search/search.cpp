#include "search/search.h"

#include <cstdint>

#include "bernstein/criterion.h"
#include "frame/memory.h"
#include "search/pass.h"
#include "search/prepared_sample.h"
#include "search/rules.h"

namespace tarvel {
namespace search {

namespace {

// The estimate at the best pair so far, taken from the pass that found it.
// With the approximate criterion a pass of the search forms the heights and
// the density just as the estimate's own pass for that k does (the density
// is what the criterion reads), and it has already evaluated the criterion
// at the pair's r; so the estimate at the pair the search ends with is read
// off that pass, and its pass is not run a second time.
struct KeptEstimate {
  double *heights = nullptr;  // room for the largest k; nullptr: nothing is kept
  Pair pair{0, 0};            // the pair kept; k = 0 while none is
  double pi0_raw = 0.0;
  double criterion = 0.0;
};

// The search over an already prepared sample (see find_pair); prepared is
// only read when a pass runs.
// Every criterion value the scans ask for goes to path when there is one.
Fault search_prepared(const PreparedSample &prepared, double n, const Settings &s, State &state, KeptEstimate &kept,
                      Path *path, BasisStore *store) {
  Fault fault = Fault::none;
  RowCache rows;  // the basis rows neighbouring passes share
  run_phases(s.k_start, s.k_limit, s.patience, state, [&](int k, State &st) {
    Pass pass(prepared, n, k, s.approx, s.smooth, false, &rows, store);
    const std::uint64_t room = static_cast<std::uint64_t>(k) + 2;
    const WorkArray<double> cand_err(room);
    const WorkArray<int> cand_r(room);
    raise(fault, pass.fault());
    if (fault != Fault::none || !cand_err.held(fault, Fault::dvector) || !cand_r.held(fault, Fault::ivector))
      return false;
    const auto criterion = [&](int r) {
      const double e = pass.criterion(r);
      if (path != nullptr) path->add(r, k, e, fault);
      return e;
    };
    const int t = scan(k, st.best_r, s.rise_tolerance, criterion, cand_err.get(), cand_r.get());
    if (pass.fault() != Fault::none) raise(fault, pass.fault());
    if (fault != Fault::none) return false;
    settle_pass(k, t, cand_err.get(), cand_r.get(), st);
    if (kept.heights != nullptr && s.approx && st.best_k == k && st.stale_passes == 0) {
      // This pass set the best pair: its criterion at best_r is already
      // evaluated, so reading it adds no rows.
      kept.criterion = pass.criterion(st.best_r);
      for (int j = 0; j < k; ++j) kept.heights[j] = pass.heights()[j];
      kept.pi0_raw = upper_mean(pass.density(), st.best_r, k);
      kept.pair = Pair{st.best_r, k};
    }
    return true;
  });
  return fault;
}

bool runs_passes(double n, const Settings &s) {
  return runs_any_pass(s.k_start, s.k_limit, s.patience) &&
         within_contract(n, s.r_start, s.k_start, s.k_limit, s.rise_tolerance);
}

Fault estimate_prepared(const PreparedSample &prepared, double n, int r, int k, bool approx, bool smooth,
                        double *heights, double *pi0_raw, double *criterion, BasisStore *store = nullptr) {
  Pass pass(prepared, n, k, approx, smooth, true, nullptr, store);
  const double value = pass.criterion(r);
  if (pass.fault() != Fault::none) return pass.fault();
  for (int j = 0; j < k; ++j) heights[j] = pass.heights()[j];
  *pi0_raw = upper_mean(pass.density(), r, k);
  *criterion = value;
  return Fault::none;
}

// The search proper: the sample is prepared once for the degrees the search
// may visit, and every pass reads its distribution function from it and
// evaluates the candidates of its scans with the shared-row arithmetic of
// Pass, which gives the same bits as the exported building blocks.  ran
// tells whether passes ran (prepared is then the preparation they read).
Fault search_sample(const double *sample, int n, const Settings &s, PreparedSample &prepared, bool &ran,
                    Pair &pair, KeptEstimate &kept, Path *path, BasisStore *store) {
  State state;
  state.best_r = s.r_start;
  state.best_k = s.k_start;
  ran = runs_passes(n, s);
  if (ran) {
    const DegreeRange degrees = visited_degrees(s.k_start, s.k_limit);
    Fault fault = Fault::none;
    if (!prepared.prepare(sample, n, degrees.lo, degrees.hi, fault)) return fault;
    fault = search_prepared(prepared, n, s, state, kept, path, store);
    if (fault != Fault::none) return fault;
  }
  pair.r = state.best_r;
  pair.k = state.best_k;
  return Fault::none;
}

}  // namespace

Fault find_pair(const double *sample, int n, const Settings &s, Pair &pair) {
  PreparedSample prepared;
  bool ran = false;
  KeptEstimate none;
  return search_sample(sample, n, s, prepared, ran, pair, none, nullptr, nullptr);
}

Fault estimate_at(const double *sample, int n, int r, int k, bool approx, bool smooth, double *heights,
                  double *pi0_raw, double *criterion) {
  Fault fault = Fault::none;
  PreparedSample prepared;
  if (!prepared.prepare(sample, n, k, k, fault)) return fault;
  return estimate_prepared(prepared, n, r, k, approx, smooth, heights, pi0_raw, criterion);
}

// One preparation serves the search and the estimate at its pair whenever
// the pair's k is among the degrees the search visited (the pair is then
// one the search found, or the starting pair inside the visited range).
namespace {

// The counts at the grid points j/k, j = 0 .. k, of a preparation for k.
void counts_at_grid(const PreparedSample &prepared, int k, std::uint64_t *at_or_below) {
  for (int j = 0; j <= k; ++j) at_or_below[j] = prepared.count_le(static_cast<double>(j) / static_cast<double>(k));
}

Fault estimate_after_search(const double *sample, int n, const Settings &s, const PreparedSample &prepared, bool ran,
                            const Pair &pair, const KeptEstimate &kept, double *heights, double *pi0_raw,
                            double *criterion, std::uint64_t *at_or_below, BasisStore *store) {
  const DegreeRange degrees = visited_degrees(s.k_start, s.k_limit);
  const bool prepared_for_pair = ran && pair.k >= degrees.lo && pair.k <= degrees.hi;
  if (kept.pair.k == pair.k && kept.pair.r == pair.r) {
    // A kept pair is one a pass found, so the preparation covers its k.
    *pi0_raw = kept.pi0_raw;
    *criterion = kept.criterion;
    if (at_or_below != nullptr) counts_at_grid(prepared, pair.k, at_or_below);
    return Fault::none;
  }
  if (prepared_for_pair) {
    const Fault fault =
        estimate_prepared(prepared, n, pair.r, pair.k, s.approx, s.smooth, heights, pi0_raw, criterion, store);
    if (fault == Fault::none && at_or_below != nullptr) counts_at_grid(prepared, pair.k, at_or_below);
    return fault;
  }
  Fault fault = Fault::none;
  PreparedSample own;
  if (!own.prepare(sample, n, pair.k, pair.k, fault)) return fault;
  fault = estimate_prepared(own, n, pair.r, pair.k, s.approx, s.smooth, heights, pi0_raw, criterion, store);
  if (fault == Fault::none && at_or_below != nullptr) counts_at_grid(own, pair.k, at_or_below);
  return fault;
}

}  // namespace

Fault find_pair_and_estimate(const double *sample, int n, const Settings &s, Pair &pair, double *heights,
                             double *pi0_raw, double *criterion, Path *path, std::uint64_t *at_or_below,
                             BasisStore *store) {
  PreparedSample prepared;
  bool ran = false;
  KeptEstimate kept;
  kept.heights = heights;
  Fault fault = search_sample(sample, n, s, prepared, ran, pair, kept, path, store);
  if (fault != Fault::none) return fault;
  fault = estimate_after_search(sample, n, s, prepared, ran, pair, kept, heights, pi0_raw, criterion, at_or_below,
                                store);
  if (fault != Fault::none) return fault;
  if (path != nullptr && !path->contains(pair.r, pair.k)) path->add(pair.r, pair.k, *criterion, fault);
  return fault;
}

// The same over counts prepared for every degree the search or the
// estimate may read: the passes read the distribution function from them,
// so the pair, the estimate and the path are those of the sample counted.
Fault find_pair_and_estimate_counts(const PreparedSample &prepared, double n, const Settings &s, Pair &pair,
                                    double *heights, double *pi0_raw, double *criterion, Path *path,
                                    BasisStore *store) {
  State state;
  state.best_r = s.r_start;
  state.best_k = s.k_start;
  KeptEstimate kept;
  kept.heights = heights;
  Fault fault = Fault::none;
  if (runs_passes(n, s)) {
    fault = search_prepared(prepared, n, s, state, kept, path, store);
    if (fault != Fault::none) return fault;
  }
  pair.r = state.best_r;
  pair.k = state.best_k;
  if (kept.pair.k == pair.k && kept.pair.r == pair.r) {
    *pi0_raw = kept.pi0_raw;
    *criterion = kept.criterion;
  } else {
    fault = estimate_prepared(prepared, n, pair.r, pair.k, s.approx, s.smooth, heights, pi0_raw, criterion,
                              store);
    if (fault != Fault::none) return fault;
  }
  if (path != nullptr && !path->contains(pair.r, pair.k)) path->add(pair.r, pair.k, *criterion, fault);
  return fault;
}

}  // namespace search
}  // namespace tarvel
