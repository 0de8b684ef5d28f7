// Concurrent calls of the computing exports.
//
// The library keeps no state, so calls on different threads that work on
// different arrays must give exactly the results of the same calls made one
// after the other.  Every job below is first run on the main thread; then
// eight threads run all jobs many times at once, each on its own copy of
// the inputs and in its own order (so that different routines overlap), and
// every result is compared bit for bit with the one of the main thread.
// Built with ThreadSanitizer the same test also reports any data race.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/quiet_stdout.h"
#include "tarvel.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_TEST_LSAN 1
#endif
#endif
#ifdef TARVEL_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 40;

// Deterministic numbers without shared state: every user owns its generator.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)

 private:
  std::uint64_t state_;
};

// The inputs of all jobs.  Each thread builds its own copy, so no two
// threads ever pass the same array to the library.
struct Inputs {
  std::vector<double> pvalues;     // a p-value sample: uniform plus a cluster near 0, with ties
  std::vector<double> grid;        // 0, 1/40, ..., 1
  std::vector<double> coef;        // Bernstein coefficients
  std::vector<double> values;      // doubles with ties, negatives and extremes
  std::vector<int> ints;           // ints with ties and extremes
  std::vector<double> one_based;   // position 0 unused
  std::vector<double> cdf_smooth;  // increasing, 0 .. 1, k + 1 entries
  std::vector<double> density;     // k + 1 entries
  std::vector<double> slope;       // k + 1 entries
  std::vector<double> slope_rev;   // k + 1 entries

  Inputs() {
    SplitMix g(20240611);
    for (int i = 0; i < 600; ++i) {
      double p = g.unit();
      if (i % 3 == 0) p = p * p * p * p;                    // a cluster of small values
      if (i % 7 == 0) p = std::floor(p * 100.0) / 100.0;  // ties
      pvalues.push_back(p);
    }
    pvalues.push_back(0.0);
    pvalues.push_back(1.0);
    for (int j = 0; j <= 40; ++j) grid.push_back(j / 40.0);
    for (int i = 0; i < 25; ++i) coef.push_back(std::sin(0.3 * i) + 0.5 * g.unit());
    for (int i = 0; i < 300; ++i) values.push_back(std::floor((g.unit() - 0.5) * 60.0) / 4.0);
    values[10] = 1e300;
    values[20] = -1e300;
    values[30] = 5e-324;
    for (int i = 0; i < 300; ++i) ints.push_back(static_cast<int>(g.next() % 41) - 20);
    ints[5] = 2147483647;
    ints[6] = -2147483647 + 200;
    one_based.push_back(std::nan(""));
    for (int i = 0; i < 257; ++i) one_based.push_back(g.unit() * 10.0 - 3.0);
    const int k = kCriteriaK;
    for (int j = 0; j <= k; ++j) {
      const double x = static_cast<double>(j) / k;
      cdf_smooth.push_back(std::pow(x, 0.6));
      density.push_back(1.8 - 0.9 * x + 0.05 * std::cos(7.0 * x));
      slope.push_back(-0.9 - 0.35 * std::sin(7.0 * x));
      slope_rev.push_back(-0.9 - 0.35 * std::sin(7.0 * (1.0 - x)));
    }
  }

  static constexpr int kCriteriaK = 24;
};

// A result as a list of bit patterns: doubles compare by their bits (so a
// NaN and a signed zero must come out the same), ints by their value.
class Result {
 public:
  void add(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    words_.push_back(bits);
  }
  void add(int v) { add(static_cast<std::uint32_t>(v)); }
  void add(std::uint32_t v) { words_.push_back(static_cast<std::uint64_t>(v) | (1ull << 63)); }
  template <class T>
  void add_all(const T *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add(p[i]);
  }
  const std::vector<std::uint64_t> &words() const { return words_; }

 private:
  std::vector<std::uint64_t> words_;
};

// ---- the jobs -----------------------------------------------------------------

Result search(const Inputs &in, int approx, int smooth, int k_start, int k_limit) {
  const int n = static_cast<int>(in.pvalues.size());
  const int r_start = 3;
  const int rise = 2;
  const int patience = 2;
  int rk[2] = {-1, -1};
  est_rk(in.pvalues.data(), &n, &r_start, &k_start, &k_limit, rk, &rise, &patience, &approx, &smooth);
  Result res;
  res.add(rk[0]);
  res.add(rk[1]);
  return res;
}

Result search_approx_smooth(const Inputs &in) { return search(in, 1, 1, 14, 40); }
Result search_approx_raw(const Inputs &in) { return search(in, 1, 0, 8, 18); }
Result search_direct(const Inputs &in) { return search(in, 0, 1, 12, 30); }

Result special(const Inputs &) {
  Result res;
  for (int i = 1; i <= 40; ++i) {
    const double a = 0.5 * i;
    const double b = 21.0 - 0.5 * i;
    const double x = i / 41.0;
    res.add(gammln(a));
    res.add(betacf(a, b, x));
    res.add(betai(a, b, x));
    res.add(betai(i, 40 - i + 1, 0.999));
  }
  for (int n = 1; n <= 34; n += 3)
    for (int m = 0; m <= n + 1; m += 2) {
      res.add(choose(n, m, 0));
      res.add(choose(n, m, 1));
    }
  return res;
}

Result bernstein(const Inputs &in) {
  const int nx = static_cast<int>(in.grid.size());
  std::vector<double> out(in.grid.size());
  Result res;
  for (int m : {1, 2, 3, 25}) {
    Bf(in.coef.data(), m, in.grid.data(), nx, out.data());
    res.add_all(out.data(), out.size());
  }
  for (int i = 0; i <= 17; ++i) res.add(Bernstein_polynom(i, 17, in.grid[static_cast<std::size_t>(i) * 2 + 1]));
  ecdf(in.pvalues.data(), in.grid.data(), static_cast<int>(in.pvalues.size()), nx, out.data());
  res.add_all(out.data(), out.size());
  return res;
}

Result criteria(const Inputs &in) {
  const int k = Inputs::kCriteriaK;
  Result res;
  for (int r = 1; r <= k; r += 3) {
    res.add(hk(r, k));
    res.add(mse_pi0_est(500, r, k, in.density.data(), in.cdf_smooth.data()));
    res.add(mse_pi0_approx(500, r, k, in.density.data(), in.slope.data(), in.slope_rev.data()));
  }
  res.add(hk(2, 2));
  return res;
}

Result ordering(const Inputs &in) {
  const int n = static_cast<int>(in.values.size());
  std::vector<int> pos(in.values.size());
  Result res;
  forder(in.values.data(), n, pos.data());
  res.add_all(pos.data(), pos.size());
  iorder(in.ints.data(), n, pos.data());
  res.add_all(pos.data(), pos.size());
  for (std::size_t i = 0; i < in.values.size(); i += 17) res.add(Rank(in.values[i], in.values.data(), n));
  res.add(Rank(123.5, in.values.data(), n));
  for (std::size_t i = 0; i + 1 < in.values.size(); i += 29) {
    res.add(fcompare(&in.values[i], &in.values[i + 1]));
    res.add(compare(&in.ints[i], &in.ints[i + 1]));
    res.add(fmax2(in.values[i], in.values[i + 1]));
    res.add(fmin2(in.values[i], in.values[i + 1]));
    res.add(imin2(in.ints[i], in.ints[i + 1]));
    res.add(imax2(in.ints[i], in.ints[i + 1]));
  }
  return res;
}

Result statistics(const Inputs &in) {
  const double *v = in.one_based.data();
  Result res;
  for (int n : {1, 2, 3, 64, 200, 257}) {
    res.add(Mean(v, n));
    res.add(Median(v, n));
    if (n >= 2) res.add(StDev(v, n));
  }
  return res;
}

// Makes, fills, reads back and releases one structure of each allocator.
// The values depend on every index, so a handle shifted wrongly or a block
// handed to two threads would show in the sums.
Result storage(const Inputs &) {
  Result res;
  {
    unsigned char *c = cvector(-3, 500);
    for (int i = -3; i <= 500; ++i) c[i] = static_cast<unsigned char>(i * 7);
    std::uint32_t s = 0;
    for (int i = -3; i <= 500; ++i) s += c[i];
    res.add(s);
    free_cvector(c, -3);
  }
  {
    int *v = ivector(7, 900);
    for (int i = 7; i <= 900; ++i) v[i] = i * i;
    std::uint32_t s = 0;
    for (int i = 7; i <= 900; ++i) s ^= static_cast<std::uint32_t>(v[i] + i);
    res.add(s);
    free_ivector(v, 7);
  }
  {
    double *v = dvector(-50, 50);
    for (int i = -50; i <= 50; ++i) v[i] = 1.0 / (i + 100.5);
    double s = 0.0;
    for (int i = -50; i <= 50; ++i) s = s + v[i];
    res.add(s);
    free_dvector(v, -50);
  }
  {
    int **m = imatrix(1, 30, -2, 40);
    for (int i = 1; i <= 30; ++i)
      for (int j = -2; j <= 40; ++j) m[i][j] = 100 * i + j;
    std::uint32_t s = 0;
    for (int i = 1; i <= 30; ++i)
      for (int j = -2; j <= 40; ++j) s = s * 31u + static_cast<std::uint32_t>(m[i][j]);
    res.add(s);
    free_imatrix(m, 1, 30, -2, 40);
  }
  {
    double **m = dmatrix(-4, 25, 0, 33);
    for (int i = -4; i <= 25; ++i)
      for (int j = 0; j <= 33; ++j) m[i][j] = i + j / 64.0;
    double s = 0.0;
    for (int i = -4; i <= 25; ++i)
      for (int j = 0; j <= 33; ++j) s = s + m[i][j] * (j + 1);
    res.add(s);
    free_dmatrix(m, -4, 25, 0, 33);
  }
  {
    int ***a = iarray(0, 5, 1, 6, -1, 7);
    for (int i = 0; i <= 5; ++i)
      for (int j = 1; j <= 6; ++j)
        for (int l = -1; l <= 7; ++l) a[i][j][l] = i * 10000 + j * 100 + l;
    std::uint32_t s = 0;
    for (int i = 0; i <= 5; ++i)
      for (int j = 1; j <= 6; ++j)
        for (int l = -1; l <= 7; ++l) s = s * 17u + static_cast<std::uint32_t>(a[i][j][l]);
    res.add(s);
    free_iarray(a, 0, 5, 1, 6, -1, 7);
  }
  {
    double ***a = darray(-2, 3, 0, 4, 2, 9);
    for (int i = -2; i <= 3; ++i)
      for (int j = 0; j <= 4; ++j)
        for (int l = 2; l <= 9; ++l) a[i][j][l] = i * 0.5 + j * 0.25 + l * 0.125;
    double s = 0.0;
    for (int i = -2; i <= 3; ++i)
      for (int j = 0; j <= 4; ++j)
        for (int l = 2; l <= 9; ++l) s = s * 0.5 + a[i][j][l];
    res.add(s);
    free_darray(a, -2, 3, 0, 4, 2, 9);
  }
  return res;
}

struct Job {
  const char *name;
  Result (*run)(const Inputs &);
};

const Job kJobs[] = {
    {"est_rk approx smooth", search_approx_smooth},
    {"est_rk approx raw", search_approx_raw},
    {"est_rk direct", search_direct},
    {"gammln betacf betai choose", special},
    {"Bf Bernstein_polynom ecdf", bernstein},
    {"hk mse_pi0_est mse_pi0_approx", criteria},
    {"forder iorder Rank and comparators", ordering},
    {"Mean Median StDev", statistics},
    {"allocators and free routines", storage},
};
constexpr std::size_t kJobCount = sizeof kJobs / sizeof kJobs[0];

// est_rk prints its result line on every call: standard output goes to
// /dev/null while the threads call the library, and nothing is reported then.
using tarvel_test::QuietStdout;

std::string describe(const Job &job, int thread, int round, const Result &got, const Result &want) {
  std::ostringstream s;
  s << job.name << ": thread " << thread << ", round " << round << ": ";
  const auto &g = got.words();
  const auto &w = want.words();
  if (g.size() != w.size()) {
    s << got.words().size() << " values, want " << want.words().size();
    return s.str();
  }
  for (std::size_t i = 0; i < g.size(); ++i)
    if (g[i] != w[i]) {
      s << "value " << i << " is 0x" << std::hex << g[i] << ", want 0x" << w[i];
      break;
    }
  return s.str();
}

// Holds the threads until all are created, so that they really start
// together.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(Concurrency, EveryThreadGetsTheSingleThreadedResults) {
  std::vector<Result> expected;
  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<int> completed(kThreads, 0);
  {
    QuietStdout quiet;
    const Inputs reference_inputs;
    for (const Job &job : kJobs) expected.push_back(job.run(reference_inputs));

    StartGate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const Inputs own;  // this thread's arrays
        gate.wait();
        for (int round = 0; round < kRounds; ++round) {
          for (std::size_t step = 0; step < kJobCount; ++step) {
            // Threads walk the jobs from different starting points and in
            // alternating directions.
            const std::size_t shift = static_cast<std::size_t>(t + round);
            const std::size_t j = t % 2 == 0 ? (step + shift) % kJobCount : (kJobCount - 1 - step + shift) % kJobCount;
            const Result got = kJobs[j].run(own);
            if (got.words() != expected[j].words() && mismatches[t].size() < 5)
              mismatches[t].push_back(describe(kJobs[j], t, round, got, expected[j]));
            ++completed[t];
          }
        }
      });
    }
    gate.open();
    for (std::thread &th : threads) th.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(completed[t], kRounds * static_cast<int>(kJobCount)) << "thread " << t;
    for (const std::string &m : mismatches[t]) ADD_FAILURE() << m;
  }
}

// A fatal condition on one thread ends the whole process while the others
// are busy in the library: status 1, the three lines on standard error, and
// nothing on standard output (the busy threads call nothing that prints).
TEST(Concurrency, FatalErrorOnOneThreadEndsTheProcess) {
  const auto r = tarvel_test::run_child([] {
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < kThreads - 1; ++t) {
      busy.emplace_back([&] {
#ifdef TARVEL_TEST_LSAN
        // The process ends while this thread is in the middle of a call; its
        // blocks of that moment are not leaks.
        __lsan_disable();
#endif
        const Inputs own;
        running.fetch_add(1);
        // Bounded, so that a missing exit shows as a normal end of the child.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
          (void)bernstein(own);
          (void)statistics(own);
          (void)storage(own);
        }
      });
    }
    while (running.load() < kThreads - 1) std::this_thread::yield();
    std::thread failing([] { (void)betai(2.0, 3.0, 1.5); });
    failing.join();
    stop.store(true);
    for (std::thread &th : busy) th.join();
    std::fputs("betai returned", stdout);
  });
  ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, tarvel_test::fatal_text("Bad x in Routine betai"));
  EXPECT_EQ(r.out, "");
}

}  // namespace
