// text.h - the constants of the table reader and the text helpers its
// messages and its detection share.
#ifndef TARVEL_CLI_TABLE_TEXT_H
#define TARVEL_CLI_TABLE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel_cli {
namespace reading {

constexpr std::size_t kChunk = std::size_t(1) << 20;       // one read
constexpr std::size_t kMaxRecord = std::size_t(64) << 20;  // one record (or plain-number field)
constexpr int kSampleRows = 20;                            // data rows looked at by the detection
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kPadding = 16;

// Offending text is quoted in messages, cut to a readable length, with quotes
// and backslashes escaped and anything else but printable ASCII shown as
// \xNN, so that a message is one line whatever the input holds.
std::string quoted(std::string_view text);

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equals_ignoring_case(std::string_view a, std::string_view b);
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s);
// White space between plain numbers, and before the '#' of a comment line.
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// "SOURCE:LINE: ", the start of a message about a line.
std::string at(const std::string &source, std::uint64_t line);
std::string plural(std::size_t n, const char *one, const char *many);
std::string system_message(int err);
// " (column "NAME")", the end of a message about a field.
std::string in_column(const std::string &name);

// "0,5", "-0,5", ",5", "1,5e-3": a number written with a decimal comma.
bool looks_decimal_comma(std::string_view s);
// The integer part of a number split at a decimal comma ("0", "-1").
bool looks_integer_part(std::string_view s);
// The fraction part of a number split at a decimal comma ("5", "25e-3").
bool looks_fraction_part(std::string_view s);
// Whether a field reads as a column's name rather than a mistyped number:
// it starts with a letter or a quote, and is no spelling of NaN or infinity.
bool looks_like_name(std::string_view text);

}  // namespace reading
}  // namespace tarvel_cli

#endif
