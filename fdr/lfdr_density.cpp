// The density behind the local FDR: a kernel estimate on the z-scale,
// carried back to [0, 1] and made non-increasing.  See lfdr_density.h for
// what f is; the comments here say why each step is done as it is.
#include "lfdr_density.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace tarvel_fdr {

namespace {

constexpr double kStepsPerBandwidth = 8.0;  // grid spacing b / 8
constexpr std::size_t kMaxGrid = 16384;      // at most this many grid points
static_assert(kMaxGrid <= 65535, "knot indices are kept in 16 bits");
constexpr double kMargin = 4.0;              // bandwidths of grid below the smallest z
constexpr double kReach = 7.0;               // the kernel is cut at 7 bandwidths (exp(-24.5))
constexpr double kLogCap = 700.0;            // |log f| <= 700: exp stays finite and positive
constexpr double kLogSqrt2Pi = 0.91893853320467274178;  // log(sqrt(2 pi))
constexpr double kLn2 = 0.69314718055994530942;
// Below kTopCountUntil values the top_count(n) smallest values share one
// level of f (see LfdrDensity::top_count).
constexpr std::size_t kTopCountUntil = 10000;
constexpr double kTopCountPerDecade = 4.0;
// ... and f above that level is at most kTopRatio times it.
constexpr double kTopRatio = 1.5;

// The fine bins.  A value p is read as q = p for p <= 1/2 (side 0) and
// q = 1 - p above (side 1; exact in binary floating point), with q clamped
// to [DBL_MIN, 1/2] on side 0 and to [2^-53, 1/2) on side 1.  The biased
// exponent E of q (d = 1022 - E, q in [2^-(d+1), 2^-d)) and the top bits of
// its mantissa pick the bin: a bin spans a fixed fraction of its octave.  On
// the z-scale, where a bin of octave d is about 2^-bits(d) q / phi(z) wide
// (q / phi(z), the slope of z in log q, falls from 1.25 at q = 1/2 to 0.027
// at DBL_MIN), the bits per octave keep every bin narrower than 0.01, and
// wider than 0.005 in most octaves.  d = 0 holds q = 1/2 alone.  The layout
// is fixed: side 0 takes E = 1 .. 1022, side 1 E = 970 .. 1021, about 9400
// bins in all, of which a sample without p-values below 1e-9 or above
// 1 - 1e-9 touches the first 2600.
constexpr int kExpBias = 1023;
constexpr int kTopExp = 1022;           // E of q = 1/2
constexpr int kHighMinExp = 1023 - 53;  // E of 2^-53, the smallest q on side 1
constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;

constexpr int octave_bits(int d) {
  return d == 0 ? 0 : d <= 2 ? 7 : d <= 8 ? 6 : d <= 30 ? 5 : d <= 116 ? 4 : d <= 455 ? 3 : 2;
}

// Per biased exponent E: the mantissa bits that pick the bin and the shift
// that leaves them; per side and E, the first bin of the octave.
struct BinLayout {
  std::uint8_t bits[kTopExp + 1];
  std::uint8_t shift[kTopExp + 1];
  std::uint32_t base[2][kTopExp + 1];
  std::uint32_t size;
};
constexpr BinLayout make_layout() {
  BinLayout t{};
  for (int e = 0; e <= kTopExp; ++e) {
    t.bits[e] = static_cast<std::uint8_t>(octave_bits(e == 0 ? kTopExp - 1 : kTopExp - e));
    t.shift[e] = static_cast<std::uint8_t>(52 - t.bits[e]);
  }
  std::uint32_t at = 0;
  for (int s = 0; s < 2; ++s)
    for (int e = s == 0 ? 1 : kHighMinExp; e <= (s == 0 ? kTopExp : kTopExp - 1); ++e) {
      t.base[s][e] = at;
      at += std::uint32_t{1} << t.bits[e];
    }
  t.size = at;
  return t;
}
constexpr BinLayout kLayout = make_layout();

// Hermite pieces per octave for the bins' z-values.
constexpr int kPieces = 4;
static_assert(kPieces <= 4, "every octave with d > 0 has at least 4 bins");

std::uint64_t bits_of(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The bin of a value p in [0, 1].  Without branches: the side of a value is
// as good as random, and the bits of non-negative doubles order like the
// doubles, so the clamp is an integer maximum.
constexpr std::uint64_t kLowMinBits = std::uint64_t{1} << 52;                        // DBL_MIN
constexpr std::uint64_t kHighMinBits = static_cast<std::uint64_t>(kHighMinExp) << 52;  // 2^-53
inline std::size_t bin_of(double value) {
  // -0.0 (a valid p-value) has the sign bit set; adding +0.0 makes it +0.0.
  const double p = value + 0.0;
  const std::uint64_t high = p > 0.5 ? 1 : 0;
  const std::uint64_t mask = 0 - high;
  std::uint64_t u = (bits_of(p) & ~mask) | (bits_of(1.0 - p) & mask);
  const std::uint64_t lo = (kLowMinBits & ~mask) | (kHighMinBits & mask);
  u = u < lo ? lo : u;
  const auto e = static_cast<std::size_t>(u >> 52);
  return kLayout.base[high][e] + static_cast<std::size_t>((u & kMantissa) >> kLayout.shift[e]);
}

}  // namespace

// Wichura's algorithm AS 241 (PPND16), accurate to about 1e-16, evaluated
// for the lower tail and negated.  For p >= 0.5 the complement 1 - p is
// exact, so values close to 1 keep their precision.
double upper_normal_quantile(double p) {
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

std::size_t LfdrDensity::top_count(std::size_t n) {
  if (n >= kTopCountUntil) return 1;
  const double k = std::floor(1.5 + kTopCountPerDecade * std::log10(static_cast<double>(kTopCountUntil) /
                                                                     static_cast<double>(n < 1 ? 1 : n)));
  return static_cast<std::size_t>(k);
}

namespace {

// The grid point from which the `count` largest z are reached: the largest
// j whose weight from j up is at least count values' worth.  The weights are
// exact integers, so the point does not depend on the order of the values.
std::size_t top_of(const std::vector<std::uint64_t> &weight, std::uint64_t unit, std::size_t count) {
  const std::size_t grid = weight.size();
  if (count <= 1) return grid - 1;
  // count * unit <= n * unit, which is below 2^64, and so is every partial sum.
  const std::uint64_t target = static_cast<std::uint64_t>(count) * unit;
  std::uint64_t acc = 0;
  for (std::size_t j = grid; j-- > 0;) {
    acc += weight[j];
    if (acc >= target) return j;
  }
  return 0;
}

// The mass of the piecewise linear f of (knots, heights) over [0, 1] (f
// constant beyond the first and the last knot), summed in one fixed order.
double mass_of(const std::vector<double> &knots, const std::vector<double> &heights) {
  const std::size_t kept = knots.size();
  double mass = heights[0] * (1.0 - knots[0]) + heights[kept - 1] * knots[kept - 1];
  for (std::size_t j = 0; j + 1 < kept; ++j) mass += 0.5 * (heights[j] + heights[j + 1]) * (knots[j] - knots[j + 1]);
  return mass;
}

// f becomes max(f, level): the knots where f lies below the level go, and a
// knot is added where f's piece meets it, so the result is exactly the
// maximum of the two.
void floor_at(std::vector<double> &knots, std::vector<double> &heights, double level) {
  const std::size_t kept = knots.size();
  std::size_t j = 0;
  while (j < kept && heights[j] < level) ++j;
  if (j == 0) return;
  if (j == kept) {
    knots.assign(1, knots[kept - 1]);
    heights.assign(1, level);
    return;
  }
  const double pa = knots[j - 1], pb = knots[j], fa = heights[j - 1], fb = heights[j];
  const double meet = fb > fa ? pa - (level - fa) / (fb - fa) * (pa - pb) : pa;
  const double ps = std::min(pa, std::max(pb, meet));
  std::vector<double> k2, h2;
  k2.reserve(kept - j + 1);
  h2.reserve(kept - j + 1);
  if (ps > pb) {
    k2.push_back(ps);
    h2.push_back(level);
  }
  for (std::size_t i = j; i < kept; ++i) {
    k2.push_back(knots[i]);
    h2.push_back(std::max(heights[i], level));
  }
  knots.swap(k2);
  heights.swap(h2);
}

// The deficit left above the floor pi0 goes to f + c pi0 r^4, r = (f - pi0)
// / pi0 the excess in units of pi0, with c at most this (see unit_mass).
constexpr double kMaxTopGain = 0.03;

// Makes the piecewise linear f of (knots, heights) integrate to 1 over
// [0, 1], given the estimate pi0 of the share of nulls.
//
// The running minimum sits at the low side of the noise wherever f0 is
// flat, in the null region and in the signal's, so its mass M is below 1
// (0.93 to 0.99 for samples with signal, about 0.8 for all-null ones); a
// sparse top of a small sample can also give M above 1.  An excess is
// divided out: f / M lies below f, which only raises the local FDR.  A
// deficit is filled where it moves the local FDR least, each step leaving
// f non-increasing:
//  - the floor pi0: the true density of a mixture is pi0 + (1 - pi0) g >=
//    pi0 everywhere, and where f <= pi0 the local FDR is 1 with or without
//    the floor, so f becomes max(f, pi0) (or max(f, L) with the level
//    L <= pi0 that gives mass 1, if that is enough);
//  - what is still missing, D, goes where f is far above pi0: f + c pi0 r^4
//    with r = (f - pi0) / pi0.  Raising f by d moves the local FDR by about
//    pi0 d / f^2, so mass added where f is large changes it least, and the
//    fourth power puts almost all of it there (where the local FDR is near
//    0 either way); at f = 2 pi0 (a local FDR of 1/2) it adds at most c pi0.
//    The mass is linear in c, so c = D / G with G the mass of pi0 r^4.
//  - if that needs c above kMaxTopGain, the excess is too small to carry
//    the deficit, as in a sample with little or no signal: raising its top
//    would give its few smallest values (nulls, as likely as not) a small
//    local FDR.  The deficit is then filled from below instead, by a level
//    above pi0, which leaves the top as it is.
// The scaled excess of 2 and a plain level that this replaces lost
// accuracy in every scenario of the accuracy study; this form loses almost
// none.
//
// The level: the mass of max(f, L) grows with L; at L = heights[j] it is
// A[j] + heights[j] (1 - knots[j]), A[j] the mass on [0, knots[j]].  The
// first j where that reaches 1 brackets L between heights[j - 1] and
// heights[j], and L is found there by bisection: f is linear on that piece,
// and max(f, L) is that line up to the point p* where it meets L, and L
// beyond.  Sums run in one fixed order, so the result is the same on every
// run.
void fill_from_below(std::vector<double> &knots, std::vector<double> &heights, double target);

void unit_mass(std::vector<double> &knots, std::vector<double> &heights, double pi0, double target) {
  const double mass = mass_of(knots, heights);
  if (mass >= target) {
    const double scale = mass / target;
    for (double &h : heights) h /= scale;
    return;
  }
  if (pi0 > 0.0) {
    std::vector<double> k1 = knots, h1 = heights;
    floor_at(k1, h1, pi0);
    const double floored = mass_of(k1, h1);
    if (floored < target) {
      // The shape pi0 r^4 at the knots; its mass is that of its piecewise
      // linear interpolant, the same sum as for f, so f + c shape has mass
      // floored + c top exactly, to rounding.
      std::vector<double> shape(h1.size());
      for (std::size_t j = 0; j < h1.size(); ++j) {
        const double r = (h1[j] - pi0) / pi0;
        const double r2 = r * r;
        shape[j] = pi0 * (r2 * r2);
      }
      const double top = mass_of(k1, shape);
      const double need = target - floored;
      knots.swap(k1);
      heights.swap(h1);
      // top may be infinite (f near its cap of e^700 with a tiny pi0) or 0
      // (no excess): then the level below does it all.
      if (top > 0.0 && std::isfinite(top) && need <= kMaxTopGain * top) {
        const double c = need / top;
        for (std::size_t j = 0; j < heights.size(); ++j) heights[j] += c * shape[j];
        return;
      }
    }
  }
  fill_from_below(knots, heights, target);
}

void fill_from_below(std::vector<double> &knots, std::vector<double> &heights, double target) {
  const std::size_t kept = knots.size();
  std::vector<double> below(kept);  // below[j]: the mass on [0, knots[j]]
  below[kept - 1] = heights[kept - 1] * knots[kept - 1];
  for (std::size_t j = kept - 1; j-- > 0;)
    below[j] = below[j + 1] + 0.5 * (heights[j] + heights[j + 1]) * (knots[j] - knots[j + 1]);
  if (below[0] + heights[0] * (1.0 - knots[0]) >= target) return;
  std::size_t j = 1;
  while (j < kept && below[j] + heights[j] * (1.0 - knots[j]) < target) ++j;
  if (j == kept) {
    // Even f's largest height as a floor leaves mass below the target:
    // every height lies below it, and the level of the target has its mass.
    knots.assign(1, knots[kept - 1]);
    heights.assign(1, target);
    return;
  }
  const double pa = knots[j - 1], pb = knots[j], fa = heights[j - 1], fb = heights[j];
  // p* for a level in [fa, fb]: where the line from (pa, fa) to (pb, fb)
  // reaches it (pa when the piece is flat).
  const auto meet = [&](double level) { return fb > fa ? pa - (level - fa) / (fb - fa) * (pa - pb) : pa; };
  const auto mass_at = [&](double level) {
    const double ps = meet(level);
    return below[j] + 0.5 * (fb + level) * (ps - pb) + level * (1.0 - ps);
  };
  double lo = fa, hi = fb;  // mass_at(lo) < 1 <= mass_at(hi)
  for (int it = 0; it < 200 && lo < hi; ++it) {
    const double mid = lo + 0.5 * (hi - lo);
    if (mid <= lo || mid >= hi) break;
    if (mass_at(mid) < target)
      lo = mid;
    else
      hi = mid;
  }
  floor_at(knots, heights, hi);
}

}  // namespace

double LfdrDensity::bandwidth(std::size_t n) {
  return 0.4 * std::pow(static_cast<double>(n < 1 ? 1 : n), -0.1);
}

void LfdrDensity::fit(const double *values, std::size_t n, double pi0) {
  knots_.clear();
  heights_.clear();
  first_knot_.clear();
  steps_ = 0;
  if (n == 0) return;

  // Counts per bin: integers, so independent of the order.  They are
  // gathered in 32 bits, which keeps the busy bins in the first-level cache;
  // a sample of more than 2^32 - 1 values is counted in chunks that are
  // added up in 64 bits.
  const std::size_t bins = kLayout.size;
  std::vector<std::uint32_t> count(bins, 0);
  std::vector<std::uint64_t> total;
  constexpr std::size_t kChunk = UINT32_MAX;
  for (std::size_t from = 0; from < n;) {
    const std::size_t to = from + std::min(kChunk, n - from);
    for (std::size_t i = from; i < to; ++i) ++count[bin_of(values[i])];
    from = to;
    if (from < n || !total.empty()) {
      total.resize(bins, 0);
      for (std::size_t k = 0; k < bins; ++k) {
        total[k] += count[k];
        count[k] = 0;
      }
    }
  }
  if (total.empty())
    fit_bins(count.data(), n, pi0);
  else
    fit_bins(total.data(), n, pi0);
}

void LfdrDensity::fit_counts(const std::uint64_t *bins, std::size_t n, double pi0) {
  knots_.clear();
  heights_.clear();
  first_knot_.clear();
  steps_ = 0;
  if (n == 0) return;
  fit_bins(bins, n, pi0);
}

void LazyLfdrDensity::keep(std::vector<std::uint64_t> bins, std::size_t n, double pi0) {
  bins_ = std::move(bins);
  n_ = n;
  pi0_ = pi0;
}

void LazyLfdrDensity::keep_values(const double *values, std::size_t n, double pi0) {
  static_assert(kLayout.size <= 65536, "a fine bin's index fits in 16 bits");
  value_bins_.resize(n);
  for (std::size_t i = 0; i < n; ++i) value_bins_[i] = static_cast<std::uint16_t>(bin_of(values[i]));
  n_ = n;
  pi0_ = pi0;
}

LazyLfdrDensity::~LazyLfdrDensity() { delete density_.load(std::memory_order_acquire); }

const LfdrDensity &LazyLfdrDensity::get() const {
  const LfdrDensity *published = density_.load(std::memory_order_acquire);
  if (published != nullptr) return *published;
  auto made = std::make_unique<LfdrDensity>();
  if (!value_bins_.empty()) {
    std::vector<std::uint64_t> counts(kLayout.size, 0);
    for (const std::uint16_t b : value_bins_) ++counts[b];
    made->fit_counts(counts.data(), n_, pi0_);
  } else {
    made->fit_counts(bins_.data(), n_, pi0_);
  }
  // Publish ours unless another thread has published first; either way
  // the density returned is the one every later call reads.
  if (density_.compare_exchange_strong(published, made.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire))
    return *made.release();
  return *published;
}

std::size_t lfdr_bin_count() { return kLayout.size; }
std::size_t lfdr_bin_of(double p) { return bin_of(p); }
void lfdr_bins_of(const double *p, std::size_t m, std::uint32_t *bins) {
  for (std::size_t i = 0; i < m; ++i) bins[i] = static_cast<std::uint32_t>(bin_of(p[i]));
}
void lfdr_count_bins(const double *p, std::size_t m, std::uint64_t *counts) {
  for (std::size_t i = 0; i < m; ++i) ++counts[bin_of(p[i])];
}

// The fit from the bins' counts c[0 .. lfdr_bin_count() - 1], which sum to n.
template <class Count>
void LfdrDensity::fit_bins(const Count *c, std::size_t n, double pi0) {
  const std::size_t bins = kLayout.size;
  std::vector<double> bin_z;
  std::vector<std::uint64_t> bin_c;
  bin_z.reserve(std::min(n, bins));
  bin_c.reserve(std::min(n, bins));
  auto gather = [&](const auto *c) {
    for (int e = kTopExp; e >= 1; --e) {
      const int bits = kLayout.bits[e];
      const std::size_t width = std::size_t{1} << bits;
      const bool has_side[2] = {true, e >= kHighMinExp && e < kTopExp};
      bool used[2] = {false, false};
      for (int s = 0; s < 2; ++s) {
        if (!has_side[s]) continue;
        const auto *cs = c + kLayout.base[s][e];
        std::uint64_t any = 0;
        for (std::size_t m = 0; m < width; ++m) any |= cs[m];
        used[s] = any != 0;
      }
      if (!used[0] && !used[1]) continue;
      if (e == kTopExp) {  // q = 1/2 alone, z = 0
        bin_z.push_back(0.0);
        bin_c.push_back(c[kLayout.base[0][e]]);
        continue;
      }
      double zk[kPieces + 1], dk[kPieces + 1];
      const double log_unit = static_cast<double>(e - kExpBias) * kLn2;
      for (int k = 0; k <= kPieces; ++k) {
        const double q = std::ldexp(1.0 + static_cast<double>(k) / kPieces, e - kExpBias);
        zk[k] = upper_normal_quantile(q);
        // dz/dt on the scale of one piece.
        dk[k] = -std::exp(log_unit + 0.5 * zk[k] * zk[k] + kLogSqrt2Pi) / kPieces;
      }
      const double step = std::ldexp(1.0, -bits) * kPieces;  // one bin in units of a piece
      for (int s = 0; s < 2; ++s) {
        if (!used[s]) continue;
        const auto *cs = c + kLayout.base[s][e];
        const double sign = s == 0 ? 1.0 : -1.0;
        for (std::size_t m = 0; m < width; ++m) {
          if (cs[m] == 0) continue;
          const double t = (static_cast<double>(m) + 0.5) * step;  // exact
          const auto k = static_cast<int>(t);
          const double x = t - static_cast<double>(k);
          const double x2 = x * x, x3 = x2 * x;
          const double zm = (2.0 * x3 - 3.0 * x2 + 1.0) * zk[k] + (x3 - 2.0 * x2 + x) * dk[k] +
                            (3.0 * x2 - 2.0 * x3) * zk[k + 1] + (x3 - x2) * dk[k + 1];
          bin_z.push_back(sign * zm);
          bin_c.push_back(cs[m]);
        }
      }
    }
  };
  gather(c);

  const double b = bandwidth(n);
  const double z_data_lo = *std::min_element(bin_z.begin(), bin_z.end());
  const double z_hi = *std::max_element(bin_z.begin(), bin_z.end());
  const double z_lo = z_data_lo - kMargin * b;
  const double span = z_hi - z_lo;
  const std::size_t grid = static_cast<std::size_t>(
      std::min(static_cast<double>(kMaxGrid), std::ceil(span * kStepsPerBandwidth / b) + 1.0));
  const double dz = span / static_cast<double>(grid - 1);

  // Linear binning in fixed point: each bin spreads count * `unit` between
  // its two grid neighbours.  Integer sums are exact, so the weights (and
  // all that follows) are the same for any order of the values.  n * unit
  // stays below 2^64.
  const std::uint64_t unit = std::min<std::uint64_t>(std::uint64_t{1} << 32, UINT64_MAX / n);
  std::vector<std::uint64_t> weight(grid, 0);
  const double inv_dz = 1.0 / dz;
  for (std::size_t k = 0; k < bin_z.size(); ++k) {
    double t = (bin_z[k] - z_lo) * inv_dz;
    t = std::min(std::max(t, 0.0), static_cast<double>(grid - 1));
    std::size_t j = static_cast<std::size_t>(t);
    if (j >= grid - 1) j = grid - 2;
    const double frac = t - static_cast<double>(j);
    // frac * unit in [0, 2^32], rounded to nearest.
    const auto up = static_cast<std::uint64_t>(frac * static_cast<double>(unit) + 0.5);
    weight[j] += bin_c[k] * (unit - up);
    weight[j + 1] += bin_c[k] * up;
  }
  bin_z = std::vector<double>();
  bin_c = std::vector<std::uint64_t>();
  const std::size_t top_from = top_of(weight, unit, top_count(n));

  // The kernel sum h at each grid point, up to the factor 1 / (n b unit
  // sqrt(2 pi)), from the weighted grid points within reach.  The kernel is
  // stored over its whole width, so the inner loop runs over contiguous
  // memory in both arrays.
  const std::size_t reach = std::min<std::size_t>(grid - 1, static_cast<std::size_t>(std::ceil(kReach * b / dz)));
  std::vector<double> kernel(2 * reach + 1);
  for (std::size_t k = 0; k <= reach; ++k) {
    const double u = static_cast<double>(k) * dz / b;
    kernel[reach + k] = kernel[reach - k] = std::exp(-0.5 * u * u);
  }
  std::vector<double> sum(grid, 0.0);
  for (std::size_t i = 0; i < grid; ++i) {
    if (weight[i] == 0) continue;
    const double c = static_cast<double>(weight[i]);
    const std::size_t first = i > reach ? i - reach : 0;
    const std::size_t last = std::min(grid - 1, i + reach);
    const double *kern = kernel.data() + (reach + first - i);
    double *out = sum.data() + first;
    for (std::size_t j = 0; j <= last - first; ++j) out[j] += c * kern[j];
  }
  kernel = std::vector<double>();

  // log f0 = log h(z) - log phi(z) at the grid points that take part: those
  // with weight, whose value rests on data at that point.  Points between
  // isolated data in the tails carry no weight; there h / phi dips between
  // the kernels' peaks, and a dip would pull the running minimum down for
  // every smaller z.  They are filled in afterwards.  Nor do the points of
  // the margin below the smallest z take part: past the data h falls off
  // with the kernel's width b, far faster than phi, so h / phi drops to 0
  // towards p = 1, which says nothing about the density there; f is held at
  // its level at the largest value instead.
  const double log_norm = -std::log(static_cast<double>(n)) - std::log(b) - std::log(static_cast<double>(unit)) -
                          kLogSqrt2Pi;
  std::vector<double> z(grid);
  std::vector<double> logf(grid);
  std::vector<char> part(grid, 0);
  for (std::size_t j = 0; j < grid; ++j) {
    z[j] = j + 1 == grid ? z_hi : z_lo + static_cast<double>(j) * dz;
    if (sum[j] > 0 && weight[j] > 0) {
      part[j] = 1;
      logf[j] = std::log(sum[j]) + log_norm + 0.5 * z[j] * z[j] + kLogSqrt2Pi;
    }
  }
  sum = std::vector<double>();
  weight = std::vector<std::uint64_t>();
  // The top node carries the largest value's weight, so it takes part; the
  // guard keeps f defined if rounding ever said otherwise.  Node 0 lies in
  // the margin: it takes the value of the first node with data, so f is
  // constant from the largest value up to p = 1.
  if (!part[grid - 1]) {
    part[grid - 1] = 1;
    logf[grid - 1] = kLogCap;
  }
  if (!part[0]) {
    std::size_t first = 1;
    while (!part[first]) ++first;
    part[0] = 1;
    logf[0] = logf[first];
  }

  // The running minimum from the largest z down: f non-increasing in p.
  std::size_t above = grid - 1;
  for (std::size_t j = grid - 1; j-- > 0;) {
    if (!part[j]) continue;
    logf[j] = std::min(logf[j], logf[above]);
    above = j;
  }
  // Points without part: linear in z between the neighbours that take part,
  // which keeps the order.  A gap wider than the kernel's reach (an isolated
  // extreme value far beyond the others, such as p = 1e-300, or exact zeros,
  // read as DBL_MIN) holds the level below it up to the value instead: f
  // there rests on no data, and log f rising linearly over a long stretch of
  // the far tail would give it a mass of e^(s^2 / 2) for a slope s, which
  // dividing out would bring every other local FDR to 1.
  const double wide = kReach * b;
  std::size_t below = 0;
  for (std::size_t j = 1; j < grid; ++j) {
    if (part[j]) {
      const bool hold = z[j] - z[below] > wide;
      for (std::size_t k = below + 1; k < j; ++k) {
        const double t = (z[k] - z[below]) / (z[j] - z[below]);
        logf[k] = hold ? logf[below]
                       : std::min(logf[j], std::max(logf[below], logf[below] + t * (logf[j] - logf[below])));
      }
      below = j;
    }
  }

  // The smallest values of a small sample are held near one level: f in z
  // from the grid point where the top_count(n) largest z are reached is at
  // most kTopRatio times its level there (see top_count).  f is
  // non-decreasing in z, and so is its minimum with a constant; this only
  // lowers it.
  const double log_top = logf[top_from] + std::log(kTopRatio);
  for (std::size_t j = top_from + 1; j < grid; ++j) logf[j] = std::min(logf[j], log_top);

  // The knots: a grid point inside a run of equal heights adds nothing to
  // f (linear between equal heights is constant), so only the ends of such
  // runs are kept; in the null region, where the running minimum is flat
  // over long stretches, that is most of them.
  std::size_t kept = 0;
  for (std::size_t j = 0; j < grid; ++j) {
    const double lf = std::min(kLogCap, std::max(-kLogCap, logf[j]));
    logf[j] = lf;
    if (j > 0 && j + 1 < grid && lf == logf[j - 1] && lf == std::min(kLogCap, std::max(-kLogCap, logf[j + 1])))
      continue;
    z[kept] = z[j];
    logf[kept] = lf;
    ++kept;
  }
  knots_.resize(kept);
  heights_.resize(kept);
  for (std::size_t j = 0; j < kept; ++j) {
    heights_[j] = std::exp(logf[j]);
    knots_[j] = 0.5 * std::erfc(z[j] * 0.70710678118654752440);
    // exp and erfc are monotone to within rounding; these guards make the
    // order exact.
    if (j > 0) {
      heights_[j] = std::max(heights_[j], heights_[j - 1]);
      knots_[j] = std::min(knots_[j], knots_[j - 1]);
    }
  }

  // Values at or below about DBL_MIN (exact zeros, p-values that underflowed)
  // are an atom at 0, which a density on (0, 1] cannot carry: f carries the
  // rest of the mass, and their local FDR is near 0 (f there is its cap).
  const std::uint64_t atom = static_cast<std::uint64_t>(c[kLayout.base[0][1]]);
  const double target = atom < n ? 1.0 - static_cast<double>(atom) / static_cast<double>(n) : 1.0;
  unit_mass(knots_, heights_, pi0, target);

  // The first knot of each fine bin.  The bins walked by `rank` (side 1 in
  // increasing index, that is increasing q = 1 - p, then side 0 in
  // decreasing index) run in decreasing p, as the knots do, and bin_of is
  // monotone along that walk: p <= p' gives rank(bin_of(p)) >=
  // rank(bin_of(p')).  So a knot whose bin comes earlier in the walk than
  // the bin of x lies above x, and the first knot at or below x is at or
  // after the bin's entry: the first knot whose bin's rank is not smaller.
  // Each knot is the entry of the bins from the one after the previous
  // knot's bin up to its own.  Only the bins from the first knot's to the
  // last knot's are ever read (a value outside them lies at or beyond a
  // last knot, and f is constant there), so only they are filled.  The
  // scan from a bin's first knot passes only knots of that bin (those of
  // later bins lie below x): at most as many steps as the most knots any
  // bin holds, the longest run of knots in one bin.
  const std::size_t side1 = kLayout.base[1][kHighMinExp];
  const auto rank = [&](std::size_t bin) { return bin >= side1 ? bin - side1 : bins - 1 - bin; };
  const auto bin_at = [&](std::size_t r) { return r < bins - side1 ? side1 + r : bins - 1 - r; };
  first_knot_.assign(bins, 0);
  std::size_t r = rank(bin_of(knots_[0]));
  std::size_t run = 0;
  steps_ = 0;
  for (std::size_t j = 0; j < knots_.size(); ++j) {
    const std::size_t own = rank(bin_of(knots_[j]));
    run = own + 1 == r ? run + 1 : 1;  // r is one past the previous knot's bin
    steps_ = std::max(steps_, run);
    for (; r <= own; ++r) first_knot_[bin_at(r)] = static_cast<std::uint16_t>(j);
  }
}

namespace {

// f between the knots i - 1 and i, with knots[i - 1] > x >= knots[i].
inline double between_knots(const double *knots, const double *heights, std::size_t i, double x) {
  const double pa = knots[i - 1], pb = knots[i];
  const double fa = heights[i - 1], fb = heights[i];
  const double t = (pa - x) / (pa - pb);
  // Clamped to the two heights, f cannot step across a knot the wrong way.
  return std::min(fb, std::max(fa, fa + t * (fb - fa)));
}

}  // namespace

double LfdrDensity::operator()(double x) const {
  if (knots_.empty()) return 1.0;
  if (!(x > 0)) x = 0;
  if (x > 1) x = 1;
  if (x >= knots_.front()) return heights_.front();
  if (x <= knots_.back()) return heights_.back();
  // knots_ decrease: the scan stops at the first knot at or below x, the
  // index std::lower_bound finds (see by_bisection), since every knot before
  // the bin's first one lies above x.  knots_.back() < x ends it, and
  // knots_.front() > x makes i at least 1.
  std::size_t i = first_knot_[bin_of(x)];
  while (knots_[i] > x) ++i;
  return between_knots(knots_.data(), heights_.data(), i, x);
}

void LfdrDensity::local_fdr(const double *p, std::size_t m, double pi0, double *out) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (knots_.empty()) {
    for (std::size_t i = 0; i < m; ++i) out[i] = p[i] != p[i] ? nan : pi0 < 1.0 ? pi0 : 1.0;
    return;
  }
  const double *knots = knots_.data();
  const double *heights = heights_.data();
  const std::size_t last = knots_.size() - 1;
  const double front = knots[0], back = knots[last];
  const std::size_t steps = steps_;
  for (std::size_t i = 0; i < m; ++i) {
    double x = p[i];
    if (x != x) {
      out[i] = nan;
      continue;
    }
    if (!(x > 0)) x = 0;
    if (x > 1) x = 1;
    double f;
    if (x >= front) {
      f = heights[0];
    } else if (x <= back) {
      f = heights[last];
    } else {
      // The scan of operator() in a fixed number of steps, without a
      // branch on x: once at the first knot at or below x it stays there,
      // and it gets there within `steps`.
      std::size_t k = first_knot_[bin_of(x)];
      for (std::size_t s = 0; s < steps; ++s) k += knots[k] > x ? 1 : 0;
      f = between_knots(knots, heights, k, x);
    }
    const double l = pi0 / f;
    out[i] = l < 1.0 ? l : 1.0;
  }
}

double LfdrDensity::by_bisection(double x) const {
  if (knots_.empty()) return 1.0;
  if (!(x > 0)) x = 0;
  if (x > 1) x = 1;
  if (x >= knots_.front()) return heights_.front();
  if (x <= knots_.back()) return heights_.back();
  // knots_ decrease: i is the first knot at or below x, so knots_[i - 1] > x.
  const std::size_t i = static_cast<std::size_t>(
      std::lower_bound(knots_.begin(), knots_.end(), x, std::greater<double>()) - knots_.begin());
  return between_knots(knots_.data(), heights_.data(), i, x);
}

}  // namespace tarvel_fdr
