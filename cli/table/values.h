// values.h - reading one field as a p-value.
#ifndef TARVEL_CLI_TABLE_VALUES_H
#define TARVEL_CLI_TABLE_VALUES_H

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace tarvel_cli {
namespace reading {

enum class Parsed { value, missing, bad };

// One value: empty, NA or NaN in any case is missing; anything else must be
// a whole decimal number (std::from_chars syntax: optional '-', digits with
// an optional point, optional exponent) that is finite and in [0, 1].  With
// decimal commas the point is a comma, and a '.' is refused.
Parsed parse_value_slow(const char *first, std::size_t size, bool decimal_comma, double &value, const char *&why);

// A number of the form DIGITS or DIGITS.DIGITS with at most 15 digits in
// all, read from p (before end): its value in v and the first byte after
// it, or null for any other text (a sign, an exponent, a point without
// digits on both sides, more digits), which from_chars is left to read.
// The digits make an integer m < 10^15 and the fraction digits a power
// 10^k with k <= 14, both exact doubles, so m / 10^k, one division rounded
// to nearest, is the correctly rounded value of the text: the bits
// from_chars gives (Clinger's fast path).
inline const char *short_decimal(const char *p, const char *end, double &v) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
  std::uint64_t m = 0;
  int digits = 0;
  while (p < end && static_cast<unsigned char>(*p - '0') < 10 && digits <= 15) {
    m = m * 10 + static_cast<unsigned>(*p - '0');
    ++p;
    ++digits;
  }
  if (digits == 0) return nullptr;
  int fraction = 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10 && digits <= 15) {
      m = m * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++digits;
      ++fraction;
    }
    if (fraction == 0) return nullptr;
  }
  if (digits > 15) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E' || *p == '.' || static_cast<unsigned char>(*p - '0') < 10)) return nullptr;
  v = static_cast<double>(m) / kPow10[fraction];
  return p;
}

// The common case inline: digits and a point that from_chars reads whole
// into a value in [0, 1]; everything else goes to parse_value_slow.
inline Parsed parse_value(const char *first, std::size_t size, bool decimal_comma, double &value, const char *&why) {
  if (!decimal_comma && size > 3) {
    double v = 0.0;
    if (short_decimal(first, first + size, v) == first + size && v > 0.0 && v <= 1.0) {
      value = v;
      return Parsed::value;
    }
    const auto res = std::from_chars(first, first + size, v, std::chars_format::general);
    if (res.ec == std::errc() && res.ptr == first + size && v > 0.0 && v <= 1.0) {
      value = v;
      return Parsed::value;
    }
  }
  return parse_value_slow(first, size, decimal_comma, value, why);
}

}  // namespace reading
}  // namespace tarvel_cli

#endif
