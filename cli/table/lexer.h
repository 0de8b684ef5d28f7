// lexer.h - splitting the decoded input into records and fields: quotes
// (doubled or escaped by a backslash), fields that span lines, blanks
// around fields, line ends, comment and blank lines.
#ifndef TARVEL_CLI_TABLE_LEXER_H
#define TARVEL_CLI_TABLE_LEXER_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel_cli {
namespace reading {

// One field of a record: a view into the buffer.  A quoted field is the text
// between its quotes, with its escapes still in (escaped): doubled quotes,
// and, when backslash is set, quotes escaped by a backslash as well.
struct Field {
  const char *data;
  std::size_t size;
  bool quoted;
  bool escaped;
  bool backslash = false;
};

inline std::string_view view(const Field &f) { return std::string_view(f.data, f.size); }

// The fields of one record: a vector-like list whose append stays inline
// in the splitter's loops.
class Fields {
 public:
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Field &operator[](std::size_t i) const { return v_[i]; }
  const Field *begin() const { return v_.data(); }
  const Field *end() const { return v_.data() + n_; }
  void clear() { n_ = 0; }
  void push_back(const Field &f) {
    if (__builtin_expect(n_ == v_.size(), 0)) v_.resize(v_.empty() ? 16 : v_.size() * 2);
    v_[n_++] = f;
  }

 private:
  std::vector<Field> v_;
  std::size_t n_ = 0;
};

// The text of a field: quotes removed, doubled quotes made single (scratch
// holds it when it had escapes).
std::string_view field_text(const Field &f, std::string &scratch);

enum class Split { done, more, bad };

// The first '\n', '"' or sep in [p, end), or end.  The buffer is padded so
// that 16-byte loads may run past end (into initialised bytes).
inline const char *find_special(const char *p, const char *end, char sep) {
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n'), quote = _mm_set1_epi8('"'), sp = _mm_set1_epi8(sep);
  while (p < end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, nl), _mm_cmpeq_epi8(x, quote)), _mm_cmpeq_epi8(x, sp));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) {
      const char *q = p + __builtin_ctz(mask);
      return q < end ? q : end;
    }
    p += 16;
  }
  return end;
#else
  while (p < end && *p != '\n' && *p != '"' && *p != sep) ++p;
  return p;
#endif
}

inline void push_trimmed(Fields &fields, const char *b, const char *e, bool tab_blank) {
  while (b < e && (*b == ' ' || (*b == '\t' && tab_blank))) ++b;
  while (e > b && (e[-1] == ' ' || (e[-1] == '\t' && tab_blank))) --e;
  fields.push_back({b, static_cast<std::size_t>(e - b), false, false});
}

struct Record {
  const char *body_end = nullptr;  // the end of the record without its line end
  const char *next = nullptr;      // after the line end
  int eol = 0;                     // 0: none (end of input), 1: "\n", 2: "\r\n"
  std::uint64_t inner_lines = 0;   // line ends inside quoted fields
  const char *bad_at = nullptr;
  const char *why = nullptr;
};

inline constexpr const char *kLineEnds[] = {"", "\n", "\r\n"};

// Ends the record at p, which is the end of the data or a '\n'.
inline Split end_record(const char *start, const char *p, const char *end, Record &r) {
  if (p == end) {
    r.body_end = r.next = end;
    r.eol = 0;
  } else {
    r.body_end = p;
    r.eol = 1;
    if (p > start && p[-1] == '\r') {
      --r.body_end;
      r.eol = 2;
    }
    r.next = p + 1;
  }
  return Split::done;
}


// Splits the record at p into fields.  sep ' ' stands for runs of blanks
// (spaces and tabs), leading and trailing ones ignored; with another
// separator, blanks around a field (spaces, and tabs unless the separator
// is a tab) are dropped.  A field that starts with '"' is quoted (RFC 4180:
// separators and line ends inside are literal, "" is one quote); a quote
// elsewhere is literal.  Split::more: the record does not end within
// [p, end) and more input follows.
Split split_general(const char *p, const char *end, bool eof, char sep, Fields &fields, Record &r);

// The common case with a separator character, inline: a record without
// quotes, whose separators and end one scan finds; anything else goes to
// split_general.
inline Split split_record(const char *p, const char *end, bool eof, char sep, Fields &fields, Record &r) {
  if (sep == ' ') return split_general(p, end, eof, sep, fields, r);
  const char *start = p;
  fields.clear();
  r.inner_lines = 0;
  const bool tab_blank = sep != '\t';
  const char *b = p;
  for (;;) {
    const char *q = find_special(p, end, sep);
    if (q == end && !eof) return Split::more;
    if (q != end && *q == '"') return split_general(start, end, eof, sep, fields, r);
    if (q != end && *q == sep) {
      push_trimmed(fields, b, q, tab_blank);
      p = b = q + 1;
      continue;
    }
    const char *e = q;
    if (q != end && e > b && e[-1] == '\r') --e;
    push_trimmed(fields, b, e, tab_blank);
    return end_record(start, q, end, r);
  }
}


// A blank line or a comment line (first non-blank character '#') at p:
// returns its line end ('\n' or end) in line_end, or false when p starts a
// record.  need_more: the line does not end within the data.
bool other_line(const char *p, const char *end, bool eof, const char *&line_end, bool &need_more);

// Whether the line at p ends in CR alone, as old Mac files end their lines:
// a CR that neither ends the data nor comes before a '\n' occurs before the
// first '\n'.  Such a table reads as one long line, so it is named instead.
bool line_ends_in_cr(const char *p, const char *end);

constexpr const char *kCrMessage =
    "the lines end in CR alone (old Mac line ends): convert them first, e.g. tr '\\r' '\\n' < FILE > NEW";

}  // namespace reading
}  // namespace tarvel_cli

#endif
