// Bernstein rows: all basis values B(0; n; x) .. B(n; n; x) of one degree at
// one point.
//
// A middle value B(i; n; x) is I(i) - I(i + 1) with I(i) = I_x(i, n - i + 1),
// the probability of at least i successes in n trials.  The second value of
// term i is the first value of term i + 1, with the same double parameters
// (i + 1.0 and n - i), so a row needs the n values I(1) .. I(n) once each
// instead of 2(n - 1) continued fractions.  The log-gamma values of the
// integer parameters and the logarithms of x and 1 - x are the same doubles
// betai would form, so every value is bit-identical to Bernstein_polynom.
// The values I(i) are formed in batches in increasing i (their continued
// fractions evaluated side by side, each to its own bits), and a failure
// (x outside [0, 1], a fraction that does not converge) is the first in
// increasing i, the one a term-by-term evaluation meets.  After a recorded
// fault the remaining values are NaN and cost nothing.
#ifndef TARVEL_BERNSTEIN_ROW_H
#define TARVEL_BERNSTEIN_ROW_H

#include <cmath>
#include <limits>

#include "frame/fault.h"
#include "special/special_internal.h"
#include "tarvel.h"

namespace tarvel {

// gammln at the integers, from a table when the caller has one
// (table[m] = gammln(m)), otherwise computed on demand.
class IntLogGamma {
 public:
  explicit IntLogGamma(const double *table = nullptr) : table_(table) {}
  double operator()(int m) const { return table_ != nullptr ? table_[m] : gammln(static_cast<double>(m)); }

 private:
  const double *table_;
};

// Walks I(1), I(2), ..., I(n) of the row of degree n >= 2 at one point.
class TailWalk {
 public:
  // The most values tails() forms in one call.
  static constexpr int kBatch = 32;

  TailWalk(int n, double x, IntLogGamma lg, Fault &fault)
      : n_(n), logs_(point_logs(x)), lg_(lg), lg_total_(lg(n + 1)), fault_(fault) {}
  // I(i) = betai(i, n - i + 1, x), for 1 <= i <= n.
  double tail(int i) const {
    if (fault_ != Fault::none) return std::numeric_limits<double>::quiet_NaN();
    return betai_parts(static_cast<double>(i), static_cast<double>(n_ - i) + 1.0, logs_, lg_total_, lg_(i),
                       lg_(n_ - i + 1), fault_);
  }

  // out[t] = tail(first + t) for t = 0 .. count - 1 (count <= kBatch), the
  // same bits and the same fault as those calls in increasing i: betai_parts
  // step by step, with the fractions evaluated together
  // (continued_fractions).  From the first fraction that fails on, the
  // values are NaN, as they are after a fault met earlier.
  void tails(int first, int count, double *out) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double x = logs_.x;
    if (fault_ == Fault::none && (x < 0.0 || x > 1.0)) raise(fault_, Fault::betai);
    if (fault_ != Fault::none) {
      for (int t = 0; t < count; ++t) out[t] = nan;
      return;
    }
    double fa[kBatch], fb[kBatch], fx[kBatch], bt[kBatch], cf[kBatch];
    bool exchanged[kBatch];
    for (int t = 0; t < count; ++t) {
      const int i = first + t;
      const double a = static_cast<double>(i), b = static_cast<double>(n_ - i) + 1.0;
      bt[t] = betai_prefactor(a, b, logs_, lg_total_, lg_(i), lg_(n_ - i + 1));
      exchanged[t] = betai_exchanged(a, b, x);
      fa[t] = exchanged[t] ? b : a;
      fb[t] = exchanged[t] ? a : b;
      fx[t] = exchanged[t] ? 1.0 - x : x;
    }
    // At x = 0 and x = 1 every fraction is taken at 0 (the exchanged form
    // at x = 1), where it is 1 after its first step: aa is 0 at both half
    // steps, so c, d and the change are 1 and the fraction ends there.
    int good = count;
    if (x == 0.0 || x == 1.0)
      for (int t = 0; t < count; ++t) cf[t] = 1.0;
    else
      good = continued_fractions(fa, fb, fx, count, cf);
    for (int t = 0; t < good; ++t)
      out[t] = betai_from_fraction(cf[t], bt[t], static_cast<double>(first + t),
                                   static_cast<double>(n_ - first - t) + 1.0, exchanged[t]);
    if (good < count) {
      raise(fault_, Fault::betacf);
      for (int t = good; t < count; ++t) out[t] = nan;
    }
  }

 private:
  int n_;
  PointLogs logs_;
  IntLogGamma lg_;
  double lg_total_;
  Fault &fault_;
};

// The end values, computed by pow exactly as Bernstein_polynom does.
inline double basis_first(int n, double x) { return std::pow(1.0 - x, static_cast<double>(n)); }
inline double basis_last(int n, double x) { return std::pow(x, static_cast<double>(n)); }

// Calls visit(i, B(i; n; x)) for i = 0 .. n in increasing i (n >= 0).  A
// middle value that fails records its fault and is NaN.
template <class Visit>
void for_each_basis(int n, double x, IntLogGamma lg, Fault &fault, Visit &&visit) {
  visit(0, basis_first(n, x));
  if (n == 0) return;
  if (n >= 2) {
    // The tails in batches, in increasing i; B(i) = I(i) - I(i + 1), with
    // I(i) carried over from the batch before when it ended there.
    const TailWalk walk(n, x, lg, fault);
    double tail[TailWalk::kBatch];
    double upper = 0.0;
    for (int first = 1; first <= n; first += TailWalk::kBatch) {
      const int count = n - first + 1 < TailWalk::kBatch ? n - first + 1 : TailWalk::kBatch;
      walk.tails(first, count, tail);
      for (int t = 0; t < count; ++t) {
        const int i = first + t;  // tail[t] = I(i)
        if (i > 1) visit(i - 1, upper - tail[t]);
        upper = tail[t];
      }
    }
  }
  visit(n, basis_last(n, x));
}

// S(x) = sum_i coef[i] B(i; m - 1; x) for m >= 2, summed as Bf sums it: the
// first term, then the middle terms in increasing i, the last term added to
// that sum at the end.
inline double bernstein_sum(const double *coef, int m, double x, IntLogGamma lg, Fault &fault) {
  const int n = m - 1;
  double s = 0.0;
  double sum = 0.0;
  for_each_basis(n, x, lg, fault, [&](int i, double b) {
    if (i == 0)
      s = coef[0] * b;
    else if (i < n)
      s = s + b * coef[i];
    else
      sum = b * coef[n] + s;
  });
  return sum;
}

}  // namespace tarvel

#endif
