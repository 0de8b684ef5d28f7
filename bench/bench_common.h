// What the benchmark programs share: seeded inputs, a bit-for-bit
// comparison, and a console report that ends with the speed-up of every
// "<case>:plain" / "<case>:fast" pair.
#ifndef TARVEL_BENCH_COMMON_H
#define TARVEL_BENCH_COMMON_H

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarvel_bench {

// A seeded generator with a fixed transform, so every machine benchmarks the
// same numbers.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  double uniform() {
    s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s_ >> 11) * (1.0 / 9007199254740992.0);
  }
  double normal() {
    const double u = 1.0 - uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }

 private:
  std::uint64_t s_;
};

// p-values: 80% uniform nulls, 20% from one-sided z-tests with a shift of 2.
inline std::vector<double> pvalues(int n, std::uint64_t seed = 7) {
  Rng rng(seed);
  std::vector<double> p(static_cast<std::size_t>(n));
  for (double &v : p) {
    if (rng.uniform() < 0.8)
      v = rng.uniform();
    else
      v = 0.5 * std::erfc((rng.normal() + 2.0) / std::sqrt(2.0));
  }
  return p;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The console report, followed by the ratio plain / fast of every pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const std::size_t at = name.find(":plain");
      const std::size_t af = name.find(":fast");
      if (at != std::string::npos) plain_[name.substr(0, at) + name.substr(at + 6)] = run.GetAdjustedRealTime();
      if (af != std::string::npos) fast_[name.substr(0, af) + name.substr(af + 5)] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE *out = stdout;
    std::fprintf(out, "\n%-44s %14s %14s %10s\n", "case", "plain", "fast", "speed-up");
    for (const auto &f : fast_) {
      const auto p = plain_.find(f.first);
      if (p == plain_.end())
        std::fprintf(out, "%-44s %14s %14.4g %10s\n", f.first.c_str(), "skipped", f.second, "-");
      else
        std::fprintf(out, "%-44s %14.4g %14.4g %9.1fx\n", f.first.c_str(), p->second, f.second, p->second / f.second);
    }
    std::fprintf(out, "(times per iteration in the unit of the table above)\n");
  }

 private:
  std::map<std::string, double> plain_, fast_;
};

// Runs the registered benchmarks with the command line's filters, reported
// by RatioReporter; main's return value.
inline int run_with_ratios(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarvel_bench

#endif
