// Speed of the estimate at the chosen pair, as the hosts form it: the mean of
// the smoothed density at the r grid points below 1.  "pi0_at:plain" builds
// the distribution function on the grid with the library's ecdf (n
// comparisons per grid point); "pi0_at:fast" is the command line's
// upper_mean, which counts each value once in its cell.  Each case checks
// that both give the same bits before it is timed; the speed-up ratios are
// printed at the end.
//
//   build/bench/tarvel_bench_hosts [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_common.h"
#include "cli.h"
#include "tarvel.h"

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

template <bool Fast>
void BM_pi0_at(benchmark::State &state) {
  const std::vector<double> p = pvalues(static_cast<int>(state.range(0)));
  const int k = static_cast<int>(state.range(1)), r = 2;
  if (!same_bits(pi0_through_ecdf(p, r, k), tarvel_cli::upper_mean(p, r, k, true))) {
    state.SkipWithError("results differ");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(Fast ? tarvel_cli::upper_mean(p, r, k, true) : pi0_through_ecdf(p, r, k));
}

void pi0_at_args(benchmark::internal::Benchmark *b) {
  b->ArgNames({"n", "k"});
  for (int n : {1000, 100000, 1000000})
    for (int k : {30, 100}) b->Args({n, k});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_pi0_at, false)->Name("pi0_at:plain")->Apply(pi0_at_args);
BENCHMARK_TEMPLATE(BM_pi0_at, true)->Name("pi0_at:fast")->Apply(pi0_at_args);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  tarvel_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
