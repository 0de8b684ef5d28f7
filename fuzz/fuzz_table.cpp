// The table reader on arbitrary input, and its second pass.
//
// Input layout: the bytes before the first NUL are settings, one per line:
// "sep=C" (C one of , ; tab space), "dec=-1|0|1", "col=NAME" (repeatable),
// "group=NAME", "keep"; the bytes after it are the input text (plain or
// gzip).  Without a NUL the whole input is text, read as plain numbers.
//
// Invariants: a failure comes with a one-line message; a success holds one
// series per (column, group), only finite values in [0, 1], at least one
// value per requested column, distinct group names; the second pass over
// the kept text of a table succeeds, hands every value back at its index,
// and reproduces the text (without its byte order mark) byte for byte; and
// a read on four threads in chunks of a few bytes (the size taken from the
// input) gives what the read on one thread gives, message or table, as does
// the second pass in such chunks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "table.h"

namespace {

// A table's whole contents, to compare two reads.
std::string contents(const tarvel_cli::Table &t) {
  std::string out = std::to_string(t.rows) + " " + std::to_string(t.sep) + " " + std::to_string(t.decimal_comma) +
                    " " + std::to_string(t.row_names) + "\n";
  for (const std::string &n : t.header_names) out += "h " + n + "\n";
  for (const std::string &n : t.column_names) out += "c " + n + "\n";
  for (const std::string &n : t.group_names) out += "g " + n + "\n";
  for (const tarvel_cli::Series &s : t.series) {
    out += "s " + std::to_string(s.column) + " " + std::to_string(s.group) + " " + std::to_string(s.n_missing);
    for (double v : s.values) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      out += " " + std::to_string(bits);
    }
    out += "\n";
  }
  return out;
}

// The second pass as lines of text, for every record.
class Lines : public tarvel_cli::ChunkSink {
 public:
  bool format(std::string_view record, std::string_view line_end, tarvel_cli::RecordKind kind, std::size_t group,
              const std::size_t *index, std::string &out, std::string &) const override {
    out += std::to_string(static_cast<int>(kind)) + " " + std::to_string(group);
    for (std::size_t c = 0; kind == tarvel_cli::RecordKind::row && c < columns; ++c) out += " " + std::to_string(index[c]);
    out += " ";
    out.append(record.data(), record.size());
    out.append(line_end.data(), line_end.size());
    out += "\n";
    return true;
  }
  bool write(std::string_view text) override {
    written.append(text.data(), text.size());
    return true;
  }
  std::size_t columns = 0;
  std::string written;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  tarvel_cli::TableOptions o;
  std::string_view text = all;
  const std::size_t nul = all.find('\0');
  if (nul != std::string_view::npos) {
    std::string_view settings = all.substr(0, nul);
    text = all.substr(nul + 1);
    while (!settings.empty()) {
      const std::size_t nl = settings.find('\n');
      const std::string_view s = settings.substr(0, nl);
      if (s.substr(0, 4) == "sep=" && s.size() == 5 && std::string_view(",;\t ").find(s[4]) != std::string_view::npos)
        o.sep = s[4];
      else if (s == "dec=-1" || s == "dec=0" || s == "dec=1")
        o.decimal_comma = s == "dec=-1" ? -1 : s[4] - '0';
      else if (s.substr(0, 4) == "col=" && o.columns.size() < 4)
        o.columns.emplace_back(s.substr(4));
      else if (s.substr(0, 6) == "group=")
        o.group_by = std::string(s.substr(6));
      else if (s == "keep")
        o.keep_text = true;
      if (nl == std::string_view::npos) break;
      settings.remove_prefix(nl + 1);
    }
  }
  // The second pass needs the text; tables are always checked with it.
  if (!o.columns.empty()) o.keep_text = true;

  tarvel_cli::Table t;
  std::string error;
  const bool read = tarvel_cli::read_table_text(text, "in", o, t, error);
  // The same read on threads, in chunks of 1 to 64 bytes.
  tarvel_cli::TableOptions threaded = o;
  threaded.threads = 4;
  threaded.chunk_bytes = 1 + size % 64;
  {
    tarvel_cli::Table u;
    std::string why;
    const bool again = tarvel_cli::read_table_text(text, "in", threaded, u, why);
    FUZZ_CHECK(again == read);
    FUZZ_CHECK(why == error);
    if (read) FUZZ_CHECK(contents(u) == contents(t));
  }
  if (!read) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    return 0;
  }
  const std::size_t columns = t.column_names.size(), groups = t.group_names.size();
  FUZZ_CHECK(columns == (o.columns.empty() ? 1 : o.columns.size()));
  FUZZ_CHECK(groups >= 1 && t.series.size() == columns * groups);
  FUZZ_CHECK(std::set<std::string>(t.group_names.begin(), t.group_names.end()).size() == groups);
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t n = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const tarvel_cli::Series &s = t.series[c * groups + g];
      FUZZ_CHECK(s.column == c && s.group == g);
      for (double v : s.values) FUZZ_CHECK(std::isfinite(v) && v >= 0.0 && v <= 1.0);
      n += s.values.size();
    }
    FUZZ_CHECK(n >= 1);
  }
  if (!o.keep_text) return 0;

  std::string again;
  std::vector<std::size_t> seen(t.series.size(), 0);
  const bool replayed = tarvel_cli::for_each_record(
      "-", "in", o, t,
      [&](std::string_view record, std::string_view line_end, tarvel_cli::RecordKind kind, std::size_t group,
          const std::size_t *index) {
        again.append(record.data(), record.size());
        again.append(line_end.data(), line_end.size());
        if (kind == tarvel_cli::RecordKind::row) {
          FUZZ_CHECK(group < groups);
          for (std::size_t c = 0; c < columns; ++c) {
            if (index[c] == SIZE_MAX) continue;
            FUZZ_CHECK(index[c] == seen[c * groups + group]++);
          }
        }
        return true;
      },
      error);
  if (o.columns.empty() && !replayed) {
    // Plain numbers: only a line with several values is refused.
    FUZZ_CHECK(error.find("several values on one line") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(replayed);
  for (std::size_t i = 0; i < seen.size(); ++i) FUZZ_CHECK(seen[i] == t.series[i].values.size());
  // The second pass in chunks on threads and on one thread, record by record.
  if (!o.columns.empty()) {
    Lines one, four;
    one.columns = four.columns = columns;
    std::string e1, e4;
    FUZZ_CHECK(tarvel_cli::for_each_record_chunked("-", "in", o, t, one, 1, e1));
    FUZZ_CHECK(tarvel_cli::for_each_record_chunked("-", "in", threaded, t, four, 4, e4));
    FUZZ_CHECK(one.written == four.written);
  }
  std::string_view decoded = t.text;
  if (decoded.substr(0, 3) == "\xEF\xBB\xBF") decoded.remove_prefix(3);
  FUZZ_CHECK(again == decoded);
  return 0;
}
