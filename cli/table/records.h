// records.h - the one pass over the records of a table that reading and
// annotating share: the lines before the header, the header and its
// layout, then every data row and every comment or blank line, in order,
// handed to a handler with its line number.
#ifndef TARVEL_CLI_TABLE_RECORDS_H
#define TARVEL_CLI_TABLE_RECORDS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "table.h"
#include "table/buffer.h"
#include "table/dialect.h"
#include "table/lexer.h"
#include "table/text.h"

namespace tarvel_cli {
namespace reading {

// The line of the byte at q in the record that starts at p, counted from
// the record's first line.
inline std::uint64_t lines_before(const char *p, const char *q) {
  return static_cast<std::uint64_t>(std::count(p, q, '\n'));
}

// What a record that split_record refused is told by (the message after
// "SOURCE:LINE: "): its reason and the text from where it went wrong, as
// far as end (at least kLookahead bytes past bad_at, or the input's end).
constexpr std::size_t kLookahead = 256;
inline std::string split_message(const Record &r, const char *end) {
  return std::string(r.why) + ": " +
         quoted(std::string_view(r.bad_at, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - r.bad_at, 200))));
}

// The message (after "SOURCE:LINE: ") for a row with another field count
// than the table's.
inline std::string count_message(const Fields &fields, const Layout &layout) {
  std::string msg = plural(fields.size(), "field", "fields") + ", but ";
  if (layout.row_names && layout.fields != layout.header_fields)
    msg += "the rows have " + std::to_string(layout.fields) + " (a row name and the header's " +
           std::to_string(layout.header_fields) + ")";
  else
    msg += "the header has " + std::to_string(layout.header_fields);
  if (fields.size() > layout.fields && layout.sep == ',') {
    // Numbers written with decimal commas split into two fields each.
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
      if (!fields[i].quoted && !fields[i + 1].quoted && looks_integer_part(view(fields[i])) &&
          looks_fraction_part(view(fields[i + 1]))) {
        msg += " (the fields look like numbers written with decimal commas, split at the comma: \"" +
               std::string(view(fields[i])) + "," + std::string(view(fields[i + 1])) +
               "\"; name the separator with --sep ';' or the like, and --decimal-comma)";
        break;
      }
    }
  }
  return msg;
}

// The message for input that ends inside a record longer than kMaxRecord
// (the pending bytes [p, end) from the record's start at line): blamed on
// a quote only when a quoted field is open in it; a file of CR line ends is
// named as such.
inline std::string long_record_message(const std::string &source, std::uint64_t line, const char *p,
                                       const char *end, char sep) {
  const std::string limit = std::to_string(kMaxRecord >> 20) + " MB";
  if (line_ends_in_cr(p, end)) return at(source, line) + kCrMessage;
  Fields fields;
  Record r;
  const bool open_quote = std::memchr(p, '"', static_cast<std::size_t>(end - p)) != nullptr &&
                          split_general(p, end, true, sep, fields, r) == Split::bad &&
                          std::strcmp(r.why, "unterminated quoted field") == 0;
  if (open_quote)
    return at(source, line + lines_before(p, r.bad_at)) + "a record longer than " + limit +
           ": the quoted field that opens here does not close (an unterminated quoted field?)";
  return at(source, line) + "a line longer than " + limit + ", the most one line may hold";
}

// What follows the header at p: a comment or blank line (other, ending at
// line_end), a data row split into fields (row, r set), a record that does
// not end within [p, end) (more: more input follows), or a refused one
// (bad, r.why and r.bad_at set).  Reading and annotating, serial or in
// chunks, all step through the records with this.
enum class Step { other, row, more, bad };
inline Step next_record(const char *p, const char *end, bool eof, char sep, Fields &fields, Record &r,
                        const char *&line_end) {
  // A record that starts with anything but a blank or '#' is not a blank
  // or comment line.
  if (is_space(*p) || *p == '\n' || *p == '#') {
    bool need_more = false;
    if (other_line(p, end, eof, line_end, need_more)) return need_more ? Step::more : Step::other;
  }
  switch (split_record(p, end, eof, sep, fields, r)) {
    case Split::more:
      return Step::more;
    case Split::bad:
      return Step::bad;
    case Split::done:
      break;
  }
  return Step::row;
}

// Drives a read: finds the header, settles the layout and hands every record
// to the handler, which has
//   bool other(const char *record, std::size_t size, int eol)
//   bool header(const char *record, std::size_t size, int eol, const Layout &)
//   bool row(const char *record, std::size_t size, int eol, const Fields &, std::uint64_t line)
// each returning false to stop (with the error set, or left empty by a sink).
class Engine {
 public:
  Engine(Buffer &buffer, const std::string &source, const TableOptions &options, std::string &error)
      : buf_(buffer), source_(source), options_(options), error_(error) {}

  template <class Handler>
  bool run(Handler &h, Layout &layout) {
    return start(h, layout) && rest(h, layout);
  }

  // The lines before the header, the layout and the header itself.
  template <class Handler>
  bool start(Handler &h, Layout &layout) {
    if (!buf_.more(error_)) return fail_read();
    // Lines before the header.
    bool have_header = false;
    while (!have_header) {
      const char *line_end = nullptr;
      bool need_more = false;
      if (buf_.available() == 0) {
        if (buf_.eof()) break;
        if (!buf_.more(error_)) return fail_read();
        continue;
      }
      if (!other_line(buf_.pos(), buf_.end(), buf_.eof(), line_end, need_more)) {
        have_header = true;
        break;
      }
      if (need_more) {
        if (!buf_.more(error_)) return fail_read();
        continue;
      }
      if (!emit_other(h, line_end)) return false;
    }
    if (!have_header) {
      error_ = source_ + ": no header line";
      return false;
    }
    if (!settle(layout)) return false;
    Fields fields;
    Record r;
    for (;;) {
      const char *p = buf_.pos();
      const Split split = split_record(p, buf_.end(), buf_.eof(), layout.sep, fields, r);
      if (split == Split::more) {
        if (!buf_.more(error_)) return fail_read();
        continue;
      }
      if (split == Split::bad) {
        if (!buf_.eof() && static_cast<std::size_t>(buf_.end() - r.bad_at) < kLookahead) {
          if (!buf_.more(error_)) return fail_read();
          continue;
        }
        error_ = at(source_, line_ + lines_before(p, r.bad_at)) + split_message(r, buf_.end());
        return false;
      }
      if (!h.header(p, static_cast<std::size_t>(r.body_end - p), r.eol, layout)) return false;
      line_ += 1 + r.inner_lines;
      buf_.advance_to(r.next);
      return true;
    }
  }

  // The records after the header.
  template <class Handler>
  bool rest(Handler &h, const Layout &layout) {
    Fields fields;
    Record r;
    for (;;) {
      if (buf_.available() == 0) {
        if (buf_.eof()) break;
        if (!buf_.more(error_)) return fail_read();
        continue;
      }
      const char *p = buf_.pos();
      const char *line_end = nullptr;
      switch (next_record(p, buf_.end(), buf_.eof(), layout.sep, fields, r, line_end)) {
        case Step::more:
          if (!buf_.more(error_)) return fail_read();
          continue;
        case Step::other:
          if (!emit_other(h, line_end)) return false;
          continue;
        case Step::bad:
          // The message quotes the text from where it went wrong: the same
          // text whatever the buffer held when the record was refused.
          if (!buf_.eof() && static_cast<std::size_t>(buf_.end() - r.bad_at) < kLookahead) {
            if (!buf_.more(error_)) return fail_read();
            continue;
          }
          error_ = at(source_, line_ + lines_before(p, r.bad_at)) + split_message(r, buf_.end());
          return false;
        case Step::row:
          break;
      }
      if (fields.size() != layout.fields) {
        error_ = at(source_, line_) + count_message(fields, layout);
        return false;
      }
      ++buf_.rows_;
      if (!h.row(p, static_cast<std::size_t>(r.body_end - p), r.eol, fields, line_)) return false;
      line_ += 1 + r.inner_lines;
      buf_.advance_to(r.next);
    }
    return true;
  }

  std::uint64_t line() const { return line_; }

 private:
  bool fail_read() {
    if (error_ != "record too long") return false;
    const char sep = sep_ != 0 ? sep_ : options_.sep != 0 ? options_.sep : ',';
    error_ = long_record_message(source_, line_, buf_.pos(), buf_.end(), sep);
    return false;
  }

  template <class Handler>
  bool emit_other(Handler &h, const char *line_end) {
    const char *p = buf_.pos();
    int eol = 0;
    const char *body_end = line_end;
    if (line_end != buf_.end()) {
      eol = 1;
      if (line_end > p && line_end[-1] == '\r') {
        --body_end;
        eol = 2;
      }
    }
    if (!h.other(p, static_cast<std::size_t>(body_end - p), eol)) return false;
    ++line_;
    buf_.advance_to(line_end == buf_.end() ? line_end : line_end + 1);
    return true;
  }

  // The separator, decimal commas, row names and the requested columns,
  // from the header (at the buffer's position) and the first rows.
  bool settle(Layout &layout) {
    if (!buf_.fill(kChunk, error_)) return fail_read();
    // The header itself must be whole.
    for (;;) {
      Fields fields;
      Record r;
      const char sep = options_.sep != 0 ? options_.sep : ',';
      if (line_ends_in_cr(buf_.pos(), buf_.end())) break;  // named below, before reading it all
      if (split_record(buf_.pos(), buf_.end(), buf_.eof(), sep, fields, r) != Split::more) break;
      if (!buf_.more(error_)) return fail_read();
    }
    if (!settle_layout(buf_.pos(), buf_.end(), buf_.eof(), options_, source_, line_, layout, error_)) return false;
    sep_ = layout.sep;
    return true;
  }

  Buffer &buf_;
  const std::string &source_;
  const TableOptions &options_;
  char sep_ = 0;  // the separator, once settled
  std::string &error_;
  std::uint64_t line_ = 1;
};

}  // namespace reading
}  // namespace tarvel_cli

#endif
