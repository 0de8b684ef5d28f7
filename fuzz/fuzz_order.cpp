// forder, iorder, Rank and Median on random arrays, NaN and extremes
// included.
//
// Invariants: forder and iorder write a permutation of 1..n; for ints, and
// for doubles without NaN, it is the stable ascending order (equal values by
// increasing position; -0.0 and +0.0 are equal); NaN values come after every
// number, in increasing position.  Rank of a number is its mid-rank among
// the numbers of the sample (1.5 when it does not occur, or for NaN), and
// Median is the middle of the sorted sample with NaN ordered last.  Every
// array is a std::vector of exactly n elements (1 + n for Median's 1-based
// sample, whose position 0 holds a NaN that must not be read).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_common.h"
#include "tarvel.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double some_double(FuzzedDataProvider &in) {
  static constexpr double kPalette[] = {0.0,     -0.0,     1.0,      -1.0,    0.5,     2.0,     1e300,
                                        -1e300,  DBL_MAX,  -DBL_MAX, DBL_MIN, 5e-324,  -5e-324, 1e20,
                                        -1e20,   0x1p63,   0x1p64,   -0x1p63, 3.0,     7.25};
  switch (in.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return std::numeric_limits<double>::quiet_NaN();
    case 1:
      return in.ConsumeBool() ? HUGE_VAL : -HUGE_VAL;
    case 2:
    case 3:
      return kPalette[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kPalette / sizeof kPalette[0] - 1)];
    case 4:
      return in.ConsumeFloatingPoint<double>();
    default:
      return static_cast<double>(in.ConsumeIntegralInRange<int>(-8, 8));  // ties
  }
}

int some_int(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return in.ConsumeBool() ? INT_MAX : INT_MIN;
    case 1:
      return in.ConsumeIntegral<int>();
    default:
      return in.ConsumeIntegralInRange<int>(-5, 5);
  }
}

// pos is a permutation of 1..n.
bool is_permutation(const std::vector<int> &pos) {
  std::vector<bool> seen(pos.size(), false);
  for (int p : pos) {
    if (p < 1 || p > static_cast<int>(pos.size()) || seen[static_cast<std::size_t>(p - 1)]) return false;
    seen[static_cast<std::size_t>(p - 1)] = true;
  }
  return true;
}

// a before b in a stable ascending order with NaN last.
bool ordered(double a, int pa, double b, int pb) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(b) && (!std::isnan(a) || pa < pb);
  return a < b || (a == b && pa < pb);
}

void check_forder(FuzzedDataProvider &in, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double &v : x) v = some_double(in);
  std::vector<int> pos(static_cast<std::size_t>(n), 0);
  forder(x.data(), n, pos.data());
  FUZZ_CHECK(is_permutation(pos));
  for (int i = 0; i + 1 < n; ++i) {
    const int a = pos[i];
    const int b = pos[i + 1];
    FUZZ_CHECK(ordered(x[a - 1], a, x[b - 1], b));
  }
}

void check_iorder(FuzzedDataProvider &in, int n) {
  std::vector<int> x(static_cast<std::size_t>(n));
  for (int &v : x) v = some_int(in);
  std::vector<int> pos(static_cast<std::size_t>(n), 0);
  iorder(x.data(), n, pos.data());
  FUZZ_CHECK(is_permutation(pos));
  for (int i = 0; i + 1 < n; ++i) {
    const int a = pos[i];
    const int b = pos[i + 1];
    FUZZ_CHECK(x[a - 1] < x[b - 1] || (x[a - 1] == x[b - 1] && a < b));
  }
}

void check_rank(FuzzedDataProvider &in, int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double &e : v) e = some_double(in);
  const double x = n > 0 && in.ConsumeBool() ? v[in.ConsumeIntegralInRange<std::size_t>(0, v.size() - 1)]
                                              : some_double(in);
  double below = 0.0;
  double equal = 0.0;
  for (double e : v) {
    if (e < x) below += 1.0;
    if (e == x) equal += 1.0;
  }
  const double want = equal == 0.0 ? 1.5 : below + (equal + 1.0) * 0.5;
  FUZZ_CHECK(same_bits(Rank(x, v.data(), n), want));
}

void check_median(FuzzedDataProvider &in, int n) {
  if (n < 1) return;
  std::vector<double> v(static_cast<std::size_t>(n) + 1);
  v[0] = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 1; i < v.size(); ++i) v[i] = some_double(in);
  std::vector<double> s(v.begin() + 1, v.end());
  std::sort(s.begin(), s.end(), [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
  const std::size_t h = static_cast<std::size_t>(n) / 2;
  const double want = n % 2 == 1 ? s[h] : (s[h - 1] + s[h]) * 0.5;
  const double got = Median(v.data(), n);
  // Equal values of opposite sign may meet in the middle in either order.
  FUZZ_CHECK(same_bits(got, want) || (got == want) || (std::isnan(got) && std::isnan(want)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int which = in.ConsumeIntegralInRange<int>(0, 3);
  const int n = in.ConsumeIntegralInRange<int>(0, 400);
  switch (which) {
    case 0:
      check_forder(in, n);
      break;
    case 1:
      check_iorder(in, n);
      break;
    case 2:
      check_rank(in, n);
      break;
    default:
      check_median(in, n);
      break;
  }
  return 0;
}
