// Speed of tarvel_qvalues beside std::sort of the same values.
//
// Each case is registered as a pair, side by side in one run, and the ratio
// plain / fast of every pair is printed at the end:
//   qvalues_vs_sort:plain   std::sort of a copy of the p-values (the copy
//                           is made outside the timed region)
//   qvalues_vs_sort:fast    tarvel_qvalues of the same p-values, whole: the
//                           checks, the order, the q-values at their
//                           positions
//   order:plain / :fast     std::sort beside the order alone (prepare and
//                           sort of fdr/radix_sort.h, keys only)
// Sizes from 10^3 (times in microseconds below 10^5, milliseconds from
// there).  Samples: the seeded p-values of bench_common.h (80% uniform, 20% from
// one-sided z-tests), continuous ("ties" 0) or rounded to 4 digits ("ties"
// 1, about 10^4 distinct values).  Before timing, every case checks the
// library's q-values against q-values formed from std::sort (bit for bit)
// and the order's keys against std::sort.
//
//   build/bench/tarvel_bench_qvalues [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bench_common.h"
#include "radix_sort.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_bench::same_bits;

constexpr double kPi0 = 0.8;

// The sample of a case, made once per process (a benchmark function runs
// several times while its iteration count is chosen).
const std::vector<double> &sample(int n, bool ties) {
  static std::map<std::pair<int, bool>, std::vector<double>> made;
  std::vector<double> &p = made[{n, ties}];
  if (p.empty()) {
    p = tarvel_bench::pvalues(n);
    if (ties)
      for (double &v : p) v = std::round(v * 1e4) / 1e4;
  }
  return p;
}

// q-values the plain way: positions sorted by value with std::sort, then
// the running minimum of ((pi0 * M) * p_(j)) / j from the top.
std::vector<double> sorted_qvalues(const std::vector<double> &p, double pi0) {
  std::vector<std::uint32_t> order(p.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return p[a] < p[b]; });
  std::vector<double> q(p.size());
  const double scale = pi0 * static_cast<double>(p.size());
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t j = p.size(); j >= 1; --j) {
    best = std::min(best, (scale * p[order[j - 1]]) / static_cast<double>(j));
    q[order[j - 1]] = std::min(best, 1.0);
  }
  return q;
}

bool qvalues_agree(const std::vector<double> &p) {
  std::vector<double> q(p.size());
  if (tarvel_qvalues(p.data(), p.size(), kPi0, q.data(), nullptr) != TARVEL_OK) return false;
  const std::vector<double> want = sorted_qvalues(p, kPi0);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!same_bits(q[i], want[i])) return false;
  return true;
}

void order_keys(const std::vector<double> &p, tarvel_fdr::ValueOrder<std::uint32_t> &order) {
  order.prepare(p.data(), p.size(), 0.0, 1.0);
  order.sort();
}

bool order_agrees(const std::vector<double> &p) {
  tarvel_fdr::ValueOrder<std::uint32_t> order;
  order_keys(p, order);
  std::vector<double> want = p;
  std::sort(want.begin(), want.end());
  for (std::size_t j = 0; j < want.size(); ++j)
    if (!same_bits(order.value(j), want[j])) return false;
  return true;
}

// std::sort of a fresh copy per iteration; the copy is not timed.
void std_sort(benchmark::State &state, const std::vector<double> &p) {
  std::vector<double> work(p.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(p.begin(), p.end(), work.begin());
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}

// Whether a check has passed for a sample, asked once per sample.
template <bool (*Check)(const std::vector<double> &)>
bool checked(const std::vector<double> &p) {
  static std::map<const std::vector<double> *, bool> done;
  const auto it = done.find(&p);
  if (it != done.end()) return it->second;
  return done[&p] = Check(p);
}

void BM_qvalues_vs_sort(benchmark::State &state, bool fast) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), state.range(1) != 0);
  if (!checked<qvalues_agree>(p)) {
    state.SkipWithError("q-values differ from those formed with std::sort");
    return;
  }
  if (!fast) return std_sort(state, p);
  std::vector<double> q(p.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarvel_qvalues(p.data(), p.size(), kPi0, q.data(), nullptr));
    benchmark::ClobberMemory();
  }
}

void BM_order(benchmark::State &state, bool fast) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)), state.range(1) != 0);
  if (!checked<order_agrees>(p)) {
    state.SkipWithError("the order differs from std::sort");
    return;
  }
  if (!fast) return std_sort(state, p);
  for (auto _ : state) {
    tarvel_fdr::ValueOrder<std::uint32_t> order;
    order_keys(p, order);
    benchmark::DoNotOptimize(order.keys());
  }
}

}  // namespace

// Registered pair by pair, so that the two halves of a ratio run one after
// the other.
int main(int argc, char **argv) {
  for (int n : {1000, 10000, 65536, 100000, 1000000, 10000000})
    for (int ties : {0, 1})
      for (const auto &c : {std::make_pair("qvalues_vs_sort", BM_qvalues_vs_sort), std::make_pair("order", BM_order)})
        for (bool fast : {false, true})
          benchmark::RegisterBenchmark((std::string(c.first) + (fast ? ":fast" : ":plain")).c_str(), c.second, fast)
              ->ArgNames({"n", "ties"})
              ->Args({n, ties})
              ->Unit(n < 100000 ? benchmark::kMicrosecond : benchmark::kMillisecond)
              ->UseRealTime();
  return tarvel_bench::run_with_ratios(argc, argv);
}
