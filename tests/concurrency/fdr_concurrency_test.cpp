// Concurrent calls of libtarvel_fdr.
//
// The host library keeps no state and no fit changes what it reports after
// it is created (its local-FDR density, fitted at the first read and
// published once, has the same bits on any thread), so fits, densities,
// q-values and local FDRs computed on eight threads at once -- each thread
// on its own samples, and all of them on one shared fit -- must be bit for
// bit what one thread computes.  Refused calls must
// leave each thread its own message.  Built with ThreadSanitizer the same
// test also reports any data race.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarvel_fdr.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 8;

class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// Everything a job computes, as 64-bit words.
class Result {
 public:
  void add(double v) {
    std::uint64_t w;
    std::memcpy(&w, &v, sizeof w);
    words_.push_back(w);
  }
  void add(const std::vector<double> &v) {
    for (double x : v) add(x);
  }
  void add_int(long long v) { words_.push_back(static_cast<std::uint64_t>(v)); }
  void add_text(const char *s) {
    if (s == nullptr) {
      add_int(-1);
      return;
    }
    for (const char *c = s; *c != '\0'; ++c) add_int(*c);
    add_int(0);
  }
  const std::vector<std::uint64_t> &words() const { return words_; }

 private:
  std::vector<std::uint64_t> words_;
};

struct Job {
  const char *name;
  std::uint64_t seed;
  std::size_t n;
  double pi0;
  tarvel_settings settings;
};

const Job kJobs[] = {
    {"mixture defaults", 11, 4000, 0.8, {2, 10, 100, 2, 2, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL}},
    {"NaN and ties, direct raw", 12, 2500, 0.6, {3, 14, 40, 1, 3, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_RAW, TARVEL_NULL_THEORETICAL}},
    {"small, no search", 13, 300, 0.9, {5, 30, 31, 0, -1, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_RAW, TARVEL_NULL_THEORETICAL}},
    {"uniform, wide search", 14, 6000, 1.0, {2, 20, 60, 3, 1, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL}},
};
constexpr std::size_t kJobCount = sizeof kJobs / sizeof kJobs[0];

// The sample of a job; every caller makes its own copy.
std::vector<double> sample_of(const Job &job) {
  SplitMix g(job.seed);
  std::vector<double> p(job.n);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double u = g.unit();
    p[i] = g.unit() < job.pi0 ? u : u * u * u * u;
    if (job.seed == 12) {
      if (i % 17 == 0) p[i] = std::nan("");
      else if (i % 5 == 0) p[i] = std::round(p[i] * 40.0) / 40.0;
    }
  }
  return p;
}

std::vector<double> grid() {
  std::vector<double> x;
  for (int i = 0; i <= 100; ++i) x.push_back(i / 100.0);
  x.push_back(std::nan(""));
  return x;
}

// Densities, local FDRs, q-values of every mode and the decisions of a fit
// on the values p.
void use_fit(const tarvel_fit *f, const std::vector<double> &p, Result &res) {
  const std::vector<double> x = grid();
  std::vector<double> out(x.size());
  for (int which : {TARVEL_DENSITY_BERNSTEIN, TARVEL_DENSITY_LFDR}) {
    res.add_int(tarvel_fit_density(f, which, x.data(), x.size(), out.data(), nullptr));
    res.add(out);
  }
  std::vector<double> l(p.size());
  res.add_int(tarvel_lfdr(f, p.data(), p.size(), l.data(), nullptr));
  res.add(l);
  res.add_int(tarvel_lfdr_at_pi0(f, 0.6, p.data(), p.size(), l.data(), nullptr));
  res.add(l);
  // The search's path, read by every thread from the same fit.
  const std::size_t length = tarvel_fit_path_length(f);
  std::vector<int> r(length), k(length);
  std::vector<double> c(length);
  res.add_int(tarvel_fit_path(f, length, r.data(), k.data(), c.data(), nullptr));
  for (std::size_t i = 0; i < length; ++i) res.add_int(static_cast<long long>(r[i]) * 100000 + k[i]);
  res.add(c);
  std::vector<double> q(p.size());
  for (int mode : {TARVEL_Q_SAFE, TARVEL_Q_ADAPTIVE, TARVEL_Q_BH}) {
    res.add_int(tarvel_fit_qvalues(f, mode, p.data(), p.size(), q.data(), nullptr));
    res.add(q);
    res.add(tarvel_fit_pi0_of_mode(f, mode));
    std::size_t count = 0;
    double largest = 0.0;
    res.add_int(tarvel_discoveries(p.data(), q.data(), p.size(), 0.1, &count, &largest, nullptr));
    res.add_int(static_cast<long long>(count));
    res.add(largest);
  }
  // q-values in place, with a pi0 of the caller's.
  std::vector<double> inplace = p;
  res.add_int(tarvel_qvalues(inplace.data(), inplace.size(), 0.75, inplace.data(), nullptr));
  res.add(inplace);
}

// The job's fit and everything read of it; with a workspace, the fit made
// with it (the same bits).
Result run_job(const Job &job, tarvel_workspace *ws = nullptr) {
  Result res;
  const std::vector<double> p = sample_of(job);
  tarvel_fit *fit = nullptr;
  tarvel_error err;
  const tarvel_status st = ws != nullptr ? tarvel_fit_create_with(p.data(), p.size(), &job.settings, ws, &fit, &err)
                                         : tarvel_fit_create(p.data(), p.size(), &job.settings, &fit, &err);
  res.add_int(st);
  if (st != TARVEL_OK) {
    res.add_text(err.message);
    return res;
  }
  res.add_int(tarvel_fit_r(fit));
  res.add_int(tarvel_fit_k(fit));
  res.add(tarvel_fit_pi0(fit));
  res.add(tarvel_fit_pi0_raw(fit));
  res.add(tarvel_fit_mse(fit));
  res.add(tarvel_fit_pi0_se(fit));
  res.add(tarvel_fit_pi0_q(fit));
  res.add_text(tarvel_fit_pi0_q_reason(fit));
  res.add_int(static_cast<long long>(tarvel_fit_n(fit)));
  res.add_int(static_cast<long long>(tarvel_fit_n_missing(fit)));
  res.add_int(tarvel_fit_warnings(fit));
  use_fit(fit, p, res);
  tarvel_fit_free(fit);
  return res;
}

// Refused calls whose messages depend on the job: each thread must read its
// own message, never another thread's.
Result run_refusals(const Job &job) {
  Result res;
  std::vector<double> p = sample_of(job);
  p[job.n / 2] = 1.0 + static_cast<double>(job.seed);
  tarvel_fit *fit = nullptr;
  tarvel_error err;
  res.add_int(tarvel_fit_create(p.data(), p.size(), &job.settings, &fit, &err));
  res.add_text(err.message);
  res.add_int(fit == nullptr);
  tarvel_settings s = job.settings;
  res.add_int(tarvel_settings_set(&s, "k_start", 1000 + static_cast<long long>(job.seed), &err));
  res.add_text(err.message);
  res.add_int(tarvel_settings_set_text(&s, "criterion", job.name, &err));
  res.add_text(err.message);
  return res;
}

std::string describe(const std::string &what, int thread, int round, const Result &got, const Result &want) {
  std::ostringstream s;
  s << what << ": thread " << thread << ", round " << round << ": ";
  const auto &g = got.words();
  const auto &w = want.words();
  if (g.size() != w.size()) {
    s << g.size() << " words, want " << w.size();
    return s.str();
  }
  for (std::size_t i = 0; i < g.size(); ++i)
    if (g[i] != w[i]) {
      s << "word " << i << " is 0x" << std::hex << g[i] << ", want 0x" << w[i];
      break;
    }
  return s.str();
}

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

// Eight threads run every job (own samples, own fits), the refusals, and
// the calls on one fit that all of them share, in different orders.
TEST(Concurrency, FdrFitsOnEightThreadsGiveTheSingleThreadedBits) {
  // What one thread computes.
  std::vector<Result> expected_jobs, expected_refusals;
  for (const Job &job : kJobs) {
    expected_jobs.push_back(run_job(job));
    expected_refusals.push_back(run_refusals(job));
    ASSERT_EQ(expected_jobs.back().words().front(), static_cast<std::uint64_t>(TARVEL_OK)) << job.name;
    ASSERT_EQ(expected_refusals.back().words().front(), static_cast<std::uint64_t>(TARVEL_EINVAL)) << job.name;
  }
  const std::vector<double> shared_p = sample_of(kJobs[0]);
  tarvel_fit *shared_raw = nullptr;
  ASSERT_EQ(tarvel_fit_create(shared_p.data(), shared_p.size(), nullptr, &shared_raw, nullptr), TARVEL_OK);
  const tarvel_fit *shared = shared_raw;
  Result expected_shared;
  use_fit(shared, shared_p, expected_shared);

  std::vector<std::vector<std::string>> mismatches(kThreads);
  std::vector<int> completed(kThreads, 0);
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<double> own_p = shared_p;  // the shared fit, with this thread's values
      gate.wait();
      auto check = [&](const std::string &what, int round, const Result &got, const Result &want) {
        if (got.words() != want.words() && mismatches[t].size() < 5)
          mismatches[t].push_back(describe(what, t, round, got, want));
        ++completed[t];
      };
      for (int round = 0; round < kRounds; ++round) {
        // 2 * kJobCount + 1 steps, walked from different starting points
        // and in alternating directions.
        const std::size_t steps = 2 * kJobCount + 1;
        for (std::size_t step = 0; step < steps; ++step) {
          const std::size_t shift = static_cast<std::size_t>(t + round);
          const std::size_t s = t % 2 == 0 ? (step + shift) % steps : (steps - 1 - step + shift) % steps;
          if (s == steps - 1) {
            Result got;
            use_fit(shared, own_p, got);
            check("shared fit", round, got, expected_shared);
          } else if (s < kJobCount) {
            check(kJobs[s].name, round, run_job(kJobs[s]), expected_jobs[s]);
          } else {
            const std::size_t j = s - kJobCount;
            check(std::string("refusals of ") + kJobs[j].name, round, run_refusals(kJobs[j]), expected_refusals[j]);
          }
        }
      }
    });
  }
  gate.open();
  for (std::thread &th : threads) th.join();
  tarvel_fit_free(shared_raw);

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(completed[t], kRounds * static_cast<int>(2 * kJobCount + 1)) << "thread " << t;
    for (const std::string &m : mismatches[t]) ADD_FAILURE() << m;
  }
}

// Eight threads, each with its own workspace, fit samples of a few values
// (whose searches run to large degrees and fill the workspace) and the jobs,
// in orders of their own: each fit is what one thread makes without a
// workspace.
TEST(Concurrency, FitsWithAWorkspaceOfEachThreadGiveTheSingleThreadedBits) {
  std::vector<Job> jobs(kJobs, kJobs + kJobCount);
  for (std::size_t n : {std::size_t{3}, std::size_t{5}, std::size_t{9}})
    jobs.push_back(Job{"a few values", 20 + n, n, 1.0, tarvel_settings_default()});
  std::vector<Result> expected;
  for (const Job &job : jobs) expected.push_back(run_job(job));
  std::vector<std::vector<std::string>> mismatches(kThreads);
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      tarvel_workspace *ws = nullptr;
      if (tarvel_workspace_create(&ws, nullptr) != TARVEL_OK) {
        mismatches[t].push_back("no workspace");
        return;
      }
      gate.wait();
      for (int round = 0; round < 2; ++round)
        for (std::size_t step = 0; step < jobs.size(); ++step) {
          const std::size_t j = (step * (t % 2 == 0 ? 1 : jobs.size() - 1) + t + round) % jobs.size();
          const Result got = run_job(jobs[j], ws);
          if (got.words() != expected[j].words() && mismatches[t].size() < 5)
            mismatches[t].push_back(describe(jobs[j].name, t, round, got, expected[j]));
        }
      tarvel_workspace_free(ws);
    });
  }
  gate.open();
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (const std::string &m : mismatches[t]) ADD_FAILURE() << m;
}

// A fit fits the density behind the local FDR when it is first read.  Eight
// threads that all read a fresh fit first at once (its local FDR, its
// densities, its q-values) must each read what one thread reads of another
// fit of the same values; for every job, one fresh fit per round, and for
// a fit of the empirical null, whose density is of the mapped values.
TEST(Concurrency, AFreshFitReadFirstOnEightThreadsGivesTheSingleThreadedBits) {
  struct Case {
    std::string name;
    std::vector<double> p;
    tarvel_settings settings;
  };
  std::vector<Case> cases;
  for (const Job &job : kJobs) cases.push_back({job.name, sample_of(job), job.settings});
  // Two-sided tests whose null z-values spread 1.3 wide: the empirical null
  // maps them.
  Case wide{"wide null, empirical", std::vector<double>(6000), tarvel_settings_default()};
  wide.settings.null = TARVEL_NULL_EMPIRICAL;
  SplitMix g(15);
  for (double &v : wide.p) {
    const double z = 1.3 * std::sqrt(-2.0 * std::log(1.0 - g.unit())) * std::cos(6.283185307179586 * g.unit());
    v = std::erfc(std::fabs(z) / std::sqrt(2.0));
  }
  cases.push_back(wide);
  for (const Case &c : cases) {
    const std::vector<double> &p = c.p;
    const char *name = c.name.c_str();
    tarvel_fit *once = nullptr;
    ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), &c.settings, &once, nullptr), TARVEL_OK) << name;
    if (c.settings.null == TARVEL_NULL_EMPIRICAL) {
      EXPECT_EQ(tarvel_fit_null_used(once), TARVEL_NULL_EMPIRICAL) << name;
    }
    Result expected;
    use_fit(once, p, expected);
    tarvel_fit_free(once);
    for (int round = 0; round < 4; ++round) {
      tarvel_fit *fresh = nullptr;
      ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), &c.settings, &fresh, nullptr), TARVEL_OK) << name;
      std::vector<Result> got(kThreads);
      StartGate gate;
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          gate.wait();
          use_fit(fresh, p, got[static_cast<std::size_t>(t)]);
        });
      gate.open();
      for (std::thread &th : threads) th.join();
      tarvel_fit_free(fresh);
      for (int t = 0; t < kThreads; ++t) {
        const Result &mine = got[static_cast<std::size_t>(t)];
        if (mine.words() != expected.words()) ADD_FAILURE() << describe(name, t, round, mine, expected);
      }
    }
  }
}

// Tallies on eight threads: each thread adds its own values to its own
// tallies and merges from one tally that all of them share (and only read),
// and fits the shared tally; every fit is the one a single thread makes.
TEST(Concurrency, TalliesOnEightThreadsGiveTheSingleThreadedBits) {
  SplitMix rng(404);
  std::vector<double> p(30000);
  for (double &x : p) x = rng.unit() < 0.8 ? rng.unit() : std::pow(rng.unit(), 6.0);
  auto fit_words = [](const tarvel_fit *fit) {
    Result r;
    r.add_int(tarvel_fit_r(fit));
    r.add_int(tarvel_fit_k(fit));
    r.add(tarvel_fit_pi0(fit));
    r.add(tarvel_fit_mse(fit));
    r.add_int(tarvel_fit_warnings(fit));
    std::vector<double> x(101), lfdr(101);
    for (int i = 0; i <= 100; ++i) x[static_cast<std::size_t>(i)] = i / 100.0;
    tarvel_lfdr(fit, x.data(), x.size(), lfdr.data(), nullptr);
    r.add(lfdr);
    return r.words();
  };
  tarvel_tally *shared = nullptr;
  ASSERT_EQ(tarvel_tally_create(nullptr, &shared, nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_tally_add(shared, p.data(), p.size() / 2, nullptr), TARVEL_OK);
  tarvel_fit *whole = nullptr;
  ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), nullptr, &whole, nullptr), TARVEL_OK);
  const std::vector<std::uint64_t> expected_whole = fit_words(whole);
  tarvel_fit_free(whole);
  tarvel_fit *half = nullptr;
  ASSERT_EQ(tarvel_fit_from_tally(shared, &half, nullptr), TARVEL_OK);
  const std::vector<std::uint64_t> expected_half = fit_words(half);
  tarvel_fit_free(half);

  std::vector<int> wrong(kThreads, 0);
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      gate.wait();
      for (int round = 0; round < 4; ++round) {
        tarvel_tally *own = nullptr;
        tarvel_tally_create(nullptr, &own, nullptr);
        // The second half in pieces of a size of this thread's own, then
        // the shared first half.
        const std::size_t piece = 997 + 131 * static_cast<std::size_t>(t);
        for (std::size_t at = p.size() / 2; at < p.size(); at += piece)
          tarvel_tally_add(own, p.data() + at, std::min(piece, p.size() - at), nullptr);
        tarvel_tally_merge(own, shared, nullptr);
        tarvel_fit *fit = nullptr;
        tarvel_fit_from_tally(own, &fit, nullptr);
        wrong[t] += fit == nullptr || fit_words(fit) != expected_whole;
        tarvel_fit_free(fit);
        tarvel_tally_free(own);
        fit = nullptr;
        tarvel_fit_from_tally(shared, &fit, nullptr);
        wrong[t] += fit == nullptr || fit_words(fit) != expected_half;
        tarvel_fit_free(fit);
      }
    });
  gate.open();
  for (std::thread &th : threads) th.join();
  tarvel_tally_free(shared);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
