// The full answer a host asks of the host library for one sample: the fit
// (tarvel_fit_create: the search, the estimate, the null, the warnings;
// the density behind the local FDR is fitted at the first tarvel_lfdr), the default q-values (tarvel_fit_qvalues) and the
// local FDR (tarvel_lfdr), each timed on its own at n = 10^3 .. 10^7, the
// fit with its q-values ("fit_and_qvalues", what Python's tarvel.fit pays)
// and the three together ("full").
//
// Samples: the seeded p-values of bench_common.h (80% uniform, 20% from
// one-sided z-tests with a shift of 2).  Every case reports as its label
// "sum=", a checksum of the bits of its results (r, k, pi0, the standard
// error, the warnings, the null's estimate, the path, every q-value and
// local FDR), so that two builds
// can be compared for the same bits as well as for time.  With
// --checksums the program prints, for many seeded samples and settings,
// one line of checksums per sample and nothing else, and exits;
// --checksums-workspace prints them for the same fits made with one
// workspace kept across all of them, which must be the same lines.
//
//   build/bench/tarvel_bench_fit_full [--benchmark_filter=REGEX]
//   build/bench/tarvel_bench_fit_full --checksums
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "tarvel_fdr.h"

namespace {

// FNV-1a over the bytes of a run of doubles (or of any value).
class Checksum {
 public:
  void add(const void *data, std::size_t bytes) {
    const auto *c = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < bytes; ++i) h_ = (h_ ^ c[i]) * 1099511628211ULL;
  }
  template <class T>
  void add(const T &v) {
    add(&v, sizeof v);
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 14695981039346656037ULL;
};

const std::vector<double> &sample(int n) {
  static std::map<int, std::vector<double>> made;
  std::vector<double> &p = made[n];
  if (p.empty()) p = tarvel_bench::pvalues(n);
  return p;
}

void add_fit(Checksum &sum, const tarvel_fit *fit) {
  sum.add(tarvel_fit_r(fit));
  sum.add(tarvel_fit_k(fit));
  sum.add(tarvel_fit_pi0_raw(fit));
  sum.add(tarvel_fit_mse(fit));
  sum.add(tarvel_fit_warnings(fit));
  sum.add(tarvel_fit_pi0_q(fit));
  sum.add(tarvel_fit_pi0_se(fit));
  sum.add(tarvel_fit_null_sides(fit));
  sum.add(tarvel_fit_null_used(fit));
  sum.add(tarvel_fit_null_centre(fit));
  sum.add(tarvel_fit_null_centre_se(fit));
  sum.add(tarvel_fit_null_spread(fit));
  sum.add(tarvel_fit_null_spread_se(fit));
  const std::size_t length = tarvel_fit_path_length(fit);
  std::vector<int> r(length), k(length);
  std::vector<double> c(length);
  if (tarvel_fit_path(fit, length, r.data(), k.data(), c.data(), nullptr) == TARVEL_OK) {
    sum.add(r.data(), length * sizeof(int));
    sum.add(k.data(), length * sizeof(int));
    sum.add(c.data(), length * sizeof(double));
  }
}

// The checksum as the case's label.
void label(benchmark::State &state, const Checksum &sum) {
  char text[24];
  std::snprintf(text, sizeof text, "sum=%016" PRIx64, sum.value());
  state.SetLabel(text);
}

// With a workspace, the fit tarvel_fit_create_with makes with it (the same
// bits).
tarvel_fit *make_fit(const std::vector<double> &p, const tarvel_settings *settings = nullptr,
                     tarvel_workspace *ws = nullptr) {
  tarvel_fit *fit = nullptr;
  const tarvel_status st = ws != nullptr ? tarvel_fit_create_with(p.data(), p.size(), settings, ws, &fit, nullptr)
                                         : tarvel_fit_create(p.data(), p.size(), settings, &fit, nullptr);
  return st == TARVEL_OK ? fit : nullptr;
}

void BM_fit_create(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tarvel_fit *fit = make_fit(p);
    benchmark::DoNotOptimize(tarvel_fit_pi0(fit));
    tarvel_fit_free(fit);
  }
  tarvel_fit *fit = make_fit(p);
  Checksum sum;
  add_fit(sum, fit);
  tarvel_fit_free(fit);
  label(state, sum);
}

// The same fit with a workspace kept across the fits (warm after the
// first), as many fits in a row make it.
void BM_fit_create_with_workspace(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  tarvel_workspace *ws = nullptr;
  tarvel_workspace_create(&ws, nullptr);
  for (auto _ : state) {
    tarvel_fit *fit = make_fit(p, nullptr, ws);
    benchmark::DoNotOptimize(tarvel_fit_pi0(fit));
    tarvel_fit_free(fit);
  }
  tarvel_fit *fit = make_fit(p, nullptr, ws);
  Checksum sum;
  add_fit(sum, fit);
  tarvel_fit_free(fit);
  tarvel_workspace_free(ws);
  label(state, sum);
}

void BM_fit_qvalues(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  tarvel_fit *fit = make_fit(p);
  std::vector<double> q(p.size());
  for (auto _ : state) {
    tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr);
    benchmark::DoNotOptimize(q.data());
  }
  tarvel_fit_free(fit);
  Checksum sum;
  sum.add(q.data(), q.size() * sizeof(double));
  label(state, sum);
}

void BM_lfdr(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  tarvel_fit *fit = make_fit(p);
  std::vector<double> l(p.size());
  for (auto _ : state) {
    tarvel_lfdr(fit, p.data(), p.size(), l.data(), nullptr);
    benchmark::DoNotOptimize(l.data());
  }
  tarvel_fit_free(fit);
  Checksum sum;
  sum.add(l.data(), l.size() * sizeof(double));
  label(state, sum);
}

// What Python's tarvel.fit pays (its local FDR is formed when first read):
// the fit and the default q-values.
void BM_fit_and_qvalues(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  std::vector<double> q(p.size());
  for (auto _ : state) {
    tarvel_fit *fit = make_fit(p);
    tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr);
    tarvel_fit_free(fit);
    benchmark::DoNotOptimize(q.data());
  }
}

void BM_full(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  std::vector<double> q(p.size()), l(p.size());
  for (auto _ : state) {
    tarvel_fit *fit = make_fit(p);
    tarvel_fit_qvalues(fit, TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr);
    tarvel_lfdr(fit, p.data(), p.size(), l.data(), nullptr);
    tarvel_fit_free(fit);
    benchmark::DoNotOptimize(q.data());
    benchmark::DoNotOptimize(l.data());
  }
}

void sizes(benchmark::internal::Benchmark *b) {
  b->ArgName("n");
  for (int n : {1000, 10000, 100000, 1000000, 10000000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

// ---- --checksums: the bits of many seeded fits, one line per sample ------

// Samples of several shapes and sizes, including ties, exact 0 and 1, NaN,
// tiny values and a wider null, under the default settings and a few
// others (the empirical null among them).
std::vector<double> shaped(int shape, int n, std::uint64_t seed) {
  tarvel_bench::Rng rng(seed);
  std::vector<double> p = tarvel_bench::pvalues(n, seed);
  for (double &v : p) {
    switch (shape) {
      case 1:  // rounded to 3 digits: ties
        v = static_cast<double>(static_cast<long>(v * 1000.0 + 0.5)) / 1000.0;
        break;
      case 2:  // uniform
        v = rng.uniform();
        break;
      case 3:  // strong signal, values down to 1e-300, some exact 0 and 1
        {
          const double u = rng.uniform();
          v = u < 0.4 ? std::pow(rng.uniform(), 60.0) : u < 0.42 ? 0.0 : u < 0.45 ? 1.0 : v;
        }
        break;
      case 4:  // missing values and values near 1
        {
          const double u = rng.uniform();
          v = u < 0.05 ? std::nan("") : u < 0.1 ? 1.0 - std::pow(rng.uniform(), 30.0) : v;
        }
        break;
      case 5:  // two-sided tests whose null z spreads 1.3 wide, 10% signal
        v = rng.uniform() < 0.9 ? std::erfc(std::fabs(1.3 * rng.normal()) / std::sqrt(2.0))
                                : std::erfc(std::fabs(rng.normal() + 3.0) / std::sqrt(2.0));
        break;
      default:
        break;
    }
  }
  return p;
}

int print_checksums(tarvel_workspace *ws) {
  std::vector<tarvel_settings> settings(5, tarvel_settings_default());
  settings[1].criterion = TARVEL_CRITERION_DIRECT;
  settings[2].heights = TARVEL_HEIGHTS_RAW;
  settings[2].k_limit = 60;
  settings[3].k_start = 30;
  settings[3].k_limit = 200;
  settings[3].rise_tolerance = 4;
  settings[4].null = TARVEL_NULL_EMPIRICAL;
  const int sizes[] = {5, 30, 200, 1000, 3000, 20000, 150000};
  int line = 0;
  for (int shape = 0; shape <= 5; ++shape)
    for (int n : sizes)
      for (std::uint64_t seed = 1; seed <= (n <= 3000 ? 12u : 3u); ++seed)
        for (std::size_t s = 0; s < settings.size(); ++s) {
          if (s == 3 && n > 20000) continue;
          const std::vector<double> p = shaped(shape, n, seed * 7919 + static_cast<std::uint64_t>(n));
          tarvel_fit *fit = make_fit(p, &settings[s], ws);
          Checksum sum;
          if (fit == nullptr) {
            sum.add(-1);
          } else {
            add_fit(sum, fit);
            std::vector<double> q(p.size()), l(p.size()), d(p.size());
            for (int mode = 0; mode <= 2; ++mode) {
              if (tarvel_fit_qvalues(fit, mode, p.data(), p.size(), q.data(), nullptr) == TARVEL_OK)
                sum.add(q.data(), q.size() * sizeof(double));
            }
            tarvel_lfdr(fit, p.data(), p.size(), l.data(), nullptr);
            sum.add(l.data(), l.size() * sizeof(double));
            // The density on a dense sweep and at random bit patterns in [0, 1].
            std::vector<double> x;
            for (int i = 0; i <= 4000; ++i) x.push_back(i / 4000.0);
            tarvel_bench::Rng rng(seed);
            for (int i = 0; i < 4000; ++i) {
              std::uint64_t bits = static_cast<std::uint64_t>(rng.uniform() * 4607182418800017408.0);
              double v;
              std::memcpy(&v, &bits, sizeof v);
              x.push_back(v);
            }
            d.resize(x.size());
            tarvel_fit_density(fit, TARVEL_DENSITY_LFDR, x.data(), x.size(), d.data(), nullptr);
            sum.add(d.data(), d.size() * sizeof(double));
            tarvel_fit_free(fit);
          }
          std::printf("%d shape=%d n=%d seed=%" PRIu64 " settings=%zu %016" PRIx64 "\n", line++, shape, n, seed, s,
                      sum.value());
        }
  return 0;
}

}  // namespace

BENCHMARK(BM_fit_create)->Name("fit_create")->Apply(sizes);
BENCHMARK(BM_fit_create_with_workspace)->Name("fit_create_with_workspace")->Apply(sizes);
BENCHMARK(BM_fit_qvalues)->Name("fit_qvalues")->Apply(sizes);
BENCHMARK(BM_lfdr)->Name("lfdr")->Apply(sizes);
BENCHMARK(BM_fit_and_qvalues)->Name("fit_and_qvalues")->Apply(sizes);
BENCHMARK(BM_full)->Name("full")->Apply(sizes);

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--checksums") == 0) return print_checksums(nullptr);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--checksums-workspace") == 0) {
      tarvel_workspace *ws = nullptr;
      if (tarvel_workspace_create(&ws, nullptr) != TARVEL_OK) return 1;
      const int rc = print_checksums(ws);
      tarvel_workspace_free(ws);
      return rc;
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
