// Speed of tarvel_tally_add beside the floor of a one-pass count.
//
// Each case is a pair, side by side in one run, and the ratio plain / fast
// of every pair is printed at the end (below 1: the tally's add is that
// fraction of the floor's speed; its inverse is the cost of an add in
// floors):
//   tally_add:plain   the floor: one pass that reads each value and adds
//                     one to the bucket floor(v * 1024) of 1025 counts
//   tally_add:fast    a new tally of the settings, all the values added in
//                     one call, the tally released
// Samples: "uniform" (seeded uniform values in [0, 1)) and "mixture" (the
// seeded p-values of bench_common.h: 80% uniform, 20% from one-sided
// z-tests), at n = 10^6 and 10^7; settings: the defaults (k_limit 100) and
// k_limit 1000, the largest grid a tally counts.  Before timing, every case
// checks that the tally counted n values.
//
//   build/bench/tarvel_bench_tally [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "tarvel_fdr.h"

namespace {

const std::vector<double> &sample(int n, bool mixture) {
  static std::map<std::pair<int, bool>, std::vector<double>> made;
  std::vector<double> &p = made[{n, mixture}];
  if (p.empty()) {
    if (mixture) {
      p = tarvel_bench::pvalues(n);
    } else {
      tarvel_bench::Rng rng(11);
      p.resize(static_cast<std::size_t>(n));
      for (double &v : p) v = rng.uniform();
    }
  }
  return p;
}

tarvel_settings settings_of(int k_limit) {
  tarvel_settings s = tarvel_settings_default();
  s.k_limit = k_limit;
  return s;
}

bool adds_up(const std::vector<double> &p, const tarvel_settings &s) {
  tarvel_tally *t = nullptr;
  if (tarvel_tally_create(&s, &t, nullptr) != TARVEL_OK) return false;
  const bool ok = tarvel_tally_add(t, p.data(), p.size(), nullptr) == TARVEL_OK && tarvel_tally_n(t) == p.size();
  tarvel_tally_free(t);
  return ok;
}

void BM_tally_add(benchmark::State &state, bool fast) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), state.range(1) != 0);
  const tarvel_settings s = settings_of(static_cast<int>(state.range(2)));
  if (!fast) {
    std::vector<std::uint64_t> counts(1025);
    for (auto _ : state) {
      std::fill(counts.begin(), counts.end(), 0);
      for (double v : p) ++counts[static_cast<std::size_t>(v * 1024.0)];
      benchmark::DoNotOptimize(counts.data());
      benchmark::ClobberMemory();
    }
    return;
  }
  if (!adds_up(p, s)) {
    state.SkipWithError("the tally did not count every value");
    return;
  }
  for (auto _ : state) {
    tarvel_tally *t = nullptr;
    tarvel_tally_create(&s, &t, nullptr);
    benchmark::DoNotOptimize(tarvel_tally_add(t, p.data(), p.size(), nullptr));
    benchmark::ClobberMemory();
    tarvel_tally_free(t);
  }
}

}  // namespace

// Registered pair by pair, so that the two halves of a ratio run one after
// the other.
int main(int argc, char **argv) {
  for (int n : {1000000, 10000000})
    for (int mixture : {0, 1})
      for (int k_limit : {100, 1000})
        for (bool fast : {false, true})
          benchmark::RegisterBenchmark(fast ? "tally_add:fast" : "tally_add:plain", BM_tally_add, fast)
              ->ArgNames({"n", "mixture", "k_limit"})
              ->Args({n, mixture, k_limit})
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
  return tarvel_bench::run_with_ratios(argc, argv);
}
