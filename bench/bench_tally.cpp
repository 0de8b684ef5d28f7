// Speed of tarvel_tally_add beside the floor of a one-pass count.
//
// Each case is a pair, side by side in one run, and the cost of the add in
// floors (fast / plain) of every pair is printed at the end:
//   tally_add:plain    the floor: one pass that reads each value and adds
//                      one to the bucket floor(v * 1024) of 1025 counts
//   tally_add:fast     a new tally of the settings, all the values added in
//                      one call, the tally released: what a host pays
//   tally_counts:fast  the values added to a tally that already counts
//                      (made outside the timed region): the cost per value
//                      alone, without making the grid and the first counts
//   tally_counts:plain the floor again, beside it
// and per-call costs, without a floor:
//   tally_small_adds   the values dealt to 1000 tallies in adds of 8 each,
//                      round robin, as a grouped read adds its runs
//   tally_merges       the values cut into pieces of 64, each added to its
//                      own tally and merged into one receiving tally (which
//                      holds its values until n passes its hold limit)
// Samples: "uniform" (seeded uniform values in [0, 1)) and "mixture" (the
// seeded p-values of bench_common.h: 80% uniform, 20% from one-sided
// z-tests), at n = 10^6 and 10^7; settings: the defaults (k_limit 100) and
// k_limit 1000, the largest grid a tally counts.  Before timing, every case
// checks that the tally counted n values.
//
//   build/bench/tarvel_bench_tally [--benchmark_filter=REGEX]
//                                  [--benchmark_repetitions=N]   (medians)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

void floor_pass(benchmark::State &state, const std::vector<double> &p) {
  std::vector<std::uint64_t> counts(1025);
  for (auto _ : state) {
    std::fill(counts.begin(), counts.end(), 0);
    for (double v : p) ++counts[static_cast<std::size_t>(v * 1024.0)];
    benchmark::DoNotOptimize(counts.data());
    benchmark::ClobberMemory();
  }
}

void BM_tally_add(benchmark::State &state, bool fast) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), state.range(1) != 0);
  const tarvel_settings s = settings_of(static_cast<int>(state.range(2)));
  if (!fast) return floor_pass(state, p);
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

void BM_tally_counts(benchmark::State &state, bool fast) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), state.range(1) != 0);
  const tarvel_settings s = settings_of(static_cast<int>(state.range(2)));
  if (!fast) return floor_pass(state, p);
  if (!adds_up(p, s)) {
    state.SkipWithError("the tally did not count every value");
    return;
  }
  // A tally that counts: more values than any tally holds at k_limit 1000.
  const std::vector<double> &first = sample(400000, true);
  for (auto _ : state) {
    state.PauseTiming();
    tarvel_tally *t = nullptr;
    tarvel_tally_create(&s, &t, nullptr);
    tarvel_tally_add(t, first.data(), first.size(), nullptr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(tarvel_tally_add(t, p.data(), p.size(), nullptr));
    benchmark::ClobberMemory();
    state.PauseTiming();
    tarvel_tally_free(t);
    state.ResumeTiming();
  }
}

void BM_tally_small_adds(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), true);
  const tarvel_settings s = settings_of(static_cast<int>(state.range(1)));
  constexpr std::size_t kGroups = 1000, kRun = 8;
  std::uint64_t total = 0;
  for (auto _ : state) {
    std::vector<tarvel_tally *> t(kGroups, nullptr);
    for (tarvel_tally *&x : t) tarvel_tally_create(&s, &x, nullptr);
    for (std::size_t i = 0, g = 0; i < p.size(); i += kRun, g = (g + 1) % kGroups)
      tarvel_tally_add(t[g], p.data() + i, std::min(kRun, p.size() - i), nullptr);
    total = 0;
    for (tarvel_tally *x : t) {
      total += tarvel_tally_n(x);
      tarvel_tally_free(x);
    }
  }
  if (total != p.size()) state.SkipWithError("the tallies did not count every value");
}

void BM_tally_merges(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), true);
  const tarvel_settings s = settings_of(static_cast<int>(state.range(1)));
  constexpr std::size_t kPiece = 64;
  std::uint64_t total = 0;
  for (auto _ : state) {
    tarvel_tally *into = nullptr;
    tarvel_tally_create(&s, &into, nullptr);
    for (std::size_t i = 0; i < p.size(); i += kPiece) {
      tarvel_tally *piece = nullptr;
      tarvel_tally_create(&s, &piece, nullptr);
      tarvel_tally_add(piece, p.data() + i, std::min(kPiece, p.size() - i), nullptr);
      tarvel_tally_merge(into, piece, nullptr);
      tarvel_tally_free(piece);
    }
    total = tarvel_tally_n(into);
    tarvel_tally_free(into);
  }
  if (total != p.size()) state.SkipWithError("the merged tally did not count every value");
}

// The console report, then the cost of each fast case in floors.
class FloorReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      // With --benchmark_repetitions, the medians only.
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1) continue;
      const std::string name = run.benchmark_name();
      const bool fast = name.find(":fast") != std::string::npos;
      const std::size_t at = name.find(fast ? ":fast" : ":plain");
      if (at == std::string::npos) continue;
      const std::string key = name.substr(0, at) + name.substr(at + (fast ? 5 : 6));
      (fast ? fast_ : plain_)[key] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-56s %10s %10s %8s\n", "case", "floor", "tally", "floors");
    for (const auto &f : fast_) {
      const auto p = plain_.find(f.first);
      if (p == plain_.end()) continue;
      std::printf("%-56s %10.4g %10.4g %7.1fx\n", f.first.c_str(), p->second, f.second, f.second / p->second);
    }
    std::printf("(times per iteration in the unit of the table above)\n");
  }

 private:
  std::map<std::string, double> plain_, fast_;
};

}  // namespace

// Registered pair by pair, so that the two halves of a ratio run one after
// the other.
int main(int argc, char **argv) {
  for (int n : {1000000, 10000000})
    for (int mixture : {0, 1})
      for (int k_limit : {100, 1000})
        for (const auto &c : {std::make_pair("tally_add", BM_tally_add), std::make_pair("tally_counts", BM_tally_counts)})
          for (bool fast : {false, true})
            benchmark::RegisterBenchmark((std::string(c.first) + (fast ? ":fast" : ":plain")).c_str(), c.second, fast)
                ->ArgNames({"n", "mixture", "k_limit"})
                ->Args({n, mixture, k_limit})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
  for (int k_limit : {100, 1000}) {
    benchmark::RegisterBenchmark("tally_small_adds", BM_tally_small_adds)
        ->ArgNames({"n", "k_limit"})
        ->Args({1000000, k_limit})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("tally_merges", BM_tally_merges)
        ->ArgNames({"n", "k_limit"})
        ->Args({200000, k_limit})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
