// Reading a sample of p-values from text: plain numbers separated by white
// space, or one column of a comma- or tab-separated table with a header.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"

namespace tarvel_cli {

namespace {

// Offending text is quoted in messages, cut to a readable length, with quotes
// and backslashes escaped and anything else but printable ASCII shown as
// \xNN, so that a message is one line whatever the input holds.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Splits text into lines at '\n', numbering them from 1.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {
    // A UTF-8 byte-order mark is not part of the first line.
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
  }
  bool next(std::string_view &line) {
    if (done_) return false;
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      line = rest_;
      done_ = true;
      if (line.empty()) return false;  // text ending with a new line
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    ++number_;
    return true;
  }
  long long number() const { return number_; }

 private:
  std::string_view rest_;
  long long number_ = 0;
  bool done_ = false;
};

// Blank lines and lines whose first non-blank character is '#'.
bool skipped(std::string_view line) {
  for (char c : line) {
    if (!is_space(c)) return c == '#';
  }
  return true;
}

enum class Parsed { value, missing, bad };

// One value: NA or NaN in any case is missing; anything else must be a whole
// decimal number (std::from_chars syntax: optional '-', digits with an
// optional point, optional exponent) that is finite and in [0, 1].
Parsed parse_value(std::string_view text, double &value, std::string &why) {
  if (equals_ignoring_case(text, "na") || equals_ignoring_case(text, "nan")) return Parsed::missing;
  const char *first = text.data();
  const char *last = first + text.size();
  double v = 0.0;
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (text.empty() || res.ec == std::errc::invalid_argument || res.ptr != last) {
    why = "not a number";
    return Parsed::bad;
  }
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double; strtod tells which.  A value
    // that underflows is a p-value of (nearly) 0 and is kept as strtod
    // rounds it; one that overflows is outside [0, 1].
    const std::string copy(text);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::fabs(v) > 1.0) {
      why = "value outside [0, 1]";
      return Parsed::bad;
    }
  }
  if (std::isnan(v)) {
    why = "not a number";
    return Parsed::bad;
  }
  if (std::isinf(v)) {
    why = "infinite value";
    return Parsed::bad;
  }
  if (!(v >= 0.0 && v <= 1.0)) {
    why = "value outside [0, 1]";
    return Parsed::bad;
  }
  value = v == 0.0 ? 0.0 : v;  // -0 is kept as 0
  return Parsed::value;
}

std::string at(const std::string &source, long long line) { return source + ":" + std::to_string(line) + ": "; }

bool add_value(std::string_view text, long long line, const std::string &source, Sample &out, std::string &error) {
  double v = 0.0;
  std::string why;
  switch (parse_value(text, v, why)) {
    case Parsed::value:
      if (static_cast<long long>(out.values.size()) >= kMaxValues) {
        error = at(source, line) + "more than " + std::to_string(kMaxValues) + " values";
        return false;
      }
      out.values.push_back(v);
      return true;
    case Parsed::missing:
      ++out.n_missing;
      return true;
    case Parsed::bad:
      break;
  }
  error = at(source, line) + why + ": " + quoted(text);
  return false;
}

bool read_plain(std::string_view text, const std::string &source, Sample &out, std::string &error) {
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    if (skipped(line)) continue;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      if (i > start && !add_value(line.substr(start, i - start), lines.number(), source, out, error)) {
        if (line.find(',') != std::string_view::npos) error += " (for a table with a header, use --column)";
        return false;
      }
    }
  }
  return true;
}

// Splits one table line into fields.  A field may be enclosed in double
// quotes, inside which the delimiter is literal and "" stands for one
// quote; blanks around a field (spaces, and tabs when the delimiter is a
// comma) are dropped.  A quoted field ends on its line.  Returns false with
// the reason in why on a malformed line.
bool split_fields(std::string_view line, char delim, std::vector<std::string> &fields, std::size_t &count,
                  std::string &why) {
  count = 0;
  auto blank = [delim](char c) { return c == ' ' || c == '\r' || (c == '\t' && delim != '\t'); };
  std::size_t i = 0;
  for (;;) {
    if (count == fields.size()) fields.emplace_back();
    std::string &field = fields[count++];
    field.clear();
    while (i < line.size() && blank(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field += line[i++];
      }
      if (!closed) {
        why = "unterminated quoted field";
        return false;
      }
      while (i < line.size() && blank(line[i])) ++i;
      if (i < line.size() && line[i] != delim) {
        why = "text after a quoted field";
        return false;
      }
    } else {
      const std::size_t start = i;
      while (i < line.size() && line[i] != delim) ++i;
      std::size_t end = i;
      while (end > start && blank(line[end - 1])) --end;
      field.assign(line.data() + start, end - start);
    }
    if (i >= line.size()) return true;
    ++i;  // the delimiter
  }
}

bool all_digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool read_table(std::string_view text, const std::string &source, const std::string &column, Sample &out,
                std::string &error) {
  Lines lines(text);
  std::string_view line;
  bool have_header = false;
  while (lines.next(line)) {
    if (!skipped(line)) {
      have_header = true;
      break;
    }
  }
  if (!have_header) {
    error = source + ": no header line";
    return false;
  }

  const char delim = line.find('\t') != std::string_view::npos ? '\t' : ',';
  std::vector<std::string> fields;
  std::size_t count = 0;
  std::string why;
  if (!split_fields(line, delim, fields, count, why)) {
    error = at(source, lines.number()) + why + ": " + quoted(line);
    return false;
  }

  // The chosen field, 0-based.
  std::size_t wanted = 0;
  if (all_digits(column)) {
    unsigned long long index = 0;
    const auto res = std::from_chars(column.data(), column.data() + column.size(), index);
    if (res.ec != std::errc() || index == 0 || index > count) {
      error = at(source, lines.number()) + "column " + quoted(column) + " out of range: the header has " +
              std::to_string(count) + (count == 1 ? " field" : " fields");
      return false;
    }
    wanted = static_cast<std::size_t>(index - 1);
  } else {
    bool found = false;
    for (std::size_t j = 0; j < count && !found; ++j) {
      if (fields[j] == column) {
        wanted = j;
        found = true;
      }
    }
    if (!found) {
      error = at(source, lines.number()) + "no column named " + quoted(column) + " in the header " + quoted(line);
      return false;
    }
  }

  while (lines.next(line)) {
    if (skipped(line)) continue;
    if (!split_fields(line, delim, fields, count, why)) {
      error = at(source, lines.number()) + why + ": " + quoted(line);
      return false;
    }
    if (count <= wanted) {
      error = at(source, lines.number()) + "too few fields (" + std::to_string(count) + ", column " +
              std::to_string(wanted + 1) + " wanted): " + quoted(line);
      return false;
    }
    const std::string &field = fields[wanted];
    if (field.empty()) {
      ++out.n_missing;
    } else if (!add_value(field, lines.number(), source, out, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool read_sample(std::string_view text, const std::string &source_name, const std::string &column, Sample &out,
                 std::string &error) {
  out.values.clear();
  out.n_missing = 0;
  const bool ok = column.empty() ? read_plain(text, source_name, out, error)
                                 : read_table(text, source_name, column, out, error);
  if (!ok) return false;
  if (out.values.empty()) {
    error = source_name + ": no values";
    if (out.n_missing > 0) error += " (" + std::to_string(out.n_missing) + " missing)";
    return false;
  }
  return true;
}

}  // namespace tarvel_cli
