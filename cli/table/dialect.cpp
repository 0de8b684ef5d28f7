// Detecting the dialect of a table (see dialect.h and TableOptions::sep).
#include "table/dialect.h"

#include <algorithm>
#include <string_view>

namespace tarvel_cli {
namespace reading {

namespace {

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

}  // namespace

bool settle_layout(const char *p, const char *end, bool eof, const TableOptions &options, const std::string &source,
                   std::uint64_t line, Layout &layout, std::string &error) {
  if (line_ends_in_cr(p, end)) {
    error = at(source, line) + kCrMessage;
    return false;
  }
  layout.sep = options.sep != 0 ? options.sep : detect_sep(p, end, eof);
  Sample s;
  take_sample(p, end, eof, layout.sep, s);
  Record r;
  Fields header;
  const Split split = split_record(p, end, eof, layout.sep, header, r);
  if (split == Split::bad) {
    error = at(source, line + static_cast<std::uint64_t>(std::count(p, r.bad_at, '\n'))) + r.why + ": " +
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

  if (options.decimal_comma == 1)
    layout.decimal_comma = true;
  else if (options.decimal_comma == -1)
    layout.decimal_comma = layout.sep == ';' && sample_has_decimal_commas(s);
  return resolve_columns(options, source, line, layout, error);
}

}  // namespace reading
}  // namespace tarvel_cli
