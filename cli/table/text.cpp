// Text helpers of the table reader (see text.h).
#include "table/text.h"

#include <cctype>
#include <system_error>

namespace tarvel_cli {
namespace reading {

// Builds pieces of messages and judges by shape alone what a field's text could be. The message
// helpers return fragments for the caller to join, and in_column passes its name through quoted,
// so odd bytes arrive escaped. The number tests scan once from left to right, convert nothing and
// accept only when the whole text is used up.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
  // The limit counts input bytes, not output: 60 bytes that each become \xNN give 240 characters
  // between the quotes.
  const std::size_t shown = text.size() > kShown ? kShown : text.size();
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (shown < text.size()) out += "...";
  out += '"';
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool all_digits(std::string_view s) {
  // Without this the loop would accept an empty text, and looks_integer_part would accept a lone
  // "-".
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::string at(const std::string &source, std::uint64_t line) {
  return source + ":" + std::to_string(line) + ": ";
}

std::string plural(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string system_message(int err) { return std::generic_category().message(err); }

bool looks_decimal_comma(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  // Digits before the comma are optional: ",5" passes, though looks_integer_part refuses the empty
  // part left of its comma.
  if (i >= s.size() || s[i] != ',') return false;
  ++i;
  const std::size_t frac = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == frac) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // In "1,5e-3" exp is 5, the index of the '3'; "1,5e-" ends with i == exp and is refused.
    const std::size_t exp = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp) return false;
  }
  return i == s.size();
}

// The integer part of a number split at a decimal comma ("0", "-1").
bool looks_integer_part(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return all_digits(s);
}

// The fraction part of a number split at a decimal comma ("5", "25e-3").
bool looks_fraction_part(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  // A leading sign stops the scan at index 0 and is refused here; only the exponent may carry one.
  if (i == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t exp = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp) return false;
  }
  return i == s.size();
}

std::string in_column(const std::string &name) { return " (column " + quoted(name) + ")"; }

bool looks_like_name(std::string_view text) {
  if (text.empty()) return false;
  // std::isalpha is undefined for negative values other than EOF, which a plain char above 0x7f
  // can be.
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (!std::isalpha(c) && c != '"') return false;
  auto starts = [&](const char *w) {
    // The size test must come first to keep indexes 1 and 2 in range. Only a prefix is compared,
    // so "Infinity" matches "inf" too.
    return text.size() >= 3 && std::tolower(static_cast<unsigned char>(text[0])) == w[0] &&
           std::tolower(static_cast<unsigned char>(text[1])) == w[1] &&
           std::tolower(static_cast<unsigned char>(text[2])) == w[2];
  };
  return !starts("nan") && !starts("inf");
}

}  // namespace reading
}  // namespace tarvel_cli
