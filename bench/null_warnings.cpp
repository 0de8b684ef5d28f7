// How often the null warnings fire: on samples whose null is uniform
// (pi0 0.5 ... 1 with one- and two-sided normal shifts or Beta(a, 1)
// alternatives) and on samples whose null z has a spread of 1.2 or 0.8,
// one- and two-sided, at m = 200 ... 10^6, through tarvel_fit_create as a
// host calls it.  Prints one line per scenario and m: the share of samples
// with NULL_WIDE, NULL_NARROW, NULL_SHIFTED and any of them, and the mean
// estimated spread.  Seeded; the samples are split over threads, each
// sample drawn from its own seed, so the figures do not depend on the
// number of threads.
//
//   tarvel_null_warnings [--quick] [--threads N]
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarvel_fdr.h"

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {
    const double u = 1.0 - unit(), v = unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

double upper(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

struct Scenario {
  std::string name;
  double pi0;
  int alt;        // 1 one-sided shift, 2 two-sided shift, 3 Beta(a, 1)
  double par;     // the shift or a
  int sides;      // of the nulls
  double spread;  // of the null z
};

double draw(const Scenario &s, Rng &r) {
  if (r.unit() < s.pi0) {
    const double z = s.spread * r.normal();
    return s.sides == 1 ? upper(z) : 2.0 * upper(std::fabs(z));
  }
  if (s.alt == 1) return upper(r.normal() + s.par);
  if (s.alt == 2) return 2.0 * upper(std::fabs(r.normal() + s.par));
  return std::pow(r.unit(), 1.0 / s.par);
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++i]));
  }
  std::vector<Scenario> scenarios;
  scenarios.push_back({"uniform", 1.0, 1, 0.0, 1, 1.0});
  for (double pi0 : {0.9, 0.7, 0.5}) {
    for (double d : {1.5, 2.5, 3.5}) {
      scenarios.push_back({"one-sided shift " + std::to_string(d).substr(0, 3), pi0, 1, d, 1, 1.0});
      scenarios.push_back({"two-sided shift " + std::to_string(d).substr(0, 3), pi0, 2, d, 2, 1.0});
    }
    for (double a : {0.2, 0.35, 0.5}) scenarios.push_back({"Beta(" + std::to_string(a).substr(0, 4) + ", 1)", pi0, 3, a, 1, 1.0});
  }
  for (double sd : {1.2, 0.8})
    for (int sides : {1, 2})
      for (double pi0 : {1.0, 0.9})
        scenarios.push_back({std::string(sides == 1 ? "one" : "two") + "-sided null, spread " + std::to_string(sd).substr(0, 3),
                             pi0, sides, 3.0, sides, sd});
  struct Size {
    std::size_t m;
    int reps;
  };
  std::vector<Size> sizes = {{200, 1000}, {1000, 1000}, {2000, 1000}, {10000, 400}, {100000, 60}, {1000000, 8}};
  if (quick) sizes = {{1000, 200}, {2000, 200}, {10000, 50}};
  std::printf("%-30s %5s %8s %5s %7s %7s %7s %7s %8s\n", "scenario", "pi0", "m", "reps", "wide%", "narrow%", "shift%",
              "any%", "spread");
  for (std::size_t si = 0; si < scenarios.size(); ++si) {
    const Scenario &sc = scenarios[si];
    for (const Size &sz : sizes) {
      std::atomic<int> next{0};
      std::vector<unsigned> flags(static_cast<std::size_t>(sz.reps), 0);
      std::vector<double> spread(static_cast<std::size_t>(sz.reps), std::nan(""));
      auto work = [&]() {
        std::vector<double> p(sz.m);
        for (int rep; (rep = next.fetch_add(1)) < sz.reps;) {
          Rng r{(si * 1000003u + sz.m) * 7919u + static_cast<std::uint64_t>(rep)};
          for (double &v : p) v = draw(sc, r);
          tarvel_fit *fit = nullptr;
          if (tarvel_fit_create(p.data(), p.size(), nullptr, &fit, nullptr) != TARVEL_OK) continue;
          flags[static_cast<std::size_t>(rep)] = tarvel_fit_warnings(fit);
          spread[static_cast<std::size_t>(rep)] = tarvel_fit_null_spread(fit);
          tarvel_fit_free(fit);
        }
      };
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
      for (std::thread &t : pool) t.join();
      int wide = 0, narrow = 0, shift = 0, any = 0, est = 0;
      double sum = 0.0;
      for (int i = 0; i < sz.reps; ++i) {
        const unsigned w = flags[static_cast<std::size_t>(i)];
        wide += (w & TARVEL_WARN_NULL_WIDE) != 0;
        narrow += (w & TARVEL_WARN_NULL_NARROW) != 0;
        shift += (w & TARVEL_WARN_NULL_SHIFTED) != 0;
        any += (w & (TARVEL_WARN_NULL_WIDE | TARVEL_WARN_NULL_NARROW | TARVEL_WARN_NULL_SHIFTED)) != 0;
        if (!std::isnan(spread[static_cast<std::size_t>(i)])) {
          sum += spread[static_cast<std::size_t>(i)];
          ++est;
        }
      }
      const double n = sz.reps;
      std::printf("%-30s %5.2f %8zu %5d %7.1f %7.1f %7.1f %7.1f %8.3f\n", sc.name.c_str(), sc.pi0, sz.m, sz.reps,
                  100 * wide / n, 100 * narrow / n, 100 * shift / n, 100 * any / n, est > 0 ? sum / est : std::nan(""));
      std::fflush(stdout);
    }
  }
  return 0;
}
