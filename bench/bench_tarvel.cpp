// Speed of the library beside the plain reference implementation.
//
// Every case is registered twice, as "<case>:plain" (the reference of the
// test tree: literal evaluation orders, no shared work) and "<case>:fast"
// (the library).  Each case first checks that both give the same bits, then
// times them; at the end the speed-up ratios of all pairs are printed.
//
//   build/bench/tarvel_bench [--benchmark_filter=REGEX] [--plain-limit=SECONDS]
//
// Plain runs of est_rk that would take longer than --plain-limit seconds per
// call (default 60) are skipped and reported as such.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "bernstein/row.h"
#include "search/pass.h"
#include "search/prepared_sample.h"
#include "reference.h"
#include "search/rules.h"
#include "tarvel.h"

namespace {

using tarvel_bench::pvalues;
using tarvel_bench::Rng;
using tarvel_bench::same_bits;

// est_rk prints its result line; while a benchmark runs, standard output is
// sent to /dev/null.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

struct Settings {
  int r_start = 2, k_start = 10, k_limit = 100, rise_tolerance = 2, patience = 2, approx = 1, smooth = 1;
};

std::pair<int, int> fast_est_rk(const std::vector<double> &p, const Settings &s) {
  const int n = static_cast<int>(p.size());
  int rk[2] = {0, 0};
  est_rk(p.data(), &n, &s.r_start, &s.k_start, &s.k_limit, rk, &s.rise_tolerance, &s.patience, &s.approx,
         &s.smooth);
  return {rk[0], rk[1]};
}

std::pair<int, int> plain_est_rk(const std::vector<double> &p, const Settings &s) {
  const tarvel_ref::RkResult res = tarvel_ref::est_rk(p.data(), static_cast<int>(p.size()), s.r_start, s.k_start,
                                                      s.k_limit, s.rise_tolerance, s.patience, s.approx, s.smooth);
  return {res.r, res.k};
}

double plain_limit_seconds = 60.0;

// ---- special functions and Bernstein rows -------------------------------------

struct BetaArgs {
  double a, b, x;
};

std::vector<BetaArgs> beta_args() {
  std::vector<BetaArgs> args;
  for (int i = 1; i < 100; i += 7)
    for (double x : {0.05, 0.3, 0.5, 0.77, 0.95}) args.push_back({double(i), double(101 - i), x});
  return args;
}

template <bool Fast>
void BM_betai(benchmark::State &state) {
  const std::vector<BetaArgs> args = beta_args();
  for (const BetaArgs &g : args)
    if (!same_bits(betai(g.a, g.b, g.x), tarvel_ref::betai(g.a, g.b, g.x))) state.SkipWithError("results differ");
  for (auto _ : state)
    for (const BetaArgs &g : args) benchmark::DoNotOptimize(Fast ? betai(g.a, g.b, g.x) : tarvel_ref::betai(g.a, g.b, g.x));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * args.size()));
}

template <bool Fast>
void BM_bernstein_row(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const double x = 0.37;
  std::vector<double> fast(n + 1), plain(n + 1);
  tarvel::Fault fault = tarvel::Fault::none;
  auto run_fast = [&] {
    tarvel::for_each_basis(n, x, tarvel::IntLogGamma(), fault, [&](int i, double b) { fast[i] = b; });
  };
  auto run_plain = [&] {
    for (int i = 0; i <= n; ++i) plain[i] = tarvel_ref::Bernstein_polynom(i, n, x);
  };
  run_fast();
  run_plain();
  for (int i = 0; i <= n; ++i)
    if (!same_bits(fast[i], plain[i])) state.SkipWithError("results differ");
  for (auto _ : state) {
    if (Fast)
      run_fast();
    else
      run_plain();
    benchmark::ClobberMemory();
  }
}

template <bool Fast>
void BM_Bf(benchmark::State &state) {
  const int degree = static_cast<int>(state.range(0));
  const int m = degree + 1;
  std::vector<double> coef(m), x(m), fast(m), plain(m);
  Rng rng(3);
  for (int i = 0; i < m; ++i) {
    coef[i] = rng.uniform();
    x[i] = static_cast<double>(i) / degree;
  }
  Bf(coef.data(), m, x.data(), m, fast.data());
  tarvel_ref::Bf(coef.data(), m, x.data(), m, plain.data());
  for (int i = 0; i < m; ++i)
    if (!same_bits(fast[i], plain[i])) state.SkipWithError("results differ");
  for (auto _ : state) {
    if (Fast)
      Bf(coef.data(), m, x.data(), m, fast.data());
    else
      tarvel_ref::Bf(coef.data(), m, x.data(), m, plain.data());
    benchmark::ClobberMemory();
  }
}

// ---- one pass: the density estimate and the criterion for every r -------------------

template <bool Fast>
void BM_pass(benchmark::State &state) {
  const int k = static_cast<int>(state.range(0));
  const bool approx = state.range(1) != 0;
  const std::vector<double> p = pvalues(10000);
  const int n = static_cast<int>(p.size());
  // As a search of many degrees prepares it.
  tarvel::Fault fault = tarvel::Fault::none;
  tarvel::PreparedSample index;
  index.prepare(p.data(), n, 4, 99, fault, tarvel::PreparedSample::Layout::values);
  auto run_fast = [&](std::vector<double> &err) {
    tarvel::Pass pass(index, n, k, approx, true);
    for (int r = 2; r < k; ++r) err[r] = pass.criterion(r);
  };
  auto run_plain = [&](std::vector<double> &err) {
    const tarvel_ref::PassArrays a = tarvel_ref::pass_arrays(p.data(), n, k, 1, approx);
    for (int r = 2; r < k; ++r)
      err[r] = approx ? tarvel_ref::mse_pi0_approx(n, r, k, a.density.data(), a.slope.data(), a.slope_rev.data())
                      : tarvel_ref::mse_pi0_est(n, r, k, a.density.data(), a.cdf_smooth.data());
  };
  std::vector<double> fast(k), plain(k);
  run_fast(fast);
  run_plain(plain);
  for (int r = 2; r < k; ++r)
    if (!same_bits(fast[r], plain[r])) state.SkipWithError("results differ");
  for (auto _ : state) {
    if (Fast)
      run_fast(fast);
    else
      run_plain(plain);
    benchmark::ClobberMemory();
  }
}

// ---- the whole search ---------------------------------------------------------------

// A plain call is made once before timing, to check its result; when it
// takes longer than the limit, the case is skipped instead of timed.
template <bool Fast>
void BM_est_rk(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Settings s;
  s.k_limit = static_cast<int>(state.range(1));
  if (state.range(2) != 0) {
    // Long scans: the upward phase starts at half the limit and scans and
    // phases tolerate several rises and stale passes, so every pass works
    // at a large k.
    s.rise_tolerance = s.patience = static_cast<int>(state.range(2));
    s.k_start = s.k_limit / 2;
  }
  const std::vector<double> p = pvalues(n);
  const QuietStdout quiet;
  const std::pair<int, int> fast = fast_est_rk(p, s);
  if (!Fast) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::pair<int, int> plain = plain_est_rk(p, s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (plain != fast) {
      state.SkipWithError("results differ");
      return;
    }
    if (seconds > plain_limit_seconds) {
      state.SkipWithError("one plain call took longer than the limit");
      return;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(Fast ? fast_est_rk(p, s) : plain_est_rk(p, s));
  state.counters["r"] = fast.first;
  state.counters["k"] = fast.second;
}

// Where one call of the default search spends its time: ordering the sample,
// building each pass's density estimate (smoothing and slopes), and the
// criteria; and the floor, the time to evaluate once each distinct
// incomplete-beta value the call needs.
void BM_est_rk_shares(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<double> p = pvalues(n);
  const Settings s;
  using clock = std::chrono::steady_clock;
  double t_sample = 0, t_pass = 0, t_criteria = 0, t_floor = 0, calls = 0;
  std::int64_t tails = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    const tarvel::search::DegreeRange degrees = tarvel::search::visited_degrees(s.k_start, s.k_limit);
    tarvel::Fault fault = tarvel::Fault::none;
    tarvel::PreparedSample index;
    index.prepare(p.data(), n, degrees.lo, degrees.hi, fault);
    t_sample += std::chrono::duration<double>(clock::now() - t0).count();
    tarvel::search::State st;
    st.best_r = s.r_start;
    st.best_k = s.k_start;
    std::vector<std::pair<int, int>> rows;  // (k, weight rows) of each pass
    tarvel::search::run_phases(s.k_start, s.k_limit, s.patience, st, [&](int k, tarvel::search::State &state2) {
      auto t1 = clock::now();
      tarvel::Pass pass(index, n, k, s.approx > 0, s.smooth > 0);
      auto t2 = clock::now();
      std::vector<double> cand_err(k + 2);
      std::vector<int> cand_r(k + 2);
      const int t = tarvel::search::scan(k, state2.best_r, s.rise_tolerance, [&](int r) { return pass.criterion(r); },
                                         cand_err.data(), cand_r.data());
      tarvel::search::settle_pass(k, t, cand_err.data(), cand_r.data(), state2);
      auto t3 = clock::now();
      t_pass += std::chrono::duration<double>(t2 - t1).count();
      t_criteria += std::chrono::duration<double>(t3 - t2).count();
      rows.emplace_back(k, pass.rows_added());
      return true;
    });
    // The floor: every distinct incomplete-beta value of the call once.  A
    // pass with smoothed heights and the approximate criterion needs the rows
    // of degree k at the k + 1 grid points, of degree k - 1 at the grid points
    // and at the upper points, and of degree k - 2 at the k slope points.
    auto t4 = clock::now();
    double sink = 0;
    for (const auto &kr : rows) {
      const int k = kr.first;
      std::vector<double> lg(static_cast<std::size_t>(k) + 2);
      for (int m = 1; m <= k + 1; ++m) lg[m] = gammln(m);
      auto walk = [&](int degree, double x) {
        if (degree < 2) return;
        tarvel::Fault fault = tarvel::Fault::none;
        tarvel::TailWalk w(degree, x, tarvel::IntLogGamma(lg.data()), fault);
        for (int i = 1; i <= degree; ++i) sink += w.tail(i);
        tails += degree;
      };
      for (int j = 0; j <= k; ++j) walk(k, static_cast<double>(j) / k);
      for (int j = 0; j <= k; ++j) walk(k - 1, static_cast<double>(j) / k);
      for (int i = 0; i < k; ++i) walk(k - 2, static_cast<double>(i) / (k - 1.0));
      walk(k - 2, 1.0 - 1.0 / k);
      for (int j = 1; j <= kr.second; ++j) walk(k - 1, 1.0 - static_cast<double>(j) / k);
    }
    benchmark::DoNotOptimize(sink);
    t_floor += std::chrono::duration<double>(clock::now() - t4).count();
    calls += 1;
  }
  const double total = t_sample + t_pass + t_criteria;
  state.counters["share_sample_%"] = 100.0 * t_sample / total;
  state.counters["share_smoothing_slopes_%"] = 100.0 * t_pass / total;
  state.counters["share_criteria_%"] = 100.0 * t_criteria / total;
  state.counters["call_ms"] = 1e3 * total / calls;
  state.counters["floor_ms"] = 1e3 * t_floor / calls;
  state.counters["distinct_betai"] = static_cast<double>(tails) / calls;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_betai, false)->Name("betai:plain");
BENCHMARK_TEMPLATE(BM_betai, true)->Name("betai:fast");
BENCHMARK_TEMPLATE(BM_bernstein_row, false)->Name("bernstein_row:plain")->Arg(100);
BENCHMARK_TEMPLATE(BM_bernstein_row, true)->Name("bernstein_row:fast")->Arg(100);
BENCHMARK_TEMPLATE(BM_Bf, false)->Name("Bf:plain")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Bf, true)->Name("Bf:fast")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_pass, false)->Name("pass_all_r:plain")->ArgNames({"k", "approx"})->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_pass, true)->Name("pass_all_r:fast")->ArgNames({"k", "approx"})->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);

static void est_rk_args(benchmark::internal::Benchmark *b) {
  b->ArgNames({"n", "k_limit", "long_scans"});
  for (int n : {1000, 100000, 1000000})
    for (int k_limit : {30, 100, 200}) b->Args({n, k_limit, 0});
  // Passes at large k with long scans (k_start = k_limit / 2,
  // rise_tolerance = patience = 5): the growth of the work in k.
  for (int k_limit : {100, 200, 400}) b->Args({10000, k_limit, 5});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_TEMPLATE(BM_est_rk, false)->Name("est_rk:plain")->Apply(est_rk_args);
BENCHMARK_TEMPLATE(BM_est_rk, true)->Name("est_rk:fast")->Apply(est_rk_args);
BENCHMARK(BM_est_rk_shares)->Name("est_rk_shares")->ArgName("n")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--plain-limit=", 14) == 0)
      plain_limit_seconds = std::atof(argv[i] + 14);
    else
      args.push_back(argv[i]);
  }
  return tarvel_bench::run_with_ratios(static_cast<int>(args.size()), args.data());
}
