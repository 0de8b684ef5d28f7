// The fit of the local-FDR density (fdr/lfdr_density.h) beside the
// estimator as it was before its fit read the p-values by the bits of the
// doubles: a normal quantile per value, a grid of 4096 points, a kernel
// with a strided inner loop.  That routine is kept below, unchanged apart
// from its names, as the baseline.
//
//   lfdr_fit:plain / :fast   the density fit alone, n = 10^3 .. 10^7
//   fit_create               tarvel_fit_create as a whole (the search, the
//                            estimate and the density), n = 10^3 and 10^7
// Samples: the seeded p-values of bench_common.h (80% uniform, 20% from
// one-sided z-tests with a shift of 2).  The two estimators are not the
// same: the baseline also predates the density's mass of 1 and its level
// held up to p = 1 (it falls to 0 there), and below 10^4 values the
// smallest values now share a level.  Every fast case reports, as the
// counter max_rel_diff, the largest relative difference between the two
// densities over 2000 points of [1e-12, 0.99], which leaves out the fall
// of the baseline past the largest value.
//
//   build/bench/tarvel_bench_lfdr [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_common.h"
#include "lfdr_density.h"
#include "tarvel_fdr.h"

namespace {


// ---- The baseline: the density fit before the fine bins ----------------

constexpr std::size_t kGrid = 4096;     // grid points in z
constexpr double kMargin = 4.0;         // bandwidths of grid below the smallest z
constexpr double kReach = 7.0;          // the kernel is cut at 7 bandwidths (exp(-24.5))
constexpr double kLogCap = 700.0;       // |log f| <= 700: exp stays finite and positive
constexpr double kPMax = 1.0 - 0x1p-53;  // the largest double below 1
constexpr double kLogSqrt2Pi = 0.91893853320467274178;  // log(sqrt(2 pi))

// p clamped to [DBL_MIN, 1 - 2^-53], where the quantile is finite.
double clamp_p(double p) {
  if (!(p >= DBL_MIN)) return DBL_MIN;
  if (p > kPMax) return kPMax;
  return p;
}


double plain_quantile(double p) {
  const double q = p - 0.5;
  double val;
  if (std::fabs(q) <= 0.425) {
    const double r = 0.180625 - q * q;
    val = q *
          (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r + 67265.770927008700853) * r +
               45921.953931549871457) * r + 13731.693765509461125) * r + 1971.5909503065514427) * r +
            133.14166789178437745) * r + 3.387132872796366608) /
          (((((((r * 5226.495278852545925 + 28729.085735721942674) * r + 39307.89580009271061) * r +
               21213.794301586595867) * r + 5394.1960214247511077) * r + 687.1870074920579083) * r +
            42.313330701600911252) * r + 1.0);
  } else {
    double r = q < 0 ? p : 1.0 - p;
    r = std::sqrt(-std::log(r));
    if (r <= 5.0) {
      r -= 1.6;
      val = (((((((r * 7.7454501427834140764e-4 + 0.0227238449892691845833) * r + 0.24178072517745061177) * r +
                 1.27045825245236838258) * r + 3.64784832476320460504) * r + 5.7694972214606914055) * r +
              4.6303378461565452959) * r + 1.42343711074968357734) /
            (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r + 0.0151986665636164571966) * r +
                 0.14810397642748007459) * r + 0.68976733498510000455) * r + 1.6763848301838038494) * r +
              2.05319162663775882187) * r + 1.0);
    } else {
      r -= 5.0;
      val = (((((((r * 2.01033439929228813265e-7 + 2.71155556874348757815e-5) * r + 0.0012426609473880784386) * r +
                 0.026532189526576123093) * r + 0.29656057182850489123) * r + 1.7848265399172913358) * r +
              5.4637849111641143699) * r + 6.6579046435011037772) /
            (((((((r * 2.04426310338993978564e-15 + 1.4215117583164458887e-7) * r + 1.8463183175100546818e-5) * r +
                 7.868691311456132591e-4) * r + 0.0148753612908506148525) * r + 0.13692988092273580531) * r +
              0.59983220655588793769) * r + 1.0);
    }
    if (q < 0) val = -val;
  }
  return -val;
}

class PlainDensity {
 public:
  void fit(const double *values, std::size_t n);
  double operator()(double x) const;

 private:
  std::vector<double> knots_;
  std::vector<double> heights_;
};

void PlainDensity::fit(const double *values, std::size_t n) {
  knots_.clear();
  heights_.clear();
  if (n == 0) return;

  // The range of the sample: min and max do not depend on the order.
  double pmin = clamp_p(values[0]);
  double pmax = pmin;
  for (std::size_t i = 1; i < n; ++i) {
    const double p = clamp_p(values[i]);
    pmin = std::min(pmin, p);
    pmax = std::max(pmax, p);
  }
  const double b = 0.4 * std::pow(static_cast<double>(n), -0.1);
  const double z_data_lo = plain_quantile(pmax);
  const double z_hi = std::max(plain_quantile(pmin), z_data_lo);
  const double z_lo = z_data_lo - kMargin * b;
  const double dz = (z_hi - z_lo) / static_cast<double>(kGrid - 1);

  // Linear binning in fixed point: each value spreads `unit` between its two
  // grid neighbours.  Integer sums are exact, so the weights (and all that
  // follows) are the same for any order of the values.  n * unit stays
  // below 2^64.
  const std::uint64_t unit = std::min<std::uint64_t>(std::uint64_t{1} << 32, UINT64_MAX / n);
  std::vector<std::uint64_t> weight(kGrid, 0);
  for (std::size_t i = 0; i < n; ++i) {
    double t = (plain_quantile(clamp_p(values[i])) - z_lo) / dz;
    t = std::min(std::max(t, 0.0), static_cast<double>(kGrid - 1));
    std::size_t j = static_cast<std::size_t>(t);
    if (j >= kGrid - 1) j = kGrid - 2;
    const double frac = t - static_cast<double>(j);
    const auto up = static_cast<std::uint64_t>(std::llround(frac * static_cast<double>(unit)));
    weight[j] += unit - up;
    weight[j + 1] += up;
  }

  // The kernel sum h at each grid point, up to the factor 1 / (n b unit
  // sqrt(2 pi)), from the weighted grid points within reach.
  const std::size_t reach = std::min<std::size_t>(kGrid - 1, static_cast<std::size_t>(std::ceil(kReach * b / dz)));
  std::vector<double> kernel(reach + 1);
  for (std::size_t k = 0; k <= reach; ++k) {
    const double u = static_cast<double>(k) * dz / b;
    kernel[k] = std::exp(-0.5 * u * u);
  }
  std::vector<double> sum(kGrid, 0.0);
  for (std::size_t i = 0; i < kGrid; ++i) {
    if (weight[i] == 0) continue;
    const double c = static_cast<double>(weight[i]);
    const std::size_t first = i > reach ? i - reach : 0;
    const std::size_t last = std::min(kGrid - 1, i + reach);
    for (std::size_t j = first; j <= last; ++j) sum[j] += c * kernel[j > i ? j - i : i - j];
  }
  kernel = std::vector<double>();

  // log f0 = log h(z) - log phi(z) at the grid points that take part: those
  // with weight, whose value rests on data at that point, and those of the
  // margin below the smallest z, where the estimate falls off past the data.
  // Points between isolated data in the tails carry no weight; there h / phi
  // dips between the kernels' peaks, and a dip would pull the running
  // minimum down for every smaller z.  They are filled in afterwards.
  const double log_norm = -std::log(static_cast<double>(n)) - std::log(b) - std::log(static_cast<double>(unit)) -
                          kLogSqrt2Pi;
  std::vector<double> z(kGrid);
  std::vector<double> logf(kGrid);
  std::vector<char> part(kGrid, 0);
  for (std::size_t j = 0; j < kGrid; ++j) {
    z[j] = j + 1 == kGrid ? z_hi : z_lo + static_cast<double>(j) * dz;
    if (sum[j] > 0 && (weight[j] > 0 || z[j] < z_data_lo)) {
      part[j] = 1;
      logf[j] = std::log(sum[j]) + log_norm + 0.5 * z[j] * z[j] + kLogSqrt2Pi;
    }
  }
  sum = std::vector<double>();
  weight = std::vector<std::uint64_t>();
  // Node 0 lies in the margin and the top node carries the largest value's
  // weight, so both take part; the guard keeps f defined if rounding ever
  // said otherwise.
  if (!part[kGrid - 1]) {
    part[kGrid - 1] = 1;
    logf[kGrid - 1] = kLogCap;
  }
  if (!part[0]) {
    part[0] = 1;
    logf[0] = -kLogCap;
  }

  // The running minimum from the largest z down: f non-increasing in p.
  std::size_t above = kGrid - 1;
  for (std::size_t j = kGrid - 1; j-- > 0;) {
    if (!part[j]) continue;
    logf[j] = std::min(logf[j], logf[above]);
    above = j;
  }
  // Points without part: linear in z between the neighbours that take part,
  // which keeps the order.
  std::size_t below = 0;
  for (std::size_t j = 1; j < kGrid; ++j) {
    if (part[j]) {
      for (std::size_t k = below + 1; k < j; ++k) {
        const double t = (z[k] - z[below]) / (z[j] - z[below]);
        logf[k] = std::min(logf[j], std::max(logf[below], logf[below] + t * (logf[j] - logf[below])));
      }
      below = j;
    }
  }

  knots_.resize(kGrid);
  heights_.resize(kGrid);
  for (std::size_t j = 0; j < kGrid; ++j) {
    heights_[j] = std::exp(std::min(kLogCap, std::max(-kLogCap, logf[j])));
    knots_[j] = 0.5 * std::erfc(z[j] * 0.70710678118654752440);
    // exp and erfc are monotone to within rounding; these guards make the
    // order exact.
    if (j > 0) {
      heights_[j] = std::max(heights_[j], heights_[j - 1]);
      knots_[j] = std::min(knots_[j], knots_[j - 1]);
    }
  }
}

double PlainDensity::operator()(double x) const {
  if (knots_.empty()) return 1.0;
  if (!(x > 0)) x = 0;
  if (x > 1) x = 1;
  if (x >= knots_.front()) return heights_.front();
  if (x <= knots_.back()) return heights_.back();
  // knots_ decrease: i is the first knot at or below x, so knots_[i - 1] > x.
  const std::size_t i = static_cast<std::size_t>(
      std::lower_bound(knots_.begin(), knots_.end(), x, std::greater<double>()) - knots_.begin());
  const double pa = knots_[i - 1], pb = knots_[i];
  const double fa = heights_[i - 1], fb = heights_[i];
  const double t = (pa - x) / (pa - pb);
  // Clamped to the two heights, f cannot step across a knot the wrong way.
  return std::min(fb, std::max(fa, fa + t * (fb - fa)));
}

// ---- The cases -----------------------------------------------------------

const std::vector<double> &sample(int n) {
  static std::map<int, std::vector<double>> made;
  std::vector<double> &p = made[n];
  if (p.empty()) p = tarvel_bench::pvalues(n);
  return p;
}

template <class F>
double max_rel_diff(const PlainDensity &a, const F &b) {
  double worst = 0;
  for (int i = 0; i <= 2000; ++i) {
    const double x = 0.99 * std::pow(10.0, -12.0 + 12.0 * i / 2000.0);
    worst = std::max(worst, std::fabs(b(x) / a(x) - 1.0));
  }
  return worst;
}

void BM_lfdr_fit(benchmark::State &state, bool fast) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  if (fast) {
    tarvel_fdr::LfdrDensity f;
    for (auto _ : state) {
      f.fit(p.data(), p.size(), 0.8);
      benchmark::DoNotOptimize(f(0.01));
    }
    PlainDensity g;
    g.fit(p.data(), p.size());
    state.counters["max_rel_diff"] = max_rel_diff(g, f);
  } else {
    PlainDensity g;
    for (auto _ : state) {
      g.fit(p.data(), p.size());
      benchmark::DoNotOptimize(g(0.01));
    }
  }
}

void BM_fit_create(benchmark::State &state) {
  const std::vector<double> &p = sample(static_cast<int>(state.range(0)));
  const tarvel_settings settings = tarvel_settings_default();
  for (auto _ : state) {
    tarvel_fit *fit = nullptr;
    tarvel_error err;
    if (tarvel_fit_create(p.data(), p.size(), &settings, &fit, &err) != TARVEL_OK) {
      state.SkipWithError(err.message);
      break;
    }
    tarvel_fit_free(fit);
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (int n : {1000, 10000, 1000000, 10000000})
    for (bool fast : {false, true})
      benchmark::RegisterBenchmark(fast ? "lfdr_fit:fast" : "lfdr_fit:plain", BM_lfdr_fit, fast)
          ->ArgNames({"n"})
          ->Arg(n)
          ->Unit(n >= 1000000 ? benchmark::kMillisecond : benchmark::kMicrosecond)
          ->UseRealTime();
  for (int n : {1000, 10000000})
    benchmark::RegisterBenchmark("fit_create", BM_fit_create)
        ->ArgNames({"n"})
        ->Arg(n)
        ->Unit(n >= 1000000 ? benchmark::kMillisecond : benchmark::kMicrosecond)
        ->UseRealTime();
  return tarvel_bench::run_with_ratios(argc, argv);
}
