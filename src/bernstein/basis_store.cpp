#include "bernstein/basis_store.h"

#include <cstdlib>
#include <cstring>

#include "bernstein/criterion.h"
#include "bernstein/row.h"
#include "frame/fault.h"
#include "special/special_internal.h"
#include "tarvel.h"

namespace tarvel {

namespace {

// The values of a family of `points` points of degree d.
std::uint64_t family_size(int d, int points) {
  return (static_cast<std::uint64_t>(d) + 1) * static_cast<std::uint64_t>(points);
}

// Fills `values` (point-minor) with the basis of degree d at the points
// point(i), i = 0 .. points - 1; false when a value failed.
template <class Point>
bool fill_family(double *values, int d, int points, IntLogGamma lg, Point &&point) {
  Fault fault = Fault::none;
  const std::size_t stride = static_cast<std::size_t>(points);
  for (int i = 0; i < points && fault == Fault::none; ++i)
    for_each_basis(d, point(i), lg, fault,
                   [&](int l, double b) { values[static_cast<std::size_t>(l) * stride + static_cast<std::size_t>(i)] = b; });
  return fault == Fault::none;
}

}  // namespace

BasisStore::BasisStore(std::uint64_t budget) : budget_(budget) {}

BasisStore::~BasisStore() {
  for (int d = 0; d < room_; ++d) {
    std::free(degrees_[d].grid);
    std::free(degrees_[d].shifted);
    std::free(degrees_[d].upper);
    std::free(degrees_[d].reverse);
  }
  std::free(degrees_);
  std::free(lg_);
}

double *BasisStore::take(std::uint64_t count) {
  const std::uint64_t bytes = count * sizeof(double);
  if (count > budget_ / sizeof(double) || bytes > budget_ - bytes_) return nullptr;
  double *block = static_cast<double *>(std::malloc(static_cast<std::size_t>(bytes)));
  if (block != nullptr) bytes_ += bytes;
  return block;
}

BasisStore::Degree *BasisStore::degree(int d) {
  if (d < 1) return nullptr;
  if (d >= room_) {
    // Room for the degrees up to d and a few more, so that a search that
    // rises one degree a pass seldom grows the list.
    const std::uint64_t want = static_cast<std::uint64_t>(d) + 16;
    if (want > static_cast<std::uint64_t>(INT32_MAX)) return nullptr;
    auto *more = static_cast<Degree *>(std::malloc(static_cast<std::size_t>(want) * sizeof(Degree)));
    if (more == nullptr) return nullptr;
    for (std::uint64_t e = 0; e < want; ++e) more[e] = Degree();
    for (int e = 0; e < room_; ++e) more[e] = degrees_[e];
    std::free(degrees_);
    degrees_ = more;
    room_ = static_cast<int>(want);
  }
  return &degrees_[d];
}

const double *BasisStore::log_gamma(int top) {
  if (top <= lg_top_) return lg_;
  if (top < 0 || top >= INT32_MAX - 64) return nullptr;
  const int grown = top + 64;
  double *table = take(static_cast<std::uint64_t>(grown) + 1);
  if (table == nullptr) return nullptr;
  table[0] = 0.0;
  for (int m = 1; m <= grown; ++m) table[m] = gammln(static_cast<double>(m));
  if (lg_ != nullptr) {
    std::free(lg_);
    bytes_ -= (static_cast<std::uint64_t>(lg_top_) + 1) * sizeof(double);
  }
  lg_ = table;
  lg_top_ = grown;
  return lg_;
}

const double *BasisStore::grid(int d) {
  Degree *e = degree(d);
  if (e == nullptr || e->grid_failed) return nullptr;
  if (e->grid != nullptr) return e->grid;
  const int points = d + 1;
  double *values = take(family_size(d, points));
  const IntLogGamma lg(log_gamma(d + 1));
  const double dd = d;
  if (values == nullptr ||
      !fill_family(values, d, points, lg, [&](int i) { return static_cast<double>(i) / dd; })) {
    if (values != nullptr) {
      std::free(values);
      bytes_ -= family_size(d, points) * sizeof(double);
    }
    e->grid_failed = true;
    return nullptr;
  }
  e->grid = values;
  return values;
}

const double *BasisStore::shifted(int d) {
  Degree *e = degree(d);
  if (e == nullptr || e->shifted_failed || d > INT32_MAX - 2) return nullptr;
  if (e->shifted != nullptr) return e->shifted;
  const int points = d + 2;
  double *values = take(family_size(d, points));
  const IntLogGamma lg(log_gamma(d + 1));
  const double dk = static_cast<double>(d + 1);
  if (values == nullptr ||
      !fill_family(values, d, points, lg, [&](int i) { return static_cast<double>(i) / dk; })) {
    if (values != nullptr) {
      std::free(values);
      bytes_ -= family_size(d, points) * sizeof(double);
    }
    e->shifted_failed = true;
    return nullptr;
  }
  e->shifted = values;
  return values;
}

const double *BasisStore::reverse(int d) {
  Degree *e = degree(d);
  if (e == nullptr || e->reverse_failed || d > INT32_MAX - 2) return nullptr;
  if (e->reverse != nullptr) return e->reverse;
  double *row = take(static_cast<std::uint64_t>(d) + 1);
  const IntLogGamma lg(log_gamma(d + 1));
  const double dk = static_cast<double>(d + 2);
  const double x = 1.0 - 1.0 / dk;
  if (row == nullptr || !fill_family(row, d, 1, lg, [&](int) { return x; })) {
    if (row != nullptr) {
      std::free(row);
      bytes_ -= (static_cast<std::uint64_t>(d) + 1) * sizeof(double);
    }
    e->reverse_failed = true;
    return nullptr;
  }
  e->reverse = row;
  return row;
}

const double *BasisStore::upper(int d, int j) {
  Degree *e = degree(d);
  if (e == nullptr || e->upper_failed || j < 1 || j > d + 1) return nullptr;
  const std::size_t width = static_cast<std::size_t>(d) + 1;
  if (j > e->upper_room) {
    // Room for rows as far as asked, doubling: a search asks for the rows
    // of the r it scans, seldom all of them.
    int room = e->upper_room > 0 ? 2 * e->upper_room : 8;
    if (room < j) room = j;
    if (room > d + 1) room = d + 1;
    double *more = take(static_cast<std::uint64_t>(room) * width);
    if (more == nullptr) {
      e->upper_failed = true;
      return nullptr;
    }
    if (e->upper != nullptr) {
      std::memcpy(more, e->upper, static_cast<std::size_t>(e->upper_rows) * width * sizeof(double));
      std::free(e->upper);
      bytes_ -= static_cast<std::uint64_t>(e->upper_room) * width * sizeof(double);
    }
    e->upper = more;
    e->upper_room = room;
  }
  const int k = d + 1;
  const double dk = k;
  const IntLogGamma lg(log_gamma(d + 1));
  for (int row = e->upper_rows + 1; row <= j; ++row) {
    double *out = e->upper + static_cast<std::size_t>(row - 1) * width;
    const double z = upper_point(row, k);
    // Where the upper point is the grid point (k - row) / k of the shifted
    // family, that family's values at it are these.
    if (e->shifted != nullptr && z == static_cast<double>(k - row) / dk) {
      const std::size_t points = static_cast<std::size_t>(d) + 2;
      for (std::size_t l = 0; l < width; ++l) out[l] = e->shifted[l * points + static_cast<std::size_t>(k - row)];
    } else {
      Fault fault = Fault::none;
      for_each_basis(d, z, lg, fault, [&](int l, double b) { out[l] = b; });
      if (fault != Fault::none) {
        e->upper_failed = true;
        return nullptr;
      }
    }
    e->upper_rows = row;
  }
  return e->upper + static_cast<std::size_t>(j - 1) * width;
}

// The sums over a family, eight points at a time in two vectors of four
// (the arithmetic of each element is that of the scalar sum: IEEE products
// and sums in the same order, without contraction), then the remaining
// points one by one.  The kernel is compiled twice: for the baseline
// processor and, where GCC can target it, for AVX2, chosen at each call.
namespace {

typedef double Four __attribute__((vector_size(32)));

// By reference: a vector of four passed by value would change the ABI
// between the two compilations.
__attribute__((always_inline)) inline void add_product(Four &sum, const double *p, const Four &c) {
  Four v;
  __builtin_memcpy(&v, p, sizeof v);
  sum = sum + v * c;
}
__attribute__((always_inline)) inline void set_product(Four &sum, const double *p, const Four &c) {
  Four v;
  __builtin_memcpy(&v, p, sizeof v);
  sum = c * v;
}
__attribute__((always_inline)) inline void add_last(Four &sum, const double *p, const Four &c) {
  Four v;
  __builtin_memcpy(&v, p, sizeof v);
  sum = v * c + sum;
}
__attribute__((always_inline)) inline void store4(double *p, const Four &v) { __builtin_memcpy(p, &v, sizeof v); }

// from_zero: 0 + coef[0] b_0 + ... + coef[d] b_d; otherwise bernstein_sum's
// order (coef[0] b_0, the middle terms, b_d coef[d] added last).
template <bool from_zero>
__attribute__((always_inline)) inline void sums_kernel(const double *values, int d, int points, const double *coef,
                                                        double *out) {
  const std::size_t np = static_cast<std::size_t>(points);
  std::size_t i0 = 0;
  for (; i0 + 8 <= np; i0 += 8) {
    const double *col = values + i0;
    Four s0, s1;
    int l = 0;
    if (from_zero) {
      s0 = Four{0.0, 0.0, 0.0, 0.0};
      s1 = s0;
    } else {
      const double c = coef[0];
      const Four cv = {c, c, c, c};
      set_product(s0, col, cv);
      set_product(s1, col + 4, cv);
      l = 1;
    }
    const int middle_end = from_zero ? d + 1 : d;
    for (; l < middle_end; ++l) {
      const double c = coef[l];
      const Four cv = {c, c, c, c};
      const double *row = col + static_cast<std::size_t>(l) * np;
      add_product(s0, row, cv);
      add_product(s1, row + 4, cv);
    }
    if (!from_zero) {
      const double c = coef[d];
      const Four cv = {c, c, c, c};
      const double *row = col + static_cast<std::size_t>(d) * np;
      add_last(s0, row, cv);
      add_last(s1, row + 4, cv);
    }
    store4(out + i0, s0);
    store4(out + i0 + 4, s1);
  }
  for (std::size_t i = i0; i < np; ++i) {
    double s;
    if (from_zero) {
      s = 0.0;
      for (int l = 0; l <= d; ++l) s = s + values[static_cast<std::size_t>(l) * np + i] * coef[l];
    } else {
      s = coef[0] * values[i];
      for (int l = 1; l < d; ++l) s = s + values[static_cast<std::size_t>(l) * np + i] * coef[l];
      s = values[static_cast<std::size_t>(d) * np + i] * coef[d] + s;
    }
    out[i] = s;
  }
}

template <bool from_zero>
void sums_portable(const double *values, int d, int points, const double *coef, double *out) {
  sums_kernel<from_zero>(values, d, points, coef, out);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
template <bool from_zero>
__attribute__((target("avx2"))) void sums_wide(const double *values, int d, int points, const double *coef,
                                               double *out) {
  sums_kernel<from_zero>(values, d, points, coef, out);
}
#else
template <bool from_zero>
void sums_wide(const double *values, int d, int points, const double *coef, double *out) {
  sums_kernel<from_zero>(values, d, points, coef, out);
}
#endif

}  // namespace

void basis_sums(const double *values, int d, int points, const double *coef, double *out) {
  if (wide_fractions_available())
    sums_wide<false>(values, d, points, coef, out);
  else
    sums_portable<false>(values, d, points, coef, out);
}

void basis_sums_from_zero(const double *values, int d, int points, const double *coef, double *out) {
  if (wide_fractions_available())
    sums_wide<true>(values, d, points, coef, out);
  else
    sums_portable<true>(values, d, points, coef, out);
}

}  // namespace tarvel
