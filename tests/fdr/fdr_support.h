// Pieces shared by the tests of libtarvel_fdr: an owning handle of a fit,
// seeded numbers, redirection of the standard streams, and the pair that
// est_rk of libtarvel chooses for the same sample and settings.
#ifndef TARVEL_TESTS_FDR_SUPPORT_H
#define TARVEL_TESTS_FDR_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/quiet_stdout.h"
#include "tarvel.h"
#include "tarvel_fdr.h"

namespace tarvel_fdr_test {

struct FitDeleter {
  void operator()(tarvel_fit *fit) const { tarvel_fit_free(fit); }
};
using FitPtr = std::unique_ptr<tarvel_fit, FitDeleter>;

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
  // An integer in lo .. hi.
  long long between(long long lo, long long hi) {
    return lo + static_cast<long long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// The bits of a double, so that results are compared exactly (and NaN equals
// itself, -0.0 differs from 0.0).
inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Sends file descriptors 1 and 2 into temporary files until finish(), which
// restores them and returns what was written to each.  The C streams are
// flushed on both sides, so buffered output of the calls in between is
// caught too.  Nothing may be reported through gtest while it is active.
class CapturedStdio {
 public:
  CapturedStdio() {
    std::fflush(nullptr);
    for (int i = 0; i < 2; ++i) {
      const int fd = i + 1;
      files_[i] = std::tmpfile();
      saved_[i] = dup(fd);
      if (files_[i] != nullptr && saved_[i] >= 0) dup2(fileno(files_[i]), fd);
    }
  }
  ~CapturedStdio() { finish(); }
  CapturedStdio(const CapturedStdio &) = delete;
  CapturedStdio &operator=(const CapturedStdio &) = delete;

  // True when both streams could be redirected.
  bool ok() const { return files_[0] != nullptr && files_[1] != nullptr && saved_[0] >= 0 && saved_[1] >= 0; }

  // {standard output, standard error} of the calls since construction.
  std::pair<std::string, std::string> finish() {
    if (!active_) return result_;
    active_ = false;
    std::fflush(nullptr);
    std::string text[2];
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] >= 0) {
        dup2(saved_[i], i + 1);
        close(saved_[i]);
      }
      if (files_[i] != nullptr) {
        std::rewind(files_[i]);
        char buf[4096];
        std::size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, files_[i])) > 0) text[i].append(buf, got);
        std::fclose(files_[i]);
      }
    }
    result_ = {text[0], text[1]};
    return result_;
  }

 private:
  std::FILE *files_[2] = {nullptr, nullptr};
  int saved_[2] = {-1, -1};
  bool active_ = true;
  std::pair<std::string, std::string> result_;
};

using tarvel_test::QuietStdout;

// The values of p that are not NaN, in their order.
// n values: a share pi0 uniform, the rest Beta(a, 1).
inline std::vector<double> beta_mixture(std::size_t n, double pi0, double a, std::uint64_t seed) {
  SplitMix g(seed);
  std::vector<double> p(n);
  for (double &x : p) {
    const double u = g.unit();
    x = g.unit() < pi0 ? u : std::pow(u, 1.0 / a);
  }
  return p;
}

inline std::vector<double> without_nan(const std::vector<double> &p) {
  std::vector<double> v;
  v.reserve(p.size());
  for (double x : p)
    if (!std::isnan(x)) v.push_back(x);
  return v;
}

// The pair est_rk of libtarvel chooses for values (no NaN among them) with
// settings s; its printed line is discarded.
inline std::pair<int, int> est_rk_pair(const std::vector<double> &values, const tarvel_settings &s) {
  const int n = static_cast<int>(values.size());
  int rk[2] = {-1, -1};
  QuietStdout quiet;
  est_rk(values.data(), &n, &s.r_start, &s.k_start, &s.k_limit, rk, &s.rise_tolerance, &s.patience, &s.criterion,
         &s.heights);
  return {rk[0], rk[1]};
}

// Reads the numbers of a file of p-values: '#' lines are comments, "nan"
// marks a missing value.  Empty when the file cannot be read.
inline std::vector<double> read_pvalues(const std::string &path) {
  std::vector<double> v;
  std::FILE *in = std::fopen(path.c_str(), "r");
  if (in == nullptr) return v;
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    const char *s = line;
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '#' || *s == '\n' || *s == '\0') continue;
    v.push_back(std::strtod(s, nullptr));
  }
  std::fclose(in);
  return v;
}

}  // namespace tarvel_fdr_test

#endif
