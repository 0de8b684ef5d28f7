// values.h - reading one field as a p-value.
#ifndef TARVEL_CLI_TABLE_VALUES_H
#define TARVEL_CLI_TABLE_VALUES_H

#include <charconv>
#include <cstddef>
#include <system_error>

namespace tarvel_cli {
namespace reading {

enum class Parsed { value, missing, bad };

// One value: empty, NA or NaN in any case is missing; anything else must be
// a whole decimal number (std::from_chars syntax: optional '-', digits with
// an optional point, optional exponent) that is finite and in [0, 1].  With
// decimal commas the point is a comma, and a '.' is refused.
Parsed parse_value_slow(const char *first, std::size_t size, bool decimal_comma, double &value, const char *&why);

// The common case inline: digits and a point that from_chars reads whole
// into a value in [0, 1]; everything else goes to parse_value_slow.
inline Parsed parse_value(const char *first, std::size_t size, bool decimal_comma, double &value, const char *&why) {
  if (!decimal_comma && size > 3) {
    double v = 0.0;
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
