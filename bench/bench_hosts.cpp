// What the hosts pay, beside what they paid when each assembled its own
// estimate from the exports:
//  - "pi0_at": the estimate at a chosen pair.  plain builds the
//    distribution function on the grid with ecdf (n comparisons per grid
//    point) and smooths it with Bf; fast is the host library's path (the
//    sample prepared once, shared Bernstein rows).  Both give the same bits,
//    checked before timing.
//  - "fit": the whole answer a host needs.  plain is est_rk (its result line
//    sent to /dev/null) plus the plain estimate at its pair; fast is
//    tarvel_fit_create, which also forms the criterion's error, the warnings
//    and the density behind the local FDR.
//  - "groups": 1000 groups of 10^4 values fitted on the command line's pool,
//    plain on one thread, fast on eight.
//
//   build/bench/tarvel_bench_hosts [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_common.h"
#include "pool.h"
#include "search/search.h"
#include "support/quiet_stdout.h"
#include "tarvel.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_bench::pvalues;
using tarvel_bench::same_bits;

// The estimate through the library's exports alone.
double pi0_through_ecdf(const std::vector<double> &p, int r, int k) {
  const int n = static_cast<int>(p.size());
  std::vector<double> grid(k + 1), cdf(k + 1), cdf_smooth(k + 1), heights(k), density(k + 1);
  for (int j = 0; j <= k; ++j) grid[j] = static_cast<double>(j) / k;
  ecdf(p.data(), grid.data(), n, k + 1, cdf.data());
  Bf(cdf.data(), k + 1, grid.data(), k + 1, cdf_smooth.data());
  for (int j = 0; j < k; ++j) heights[j] = (cdf_smooth[j + 1] - cdf_smooth[j]) * k;
  Bf(heights.data(), k, grid.data(), k + 1, density.data());
  double sum = 0.0;
  for (int i = k - r; i <= k - 1; ++i) sum += density[i];
  return sum / r;
}

double pi0_through_library(const std::vector<double> &p, int r, int k) {
  std::vector<double> heights(k);
  double raw = 0.0, criterion = 0.0;
  tarvel::search::estimate_at(p.data(), static_cast<int>(p.size()), r, k, true, true, heights.data(), &raw,
                              &criterion);
  return raw;
}

template <bool Fast>
void BM_pi0_at(benchmark::State &state) {
  const std::vector<double> p = pvalues(static_cast<int>(state.range(0)));
  const int k = static_cast<int>(state.range(1)), r = 2;
  if (!same_bits(pi0_through_ecdf(p, r, k), pi0_through_library(p, r, k))) {
    state.SkipWithError("results differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Fast ? pi0_through_library(p, r, k) : pi0_through_ecdf(p, r, k));
}

void pi0_at_args(benchmark::internal::Benchmark *b) {
  b->ArgNames({"n", "k"});
  for (int n : {1000, 100000, 1000000})
    for (int k : {30, 100}) b->Args({n, k});
  b->Unit(benchmark::kMillisecond);
}

// est_rk prints one line per call: while a case runs, standard output goes
// to /dev/null, and comes back for the report.
using tarvel_test::QuietStdout;

template <bool Fast>
void BM_fit(benchmark::State &state) {
  const std::vector<double> p = pvalues(static_cast<int>(state.range(0)));
  const int n = static_cast<int>(p.size());
  const int r_start = 2, k_start = 10, k_limit = 100, rise = 2, patience = 2, approx = 1, smooth = 1;
  const QuietStdout quiet;
  for (auto _ : state) {
    if (Fast) {
      tarvel_fit *fit = nullptr;
      tarvel_fit_create(p.data(), p.size(), nullptr, &fit, nullptr);
      benchmark::DoNotOptimize(tarvel_fit_pi0(fit));
      tarvel_fit_free(fit);
    } else {
      int rk[2];
      est_rk(p.data(), &n, &r_start, &k_start, &k_limit, rk, &rise, &patience, &approx, &smooth);
      benchmark::DoNotOptimize(pi0_through_ecdf(p, rk[0], rk[1]));
    }
  }
}

template <bool Fast>
void BM_groups(benchmark::State &state) {
  const int groups = 1000, size = 10000;
  std::vector<std::vector<double>> samples;
  for (int g = 0; g < groups; ++g) samples.push_back(pvalues(size, 1000 + g));
  std::vector<double> pi0(groups);
  auto fit_all = [&] {
    tarvel_cli::run_jobs(samples.size(), Fast ? 8 : 1, [&](std::size_t g) {
      tarvel_fit *fit = nullptr;
      tarvel_fit_create(samples[g].data(), samples[g].size(), nullptr, &fit, nullptr);
      pi0[g] = tarvel_fit_pi0(fit);
      tarvel_fit_free(fit);
    });
  };
  fit_all();  // a run before timing: the threads' first allocations and page faults are not the fits' cost
  for (auto _ : state) {
    fit_all();
    benchmark::DoNotOptimize(pi0.data());
  }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_pi0_at, false)->Name("pi0_at:plain")->Apply(pi0_at_args);
BENCHMARK_TEMPLATE(BM_pi0_at, true)->Name("pi0_at:fast")->Apply(pi0_at_args);
BENCHMARK_TEMPLATE(BM_fit, false)->Name("fit:plain")->ArgName("n")->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_fit, true)->Name("fit:fast")->ArgName("n")->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_groups, false)->Name("groups:plain")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_TEMPLATE(BM_groups, true)->Name("groups:fast")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv) {
  return tarvel_bench::run_with_ratios(argc, argv);
}
