// Bernstein basis values at the fixed points the search and the standard
// error read, kept for as long as their owner lives.
//
// The basis values a pass of the search and the standard error of its
// estimate read do not depend on the sample: they are B(l; d; x) at points
// fixed by the degree alone.  A store keeps them, one family at a time, so
// that passes (and fits) that need a family again read it instead of
// evaluating it again.  Every value is the one for_each_basis gives at that
// point with the log-gamma values gammln(m), so a result formed from the
// store has the bits of the same result formed without it.
//
// The families of degree d >= 1:
//  - grid:    the points i / d, i = 0 .. d (a pass for k = d smooths its
//             distribution function there, and the standard error weighs it);
//  - shifted: the points i / (d + 1), i = 0 .. d + 1 (the density of the pass
//             for k = d + 1, the slopes of the pass for k = d + 2);
//  - upper:   the points 1 - j / (d + 1), j = 1 .. d + 1 (the averaging
//             weights of the pass for k = d + 1), added row by row as asked;
//  - reverse: the one point 1 - 1 / (d + 2) (the first reversed slope of the
//             pass for k = d + 2).
// The grid and shifted families are held point-minor (value l of every
// point together: l * points + i), so a sum over l for every point runs
// along the points; upper rows are held one point after another.
//
// A family that cannot be had (its memory would pass the store's budget or
// is refused, or one of its values does not converge) is reported as absent
// (nullptr), never as a fault: the caller then evaluates what it needs as it
// would without a store, which meets the same fault if it needs the value
// that failed.  A store is used by one thread at a time.
#ifndef TARVEL_BERNSTEIN_BASIS_STORE_H
#define TARVEL_BERNSTEIN_BASIS_STORE_H

#include <cstddef>
#include <cstdint>

namespace tarvel {

class BasisStore {
 public:
  // A store that holds at most `budget` bytes of values (its bookkeeping
  // aside).
  explicit BasisStore(std::uint64_t budget);
  ~BasisStore();
  BasisStore(const BasisStore &) = delete;
  BasisStore &operator=(const BasisStore &) = delete;

  // The bytes of values held.
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t budget() const { return budget_; }

  // gammln(m) for m = 0 .. top (entry 0 is 0 and unused), or nullptr.
  const double *log_gamma(int top);

  // The families of degree d >= 1 described above, or nullptr.
  const double *grid(int d);
  const double *shifted(int d);
  const double *reverse(int d);
  // Upper row j (1 <= j <= d + 1) of degree d: d + 1 values.
  const double *upper(int d, int j);

 private:
  struct Degree {
    double *grid = nullptr;
    double *shifted = nullptr;
    double *upper = nullptr;
    double *reverse = nullptr;
    int upper_rows = 0;  // rows 1 .. upper_rows of upper are filled
    int upper_room = 0;  // rows upper has room for
    // A family that failed once is not tried again.
    bool grid_failed = false;
    bool shifted_failed = false;
    bool upper_failed = false;
    bool reverse_failed = false;
  };

  Degree *degree(int d);
  double *take(std::uint64_t count);

  std::uint64_t budget_;
  std::uint64_t bytes_ = 0;
  Degree *degrees_ = nullptr;  // degrees_[d] for d < room_
  int room_ = 0;
  double *lg_ = nullptr;  // gammln(m), m = 0 .. lg_top_
  int lg_top_ = -1;
};

// out[i] = sum_l coef[l] B(l; d; x_i) for the `points` points of a family
// held point-minor in `values`, summed as bernstein_sum sums it (d >= 1):
// the first term, the middle terms in increasing l, the last one added to
// that sum at the end.
void basis_sums(const double *values, int d, int points, const double *coef, double *out);

// out[i] = 0 + coef[0] B(0; d; x_i) + ... + coef[d] B(d; d; x_i), from 0 in
// increasing l, for a family held point-minor (d >= 0).
void basis_sums_from_zero(const double *values, int d, int points, const double *coef, double *out);

}  // namespace tarvel

#endif
