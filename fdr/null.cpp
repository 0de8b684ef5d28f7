// The null distribution of the p-values: the coarse bins over the region the
// nulls dominate, the binned and truncated likelihood of the two families,
// its maximisation and the standard errors.  See null.h.
#include "null.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "lfdr_density.h"

namespace tarvel_fdr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSqrtHalf = 0.70710678118654752440;     // 1 / sqrt(2)
constexpr double kInvSqrt2Pi = 0.39894228040143267794;   // 1 / sqrt(2 pi)
// A margin above 1/2 far wider than the rounding of a distribution function
// formed through erfc (about 1e-16): see loglik_at.
constexpr double kFarAboveHalf = 1e-9;

// The coarse bins from the region's lower end up to 1 - 2^-5 are 1/32 wide
// (the first one 1/64 when the end is an odd multiple of 1/64); the octaves
// of 1 - p below 2^-5 (a one-sided null's z below about -1.9) get a bin each
// down to 2^-14, and the rest of the way to 1 is one bin.
constexpr int kBulkTo = 62;       // in 64ths: 1 - 2^-5
constexpr int kTailOctaves = 14;  // the last inner edge is 1 - 2^-14

// The parameter box of the search: centre in [-kCentreBound, kCentreBound],
// spread in [1 / kSpreadBound, kSpreadBound].  An estimate on its boundary
// is no estimate (the likelihood rose towards it: the region's values are
// nothing like either family).
constexpr double kCentreBound = 5.0;
constexpr double kSpreadBound = 4.0;
constexpr int kMaxSteps = 60;
constexpr int kMaxHalvings = 30;
constexpr double kStepTolerance = 1e-10;
constexpr double kGainTolerance = 1e-13;
// How much more log-likelihood a free two-sided centre must give than one
// held at 0 (see estimate_with).
constexpr double kFreeCentreGain = 5.0;
// How much more log-likelihood the one-sided family must give than the
// two-sided one to be kept.  With its free centre the one-sided family
// bends to follow two-sided samples almost as well as their own family: on
// two-sided nulls of spread 0.8 and 1.2 it came within 5 of the two-sided
// log-likelihood (and above it on about half the samples of 10^4 values),
// reporting half the spread's departure and a spurious centre, while on
// one-sided samples whose null is not uniform it is ahead by 50 or more
// from 10^4 values on; on uniform samples the two differ by less than 5.
constexpr double kOneSidedGain = 5.0;

// The distribution function of one family at one edge, both tails (the
// smaller computed directly, so it keeps its relative precision), and its
// first and second derivatives in (mu, t = log s).  The value and the
// derivatives are formed apart (a point whose value is all that is read
// needs no derivatives), each from the edge and (mu, s) alone, so each
// has the same bits whether or not the other is formed.
struct EdgeValue {
  double F = 0.0;  // F0(e)
  double G = 1.0;  // 1 - F0(e)
  double d[2] = {0.0, 0.0};
  double dd[3] = {0.0, 0.0, 0.0};  // (mu mu), (mu t), (t t)
};

double phi(double u) { return kInvSqrt2Pi * std::exp(-0.5 * u * u); }

// One-sided: F = Phi(u), u = (mu + x) / s, x = Phi^-1(e).
void one_sided_value(double x, double mu, double s, EdgeValue &v) {
  if (std::isinf(x)) {  // e = 1
    v.F = 1.0;
    v.G = 0.0;
    return;
  }
  const double u = (mu + x) / s;
  if (u <= 0.0) {
    v.F = 0.5 * std::erfc(-u * kSqrtHalf);
    v.G = 1.0 - v.F;
  } else {
    v.G = 0.5 * std::erfc(u * kSqrtHalf);
    v.F = 1.0 - v.G;
  }
}

void one_sided_derivatives(double x, double mu, double s, EdgeValue &v) {
  if (std::isinf(x)) return;  // e = 1: every derivative is 0
  const double u = (mu + x) / s;
  const double ph = phi(u);
  v.d[0] = ph / s;
  v.d[1] = -u * ph;
  v.dd[0] = -u * ph / (s * s);
  v.dd[1] = ph * (u * u - 1.0) / s;
  v.dd[2] = ph * u * (1.0 - u * u);
}

// Two-sided: F = Phi(A) + Phi(B), A = (mu - c) / s, B = (-c - mu) / s,
// c = -Phi^-1(e / 2).  above: F is known to exceed 1/2 (see Loglik); F is
// then not formed (it is left NaN, and only G is read), and G is what it
// is whenever F > 1/2.
void two_sided_value(double c, double mu, double s, bool above, EdgeValue &v) {
  if (c == 0.0) {  // e = 1
    v.F = 1.0;
    v.G = 0.0;
    return;
  }
  const double a = (mu - c) / s;
  const double b = (-c - mu) / s;
  // At mu = 0 (a held centre) a and b are the same double, -c / s, and so
  // are c - mu and c + mu (c itself): each function below is evaluated once
  // and its value used twice, the same bits as two evaluations.
  const bool centred = mu == 0.0;
  if (above) {
    v.F = kNaN;
  } else {
    const double tail_a = 0.5 * std::erfc(-a * kSqrtHalf);
    v.F = tail_a + (centred ? tail_a : 0.5 * std::erfc(-b * kSqrtHalf));
  }
  if (above || v.F > 0.5) {
    // 1 - F = P(|X| < c) for X ~ N(mu, s^2), small near p = 1: through erf.
    const double inner = std::erf((c - mu) / s * kSqrtHalf);
    v.G = 0.5 * (inner + (centred ? inner : std::erf((c + mu) / s * kSqrtHalf)));
  } else {
    v.G = 1.0 - v.F;
  }
}

void two_sided_derivatives(double c, double mu, double s, EdgeValue &v) {
  if (c == 0.0) return;  // e = 1: every derivative is 0
  const double a = (mu - c) / s;
  const double b = (-c - mu) / s;
  const double pa = phi(a);
  const double pb = mu == 0.0 ? pa : phi(b);  // a and b are the same at mu = 0
  v.d[0] = (pa - pb) / s;
  v.d[1] = -(a * pa + b * pb);
  v.dd[0] = -(a * pa + b * pb) / (s * s);
  v.dd[1] = (pa * (a * a - 1.0) + pb * (1.0 - b * b)) / s;
  v.dd[2] = pa * a * (1.0 - a * a) + pb * b * (1.0 - b * b);
}

// The z-values of the edges for both families: one-sided x = Phi^-1(e)
// (+infinity at 1), two-sided c = -Phi^-1(e / 2) (0 at 1).
struct EdgeZ {
  std::vector<double> x;
  std::vector<double> c;
  bool c_decreasing = false;  // c[0] > c[1] > ... (as the edges rise)
};

EdgeZ edge_z(const std::vector<double> &edges) {
  EdgeZ z;
  for (double e : edges) {
    z.x.push_back(e >= 1.0 ? std::numeric_limits<double>::infinity() : -upper_normal_quantile(e));
    z.c.push_back(e >= 1.0 ? 0.0 : upper_normal_quantile(0.5 * e));
  }
  z.c_decreasing = true;
  for (std::size_t i = 1; i < z.c.size(); ++i) z.c_decreasing = z.c_decreasing && z.c[i] < z.c[i - 1];
  return z;
}

// The log-likelihood at (mu, t) of the coarse counts, and on request its
// gradient and Hessian.  The constructor forms the value, keeping what the
// derivatives read of it (the truncation T and the probability D of each
// bin with values); derivatives() forms the edges' derivatives and sums the
// terms.  Each sum (the value, every component) takes its terms in the
// order one loop over the bins forming all of them would, so the results
// are the same bits as that loop's, and a point whose value is all that is
// read (a step that is refused) costs no derivatives.
class Loglik {
 public:
  Loglik(const EdgeZ &z, const std::uint64_t *counts, std::size_t bins, int sides, double mu, double t)
      : z_(z), counts_(counts), bins_(bins), sides_(sides), mu_(mu), s_(std::exp(t)) {
    const std::vector<double> &w = sides == 1 ? z.x : z.c;
    for (std::size_t j = 0; j < bins; ++j) total_ += static_cast<double>(counts[j]);
    EdgeValue lo = at(w[0], false);
    // Two-sided: whether every edge from here up has F > 1/2 (see below).
    bool above = sides == 2 && z.c_decreasing && lo.F > 0.5 + kFarAboveHalf;
    // The truncation: T = 1 - F0(e_0).
    T_ = lo.G;
    if (!(T_ > 0.0)) return;
    double l = 0.0;
    l -= total_ * std::log(T_);
    for (std::size_t j = 0; j < bins; ++j) {
      const double nj = static_cast<double>(counts[j]);
      if (!read(j)) continue;
      const EdgeValue hi = at(w[j + 1], above);
      // Two-sided F rises with the edge (c falls, and each rounding step
      // of A and B is monotone in c): once an edge's F exceeds 1/2 by far
      // more than erfc's rounding (a few units in the last place), every
      // higher edge's F would be formed above 1/2 too, where its bin reads
      // G alone (D = lo.G - hi.G) and the next bin does as well, so F need
      // not be formed there.
      if (sides == 2 && z.c_decreasing && hi.F > 0.5 + kFarAboveHalf) above = true;
      if (nj > 0.0) {
        const double D = hi.F <= 0.5 ? hi.F - lo.F : lo.G - hi.G;
        if (!(D > 0.0)) return;
        D_[j] = D;
        l += nj * std::log(D);
      }
      lo = hi;
    }
    l_ = l;
  }

  // -infinity where a bin with values has probability 0 (or T is 0).
  double value() const { return l_; }

  // The gradient and the Hessian in (mu, t); only for a finite value.
  void derivatives(double grad[2], double hess[4]) const {
    const std::vector<double> &w = sides_ == 1 ? z_.x : z_.c;
    EdgeValue lo = with_derivatives(w[0]);
    const double T = T_, total = total_;
    double g0 = 0.0, g1 = 0.0, h00 = 0.0, h01 = 0.0, h11 = 0.0;
    {
      const double T0 = -lo.d[0], T1 = -lo.d[1];
      const double T00 = -lo.dd[0], T01 = -lo.dd[1], T11 = -lo.dd[2];
      g0 -= total * T0 / T;
      g1 -= total * T1 / T;
      h00 -= total * (T00 / T - T0 * T0 / (T * T));
      h01 -= total * (T01 / T - T0 * T1 / (T * T));
      h11 -= total * (T11 / T - T1 * T1 / (T * T));
    }
    for (std::size_t j = 0; j < bins_; ++j) {
      const double nj = static_cast<double>(counts_[j]);
      if (!read(j)) continue;
      const EdgeValue hi = with_derivatives(w[j + 1]);
      if (nj > 0.0) {
        const double D = D_[j];
        const double D0 = hi.d[0] - lo.d[0], D1 = hi.d[1] - lo.d[1];
        const double D00 = hi.dd[0] - lo.dd[0], D01 = hi.dd[1] - lo.dd[1], D11 = hi.dd[2] - lo.dd[2];
        g0 += nj * D0 / D;
        g1 += nj * D1 / D;
        h00 += nj * (D00 / D - D0 * D0 / (D * D));
        h01 += nj * (D01 / D - D0 * D1 / (D * D));
        h11 += nj * (D11 / D - D1 * D1 / (D * D));
      }
      lo = hi;
    }
    grad[0] = g0;
    grad[1] = g1;
    hess[0] = h00;
    hess[1] = h01;
    hess[2] = h01;
    hess[3] = h11;
  }

 private:
  // Edge j + 1 is read by bins j and j + 1 alone: when both are empty it
  // is not evaluated (lo is then not read before the next edge replaces
  // it).
  bool read(std::size_t j) const { return counts_[j] > 0 || (j + 1 < bins_ && counts_[j + 1] > 0); }
  EdgeValue at(double w, bool above) const {
    EdgeValue v;
    if (sides_ == 1)
      one_sided_value(w, mu_, s_, v);
    else
      two_sided_value(w, mu_, s_, above, v);
    return v;
  }
  EdgeValue with_derivatives(double w) const {
    EdgeValue v;
    if (sides_ == 1)
      one_sided_derivatives(w, mu_, s_, v);
    else
      two_sided_derivatives(w, mu_, s_, v);
    return v;
  }

  const EdgeZ &z_;
  const std::uint64_t *counts_;
  std::size_t bins_;
  int sides_;
  double mu_, s_;
  double total_ = 0.0;
  double T_ = 0.0;
  double l_ = -std::numeric_limits<double>::infinity();
  // Only entries of bins with values are read, each after it is written.
  std::array<double, kNullMaxBins> D_{};
};

// The value, and the derivatives into grad and hess when it is finite
// (left as they were otherwise).
double loglik_at(const EdgeZ &z, const std::uint64_t *counts, std::size_t bins, int sides, double mu, double t,
                 double grad[2], double hess[4]) {
  const Loglik at(z, counts, bins, sides, mu, t);
  if (at.value() == -std::numeric_limits<double>::infinity()) return at.value();
  double g[2], h[4];
  at.derivatives(g, h);
  if (grad != nullptr) {
    grad[0] = g[0];
    grad[1] = g[1];
  }
  if (hess != nullptr)
    for (int i = 0; i < 4; ++i) hess[i] = h[i];
  return at.value();
}

struct FamilyFit {
  bool ok = false;
  double mu = kNaN, t = kNaN, loglik = -std::numeric_limits<double>::infinity();
  double var_mu = kNaN, var_t = kNaN;
};

// Newton's method on (mu, t), or on t alone with mu held at mu0 when
// fixed_centre: the step damped towards the gradient where the Hessian is
// not negative definite and halved until the likelihood does not fall;
// deterministic, at most kMaxSteps steps.
FamilyFit fit_family(const EdgeZ &z, const std::uint64_t *counts, std::size_t bins, int sides, double mu0,
                     bool fixed_centre) {
  FamilyFit out;
  const double t_bound = std::log(kSpreadBound);
  double mu = mu0, t = 0.0;
  double g[2], h[4];
  double l = loglik_at(z, counts, bins, sides, mu, t, g, h);
  if (!std::isfinite(l)) return out;
  for (int step = 0; step < kMaxSteps; ++step) {
    double d0 = 0.0, d1 = 0.0;
    if (fixed_centre) {
      const double m11 = -h[3];
      const double scale = std::fabs(m11) + 1.0;
      d1 = g[1] / (m11 > 1e-9 * scale ? m11 : -m11 + 1e-3 * scale);
    } else {
      // Solve (M + lambda I) delta = g with M = -H, lambda making it
      // positive definite when M is not.
      double m00 = -h[0], m01 = -h[1], m11 = -h[3];
      const double tr = m00 + m11;
      const double disc = std::sqrt((m00 - m11) * (m00 - m11) + 4.0 * m01 * m01);
      const double least = 0.5 * (tr - disc);
      const double scale = std::fabs(m00) + std::fabs(m11) + 1.0;
      if (!(least > 1e-9 * scale)) {
        const double lambda = -least + 1e-3 * scale;
        m00 += lambda;
        m11 += lambda;
      }
      const double det = m00 * m11 - m01 * m01;
      if (!(det > 0.0) || !std::isfinite(det)) break;
      d0 = (m11 * g[0] - m01 * g[1]) / det;
      d1 = (m00 * g[1] - m01 * g[0]) / det;
    }
    const double big = std::max(std::fabs(d0), std::fabs(d1));
    if (!std::isfinite(big)) break;
    if (big > 0.5) {
      d0 *= 0.5 / big;
      d1 *= 0.5 / big;
    }
    bool moved = false;
    double size = 0.0, gain = 0.0;
    for (int half = 0; half < kMaxHalvings && std::max(std::fabs(d0), std::fabs(d1)) >= kStepTolerance; ++half) {
      const double nm = std::min(kCentreBound, std::max(-kCentreBound, mu + d0));
      const double nt = std::min(t_bound, std::max(-t_bound, t + d1));
      const Loglik trial(z, counts, bins, sides, nm, nt);
      const double nl = trial.value();
      if (nl >= l) {
        size = std::max(std::fabs(nm - mu), std::fabs(nt - t));
        gain = nl - l;
        mu = nm;
        t = nt;
        l = nl;
        trial.derivatives(g, h);
        moved = true;
        break;
      }
      d0 *= 0.5;
      d1 *= 0.5;
    }
    // Converged: no step gains, the step is below the tolerance, or the
    // gain is at the rounding of the log-likelihood (on the flat ridge of a
    // free two-sided centre near 0, where the likelihood falls as mu^4,
    // Newton's steps shrink by only a third each).
    if (!moved || size < kStepTolerance || gain <= kGainTolerance * std::fabs(l)) break;
  }
  // l, g and h are those at (mu, t); a negative two-sided centre is
  // reflected to its positive twin, and the likelihood read there afresh.
  const bool reflected = sides == 2 && mu < 0.0;
  if (sides == 2) mu = std::fabs(mu);
  // On the box's boundary: the likelihood rose towards it.
  if (std::fabs(mu) >= kCentreBound || std::fabs(t) >= t_bound) return out;
  if (reflected) l = loglik_at(z, counts, bins, sides, mu, t, g, h);
  if (!std::isfinite(l)) return out;
  const double m00 = -h[0], m01 = -h[1], m11 = -h[3];
  if (fixed_centre) {
    if (!(m11 > 0.0)) return out;
    out.var_t = 1.0 / m11;
  } else {
    const double det = m00 * m11 - m01 * m01;
    if (!(m00 > 0.0 && det > 0.0)) return out;
    out.var_mu = m11 / det;
    out.var_t = m00 / det;
  }
  out.ok = true;
  out.mu = mu;
  out.t = t;
  out.loglik = l;
  return out;
}

// The log-likelihood along the ridge of a two-sided centre held at 0.
// Near mu = 0 the two-sided family changes with mu^2 exactly as with s^2
// (the log density of |N(mu, s^2)| is that of |N(0, s^2)| plus
// mu^2 (z^2 / s^4 - 1 / s^2) / 2 to that order), so along s^2 + mu^2 = s0^2
// the log-likelihood falls only as mu^4 from the held fit.  It is read at
// mu = s0 / 2, s0, 2 s0 and 3 s0 (inside the box; s from the ridge, at
// least s0 / 2, then two Newton steps).
struct Ridge {
  int points = 0;
  double mu[4];
  double fall[4];  // held log-likelihood less the ridge's
};

Ridge ridge_of(const EdgeZ &z, const std::uint64_t *counts, std::size_t bins, const FamilyFit &held) {
  Ridge r;
  const double s0 = std::exp(held.t);
  for (double at : {0.5, 1.0, 2.0, 3.0}) {
    const double mu = at * s0;
    if (mu >= kCentreBound) break;
    double t = 0.5 * std::log(std::max(s0 * s0 - mu * mu, 0.25 * s0 * s0));
    double g[2], h[4];
    double l = loglik_at(z, counts, bins, 2, mu, t, g, h);
    for (int step = 0; step < 2 && std::isfinite(l) && -h[3] > 0.0; ++step) {
      const double nt = t + std::max(-0.5, std::min(0.5, g[1] / -h[3]));
      const Loglik trial(z, counts, bins, 2, mu, nt);
      const double nl = trial.value();
      if (!(nl > l)) break;
      t = nt;
      l = nl;
      // The derivatives steer the next step; the last point's are not read.
      if (step + 1 < 2) trial.derivatives(g, h);
    }
    r.mu[r.points] = mu;
    r.fall[r.points] = std::isfinite(l) ? held.loglik - l : std::numeric_limits<double>::infinity();
    ++r.points;
  }
  return r;
}

// The standard error of a two-sided centre held at 0: with the fall about
// kappa mu^4, kappa read at the first point of the ridge where it has begun,
// the centre at which the fall reaches 1/2, (1 / (2 kappa))^(1/4), at most
// kCentreBound: a centre the sample cannot bound is reported as uncertain
// over the whole of the search's box.
double held_centre_se(const Ridge &r) {
  for (int i = 0; i < r.points; ++i)
    if (r.fall[i] > 0.0) {
      const double mu = r.mu[i];
      const double kappa = r.fall[i] / (mu * mu * mu * mu);
      return std::min(kCentreBound, std::pow(0.5 / kappa, 0.25));
    }
  return kCentreBound;
}

const NullBins &default_bins() {
  static const NullBins bins(kNullFrom);
  return bins;
}

const EdgeZ &default_edge_z() {
  static const EdgeZ z = edge_z(default_bins().edges());
  return z;
}

// The estimate of one family (sides 1 or 2), or of both (sides 0), the one
// with the larger log-likelihood kept.
NullEstimate estimate_with(const NullBins &bins, const EdgeZ &z, const std::uint64_t *counts, int sides) {
  NullEstimate e;
  std::uint64_t region = 0;
  std::size_t occupied = 0;
  for (std::size_t j = 0; j < bins.count(); ++j) {
    region += counts[j];
    occupied += counts[j] > 0 ? 1 : 0;
  }
  e.region = region;
  // Two parameters need values in three bins at least.
  if (region < kNullMinRegion || occupied < 3) return e;
  FamilyFit one, held, freed;
  Ridge ridge;
  if (sides != 2) one = fit_family(z, counts, bins.count(), 1, 0.0, false);
  if (sides != 1) {
    // The two-sided centre is held at 0 unless freeing it raises the
    // log-likelihood by more than kFreeCentreGain: near 0 it is confounded
    // with the spread (see held_centre_se), and a free fit there wanders
    // along the ridge, trading centre for spread.
    held = fit_family(z, counts, bins.count(), 2, 0.0, true);
    // The free fit only where the ridge does not fall on every side: a
    // free centre far enough from 0 to gain more than kFreeCentreGain
    // raises the ridge on its way.
    if (held.ok) ridge = ridge_of(z, counts, bins.count(), held);
    bool falls = held.ok && ridge.points > 0;
    for (int i = 0; i < ridge.points; ++i) falls = falls && ridge.fall[i] > 0.0;
    if (!falls) freed = fit_family(z, counts, bins.count(), 2, 0.5, false);
  }
  const bool use_freed = freed.ok && (!held.ok || freed.loglik > held.loglik + kFreeCentreGain);
  const FamilyFit &two = use_freed ? freed : held;
  const FamilyFit *best = one.ok && (!two.ok || one.loglik >= two.loglik + kOneSidedGain) ? &one
                          : two.ok                                                      ? &two
                                                                                        : nullptr;
  if (best == nullptr) return e;
  e.sides = best == &one ? 1 : 2;
  e.centre = best->mu;
  e.spread = std::exp(best->t);
  e.centre_se = best == &held ? held_centre_se(ridge) : std::sqrt(best->var_mu);
  e.spread_se = e.spread * std::sqrt(best->var_t);
  e.loglik = best->loglik;
  return e;
}

}  // namespace

NullEstimate::NullEstimate()
    : centre(kNaN), centre_se(kNaN), spread(kNaN), spread_se(kNaN), loglik(kNaN) {}

NullBins::NullBins(double from) {
  const int low = static_cast<int>(from * 64.0);
  edges_.push_back(from);
  for (int j = low + 1; j <= kBulkTo; ++j)
    if (j % 2 == 0) edges_.push_back(j / 64.0);
  for (int d = 6; d <= kTailOctaves; ++d) edges_.push_back(1.0 - std::ldexp(1.0, -d));
  edges_.push_back(1.0);
  if (edges_.size() - 1 > kNullMaxBins) throw std::invalid_argument("NullBins: more bins than kNullMaxBins");

  // Fine bins of p <= 1/2 ascend in p and take [e, next edge) from their
  // lower edge; those of p > 1/2 descend in p (they are read off 1 - p), the
  // first bin of an edge e > 1/2 ending at e.  1/2 has a fine bin of its
  // own, which goes with the coarse bin below it.
  const std::size_t total = lfdr_bin_count();
  const std::size_t half = lfdr_bin_of(0.5);
  first_ = lfdr_bin_of(from);
  coarse_.assign(total - first_, -1);
  const std::size_t n_edges = edges_.size();
  for (std::size_t b = first_; b < total; ++b) {
    int j = -1;
    if (b < half) {
      for (std::size_t i = 0; i < n_edges && edges_[i] < 0.5; ++i)
        if (lfdr_bin_of(edges_[i]) <= b) j = static_cast<int>(i);
    } else if (b == half) {
      for (std::size_t i = 0; i < n_edges; ++i)
        if (edges_[i] == 0.5) j = static_cast<int>(i) - 1;
    } else {
      // The smallest i with an edge above 1/2 whose bin is at or below b:
      // b lies in (edges[i - 1], edges[i]].
      for (std::size_t i = 0; i < n_edges; ++i)
        if (edges_[i] > 0.5 && lfdr_bin_of(edges_[i]) <= b) {
          j = static_cast<int>(i) - 1;
          break;
        }
    }
    coarse_[b - first_] = static_cast<std::int16_t>(j);
  }
}

int NullBins::of_fine_bin(std::size_t b) const { return b < first_ ? -1 : coarse_[b - first_]; }

std::vector<std::uint64_t> NullBins::of_values(const double *values, std::size_t n) const {
  std::vector<std::uint64_t> counts(count(), 0);
  const double from = edges_[0];
  for (std::size_t i = 0; i < n; ++i)
    if (values[i] >= from) ++counts[static_cast<std::size_t>(coarse_[lfdr_bin_of(values[i]) - first_])];
  return counts;
}

std::vector<std::uint64_t> NullBins::of_fine(const std::uint64_t *fine) const {
  std::vector<std::uint64_t> counts(count(), 0);
  for (std::size_t b = first_; b < first_ + coarse_.size(); ++b)
    counts[static_cast<std::size_t>(coarse_[b - first_])] += fine[b];
  return counts;
}

NullEstimate estimate_null(const NullBins &bins, const std::uint64_t *counts) {
  return estimate_with(bins, edge_z(bins.edges()), counts, 0);
}

NullEstimate estimate_null_of_values(const double *values, std::size_t n) {
  const NullBins &bins = default_bins();
  return estimate_with(bins, default_edge_z(), bins.of_values(values, n).data(), 0);
}

NullEstimate estimate_null_of_fine(const std::uint64_t *fine) {
  const NullBins &bins = default_bins();
  return estimate_with(bins, default_edge_z(), bins.of_fine(fine).data(), 0);
}

double null_cdf(int sides, double centre, double spread, double p) {
  if (!(p > 0.0)) return 0.0;
  if (p >= 1.0) return 1.0;
  if (sides == 1) {
    const double u = (centre - upper_normal_quantile(p)) / spread;
    return u <= 0.0 ? 0.5 * std::erfc(-u * kSqrtHalf) : 1.0 - 0.5 * std::erfc(u * kSqrtHalf);
  }
  const double half = 0.5 * p;
  if (half == 0.0) return 0.0;
  const double c = upper_normal_quantile(half);
  const double f = 0.5 * std::erfc((c - centre) / spread * kSqrtHalf) + 0.5 * std::erfc((c + centre) / spread * kSqrtHalf);
  if (f <= 0.5) return f;
  return 1.0 - 0.5 * (std::erf((c - centre) / spread * kSqrtHalf) + std::erf((c + centre) / spread * kSqrtHalf));
}

NullEstimate estimate_null_family(const NullBins &bins, const std::uint64_t *counts, int sides) {
  return estimate_with(bins, edge_z(bins.edges()), counts, sides);
}

double null_loglik(const NullBins &bins, const std::uint64_t *counts, int sides, double centre, double spread,
                   double grad[2], double hess[4]) {
  return loglik_at(edge_z(bins.edges()), counts, bins.count(), sides, centre, std::log(spread), grad, hess);
}

void LazyNullEstimate::keep_fine(const std::uint64_t *fine) {
  const NullBins &bins = default_bins();
  default_edge_z();  // formed here, so that get() allocates nothing
  const std::vector<std::uint64_t> counts = bins.of_fine(fine);
  region_ = 0;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    counts_[j] = counts[j];
    region_ += counts[j];
  }
}

void LazyNullEstimate::set(const NullEstimate &e) {
  estimate_ = e;
  region_ = e.region;
  state_.store(2, std::memory_order_release);
}

NullEstimate LazyNullEstimate::get() const {
  if (state_.load(std::memory_order_acquire) == 2) return estimate_;
  const NullEstimate e = estimate_with(default_bins(), default_edge_z(), counts_.data(), 0);
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    estimate_ = e;
    state_.store(2, std::memory_order_release);
  }
  return e;
}

}  // namespace tarvel_fdr
