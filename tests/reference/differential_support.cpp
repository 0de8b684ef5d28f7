/*
 * Turns the output of one seeded engine into uniform, normal and integer draws, builds samples of
 * p-values from them, and compares and reports doubles by bit pattern. Each draw advances the
 * shared engine, so adding, removing or reordering one changes all later inputs of that seed.
 */
#include "differential_support.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarvel_diff {

// The shift keeps the top 53 bits, which a double holds exactly, so the largest result is 1 -
// 2^-53.
double Rng::uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

// The added half step makes the smallest result 2^-54 instead of 0, which keeps the logarithm in
// normal() finite.
double Rng::open_uniform() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }

double Rng::normal() {
  const double u1 = open_uniform();
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

int Rng::integer(int lo, int hi) {
  // Widening to 64 bits first keeps hi - lo from overflowing, even for the full int range. It
  // needs lo <= hi.
  const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
  return static_cast<int>(lo + static_cast<std::int64_t>(engine_() % span));
}

double upper_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

const char *shape_name(Shape shape) {
  switch (shape) {
    case Shape::uniform: return "uniform";
    case Shape::mixture: return "mixture";
    case Shape::rounded: return "rounded";
    case Shape::zeros_ones: return "zeros_ones";
    case Shape::with_nan: return "with_nan";
    case Shape::on_grid: return "on_grid";
  }
  return "?";
}

std::vector<double> make_sample(Rng &rng, Shape shape, int n) {
  std::vector<double> sample(static_cast<std::size_t>(n));
  // Share of true nulls and effect size of the alternatives.
  const double pi0 = rng.uniform(0.3, 0.95);
  const double shift = rng.uniform(0.5, 3.5);
  // Drawn for every shape, though only on_grid uses it.
  const int k0 = rng.integer(3, 40);
  auto mixture_value = [&] {
    return rng.chance(pi0) ? rng.uniform() : upper_tail(rng.normal() + shift);
  };
  for (double &v : sample) {
    switch (shape) {
      case Shape::uniform: v = rng.uniform(); break;
      case Shape::mixture: v = mixture_value(); break;
      case Shape::rounded: v = std::round(mixture_value() * 100.0) / 100.0; break;
      case Shape::zeros_ones: {
        const double u = rng.uniform();
        // The cutoffs are cumulative: 25% zeros, 15% ones, 60% mixture values.
        v = u < 0.25 ? 0.0 : u < 0.4 ? 1.0 : mixture_value();
        break;
      }
      case Shape::with_nan:
        v = rng.chance(0.15) ? std::numeric_limits<double>::quiet_NaN() : mixture_value();
        break;
      case Shape::on_grid:
        v = static_cast<double>(rng.integer(0, k0)) / static_cast<double>(k0);
        break;
    }
  }
  return sample;
}

std::string describe(double value) {
  std::uint64_t bits;
  // Copying the bytes reads the bit pattern without breaking the aliasing rules.
  std::memcpy(&bits, &value, sizeof bits);
  char text[96];
  std::snprintf(text, sizeof text, "%a (0x%016" PRIx64 ")", value, bits);
  return text;
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with equal bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Comparer::fail(const std::string &message) {
  ++mismatches_;
  // Only the first eight are reported, but counting goes on for the summary.
  if (mismatches_ <= 8) ADD_FAILURE() << what_ << ": " << message;
}

Comparer::~Comparer() {
  std::printf("[differential] %s: %lld cases compared, %lld mismatches\n", what_.c_str(), cases_,
              mismatches_);
  std::fflush(stdout);
}

}  // namespace tarvel_diff
