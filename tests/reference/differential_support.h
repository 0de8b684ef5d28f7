// Seeded inputs and bit-exact comparison for the differential tests.
//
// The random numbers come from std::mt19937_64, whose output sequence the
// C++ standard fixes, turned into doubles by transforms written here
// (the standard distributions are implementation-defined), so a seed names
// the same inputs everywhere.
#ifndef TARVEL_TESTS_DIFFERENTIAL_SUPPORT_H
#define TARVEL_TESTS_DIFFERENTIAL_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarvel_diff {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  // Uniform on [0, 1), a multiple of 2^-53.
  double uniform();
  // Uniform on (0, 1).
  double open_uniform();
  // Uniform on [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Standard normal, Box-Muller.
  double normal();
  // Uniform integer in lo..hi (inclusive).
  int integer(int lo, int hi);
  // True with probability p.
  bool chance(double p) { return uniform() < p; }

 private:
  std::mt19937_64 engine_;
};

// 1 - Phi(z): the upper tail of the standard normal, the p-value of a
// one-sided z-test.
double upper_tail(double z);

// The kinds of sample the tests draw.
enum class Shape {
  uniform,      // all values uniform on [0, 1)
  mixture,      // uniform values mixed with p-values 1 - Phi(z + shift)
  rounded,      // a mixture rounded to two decimals: heavy ties
  zeros_ones,   // a mixture with many exact 0s and 1s
  with_nan,     // a mixture with NaN values mixed in
  on_grid,      // values j / k0 of one grid: ties with grid points
};
const char *shape_name(Shape shape);
inline constexpr Shape all_shapes[] = {Shape::uniform, Shape::rounded,  Shape::mixture,
                                       Shape::zeros_ones, Shape::with_nan, Shape::on_grid};

std::vector<double> make_sample(Rng &rng, Shape shape, int n);

// "0x1.8p+0 (0x3ff8000000000000)".
std::string describe(double value);
bool same_bits(double a, double b);

// Counts cases and reports the first few mismatches as test failures, each
// with the inputs that produced it; prints a one-line summary at the end.
class Comparer {
 public:
  explicit Comparer(std::string what) : what_(std::move(what)) {}
  Comparer(const Comparer &) = delete;
  Comparer &operator=(const Comparer &) = delete;
  ~Comparer();

  // One case: the library's and the reference's doubles must have the
  // same bit pattern (integer: the same value).  context() describes the inputs; it is only called on a
  // mismatch.
  template <class Context>
  void bits(double library, double reference, Context &&context) {
    ++cases_;
    if (!same_bits(library, reference)) fail(context() + ": library " + describe(library) +
                                             ", reference " + describe(reference));
  }
  template <class Context>
  void integer(long long library, long long reference, Context &&context) {
    ++cases_;
    if (library != reference) {
      fail(context() + ": library " + std::to_string(library) + ", reference " +
           std::to_string(reference));
    }
  }
  // One case made of several values, compared element by element.
  template <class Context>
  void all_bits(const double *library, const double *reference, int count, Context &&context) {
    ++cases_;
    for (int i = 0; i < count; ++i) {
      if (!same_bits(library[i], reference[i])) {
        fail(context() + " [" + std::to_string(i) + "]: library " + describe(library[i]) +
             ", reference " + describe(reference[i]));
        return;
      }
    }
  }
  template <class Context>
  void all_equal(const int *library, const int *reference, int count, Context &&context) {
    ++cases_;
    for (int i = 0; i < count; ++i) {
      if (library[i] != reference[i]) {
        fail(context() + " [" + std::to_string(i) + "]: library " + std::to_string(library[i]) +
             ", reference " + std::to_string(reference[i]));
        return;
      }
    }
  }
  // A case checked by the caller.
  template <class Context>
  void check(bool ok, Context &&context) {
    ++cases_;
    if (!ok) fail(context());
  }

  long long cases() const { return cases_; }
  long long mismatches() const { return mismatches_; }

 private:
  void fail(const std::string &message);

  std::string what_;
  long long cases_ = 0;
  long long mismatches_ = 0;
};

}  // namespace tarvel_diff

#endif
