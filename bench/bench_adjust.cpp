// Speed of tarvel_adjust: every method at 10^3 ... 10^6 values, and
// Hommel's method beside R's quadratic loop for it (p.adjust's, written out
// here with the same terms).
//
// Pairs, side by side in one run, with the ratio plain / fast printed at the
// end:
//   hommel:plain   R's loop over m = n - 1 ... 2 on the sorted values (the
//                  sort outside the timed region), at 10^3 and 10^4 values
//   hommel:fast    tarvel_adjust(..., TARVEL_ADJUST_HOMMEL, ...), whole: the
//                  checks, the order, the results at their positions
// and tarvel_adjust alone for every method (<method>:fast).  Samples: the
// seeded p-values of bench_common.h (80% uniform, 20% from one-sided
// z-tests).  Before timing, Hommel's results are checked against the loop
// where it runs (to 1e-12 relative).
//
//   build/bench/tarvel_bench_adjust [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "bench_common.h"
#include "reference/plain_hommel.h"
#include "tarvel_fdr.h"

namespace {

const std::vector<double> &sample(int n) {
  static std::map<int, std::vector<double>> made;
  std::vector<double> &p = made[n];
  if (p.empty()) p = tarvel_bench::pvalues(n);
  return p;
}

void BM_plain_hommel(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  std::vector<double> v = p;
  std::sort(v.begin(), v.end());
  // The library's results, by rank, against the loop's.
  std::vector<double> fast(p.size());
  tarvel_adjust(p.data(), p.size(), TARVEL_ADJUST_HOMMEL, 0.05, fast.data(), nullptr);
  std::sort(fast.begin(), fast.end());  // both non-decreasing in p
  const std::vector<double> pa = tarvel_test::plain_hommel_sorted(v);
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!(std::fabs(fast[i] - pa[i]) <= 1e-12 * pa[i])) {
      state.SkipWithError("the library's Hommel differs from R's loop");
      return;
    }
  for (auto _ : state) {
    std::vector<double> loop = tarvel_test::plain_hommel_sorted(v);
    benchmark::DoNotOptimize(loop.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_adjust(benchmark::State &state, int method) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  std::vector<double> out(p.size());
  for (auto _ : state) {
    if (tarvel_adjust(p.data(), p.size(), method, 0.05, out.data(), nullptr) != TARVEL_OK) {
      state.SkipWithError("tarvel_adjust failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void register_all() {
  benchmark::RegisterBenchmark("hommel:plain", BM_plain_hommel)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
  for (int method = 0; method < TARVEL_ADJUST_COUNT; ++method) {
    const std::string name = std::string(tarvel_adjust_name(method)) + ":fast";
    benchmark::RegisterBenchmark(name.c_str(), BM_adjust, method)
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char **argv) {
  register_all();
  return tarvel_bench::run_with_ratios(argc, argv);
}
