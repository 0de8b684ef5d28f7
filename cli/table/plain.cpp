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

namespace {

// Plain numbers: fields separated by white space, '#' comment lines.  The
// fields are found in the buffer as it streams by, so a line may be of any
// length; only one field must fit in the buffer.
// on_value(v) takes the common case without a second look at its text: a
// number that from_chars reads whole into (0, 1], ended by a blank or a line
// end (without decimal commas only).  Every other field goes to on_field.
template <class OnField, class OnValue>
bool scan_plain(Buffer &buf, const std::string &source, std::string &error, bool decimal_comma, OnField on_field,
                OnValue on_value) {
  if (!buf.more(error)) return false;
  std::uint64_t line = 1;
  bool line_start = true, comment = false;
  for (;;) {
    const char *p = buf.pos(), *end = buf.end();
    if (p == end) {
      if (buf.eof()) return true;
      if (!buf.more(error)) break;
      continue;
    }
    if (comment) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) {
        buf.advance_to(end);
        continue;
      }
      comment = false;
      line_start = true;
      ++line;
      buf.advance_to(nl + 1);
      continue;
    }
    while (p < end && is_space(*p)) ++p;
    if (p == end) {
      buf.advance_to(p);
      continue;
    }
    if (*p == '\n') {
      ++line;
      line_start = true;
      buf.advance_to(p + 1);
      continue;
    }
    if (line_start && *p == '#') {
      comment = true;
      buf.advance_to(p);
      continue;
    }
    line_start = false;
    const char *b = p;
    if (!decimal_comma) {
      double v = 0.0;
      const auto res = std::from_chars(p, end, v, std::chars_format::general);
      if (res.ec == std::errc() && res.ptr < end && (*res.ptr == '\n' || is_space(*res.ptr)) && v > 0.0 &&
          v <= 1.0) {
        if (!on_value(v, line)) return false;
        if (*res.ptr == '\n') {
          ++line;
          line_start = true;
          buf.advance_to(res.ptr + 1);
        } else {
          buf.advance_to(res.ptr);
        }
        continue;
      }
    }
    while (p < end && !is_space(*p) && *p != '\n') ++p;
    if (p == end && !buf.eof()) {
      buf.advance_to(b);
      if (!buf.more(error)) break;
      continue;
    }
    if (!on_field(b, static_cast<std::size_t>(p - b), line)) return false;
    buf.advance_to(p);
  }
  if (error == "record too long") error = at(source, line) + "a field longer than " + std::to_string(kMaxRecord >> 20) + " MB";
  return false;
}

// The message for a field of plain numbers that is no value.  first: no
// value was read before it, so a word there is likely a table's header (of
// any separator: "id,p" reads as one field, "id p" as two).
std::string plain_error(const std::string &source, std::uint64_t line, const char *why, std::string_view text,
                        bool decimal_comma, bool first) {
  std::string e = at(source, line) + why + ": " + quoted(text);
  if (text.find(',') != std::string_view::npos && !decimal_comma && looks_decimal_comma(text))
    e += " (a decimal comma? name it with --decimal-comma)";
  else if (text.find(',') != std::string_view::npos || (first && looks_like_name(text)))
    e += " (for a table with a header, use --column)";
  return e;
}

}  // namespace

bool read_plain(Buffer &buf, const std::string &source, const TableOptions &options, Table &out, std::string &error) {
  if (!options.group_by.empty()) {
    error = source + ": groups need a table with a header: name the value columns too";
    return false;
  }
  out.column_names.assign(1, std::string());
  out.group_names.assign(1, std::string());
  out.series.resize(1);
  Series &s = out.series[0];
  if (options.drain) s.values.set_drain(options.drain(0, 0));
  const std::uint64_t limit = s.values.held() ? options.max_values : 0;
  const bool decimal_comma = options.decimal_comma == 1;
  out.decimal_comma = decimal_comma;
  std::uint64_t rows = 0;
  auto keep = [&](double v, std::uint64_t line) {
    ++rows;
    ++buf.rows_;
    if (limit != 0 && s.values.count() >= limit) {
      error = at(source, line) + "more than " + std::to_string(limit) + " values";
      out.over_limit = true;
      return false;
    }
    s.values.push_back(v);
    return true;
  };
  const bool ok = scan_plain(buf, source, error, decimal_comma, [&](const char *b, std::size_t n, std::uint64_t line) {
    double v = 0.0;
    const char *why = nullptr;
    ++rows;
    ++buf.rows_;
    switch (parse_value(b, n, decimal_comma, v, why)) {
      case Parsed::value:
        if (limit != 0 && s.values.count() >= limit) {
          error = at(source, line) + "more than " + std::to_string(limit) + " values";
          out.over_limit = true;
          return false;
        }
        s.values.push_back(v);
        return true;
      case Parsed::missing:
        ++s.n_missing;
        return true;
      case Parsed::bad:
        break;
    }
    error = plain_error(source, line, why, std::string_view(b, n), decimal_comma,
                        s.values.empty() && s.n_missing == 0);
    return false;
  }, keep);
  out.rows = rows;
  if (!ok) return false;
  s.values.flush();
  if (s.values.empty()) {
    error = source + ": no values";
    if (s.n_missing > 0) error += " (" + std::to_string(s.n_missing) + " missing)";
    return false;
  }
  return true;
}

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
        --body_end;
        eol = 2;
      }
    }
    const std::string_view record(p, static_cast<std::size_t>(body_end - p));
    // The fields of the line (none for a comment line).
    std::size_t i = 0, count = 0, first = 0, first_size = 0;
    while (i < record.size() && is_space(record[i])) ++i;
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
          if (next >= s.values.count() || (s.values.held() && !(s.values[next] == v))) {
            error = source + ": the input changed since it was read";
            return false;
          }
          if (!s.values.held() && replayed) replayed(0, v);
          index = next++;
          break;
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
      error.clear();
      return false;
    }
    ++line;
    buf.advance_to(nl == nullptr ? end : nl + 1);
    if (nl == nullptr) break;
  }
  if (next != s.values.count()) {
    error = source + ": the input changed since it was read";
    return false;
  }
  return true;
}

}  // namespace reading
}  // namespace tarvel_cli
