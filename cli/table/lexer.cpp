// Splitting records and fields (see lexer.h).
#include "table/lexer.h"

#include "table/text.h"

#include <algorithm>
#include <cstring>

namespace tarvel_cli {
namespace reading {

// The text of a field: quotes removed, doubled quotes made single.
std::string_view field_text(const Field &f, std::string &scratch) {
  if (!f.escaped) return view(f);
  scratch.clear();
  for (std::size_t i = 0; i < f.size; ++i) {
    // Left to right, as the splitter read them: \" and "" are one quote.
    if (f.data[i] == '"' || (f.backslash && f.data[i] == '\\' && i + 1 < f.size && f.data[i + 1] == '"')) {
      scratch += '"';
      ++i;
    } else {
      scratch += f.data[i];
    }
  }
  return scratch;
}

namespace {

// Where a quoted field that opens at p ends: the closing quote (close), the
// position after it and the blanks that follow (next: the end, a line end,
// or the separator; for blanks, the next field), and whether it holds
// escapes.  backslash: a \" not followed by the end of the field is an
// escaped quote.  Split::bad with close set: text follows the closing quote;
// with close null: no closing quote.
struct Quoted {
  const char *close = nullptr;
  const char *next = nullptr;
  bool escaped = false;
  bool backslash = false;
};

// What follows a closing quote at q: Split::done (the field ends there,
// next set), Split::bad, or Split::more when the data ends first.
inline Split after_quote(const char *q, const char *end, bool eof, char sep, bool tab_blank, const char *&next) {
  const char *after = q + 1, *p = after;
  while (p < end && (*p == ' ' || (*p == '\t' && tab_blank))) ++p;
  if (p == end) {
    if (!eof) return Split::more;
    next = p;
    return Split::done;
  }
  if (*p == '\r') {
    if (p + 1 == end && !eof) return Split::more;
    if (p + 1 < end && p[1] == '\n') {
      next = p;
      return Split::done;
    }
  }
  if (*p == '\n' || (sep == ' ' ? p > after : *p == sep)) {
    next = p;
    return Split::done;
  }
  return Split::bad;
}

Split scan_quoted(const char *p, const char *end, bool eof, char sep, bool tab_blank, bool backslash, Quoted &out) {
  out = Quoted();
  const char *q = p + 1;
  for (;;) {
    const char *c = static_cast<const char *>(std::memchr(q, '"', static_cast<std::size_t>(end - q)));
    if (c == nullptr) return eof ? Split::bad : Split::more;
    if (c + 1 == end && !eof) return Split::more;  // a doubled quote may follow
    if (backslash && c[-1] == '\\' && c - 1 > p) {
      // An escaped quote, unless the field ends here (a trailing backslash).
      const char *next = nullptr;
      const Split ends = after_quote(c, end, eof, sep, tab_blank, next);
      if (ends == Split::more) return Split::more;
      if (ends == Split::bad) {
        out.escaped = out.backslash = true;
        q = c + 1;
        continue;
      }
    }
    if (c + 1 < end && c[1] == '"') {
      out.escaped = true;
      q = c + 2;
      continue;
    }
    out.close = c;
    const Split ends = after_quote(c, end, eof, sep, tab_blank, out.next);
    return ends;
  }
}

}  // namespace

// See lexer.h.
Split split_general(const char *p, const char *end, bool eof, char sep, Fields &fields, Record &r) {
  const char *start = p;
  fields.clear();
  r.inner_lines = 0;
  const bool blanks = sep == ' ';
  const bool tab_blank = sep != '\t';
  for (;;) {
    while (p < end && (*p == ' ' || (*p == '\t' && tab_blank))) ++p;
    if (blanks) {
      // The end of the record after trailing blanks.
      if (p == end) return eof ? end_record(start, p, end, r) : Split::more;
      if (*p == '\n') return end_record(start, p, end, r);
      if (*p == '\r' && (p + 1 == end || p[1] == '\n')) {
        if (p + 1 == end && !eof) return Split::more;
        if (p + 1 == end) {
          fields.push_back({p, 1, false, false});  // a lone '\r' at the very end is text
          return end_record(start, end, end, r);
        }
        return end_record(start, p + 1, end, r);
      }
    }
    if (p < end && *p == '"') {
      // Read first with backslash escapes (R's write.table, Python's csv
      // with an escape character), then, if that gives no well-formed
      // field, as RFC 4180 has it.  A \" that ends the field (a separator or
      // the line end follows) is a backslash and the closing quote either
      // way; any other \" is no well-formed RFC 4180 text unless a quote
      // follows it, so the two readings differ only when a field of an RFC
      // 4180 table holds a backslash right before a doubled quote.  Other
      // backslashes are text, as R writes them (Python's csv doubles them
      // as well; such a field keeps both).
      Quoted qf;
      Split got = scan_quoted(p, end, eof, sep, tab_blank, true, qf);
      if (got == Split::bad) got = scan_quoted(p, end, eof, sep, tab_blank, false, qf);
      if (got == Split::more) return Split::more;
      if (got == Split::bad) {
        r.bad_at = qf.close == nullptr ? p : qf.close + 1;
        r.why = qf.close == nullptr ? "unterminated quoted field" : "text after a quoted field";
        return Split::bad;
      }
      const char *close = qf.close;
      r.inner_lines += static_cast<std::uint64_t>(std::count(p + 1, close, '\n'));
      fields.push_back({p + 1, static_cast<std::size_t>(close - (p + 1)), true, qf.escaped, qf.backslash});
      p = qf.next;
      if (p == end || *p == '\n') return end_record(start, p, end, r);
      if (*p == '\r') return end_record(start, p + 1, end, r);
      if (!blanks) ++p;
      continue;
    }
    const char *b = p;
    if (blanks) {
      while (p < end && *p != ' ' && *p != '\t' && *p != '\n') ++p;
    } else {
      while (p < end && *p != sep && *p != '\n') ++p;
    }
    if (p == end && !eof) return Split::more;
    const char *e = p;
    if (p < end && *p == '\n' && e > b && e[-1] == '\r') --e;
    if (!blanks)
      while (e > b && (e[-1] == ' ' || (e[-1] == '\t' && tab_blank))) --e;
    fields.push_back({b, static_cast<std::size_t>(e - b), false, false});
    if (p == end || *p == '\n') return end_record(start, p, end, r);
    if (!blanks) ++p;  // the separator
  }
}

// A blank line or a comment line (first non-blank character '#') at p:
// returns its line end ('\n' or end) in line_end, or false when p starts a
// record.  need_more: the line does not end within the data.
bool other_line(const char *p, const char *end, bool eof, const char *&line_end, bool &need_more) {
  need_more = false;
  const char *q = p;
  while (q < end && is_space(*q)) ++q;
  if (q < end && *q != '\n' && *q != '#') return false;
  if (q == end && !eof) {
    need_more = true;
    return true;
  }
  const char *nl = static_cast<const char *>(std::memchr(q, '\n', static_cast<std::size_t>(end - q)));
  if (nl == nullptr && !eof) {
    need_more = true;
    return true;
  }
  line_end = nl == nullptr ? end : nl;
  return true;
}

// Whether the line at p ends in CR alone, as old Mac files end their lines:
// a CR that neither ends the data nor comes before a '\n' occurs before the
// first '\n'.  Such a table reads as one long line, so it is named instead.
bool line_ends_in_cr(const char *p, const char *end) {
  const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  const char *stop = nl == nullptr ? end : nl;
  for (const char *c = p; (c = static_cast<const char *>(std::memchr(c, '\r', static_cast<std::size_t>(stop - c)))) != nullptr;
       ++c)
    if (c + 1 < stop) return true;
  return false;
}

}  // namespace reading
}  // namespace tarvel_cli
