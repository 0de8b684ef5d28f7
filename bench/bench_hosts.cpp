// Speed of the estimate at the chosen pair, as the hosts form it: the mean of
// the smoothed density at the r grid points below 1.  "pi0_at:ecdf" builds
// the distribution function on the grid with the library's ecdf (n
// comparisons per grid point); "pi0_at:counted" is the command line's
// upper_mean, which counts each value once in its cell.  Both give the same
// bits, which each case checks before it is timed.
//
//   build/bench/tarvel_bench_hosts [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli.h"
#include "tarvel.h"

namespace {

// p-values: 80% uniform nulls, 20% from one-sided z-tests with a shift of 2,
// from a seeded generator with a fixed transform.
std::vector<double> pvalues(int n) {
  std::uint64_t s = 7;
  auto uniform = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  };
  std::vector<double> p(static_cast<std::size_t>(n));
  for (double &v : p) {
    if (uniform() < 0.8) {
      v = uniform();
    } else {
      const double z = std::sqrt(-2.0 * std::log(1.0 - uniform())) * std::cos(6.283185307179586 * uniform());
      v = 0.5 * std::erfc((z + 2.0) / std::sqrt(2.0));
    }
  }
  return p;
}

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

template <bool Counted>
void BM_pi0_at(benchmark::State &state) {
  const std::vector<double> p = pvalues(static_cast<int>(state.range(0)));
  const int k = static_cast<int>(state.range(1)), r = 2;
  const double a = pi0_through_ecdf(p, r, k), b = tarvel_cli::upper_mean(p, r, k, true);
  if (std::memcmp(&a, &b, sizeof a) != 0) {
    state.SkipWithError("results differ");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(Counted ? tarvel_cli::upper_mean(p, r, k, true) : pi0_through_ecdf(p, r, k));
}

void pi0_at_args(benchmark::internal::Benchmark *b) {
  b->ArgNames({"n", "k"});
  for (int n : {1000, 100000, 1000000})
    for (int k : {30, 100}) b->Args({n, k});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_pi0_at, false)->Name("pi0_at:ecdf")->Apply(pi0_at_args);
BENCHMARK_TEMPLATE(BM_pi0_at, true)->Name("pi0_at:counted")->Apply(pi0_at_args);
BENCHMARK_MAIN();
