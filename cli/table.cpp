// Reading p-values from tables and from plain numbers (see table.h).
//
// The input is read in chunks of a megabyte into one buffer, decompressed on
// the way when it starts with gzip's magic bytes.  Records (a line, or
// several when a quoted field spans lines) are split in place: a field is a
// view into the buffer, and only the requested fields are converted.  A
// record that does not end within the buffer is moved to its front and the
// rest is read after it, so the buffer holds one chunk plus the longest
// record.
#include "table.h"

#include "input.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace tarvel_cli {

// ---- Values -------------------------------------------------------------------

Values::Values(const Values &other) {
  if (other.size_ == 0) return;
  data_ = static_cast<double *>(std::malloc(other.size_ * sizeof(double)));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, other.data_, other.size_ * sizeof(double));
  size_ = capacity_ = other.size_;
}

Values &Values::operator=(const Values &other) {
  if (this != &other) {
    Values copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Values &Values::operator=(Values &&other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    drain_ = other.drain_;
    drained_ = other.drained_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.drain_ = nullptr;
    other.drained_ = 0;
  }
  return *this;
}

Values::~Values() { std::free(data_); }

void Values::clear() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void Values::flush() {
  if (drain_ == nullptr || size_ == 0) return;
  drain_->take(data_, size_);
  drained_ += size_;
  size_ = 0;
}

void Values::grow() {
  if (drain_ != nullptr && capacity_ > 0) flush();
  if (drain_ != nullptr) {
    // The batch starts small and grows to kBatch as values come, so that
    // many small series (groups) hold little.
    const std::size_t capacity = capacity_ == 0 ? 64 : std::min(capacity_ * 2, kBatch);
    if (capacity != capacity_) {
      void *grown = std::realloc(data_, capacity * sizeof(double));
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<double *>(grown);
      capacity_ = capacity;
    }
    return;
  }
  // Doubling: the pages past size() are never touched, so the unused part
  // of a large block is not resident.
  constexpr std::size_t kMax = static_cast<std::size_t>(-1) / sizeof(double) / 2;
  if (capacity_ >= kMax) throw std::bad_alloc();
  const std::size_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
  void *grown = std::realloc(data_, capacity * sizeof(double));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<double *>(grown);
  capacity_ = capacity;
}

namespace {

constexpr std::size_t kChunk = std::size_t(1) << 20;       // one read
constexpr std::size_t kMaxRecord = std::size_t(64) << 20;  // one record (or plain-number field)
constexpr int kSampleRows = 20;                            // data rows looked at by the detection
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kPadding = 16;

// ---- text helpers ---------------------------------------------------------------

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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// White space between plain numbers, and before the '#' of a comment line.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string at(const std::string &source, std::uint64_t line) {
  return source + ":" + std::to_string(line) + ": ";
}

std::string plural(std::size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string system_message(int err) { return std::generic_category().message(err); }

// "0,5", "-0,5", ",5", "1,5e-3": a number written with a decimal comma.
bool looks_decimal_comma(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i >= s.size() || s[i] != ',') return false;
  ++i;
  const std::size_t frac = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == frac) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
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

// ---- values -----------------------------------------------------------------------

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

__attribute__((noinline)) Parsed parse_value_slow(const char *first, std::size_t size, bool decimal_comma,
                                                  double &value, const char *&why) {
  if (size <= 3) {
    if (size == 0) return Parsed::missing;
    if ((size == 2 && lower(first[0]) == 'n' && lower(first[1]) == 'a') ||
        (size == 3 && lower(first[0]) == 'n' && lower(first[1]) == 'a' && lower(first[2]) == 'n'))
      return Parsed::missing;
  }
  char local[64];
  std::string long_copy;
  if (decimal_comma) {
    char *to = local;
    if (size >= sizeof local) {
      long_copy.resize(size);
      to = &long_copy[0];
    }
    for (std::size_t i = 0; i < size; ++i) {
      const char c = first[i];
      if (c == '.') {
        why = "not a number (the table writes decimal commas)";
        return Parsed::bad;
      }
      to[i] = c == ',' ? '.' : c;
    }
    first = to;
  }
  const char *last = first + size;
  double v = 0.0;
  const auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec == std::errc::invalid_argument || res.ptr != last) {
    why = "not a number";
    return Parsed::bad;
  }
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double; strtod tells which.  A value
    // that underflows is a p-value of (nearly) 0 and is kept as strtod
    // rounds it; one that overflows is outside [0, 1].
    const std::string copy(first, size);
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

// The decoded input in a buffer that holds one chunk past the current
// position, and more when a record needs it.
class Buffer {
 public:
  Buffer(Input &in, std::string *keep, const Progress *progress, int copy_to = -1)
      : in_(in), keep_(keep), progress_(progress), copy_to_(copy_to) {}

  const char *begin() const { return data_.get(); }
  const char *pos() const { return data_.get() + pos_; }
  const char *end() const { return data_.get() + end_; }
  bool eof() const { return eof_; }
  void advance_to(const char *p) { pos_ = static_cast<std::size_t>(p - data_.get()); }
  std::size_t available() const { return end_ - pos_; }

  // Reads one more chunk after the bytes from pos() on (moved to the front
  // first); false on a read error.  At the end of the input sets eof().
  bool more(std::string &error) {
    if (eof_) return true;
    if (pos_ > 0 && end_ > pos_) std::memmove(data_.get(), data_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    if (capacity_ - end_ < kChunk) {
      std::size_t capacity = capacity_ == 0 ? kChunk + (kChunk >> 2) : capacity_ * 2;
      if (end_ > kMaxRecord) {
        error = "record too long";
        return false;
      }
      // 16 bytes of padding past the capacity for the scans' wide loads;
      // value-initialised so that every byte they read is determinate.
      std::unique_ptr<char[]> grown(new char[capacity + kPadding]());
      if (end_ > 0) std::memcpy(grown.get(), data_.get(), end_);
      data_ = std::move(grown);
      capacity_ = capacity;
    }
    std::size_t got = 0;
    if (!in_.read(data_.get() + end_, kChunk, got, error)) return false;
    if (got == 0) {
      eof_ = true;
    } else {
      if (keep_ != nullptr) keep_->append(data_.get() + end_, got);
      if (copy_to_ >= 0 && !write_all(copy_to_, data_.get() + end_, got)) {
        error = "<stdin>: cannot write its copy to the temporary folder: " + system_message(errno);
        return false;
      }
      if (first_) {
        first_ = false;
        // A UTF-8 byte order mark is not part of the first line.
        if (got >= 3 && std::memcmp(data_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
      }
      end_ += got;
    }
    if (progress_ != nullptr && *progress_) (*progress_)(in_.raw_bytes(), rows_);
    return true;
  }

  // Reads until at least n bytes follow pos() or the input ends.
  bool fill(std::size_t n, std::string &error) {
    while (!eof_ && available() < n)
      if (!more(error)) return false;
    return true;
  }

  std::uint64_t rows_ = 0;  // for the progress report

 private:
  static bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  Input &in_;
  std::string *keep_;
  const Progress *progress_;
  int copy_to_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0, pos_ = 0, end_ = 0;
  bool eof_ = false;
  bool first_ = true;
};

// ---- records ------------------------------------------------------------------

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

std::string_view view(const Field &f) { return std::string_view(f.data, f.size); }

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

const char *kLineEnds[] = {"", "\n", "\r\n"};

// Ends the record at p, which is the end of the data or a '\n'.
Split end_record(const char *start, const char *p, const char *end, Record &r) {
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

// Splits the record at p into fields.  sep ' ' stands for runs of blanks
// (spaces and tabs), leading and trailing ones ignored; with another
// separator, blanks around a field (spaces, and tabs unless the separator
// is a tab) are dropped.  A field that starts with '"' is quoted (RFC 4180:
// separators and line ends inside are literal, "" is one quote); a quote
// elsewhere is literal.  Split::more: the record does not end within
// [p, end) and more input follows.
__attribute__((noinline)) Split split_general(const char *p, const char *end, bool eof, char sep, Fields &fields,
                                              Record &r) {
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

constexpr const char *kCrMessage =
    "the lines end in CR alone (old Mac line ends): convert them first, e.g. tr '\\r' '\\n' < FILE > NEW";

// ---- the layout of a table ------------------------------------------------------

struct Layout {
  char sep = ',';
  bool decimal_comma = false;
  bool row_names = false;
  std::size_t header_fields = 0;
  std::size_t fields = 0;            // fields per data row
  std::vector<std::string> names;    // the header's named columns
  std::vector<std::size_t> wanted;   // field index per requested column
  std::size_t group_field = kNone;
};

// The header and the first data rows, split with one separator.
struct Sample {
  Fields header;
  std::vector<Fields> rows;
};

// False when the separator cannot split the header or a sampled row; the
// sample ends early at the end of the buffered data.
bool take_sample(const char *p, const char *end, bool eof, char sep, Sample &s) {
  Record r;
  s.rows.clear();
  if (split_record(p, end, eof, sep, s.header, r) != Split::done) return false;
  p = r.next;
  Fields fields;
  while (static_cast<int>(s.rows.size()) < kSampleRows && p < end) {
    const char *line_end = nullptr;
    bool need_more = false;
    if (other_line(p, end, eof, line_end, need_more)) {
      if (need_more || line_end == end) return true;
      p = line_end + 1;
      continue;
    }
    const Split split = split_record(p, end, eof, sep, fields, r);
    if (split == Split::bad) return false;
    if (split == Split::more) return true;
    s.rows.push_back(fields);
    p = r.next;
  }
  return true;
}

// Whether a row holds two neighbouring unquoted fields that read as one
// number split at a decimal comma ("0", "5").
bool has_split_number(const Fields &row) {
  for (std::size_t i = 0; i + 1 < row.size(); ++i)
    if (!row[i].quoted && !row[i + 1].quoted && looks_integer_part(view(row[i])) &&
        looks_fraction_part(view(row[i + 1])))
      return true;
  return false;
}

// Whether rows with one field more than the header carry R's row names:
// the names are distinct, and in a comma-separated table the rows do not
// all hold what reads as a number split at a decimal comma ("0,5" read as
// "0" and "5"), which would give the same shape.
bool row_names_fit(const Sample &s, char sep) {
  std::vector<std::string_view> names;
  bool all_split_numbers = sep == ',';
  for (const Fields &row : s.rows) {
    if (row.size() != s.header.size() + 1) continue;
    names.push_back(view(row[0]));
    if (!has_split_number(row)) all_split_numbers = false;
  }
  if (names.empty() || all_split_numbers) return false;
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// How many of the sampled rows, from the first on, share the first row's
// field count, when the header matches that count (or matches it with row
// names); count receives it.  All of them: the separator fits.
std::size_t fitting_rows(const Sample &s, char sep, std::size_t &count) {
  const std::size_t h = s.header.size();
  count = s.rows.empty() ? h : s.rows[0].size();
  if (count != h && !(count == h + 1 && row_names_fit(s, sep))) return 0;
  std::size_t n = 0;
  while (n < s.rows.size() && s.rows[n].size() == count) ++n;
  return n;
}

// Picks the separator for the table whose header starts at p (see
// TableOptions::sep).
char detect_sep(const char *p, const char *end, bool eof) {
  static const char kCandidates[] = {'\t', ';', ',', ' '};
  Sample s;
  char whole_header = 0;  // the first fit that leaves the header whole
  char best = 0;          // the candidate that fits the most leading rows
  std::size_t best_rows = 0;
  bool blanks_split_header = false;
  for (char sep : kCandidates) {
    std::size_t count = 0;
    if (!take_sample(p, end, eof, sep, s)) continue;
    if (sep == ' ') blanks_split_header = s.header.size() >= 2;
    const std::size_t fit = fitting_rows(s, sep, count);
    if (count < 2) continue;
    if (fit == s.rows.size()) {
      if (s.header.size() >= 2) return sep;
      if (whole_header == 0) whole_header = sep;
    } else if (fit > best_rows && s.header.size() >= 2) {
      best = sep;
      best_rows = fit;
    }
  }
  if (whole_header != 0) return whole_header;
  // No candidate fits every sampled row: the one that fits the most rows
  // from the first on, so that the first row whose count differs is
  // reported; without one, the first separator character in the sampled
  // lines, else blanks when they split the header (a blank-separated table
  // whose first row is already at fault: the message names that row).
  if (best != 0) return best;
  const std::size_t n = static_cast<std::size_t>(end - p);
  const std::string_view text(p, n);
  for (char sep : {'\t', ';', ','})
    if (text.find(sep) != std::string_view::npos) return sep;
  return blanks_split_header ? ' ' : ',';
}

// Whether a sampled field is a number with a decimal comma.
bool sample_has_decimal_commas(const Sample &s) {
  for (const Fields &row : s.rows)
    for (const Field &f : row)
      if (!f.escaped && looks_decimal_comma(view(f))) return true;
  return false;
}

// Finds a requested column among the header's names; false with a message.
bool resolve(const std::string &wanted, const std::vector<std::string> &names, std::size_t &index,
             std::string &why) {
  if (all_digits(wanted)) {
    unsigned long long k = 0;
    const auto res = std::from_chars(wanted.data(), wanted.data() + wanted.size(), k);
    if (res.ec != std::errc() || k == 0 || k > names.size()) {
      why = "column " + quoted(wanted) + " out of range: the header names " + plural(names.size(), "column", "columns");
      return false;
    }
    index = static_cast<std::size_t>(k - 1);
    return true;
  }
  std::vector<std::size_t> exact, folded;
  for (std::size_t j = 0; j < names.size(); ++j) {
    if (names[j] == wanted) exact.push_back(j);
    if (equals_ignoring_case(names[j], wanted)) folded.push_back(j);
  }
  auto positions = [](const std::vector<std::size_t> &at) {
    std::string out;
    for (std::size_t i = 0; i < at.size(); ++i) out += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + std::to_string(at[i] + 1);
    return out;
  };
  if (exact.size() == 1) {
    index = exact[0];
    return true;
  }
  if (exact.size() > 1) {
    why = "column " + quoted(wanted) + " occurs " + std::to_string(exact.size()) + " times in the header (columns " +
          positions(exact) + ")";
    return false;
  }
  if (folded.size() == 1) {
    index = folded[0];
    return true;
  }
  if (folded.size() > 1) {
    why = "column " + quoted(wanted) + " is ambiguous: it matches ";
    for (std::size_t i = 0; i < folded.size(); ++i)
      why += (i == 0 ? "" : i + 1 == folded.size() ? " and " : ", ") + quoted(names[folded[i]]);
    why += " when case is ignored (columns " + positions(folded) + ")";
    return false;
  }
  // Unknown: list the columns, the first ones when there are very many.
  constexpr std::size_t kListed = 12;
  why = "no column named " + quoted(wanted) + "; the columns are ";
  const std::size_t listed = names.size() > kListed ? kListed - 2 : names.size();
  for (std::size_t i = 0; i < listed; ++i) why += (i == 0 ? "" : ", ") + quoted(names[i]);
  if (listed < names.size()) why += ", ... (" + std::to_string(names.size()) + " in all)";
  if (names.empty()) why += "none";
  return false;
}

// ---- the reading engine -----------------------------------------------------------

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
    bool header_done = false;
    for (;;) {
      if (buf_.available() == 0) {
        if (buf_.eof()) break;
        if (!buf_.more(error_)) return fail_read();
        continue;
      }
      const char *p = buf_.pos();
      // A record that starts with anything but a blank or '#' is not a
      // blank or comment line.
      if (header_done && (is_space(*p) || *p == '\n' || *p == '#')) {
        const char *line_end = nullptr;
        bool need_more = false;
        if (other_line(p, buf_.end(), buf_.eof(), line_end, need_more)) {
          if (need_more) {
            if (!buf_.more(error_)) return fail_read();
            continue;
          }
          if (!emit_other(h, line_end)) return false;
          continue;
        }
      }
      const Split split = split_record(p, buf_.end(), buf_.eof(), layout.sep, fields, r);
      if (split == Split::more) {
        if (!buf_.more(error_)) return fail_read();
        continue;
      }
      if (split == Split::bad) {
        error_ = at(source_, line_ + lines_before(p, r.bad_at)) + r.why + ": " + quoted(std::string_view(r.bad_at, static_cast<std::size_t>(std::min<std::ptrdiff_t>(buf_.end() - r.bad_at, 200))));
        return false;
      }
      const std::size_t size = static_cast<std::size_t>(r.body_end - p);
      if (!header_done) {
        header_done = true;
        if (!h.header(p, size, r.eol, layout)) return false;
      } else {
        if (fields.size() != layout.fields) return bad_count(fields, layout);
        ++buf_.rows_;
        if (!h.row(p, size, r.eol, fields, line_)) return false;
      }
      line_ += 1 + r.inner_lines;
      buf_.advance_to(r.next);
    }
    return true;
  }

  std::uint64_t line() const { return line_; }

  // The line of the byte at q in the record that starts at p.
  std::uint64_t lines_before(const char *p, const char *q) const {
    return static_cast<std::uint64_t>(std::count(p, q, '\n'));
  }

 private:
  bool fail_read() {
    if (error_ != "record too long") return false;
    // The pending record, from the buffer's position: blamed on a quote
    // only when a quoted field is open in it.
    const char *p = buf_.pos(), *end = buf_.end();
    const std::string limit = std::to_string(kMaxRecord >> 20) + " MB";
    if (line_ends_in_cr(p, end)) {
      error_ = at(source_, line_) + kCrMessage;
      return false;
    }
    Fields fields;
    Record r;
    const char sep = sep_ != 0 ? sep_ : options_.sep != 0 ? options_.sep : ',';
    const bool open_quote = std::memchr(p, '"', static_cast<std::size_t>(end - p)) != nullptr &&
                            split_general(p, end, true, sep, fields, r) == Split::bad &&
                            std::strcmp(r.why, "unterminated quoted field") == 0;
    if (open_quote)
      error_ = at(source_, line_ + lines_before(p, r.bad_at)) + "a record longer than " + limit +
               ": the quoted field that opens here does not close (an unterminated quoted field?)";
    else
      error_ = at(source_, line_) + "a line longer than " + limit + ", the most one line may hold";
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
    const char *p = buf_.pos(), *end = buf_.end();
    const bool eof = buf_.eof();
    if (line_ends_in_cr(p, end)) {
      error_ = at(source_, line_) + kCrMessage;
      return false;
    }
    layout.sep = options_.sep != 0 ? options_.sep : detect_sep(p, end, eof);
    sep_ = layout.sep;
    Sample s;
    take_sample(p, end, eof, layout.sep, s);
    Record r;
    Fields header;
    const Split split = split_record(p, end, eof, layout.sep, header, r);
    if (split == Split::bad) {
      error_ = at(source_, line_ + lines_before(p, r.bad_at)) + r.why + ": " +
               quoted(std::string_view(r.bad_at, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - r.bad_at, 200))));
      return false;
    }
    layout.header_fields = header.size();
    std::string scratch;
    // R's row names: an empty first header field, or rows with one field more.
    const bool empty_first = header.size() >= 2 && header[0].size == 0;
    const bool one_more = !s.rows.empty() && s.rows[0].size() == header.size() + 1 && row_names_fit(s, layout.sep);
    layout.row_names = empty_first || one_more;
    layout.fields = one_more ? header.size() + 1 : header.size();
    for (std::size_t j = empty_first ? 1 : 0; j < header.size(); ++j)
      layout.names.emplace_back(field_text(header[j], scratch));

    if (options_.decimal_comma == 1)
      layout.decimal_comma = true;
    else if (options_.decimal_comma == -1)
      layout.decimal_comma = layout.sep == ';' && sample_has_decimal_commas(s);

    const std::size_t offset = layout.row_names ? 1 : 0;
    std::string why;
    for (std::size_t w = 0; w < options_.columns.size(); ++w) {
      const std::string &c = options_.columns[w];
      std::size_t j = 0;
      if (!resolve(c, layout.names, j, why)) {
        error_ = at(source_, line_) + why;
        return false;
      }
      // Two requests for one column would fit and annotate it twice under
      // one name.
      for (std::size_t v = 0; v < w; ++v)
        if (layout.wanted[v] == j + offset) {
          error_ = at(source_, line_) + "column \"" + options_.columns[v] + "\" and column \"" + c +
                   "\" are the same column, \"" + layout.names[j] + "\"";
          return false;
        }
      layout.wanted.push_back(j + offset);
    }
    if (!options_.group_by.empty()) {
      std::size_t j = 0;
      if (!resolve(options_.group_by, layout.names, j, why)) {
        error_ = at(source_, line_) + "group column: " + why;
        return false;
      }
      layout.group_field = j + offset;
    }
    return true;
  }

  // A row with another field count than the table's.
  bool bad_count(const Fields &fields, const Layout &layout) {
    std::string msg = at(source_, line_) + plural(fields.size(), "field", "fields") + ", but ";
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
    error_ = msg;
    return false;
  }

  Buffer &buf_;
  const std::string &source_;
  const TableOptions &options_;
  char sep_ = 0;  // the separator, once settled
  std::string &error_;
  std::uint64_t line_ = 1;
};

// The groups seen so far, by name.
class Groups {
 public:
  explicit Groups(std::vector<std::string> &names) : names_(names) {}
  // The index of the group named text, added when new; kNone past kMaxGroups.
  std::size_t find(std::string_view text, bool add) {
    if (last_ != kNone && names_[last_] == text) return last_;
    key_.assign(text.data(), text.size());
    const auto it = index_.find(key_);
    if (it != index_.end()) return last_ = it->second;
    if (!add || names_.size() >= kMaxGroups) return kNone;
    names_.push_back(key_);
    index_.emplace(key_, names_.size() - 1);
    return last_ = names_.size() - 1;
  }
  void index_existing() {
    for (std::size_t g = 0; g < names_.size(); ++g) index_.emplace(names_[g], g);
  }

 private:
  std::vector<std::string> &names_;
  std::unordered_map<std::string, std::size_t> index_;
  std::string key_;
  std::size_t last_ = kNone;
};

std::string in_column(const std::string &name) { return " (column " + quoted(name) + ")"; }

// The handler of read_table for a table.
class Collect {
 public:
  Collect(Table &out, const std::string &source, std::string &error, const Engine &engine,
          const TableOptions &options)
      : out_(out), source_(source), error_(error), engine_(engine), options_(options), groups_(out.group_names) {}

  bool other(const char *, std::size_t, int) { return true; }

  bool header(const char *, std::size_t, int, const Layout &layout) {
    layout_ = &layout;
    out_.header_names = layout.names;
    for (std::size_t f : layout.wanted) {
      const std::size_t offset = layout.row_names ? 1 : 0;
      out_.column_names.push_back(layout.names[f - offset]);
    }
    columns_ = layout.wanted.size();
    held_.assign(columns_, 0);
    if (layout.group_field == kNone) add_group();
    return true;
  }

  bool row(const char *record, std::size_t, int, const Fields &fields, std::uint64_t line) {
    std::size_t g = 0;
    if (layout_->group_field != kNone) {
      g = groups_.find(field_text(fields[layout_->group_field], scratch_), true);
      if (g == kNone) {
        error_ = at(source_, line) + "more than " + std::to_string(kMaxGroups) + " groups" +
                 in_column(layout_->names[layout_->group_field - (layout_->row_names ? 1 : 0)]);
        return false;
      }
      while (by_group_.size() < (g + 1) * columns_) add_series();
    }
    Series *series = &by_group_[g * columns_];
    for (std::size_t c = 0; c < columns_; ++c) {
      const Field &f = fields[layout_->wanted[c]];
      double v = 0.0;
      const char *why = nullptr;
      const std::string_view text = f.escaped ? field_text(f, scratch_) : view(f);
      switch (parse_value(text.data(), text.size(), layout_->decimal_comma, v, why)) {
        case Parsed::value:
          // Held values are limited as they come, so that a table too
          // large to hold is refused before it fills the memory.
          if (series[c].values.held() && options_.max_values != 0 && ++held_[c] > options_.max_values) {
            error_ = source_ + ": more than " + std::to_string(options_.max_values) + " values" +
                     in_column(out_.column_names[c]);
            out_.over_limit = true;
            return false;
          }
          series[c].values.push_back(v);
          break;
        case Parsed::missing:
          ++series[c].n_missing;
          break;
        case Parsed::bad: {
          const std::uint64_t at_line = line + engine_.lines_before(record, f.data);
          error_ = at(source_, at_line) + why + ": " + quoted(text) + in_column(out_.column_names[c]);
          if (!layout_->decimal_comma && looks_decimal_comma(text))
            error_ += " (a decimal comma? name it with --decimal-comma)";
          return false;
        }
      }
    }
    return true;
  }

  // Arranges the series column-major, their last values drained.
  void finish() {
    const std::size_t groups = out_.group_names.size();
    while (by_group_.size() < groups * columns_) add_series();
    for (Series &s : by_group_) s.values.flush();
    out_.series.resize(groups * columns_);
    for (std::size_t g = 0; g < groups; ++g)
      for (std::size_t c = 0; c < columns_; ++c) out_.series[c * groups + g] = std::move(by_group_[g * columns_ + c]);
  }

 private:
  void add_group() {
    out_.group_names.emplace_back();
    while (by_group_.size() < out_.group_names.size() * columns_) add_series();
  }
  void add_series() {
    Series s;
    s.column = by_group_.size() % columns_;
    s.group = by_group_.size() / columns_;
    if (options_.drain) s.values.set_drain(options_.drain(s.column, s.group));
    by_group_.push_back(std::move(s));
  }

  Table &out_;
  const std::string &source_;
  std::string &error_;
  const Engine &engine_;
  const TableOptions &options_;
  Groups groups_;
  const Layout *layout_ = nullptr;
  std::size_t columns_ = 0;
  std::vector<Series> by_group_;  // series[g * columns + c] while reading
  std::vector<std::uint64_t> held_;  // values held, per column
  std::string scratch_;
};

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

// Whether a field reads as a column's name rather than a mistyped number:
// it starts with a letter or a quote, and is no spelling of NaN or infinity.
bool looks_like_name(std::string_view text) {
  if (text.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(text[0]);
  if (!std::isalpha(c) && c != '"') return false;
  auto starts = [&](const char *w) {
    return text.size() >= 3 && std::tolower(static_cast<unsigned char>(text[0])) == w[0] &&
           std::tolower(static_cast<unsigned char>(text[1])) == w[1] &&
           std::tolower(static_cast<unsigned char>(text[2])) == w[2];
  };
  return !starts("nan") && !starts("inf");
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

bool read_any(Input &in, const std::string &source, const TableOptions &options, Table &out, std::string &error,
              const Progress *progress) {
  out = Table();
  error.clear();
  Buffer buf(in, options.keep_text ? &out.text : nullptr, progress, options.copy_to);
  if (options.columns.empty()) return read_plain(buf, source, options, out, error);
  if (options.sep != 0 && options.sep != ',' && options.sep != '\t' && options.sep != ';' && options.sep != ' ') {
    error = source + ": the separator must be ',', tab, ';' or blanks";
    return false;
  }
  Engine engine(buf, source, options, error);
  Layout layout;
  Collect collect(out, source, error, engine, options);
  if (!engine.run(collect, layout)) return false;
  collect.finish();
  out.rows = buf.rows_;
  out.sep = layout.sep;
  out.decimal_comma = layout.decimal_comma;
  out.row_names = layout.row_names;
  // Every requested column must hold values somewhere.
  const std::size_t groups = out.group_names.size();
  for (std::size_t c = 0; c < out.column_names.size(); ++c) {
    std::uint64_t n = 0, held = 0, missing = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const Series &s = out.series[c * groups + g];
      n += s.values.count();
      if (s.values.held()) held += s.values.count();
      missing += s.n_missing;
    }
    if (options.max_values != 0 && held > options.max_values) {
      error = source + ": more than " + std::to_string(options.max_values) + " values" +
              in_column(out.column_names[c]);
      out.over_limit = true;
      return false;
    }
    if (n == 0) {
      error = source + ": no values" + in_column(out.column_names[c]);
      if (missing > 0) error += " (" + std::to_string(missing) + " missing)";
      return false;
    }
  }
  return true;
}

// ---- the second pass ------------------------------------------------------------

// The handler of for_each_record for a table.
class Replay {
 public:
  Replay(const Table &table, const RecordSink &sink, const std::string &source, std::string &error,
         const Engine &engine, const TableOptions &options)
      : table_(table), sink_(sink), source_(source), error_(error), engine_(engine), options_(options),
        names_(table.group_names), groups_(names_) {
    groups_.index_existing();
    const std::size_t n = table.column_names.size() * table.group_names.size();
    next_.assign(n, 0);
    index_.assign(table.column_names.size(), kNone);
  }

  bool other(const char *record, std::size_t size, int eol) {
    return sink_(std::string_view(record, size), kLineEnds[eol], RecordKind::other, 0, nullptr);
  }

  bool header(const char *record, std::size_t size, int eol, const Layout &layout) {
    layout_ = &layout;
    if (layout.sep != table_.sep || layout.row_names != table_.row_names ||
        layout.decimal_comma != table_.decimal_comma || layout.wanted.size() != table_.column_names.size())
      return changed();
    return sink_(std::string_view(record, size), kLineEnds[eol], RecordKind::header, 0, nullptr);
  }

  bool row(const char *record, std::size_t size, int eol, const Fields &fields, std::uint64_t line) {
    std::size_t g = 0;
    if (layout_->group_field != kNone) {
      g = groups_.find(field_text(fields[layout_->group_field], scratch_), false);
      if (g == kNone) return changed();
    }
    const std::size_t groups = table_.group_names.size();
    for (std::size_t c = 0; c < index_.size(); ++c) {
      const Field &f = fields[layout_->wanted[c]];
      double v = 0.0;
      const char *why = nullptr;
      const std::string_view text = f.escaped ? field_text(f, scratch_) : view(f);
      switch (parse_value(text.data(), text.size(), layout_->decimal_comma, v, why)) {
        case Parsed::value: {
          std::size_t &next = next_[c * groups + g];
          const Series &s = table_.series[c * groups + g];
          if (next >= s.values.count() || (s.values.held() && !(s.values[next] == v))) return changed();
          if (!s.values.held() && options_.replayed) options_.replayed(c * groups + g, v);
          index_[c] = next++;
          break;
        }
        case Parsed::missing:
          index_[c] = kNone;
          break;
        case Parsed::bad:
          error_ = at(source_, line + engine_.lines_before(record, f.data)) + why + ": " + quoted(text) +
                   in_column(table_.column_names[c]);
          return false;
      }
    }
    return sink_(std::string_view(record, size), kLineEnds[eol], RecordKind::row, g, index_.data());
  }

  bool complete() {
    for (std::size_t i = 0; i < next_.size(); ++i)
      if (next_[i] != table_.series[i].values.count()) return changed();
    return true;
  }

 private:
  bool changed() {
    error_ = source_ + ": the input changed since it was read";
    return false;
  }

  const Table &table_;
  const RecordSink &sink_;
  const std::string &source_;
  std::string &error_;
  const Engine &engine_;
  const TableOptions &options_;
  std::vector<std::string> names_;
  Groups groups_;
  const Layout *layout_ = nullptr;
  std::vector<std::size_t> next_, index_;
  std::string scratch_;
};

// Plain numbers line by line: a line with one field is a row.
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

bool replay_any(Input &in, const std::string &source, const TableOptions &options, const Table &table,
                const RecordSink &sink, std::string &error) {
  error.clear();
  Buffer buf(in, nullptr, nullptr);
  if (options.columns.empty()) return replay_plain(buf, source, table, sink, options.replayed, error);
  Engine engine(buf, source, options, error);
  Layout layout;
  Replay replay(table, sink, source, error, engine, options);
  if (!engine.run(replay, layout)) return false;
  return replay.complete();
}

}  // namespace

bool read_table(const std::string &path, const std::string &source_name, const TableOptions &options, Table &out,
                std::string &error, const Progress &progress) {
  Input in;
  if (!in.open_file(path, source_name, error, options.read_from)) return false;
  if (!read_any(in, source_name, options, out, error, progress ? &progress : nullptr)) return false;
  out.gzip = in.gzip();
  return true;
}

bool read_table_text(std::string_view text, const std::string &source_name, const TableOptions &options, Table &out,
                     std::string &error) {
  Input in;
  in.open_memory(text, source_name);
  if (!read_any(in, source_name, options, out, error, nullptr)) return false;
  out.gzip = in.gzip();
  return true;
}

bool for_each_record(const std::string &path, const std::string &source_name, const TableOptions &options,
                     const Table &table, const RecordSink &sink, std::string &error) {
  Input in;
  if (options.keep_text) {
    in.open_memory(table.text, source_name);
  } else {
    if (path == "-" && options.read_from < 0) {
      error = source_name + ": standard input cannot be read twice: read it with the text kept";
      return false;
    }
    if (!in.open_file(path, source_name, error, options.read_from)) return false;
  }
  return replay_any(in, source_name, options, table, sink, error);
}

// Formats on the calling thread, a buffer of about a megabyte at a time.
bool for_each_record_chunked(const std::string &path, const std::string &source_name, const TableOptions &options,
                             const Table &table, ChunkSink &sink, unsigned, std::string &error) {
  std::string out, why;
  bool stopped = false, write_failed = false;
  const bool ok = for_each_record(
      path, source_name, options, table,
      [&](std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
          const std::size_t *index) {
        if (!sink.format(record, line_end, kind, group, index, out, why)) {
          stopped = true;
          return false;
        }
        if (out.size() >= kChunk) {
          if (!sink.write(out)) {
            write_failed = true;
            return false;
          }
          out.clear();
        }
        return true;
      },
      error);
  if (stopped) {
    error = why;
    return false;
  }
  if (!ok || write_failed) return false;
  if (!out.empty() && !sink.write(out)) {
    error.clear();
    return false;
  }
  return true;
}

}  // namespace tarvel_cli
