// plain.h - plain numbers: fields separated by white space, '#' comment
// lines, read and read again for --annotate.
#ifndef TARVEL_CLI_TABLE_PLAIN_H
#define TARVEL_CLI_TABLE_PLAIN_H

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "table.h"
#include "table/buffer.h"
#include "table/text.h"
#include "table/values.h"

namespace tarvel_cli {
namespace reading {

// Where a run of plain numbers starts: at the start of a line (and not in a
// comment), or inside a line, within a comment or not.
struct PlainState {
  bool line_start = true;
  bool comment = false;
};

// The state after the bytes [p, end) read from state st.
inline PlainState plain_state_after(const char *p, const char *end, PlainState st) {
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '\n') {
      st = PlainState();
    } else if (!st.comment && !is_space(c)) {
      if (st.line_start && c == '#')
        st.comment = true;
      else
        st.line_start = false;
    }
  }
  return st;
}

// Plain numbers in [p, end): fields separated by white space, '#' comment
// lines; every field ends within the range (the last one at its end when
// eof).  line counts the line ends passed.  on_value(v, line) takes the
// common case without a second look at its text: a number that from_chars
// reads whole into (0, 1], ended by a blank or a line end (without decimal
// commas only).  Every other field goes to on_field(text, size, line).
// Either returns false to stop, and so does this.
template <class OnField, class OnValue>
bool scan_plain(const char *p, const char *end, PlainState st, bool decimal_comma, std::uint64_t &line,
                OnField on_field, OnValue on_value) {
  bool line_start = st.line_start, comment = st.comment;
  while (p < end) {
    if (comment) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) return true;
      comment = false;
      line_start = true;
      ++line;
      p = nl + 1;
      continue;
    }
    while (p < end && is_space(*p)) ++p;
    if (p == end) return true;
    if (*p == '\n') {
      ++line;
      line_start = true;
      ++p;
      continue;
    }
    if (line_start && *p == '#') {
      comment = true;
      continue;
    }
    line_start = false;
    const char *b = p;
    if (!decimal_comma) {
      double v = 0.0;
      const char *after = short_decimal(p, end, v);
      if (after == nullptr) {
        const auto res = std::from_chars(p, end, v, std::chars_format::general);
        after = res.ec == std::errc() ? res.ptr : nullptr;
      }
      if (after != nullptr && after < end && (*after == '\n' || is_space(*after)) && v > 0.0 && v <= 1.0) {
        if (!on_value(v, line)) return false;
        if (*after == '\n') {
          ++line;
          line_start = true;
          p = after + 1;
        } else {
          p = after;
        }
        continue;
      }
    }
    while (p < end && !is_space(*p) && *p != '\n') ++p;
    if (!on_field(b, static_cast<std::size_t>(p - b), line)) return false;
  }
  return true;
}

// The message for a field of plain numbers that is no value.  first: no
// value was read before it, so a word there is likely a table's header (of
// any separator: "id,p" reads as one field, "id p" as two).
std::string plain_error(const std::string &source, std::uint64_t line, const char *why, std::string_view text,
                        bool decimal_comma, bool first);

// Plain numbers line by line for for_each_record: a line with one field is
// a row.
bool replay_plain(Buffer &buf, const std::string &source, const Table &table, const RecordSink &sink,
                  const std::function<void(std::size_t, double)> &replayed, std::string &error);

}  // namespace reading
}  // namespace tarvel_cli

#endif
