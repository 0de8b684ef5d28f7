// Plain numbers (see plain.h).
#include "table/plain.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#include "table/lexer.h"
#include "table/text.h"
#include "table/values.h"

namespace tarvel_cli {
namespace reading {

std::string plain_error(const std::string &source, std::uint64_t line, const char *why, std::string_view text,
                        bool decimal_comma, bool first) {
  std::string e = at(source, line) + why + ": " + quoted(text);
  // The first hint that applies wins: "1,5" read without decimal commas suggests --decimal-comma,
  // while other text with a comma suggests --column. Text without a comma gets that second hint
  // only when first is set and it looks like a name.
  if (text.find(',') != std::string_view::npos && !decimal_comma && looks_decimal_comma(text))
    e += " (a decimal comma? name it with --decimal-comma)";
  else if (text.find(',') != std::string_view::npos || (first && looks_like_name(text)))
    e += " (for a table with a header, use --column)";
  return e;
}

// Reads the input a second time, checks its values against the table from the first reading, and
// hands every line to sink together with its line end. Lines are counted from 1, so buf must stand
// at the start of the input.
bool replay_plain(Buffer &buf, const std::string &source, const Table &table, const RecordSink &sink,
                  const std::function<void(std::size_t, double)> &replayed, std::string &error) {
  if (!buf.more(error)) return false;
  if (table.series.size() != 1) {
    error = source + ": the input changed since it was read";
    return false;
  }
  const Series &s = table.series[0];
  std::size_t next = 0;
  std::uint64_t line = 1;
  for (;;) {
    const char *p = buf.pos(), *end = buf.end();
    if (p == end && buf.eof()) break;
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    // The line is not complete yet: read more and scan it again from its start, with pos() and
    // end() fetched anew.
    if (nl == nullptr && !buf.eof()) {
      if (!buf.more(error)) {
        if (error == "record too long") error = at(source, line) + "a line longer than " + std::to_string(kMaxRecord >> 20) + " MB";
        return false;
      }
      continue;
    }
    const char *line_end = nl == nullptr ? end : nl;
    const char *body_end = line_end;
    int eol = 0;
    if (nl != nullptr) {
      eol = 1;
      if (nl > p && nl[-1] == '\r') {
        // The CR belongs to the line end, not to the record: "5\r\n" gives the record "5" and eol
        // 2, which kLineEnds turns back into "\r\n".
        --body_end;
        eol = 2;
      }
    }
    const std::string_view record(p, static_cast<std::size_t>(body_end - p));
    // The fields of the line (none for a comment line).
    std::size_t i = 0, count = 0, first = 0, first_size = 0;
    while (i < record.size() && is_space(record[i])) ++i;
    // A '#' starts a comment only as the first non-blank character; "5 # x" counts as three fields
    // and is refused below.
    if (i < record.size() && record[i] != '#') {
      while (i < record.size()) {
        while (i < record.size() && is_space(record[i])) ++i;
        const std::size_t b = i;
        while (i < record.size() && !is_space(record[i])) ++i;
        if (i > b) {
          if (count == 0) {
            first = b;
            first_size = i - b;
          }
          ++count;
        }
      }
    }
    bool go = true;
    if (count == 0) {
      go = sink(record, kLineEnds[eol], RecordKind::other, 0, nullptr);
    } else if (count > 1) {
      error = at(source, line) + "several values on one line; annotating needs one value per line";
      return false;
    } else {
      double v = 0.0;
      const char *why = nullptr;
      std::size_t index = kNone;
      switch (parse_value(record.data() + first, first_size, table.decimal_comma, v, why)) {
        case Parsed::value:
          // The count is tested before values[next] is read. When the values are not held there is
          // nothing to compare with, so only their number is checked and each goes to replayed
          // instead.
          if (next >= s.values.count() || (s.values.held() && !(s.values[next] == v))) {
            error = source + ": the input changed since it was read";
            return false;
          }
          if (!s.values.held() && replayed) replayed(0, v);
          index = next++;
          break;
        // index stays kNone and next does not move: a value, a missing one and a value get 0,
        // kNone and 1.
        case Parsed::missing:
          break;
        case Parsed::bad:
          error = plain_error(source, line, why, record.substr(first, first_size), table.decimal_comma,
                              next == 0);
          return false;
      }
      go = sink(record, kLineEnds[eol], RecordKind::row, 0, &index);
    }
    if (!go) {
      // An empty error tells the caller that sink ended the replay, not a failure of the input.
      error.clear();
      return false;
    }
    ++line;
    // record points into the buffer, so the line is given up only after sink has returned.
    buf.advance_to(nl == nullptr ? end : nl + 1);
    if (nl == nullptr) break;
  }
  // Extra values are caught in the loop; this catches an input that now has fewer, after its lines
  // have gone to sink.
  if (next != s.values.count()) {
    error = source + ": the input changed since it was read";
    return false;
  }
  return true;
}

}  // namespace reading
}  // namespace tarvel_cli
