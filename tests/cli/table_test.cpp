// read_table and for_each_record: every table shape on files written by the
// tools that write them (fixtures/, made by fixtures/make-fixtures.sh), the
// refusals with their messages, plain numbers against the command line's
// first reader, groups and several columns against reading each alone, gzip
// and standard input, and the byte-for-byte second pass.
#include "table.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"
#include "table/values.h"

namespace {

using tarvel_cli::for_each_record;
using tarvel_cli::read_table;
using tarvel_cli::read_table_text;
using tarvel_cli::RecordKind;
using tarvel_cli::Table;
using tarvel_cli::TableOptions;

const std::string kFixtures = TARVEL_TABLE_FIXTURES;

std::string fixture(const std::string &name) { return kFixtures + "/" + name; }

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file in the test's temporary folder, removed at the end of the scope.
class TempFile {
 public:
  explicit TempFile(const std::string &text) {
    char name[] = "/tmp/tarvel-table-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// gzip of text as one member (windowBits 16 + 15 writes the gzip wrapper).
std::string gzip(const std::string &text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TableOptions columns(std::vector<std::string> names) {
  TableOptions o;
  o.columns = std::move(names);
  return o;
}

std::vector<double> values_of(const Table &t, std::size_t c, std::size_t g = 0) {
  return t.series.at(c * t.group_names.size() + g).values.to_vector();
}

// ---- shapes -------------------------------------------------------------------

struct Shape {
  const char *file;
  std::vector<std::string> columns;
  char sep;
  bool row_names;
  bool decimal_comma;
  std::vector<std::string> names;  // as the header names the columns
  std::vector<std::vector<double>> values;
  std::vector<std::size_t> missing;
};

TEST(ReadTable, EveryShapeReadsTheNamedColumn) {
  const Shape cases[] = {
      // R's write.table: a header of one field fewer, the row names first.
      {"wt.txt", {"adj.P.Val"}, ' ', true, false, {"adj.P.Val"}, {{0.02, 0.6}}, {0}},
      {"wt.txt", {"P.Value", "adj.P.Val"}, ' ', true, false, {"P.Value", "adj.P.Val"}, {{0.01, 0.5}, {0.02, 0.6}}, {0, 0}},
      // Indices count the named columns: the row names are not a column.
      {"wt.txt", {"2", "1"}, ' ', true, false, {"adj.P.Val", "P.Value"}, {{0.02, 0.6}, {0.01, 0.5}}, {0, 0}},
      {"wt.txt.gz", {"adj.P.Val"}, ' ', true, false, {"adj.P.Val"}, {{0.02, 0.6}}, {0}},
      // write.csv: "" as the first header field.
      {"wc.csv", {"adj.P.Val"}, ',', true, false, {"adj.P.Val"}, {{0.02, 0.6}}, {0}},
      {"wc.csv", {"1"}, ',', true, false, {"P.Value"}, {{0.01, 0.5}}, {0}},
      // write.csv2: semicolons and decimal commas.
      {"wc2.csv", {"adj.P.Val", "P.Value"}, ';', true, true, {"adj.P.Val", "P.Value"}, {{0.02, 0.6}, {0.01, 0.5}}, {0, 0}},
      {"tab.tsv", {"adj.P.Val"}, '\t', true, false, {"adj.P.Val"}, {{0.02, 0.6}}, {0}},
      // print() of the data frame: aligned by blanks, the row names first.
      {"print.txt", {"adj.P.Val"}, ' ', true, false, {"adj.P.Val"}, {{0.02, 0.6}}, {0}},
      {"aligned.txt", {"p", "Q"}, ' ', false, false, {"p", "q"}, {{0.01, 0.5}, {0.5, 0.75, 1.0}}, {1, 0}},
      {"plain.csv", {"q", "p"}, ',', false, false, {"q", "p"}, {{0.5, 1, 0.25, 1}, {0.25, 0.5, 0.125, 0.75}}, {0, 0}},
      {"crlf-bom.csv", {"p"}, ',', false, false, {"p"}, {{0.5, 0.25}}, {0}},
      {"multiline.csv", {"p"}, ',', false, false, {"p"}, {{0.125, 0.25}}, {0}},
  };
  for (const Shape &c : cases) {
    SCOPED_TRACE(c.file);
    Table t;
    std::string error;
    ASSERT_TRUE(read_table(fixture(c.file), c.file, columns(c.columns), t, error)) << error;
    EXPECT_EQ(t.sep, c.sep);
    EXPECT_EQ(t.row_names, c.row_names);
    EXPECT_EQ(t.decimal_comma, c.decimal_comma);
    EXPECT_EQ(t.column_names, c.names);
    EXPECT_EQ(t.group_names, std::vector<std::string>{""});
    ASSERT_EQ(t.series.size(), c.columns.size());
    for (std::size_t k = 0; k < c.columns.size(); ++k) {
      EXPECT_EQ(values_of(t, k), c.values[k]) << c.columns[k];
      EXPECT_EQ(t.series[k].n_missing, c.missing[k]) << c.columns[k];
      EXPECT_EQ(t.series[k].column, k);
    }
  }
}

TEST(ReadTable, ForcedSeparatorAndDecimalComma) {
  struct Case {
    std::string text;
    char sep;
    int decimal_comma;
    std::vector<double> values;
  };
  const Case cases[] = {
      {"a;p\nx;0,5\ny;0,25\n", 0, -1, {0.5, 0.25}},
      {"a;p\nx;0,5\ny;0,25\n", ';', -1, {0.5, 0.25}},
      {"a\tp\nx\t0,5\n", 0, 1, {0.5}},          // forced: tab tables are not looked at
      {"a;p\nx;0.5\ny;1\n", 0, -1, {0.5, 1.0}},  // a semicolon table with points
      {"a,p\nx y,0.5\n", ',', -1, {0.5}},
      {"a p\nx 0.5\n", ' ', -1, {0.5}},
      {"p,q\n\"0,5\",1\n", ',', 1, {0.5}},       // a quoted decimal comma
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TableOptions o = columns({"p"});
    o.sep = c.sep;
    o.decimal_comma = c.decimal_comma;
    Table t;
    std::string error;
    ASSERT_TRUE(read_table_text(c.text, "in", o, t, error)) << error;
    EXPECT_EQ(values_of(t, 0), c.values);
  }
}

// ---- refusals -------------------------------------------------------------------

std::string repeat(const std::string &piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Refusal {
  std::string text;  // or, when file is set, the fixture's name
  std::vector<std::string> columns;
  std::string message;  // the start of the message
  std::string also = "";  // text the message holds after that
  const char *file = nullptr;
  std::string group_by = "";
  int decimal_comma = -1;
};

// A record past the longest the reader takes is blamed on a quote only when
// a quoted field is open in it; a file of old Mac line ends, all one line,
// is named as such.
TEST(ReadTable, LongRecordsNameTheirCause) {
  const std::size_t big = std::size_t(100) << 20;
  const struct {
    std::string head, fill, tail, message;
  } cases[] = {
      {"id,p\na,0.1\n", "b", "\n", "in:3: a line longer than 64 MB, the most one line may hold"},
      {"id,p\n\"a\",0.1\nb,\"0.", "1", "\n",
       "in:3: a record longer than 64 MB: the quoted field that opens here does not close"},
      {"id,p\n\"a\",0.1\nb,\"0.\n", "1", "\n",
       "in:3: a record longer than 64 MB: the quoted field that opens here does not close"},
      {"id,p\r", "a,0.1\r", "", "in:1: the lines end in CR alone (old Mac line ends)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const std::string text = c.head + repeat(c.fill, big / c.fill.size()) + c.tail;
    Table t;
    std::string error;
    ASSERT_FALSE(read_table_text(text, "in", columns({"p"}), t, error));
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error.substr(0, 300);
  }
}

// Quotes inside quoted fields as R writes them: escaped by a backslash
// (write.table's default) or doubled (qmethod = "double", write.csv,
// write.csv2), in every separator; the names, read as groups, are R's own
// strings, and the second pass gives back every byte.
TEST(ReadTable, QuotesEscapedByBackslashOrDoubledAsRWritesThem) {
  const std::vector<std::string> names = {"say \"hi\"", "ends with \"", "C:\\", "\"", "a,b;c d",
                                          "back\\slash \\\"x"};
  const std::vector<double> p = {.125, .25, .5, .75, .0625, 1};
  for (const char *file : {"escape.txt", "escape.csv", "escape.tsv", "double.txt", "double.csv", "double2.csv"}) {
    SCOPED_TRACE(file);
    TableOptions o = columns({"p"});
    o.group_by = "name";
    Table t;
    std::string error;
    ASSERT_TRUE(read_table(fixture(file), file, o, t, error)) << error;
    EXPECT_EQ(t.group_names, names);
    for (std::size_t g = 0; g < names.size(); ++g) EXPECT_EQ(values_of(t, 0, g), std::vector<double>{p[g]});
    std::string replayed;
    ASSERT_TRUE(for_each_record(
        fixture(file), file, o, t,
        [&](std::string_view record, std::string_view end, RecordKind, std::size_t, const std::size_t *) {
          replayed.append(record).append(end);
          return true;
        },
        error))
        << error;
    EXPECT_EQ(replayed, slurp(fixture(file)));
  }
  // A backslash before a closing quote stays a backslash, and text after a
  // closing quote is still refused.
  Table t;
  std::string error;
  TableOptions o = columns({"p"});
  o.group_by = "g";
  ASSERT_TRUE(read_table_text("g,p\n\"x\\\",0.5\n", "in", o, t, error)) << error;
  EXPECT_EQ(t.group_names, std::vector<std::string>{"x\\"});
  EXPECT_FALSE(read_table_text("g,p\n\"x\\\"y,0.5\n", "in", o, t, error));
  EXPECT_EQ(error.rfind("in:2: text after a quoted field", 0), 0u) << error;
}

TEST(ReadTable, RefusedTablesAreNamedBySourceLineAndField) {
  std::string wide = "c1";
  for (int j = 2; j <= 30; ++j) wide += ",c" + std::to_string(j);
  const Refusal cases[] = {
      // Decimal commas in a comma-separated file: each number splits in two.
      {"", {"p"}, "decimal-comma.csv:2: 2 fields, but the header has 1", "--decimal-comma", "decimal-comma.csv"},
      {"id,p\na,0,5\nb,0,25\n", {"p"}, "in:2: 3 fields, but the header has 2", "decimal commas"},
      {"p\n0,5\n", {"p"}, "in:2: 2 fields, but the header has 1", "\"0,5\""},
      {"a,b\n0.1,0.2\n0.3\n", {"b"}, "in:3: 1 field, but the header has 2"},
      {"a,b\n0.1,0.2\n0.3,0.4,x\n", {"b"}, "in:3: 3 fields, but the header has 2"},
      {"\"p\" \"q\"\n\"g1\" 0.1 0.2\n\"g2\" 0.1 0.2 0.3\n", {"q"}, "in:3: 4 fields, but the rows have 3 (a row name and the header's 2)"},
      {"p,q,p\n0.1,0.2,0.3\n", {"p"}, "in:1: column \"p\" occurs 2 times in the header (columns 1 and 3)"},
      {"p,q\n0.1,0.2\n", {"r"}, "in:1: no column named \"r\"; the columns are \"p\", \"q\""},
      {wide + "\n" + std::string(29, '0') + "\n", {"c31"}, "in:1: no column named \"c31\"; the columns are \"c1\", \"c2\"", "\"c10\", ... (30 in all)"},
      {"Pval,PVAL\n0.1,0.2\n", {"pval"}, "in:1: column \"pval\" is ambiguous: it matches \"Pval\" and \"PVAL\""},
      {"p,q\n0.1,0.2\n", {"3"}, "in:1: column \"3\" out of range: the header names 2 columns"},
      {"p,q\n0.1,0.2\n", {"0"}, "in:1: column \"0\" out of range"},
      {"id,p\n1,0.5\n2,abc\n", {"p"}, "in:3: not a number: \"abc\" (column \"p\")"},
      {"id,p\n1,1.000000000001\n", {"p"}, "in:2: value outside [0, 1]: \"1.000000000001\" (column \"p\")"},
      {"id,p\n1,+0.5\n", {"p"}, "in:2: not a number: \"+0.5\""},
      {"id,p\n1,inf\n", {"p"}, "in:2: infinite value: \"inf\""},
      {"note,p\n\"two\nlines\",abc\n", {"p"}, "in:3: not a number: \"abc\" (column \"p\")"},
      {"a\tp\nx\t0,5\n", {"p"}, "in:2: not a number: \"0,5\" (column \"p\")", "--decimal-comma"},
      {"a;p\nx;0,5\ny;0.25\n", {"p"}, "in:3: not a number (the table writes decimal commas): \"0.25\""},
      {"p,q\n0.1,\"0.2\n", {"q"}, "in:2: unterminated quoted field: \"\\\"0.2\\x0a\""},
      {"p,q\n0.1,0.2\n0.3,\"0.4\n0.5,0.6\n", {"q"}, "in:3: unterminated quoted field"},
      {"\"p\"x,q\n0.1,0.2\n", {"q"}, "in:1: text after a quoted field"},
      {"", {"p"}, "in: no header line"},
      {"# only a comment\n\n", {"p"}, "in: no header line"},
      {"p,q\n", {"p"}, "in: no values (column \"p\")"},
      {"p,q\nNA,0.1\n,0.2\n", {"p"}, "in: no values (column \"p\") (2 missing)"},
      {"p,q\n0.1,0.2\n", {"p"}, "in:1: group column: no column named \"g\"", "", nullptr, "g"},
      {"p\n0.5\n", {}, "in:1: not a number: \"p\"", "", nullptr, "g"},
      {"", {"p"}, "truncated.txt.gz: truncated gzip stream", "", "truncated.txt.gz"},
      // Blanks that split the header, whose first row is already at fault:
      // the row is named, not the header.
      {"id p\na 0.1 x y\nb 0.2\n", {"p"}, "in:2: 4 fields, but the header has 2"},
      // A header word where plain numbers were expected, whatever the
      // separator; a word after values is no header.
      {"id p\na 0.1\n", {}, "in:1: not a number: \"id\" (for a table with a header, use --column)"},
      {"id\tp\na\t0.1\n", {}, "in:1: not a number: \"id\" (for a table with a header, use --column)"},
      {"0.5\nid\n", {}, "in:2: not a number: \"id\"", "", nullptr, "", 0},
      // Old Mac line ends.
      {"id,p\ra,0.1\rb,0.2\r", {"p"}, "in:1: the lines end in CR alone (old Mac line ends)", "tr '\\r' '\\n'"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.message);
    TableOptions o = columns(c.columns);
    o.group_by = c.group_by;
    o.decimal_comma = c.decimal_comma;
    Table t;
    std::string error;
    const bool ok = c.file != nullptr ? read_table(fixture(c.file), c.file, o, t, error)
                                      : read_table_text(c.text, "in", o, t, error);
    ASSERT_FALSE(ok);
    if (c.columns.empty() && !c.group_by.empty()) {
      EXPECT_EQ(error, "in: groups need a table with a header: name the value columns too");
      continue;
    }
    EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0) << "got: " << error;
    if (!c.also.empty()) {
      EXPECT_NE(error.find(c.also), std::string::npos) << "got: " << error;
    }
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ReadTable, BrokenGzipIsNamed) {
  const std::string good = gzip("p\n0.5\n");
  std::string corrupt = good;
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0x5a);
  corrupt[13] = static_cast<char>(corrupt[13] ^ 0x5a);
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {good.substr(0, good.size() - 1), "x.gz: truncated gzip stream"},
      {good.substr(0, 11), "x.gz: truncated gzip stream"},
      {corrupt, "x.gz: corrupt gzip stream"},
      {good + "trailing", "x.gz: data after the end of the gzip stream"},
  };
  for (const auto &c : cases) {
    Table t;
    std::string error;
    EXPECT_FALSE(read_table_text(c.bytes, "x.gz", columns({"p"}), t, error)) << c.message;
    EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0) << "got: " << error;
  }
}

// ---- plain numbers ------------------------------------------------------------------

// The accepted forms and the refusals of plain numbers, with the messages
// the command line has always given for them.
TEST(ReadTable, PlainNumbers) {
  const struct {
    std::string text;
    std::vector<double> values;
    std::size_t n_missing;
  } accepted[] = {
      {"0.5 .5\n1e-5\t0\n1\n1E-3 5e-1 0.25e0\n", {0.5, 0.5, 1e-5, 0.0, 1.0, 1e-3, 0.5, 0.25}, 0},
      {"# written by hand\n  # indented\n0.1\n\n   \n0.2\r\n", {0.1, 0.2}, 0},
      {"0.75", {0.75}, 0},
      {"1e-400 -0 4e-320", {0.0, 0.0, 4e-320}, 0},
      {"NA 0.3 nan NaN na nAn\n", {0.3}, 5},
      {"\xEF\xBB\xBF" "0.5\n", {0.5}, 0},
  };
  for (const auto &c : accepted) {
    SCOPED_TRACE(c.text);
    Table t;
    std::string error;
    ASSERT_TRUE(read_table_text(c.text, "data.txt", TableOptions(), t, error)) << error;
    ASSERT_EQ(t.series.size(), 1u);
    EXPECT_EQ(values_of(t, 0), c.values);
    EXPECT_EQ(t.series[0].n_missing, c.n_missing);
    EXPECT_EQ(t.sep, 0);
    EXPECT_EQ(t.column_names, std::vector<std::string>{""});
    for (double v : t.series[0].values) EXPECT_FALSE(std::signbit(v));
  }
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {"0.1\n0.2\nabc\n", "data.txt:3: not a number: \"abc\""},
      {"# c\n\n0.5 1.5\n", "data.txt:3: value outside [0, 1]: \"1.5\""},
      {"1.000000000001", "data.txt:1: value outside [0, 1]: \"1.000000000001\""},
      {"-0.1", "data.txt:1: value outside [0, 1]: \"-0.1\""},
      {"1e400", "data.txt:1: value outside [0, 1]: \"1e400\""},
      {"-1e400", "data.txt:1: value outside [0, 1]: \"-1e400\""},
      {"0.5\ninf", "data.txt:2: infinite value: \"inf\""},
      {"-Infinity", "data.txt:1: infinite value: \"-Infinity\""},
      {"+0.5", "data.txt:1: not a number: \"+0.5\""},
      {"0x1p-3", "data.txt:1: not a number: \"0x1p-3\""},
      {"0.5e", "data.txt:1: not a number: \"0.5e\""},
      {"-nan", "data.txt:1: not a number: \"-nan\""},
      {"nan(1)", "data.txt:1: not a number: \"nan(1)\""},
      {"0.5 # note", "data.txt:1: not a number: \"#\""},
      {"p,q\n0.1,0.2\n", "data.txt:1: not a number: \"p,q\" (for a table with a header, use --column)"},
      {std::string("0.5\x01\xff", 5), "data.txt:1: not a number: \"0.5\\x01\\xff\""},
      {std::string(100, '7'), "data.txt:1: value outside [0, 1]: \"" + std::string(60, '7') + "...\""},
      {"", "data.txt: no values"},
      {"# only a comment\n\n", "data.txt: no values"},
      {"NA\nnan\n", "data.txt: no values (2 missing)"},
  };
  for (const auto &c : refused) {
    Table t;
    std::string error;
    EXPECT_FALSE(read_table_text(c.text, "data.txt", TableOptions(), t, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

TEST(ReadTable, PlainNumbersWithDecimalCommasAndInTwoGzipMembers) {
  TableOptions o;
  o.decimal_comma = 1;
  Table t;
  std::string error;
  ASSERT_TRUE(read_table_text("0,5 ,25\nNA 1\n", "in", o, t, error)) << error;
  EXPECT_EQ(values_of(t, 0), (std::vector<double>{0.5, 0.25, 1.0}));
  EXPECT_FALSE(read_table_text("0,5\n", "in", TableOptions(), t, error));
  EXPECT_EQ(error, "in:1: not a number: \"0,5\" (a decimal comma? name it with --decimal-comma)");

  ASSERT_TRUE(read_table(fixture("two-members.txt.gz"), "ab.gz", TableOptions(), t, error)) << error;
  EXPECT_EQ(values_of(t, 0), (std::vector<double>{0.25, 0.5, 0.125}));
}

// ---- several columns, groups ------------------------------------------------------

TEST(ReadTable, GroupsInOrderOfFirstAppearance) {
  TableOptions o = columns({"p"});
  o.group_by = "grp";
  Table t;
  std::string error;
  ASSERT_TRUE(read_table(fixture("groups.csv"), "groups.csv", o, t, error)) << error;
  ASSERT_EQ(t.group_names, (std::vector<std::string>{"x", "y", ""}));
  EXPECT_EQ(values_of(t, 0, 0), (std::vector<double>{0.1, 0.3}));
  EXPECT_EQ(values_of(t, 0, 1), (std::vector<double>{0.2}));
  EXPECT_EQ(t.series[1].n_missing, 1u);
  EXPECT_EQ(values_of(t, 0, 2), (std::vector<double>{0.4}));
  for (std::size_t g = 0; g < 3; ++g) EXPECT_EQ(t.series[g].group, g);
}

// A generated table read at once (two columns, grouped) against reading
// each column alone and splitting it by the generator's groups.
TEST(ReadTable, SeveralColumnsAndGroupsAgreeWithSeparateReads) {
  const char *groups[] = {"b", "a", "", "c d"};
  std::string text = "id,p,g,q\n";
  std::vector<std::size_t> group_of;
  std::uint64_t s = 12345;
  auto next = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
  };
  for (int i = 0; i < 500; ++i) {
    const std::size_t g = next() % 4;
    group_of.push_back(g);
    const auto field = [&]() -> std::string {
      const std::uint64_t u = next() % 1000;
      if (u < 40) return "NA";
      if (u < 60) return "";
      return std::to_string(u / 1000.0);
    };
    text += "r" + std::to_string(i) + "," + field() + ",\"" + groups[g] + "\"," + field() + "\n";
  }
  TableOptions all = columns({"p", "q"});
  all.group_by = "g";
  Table t;
  std::string error;
  ASSERT_TRUE(read_table_text(text, "gen", all, t, error)) << error;
  ASSERT_EQ(t.group_names.size(), 4u);
  ASSERT_EQ(t.series.size(), 8u);
  EXPECT_EQ(t.rows, 500u);
  for (std::size_t c = 0; c < 2; ++c) {
    // The column alone, with its fields in row order (missing as NaN).
    std::vector<double> alone;
    Table one;
    ASSERT_TRUE(read_table_text(text, "gen", columns({c == 0 ? "p" : "q"}), one, error)) << error;
    std::size_t missing = 0;
    for (std::size_t g = 0; g < t.group_names.size(); ++g) missing += t.series[c * 4 + g].n_missing;
    EXPECT_EQ(missing, one.series[0].n_missing);
    // Split by group in input order.
    std::vector<std::vector<double>> expected(4);
    std::size_t k = 0;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    for (std::size_t i = 0; std::getline(lines, line); ++i) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string part;
      while (std::getline(ss, part, ',')) f.push_back(part);
      if (f.size() < 4) f.resize(4);
      const std::string &v = f[c == 0 ? 1 : 3];
      if (v.empty() || v == "NA") continue;
      std::size_t gi = 0;
      while (t.group_names[gi] != groups[group_of[i]]) ++gi;
      expected[gi].push_back(one.series[0].values[k++]);
    }
    EXPECT_EQ(k, one.series[0].values.size());
    for (std::size_t g = 0; g < 4; ++g) EXPECT_EQ(values_of(t, c, g), expected[g]) << c << " " << g;
  }
}

// ---- the second pass ------------------------------------------------------------------

struct Replayed {
  std::string text;
  std::vector<RecordKind> kinds;
  bool ok = false;
  std::string error;
};

Replayed replay(const std::string &path, const TableOptions &o, const Table &t) {
  Replayed r;
  const std::size_t groups = t.group_names.size();
  r.ok = for_each_record(
      path, path, o, t,
      [&](std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
          const std::size_t *index) {
        r.text.append(record.data(), record.size());
        r.text.append(line_end.data(), line_end.size());
        r.kinds.push_back(kind);
        if (kind == RecordKind::row) {
          EXPECT_LT(group, groups);
          for (std::size_t c = 0; c < t.column_names.size(); ++c)
            if (index[c] != SIZE_MAX) {
              EXPECT_LT(index[c], t.series[c * groups + group].values.size());
            }
        }
        return true;
      },
      r.error);
  return r;
}

TEST(ForEachRecord, ReproducesTheInputByteForByte) {
  struct Case {
    std::string text;
    std::vector<std::string> columns;
    std::vector<RecordKind> kinds;
  };
  using K = RecordKind;
  const Case cases[] = {
      {"# made by hand\n\np,q\n0.1,0.2\n# note\n\r\nNA,0.3\n", {"p"}, {K::other, K::other, K::header, K::row, K::other, K::other, K::row}},
      {"p\r\n0.5\r\n0.25", {"p"}, {K::header, K::row, K::row}},
      {"note,p\n\"two\r\nlines\",0.5\n\"a \"\"b\"\"\",0.25\n", {"p"}, {K::header, K::row, K::row}},
      {"  P.Value adj.P.Val  \ng1  0.01   0.02 \n", {"adj.P.Val"}, {K::header, K::row}},
      {"0.5\n# c\n\n NA \n0.25", {}, {K::row, K::other, K::other, K::row, K::row}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TempFile file(c.text);
    const TableOptions o = columns(c.columns);
    Table t;
    std::string error;
    ASSERT_TRUE(read_table(file.path(), "in", o, t, error)) << error;
    const Replayed r = replay(file.path(), o, t);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.kinds, c.kinds);
  }
  // Every fixture, and its kept text; the byte order mark is left out.
  const std::pair<const char *, const char *> fixtures[] = {
      {"wt.txt", "1"},      {"wc.csv", "2"},        {"wc2.csv", "1"},   {"tab.tsv", "2"},
      {"print.txt", "1"},   {"aligned.txt", "3"},   {"plain.csv", "2"}, {"groups.csv", "1"},
      {"multiline.csv", "2"}, {"crlf-bom.csv", "2"}, {"wt.txt.gz", "2"}};
  for (const auto &[name, column] : fixtures) {
    SCOPED_TRACE(name);
    std::string expected = slurp(fixture(name == std::string("wt.txt.gz") ? "wt.txt" : name));
    if (expected.compare(0, 3, "\xEF\xBB\xBF") == 0) expected.erase(0, 3);
    for (bool keep : {false, true}) {
      TableOptions o = columns({column});
      o.keep_text = keep;
      Table t;
      std::string error;
      ASSERT_TRUE(read_table(fixture(name), name, o, t, error)) << error;
      const Replayed r = replay(fixture(name), o, t);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.text, expected);
    }
  }
}

TEST(ForEachRecord, IndicesPointIntoTheGroupSeries) {
  TableOptions o = columns({"p"});
  o.group_by = "grp";
  Table t;
  std::string error;
  ASSERT_TRUE(read_table(fixture("groups.csv"), "groups.csv", o, t, error)) << error;
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  ASSERT_TRUE(for_each_record(
      fixture("groups.csv"), "groups.csv", o, t,
      [&](std::string_view, std::string_view, RecordKind kind, std::size_t group, const std::size_t *index) {
        if (kind == RecordKind::row) seen.emplace_back(group, index[0]);
        return true;
      },
      error))
      << error;
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, SIZE_MAX}};
  EXPECT_EQ(seen, expected);

  // A sink that stops: false with no message.
  int calls = 0;
  EXPECT_FALSE(for_each_record(
      fixture("groups.csv"), "groups.csv", o, t,
      [&](std::string_view, std::string_view, RecordKind, std::size_t, const std::size_t *) { return ++calls < 2; },
      error));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(error.empty()) << error;

  // A file that changed between the passes.
  TempFile before("p,grp\n0.1,x\n");
  ASSERT_TRUE(read_table(before.path(), "f", o, t, error)) << error;
  {
    std::ofstream(before.path(), std::ios::trunc) << "p,grp\n0.2,x\n";
  }
  EXPECT_FALSE(for_each_record(
      before.path(), "f", o, t, [](std::string_view, std::string_view, RecordKind, std::size_t, const std::size_t *) { return true; },
      error));
  EXPECT_EQ(error, "f: the input changed since it was read");

  // Standard input is read once; without the kept text the second pass refuses.
  o.keep_text = false;
  EXPECT_FALSE(for_each_record(
      "-", "<stdin>", o, t, [](std::string_view, std::string_view, RecordKind, std::size_t, const std::size_t *) { return true; },
      error));
  EXPECT_NE(error.find("standard input cannot be read twice"), std::string::npos) << error;
}

// Standard input, gzip-compressed, read and then replayed from the kept text
// (in a child process, whose standard input is the fixture).
TEST(ForEachRecord, StandardInputThroughTheKeptText) {
  const tarvel_test::ChildResult child = tarvel_test::run_child([] {
    const int fd = open(fixture("wt.txt.gz").c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) std::exit(3);
    close(fd);
    TableOptions o = columns({"adj.P.Val"});
    o.keep_text = true;
    Table t;
    std::string error;
    if (!read_table("-", "<stdin>", o, t, error)) {
      std::printf("read: %s\n", error.c_str());
      return;
    }
    std::string again;
    if (!for_each_record(
            "-", "<stdin>", o, t,
            [&](std::string_view record, std::string_view line_end, RecordKind, std::size_t, const std::size_t *) {
              again.append(record.data(), record.size());
              again.append(line_end.data(), line_end.size());
              return true;
            },
            error)) {
      std::printf("replay: %s\n", error.c_str());
      return;
    }
    std::printf("%zu %g %g|%s", t.series[0].values.size(), t.series[0].values[0], t.series[0].values[1], again.c_str());
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "2 0.02 0.6|" + slurp(fixture("wt.txt")));
}

// ---- long input -------------------------------------------------------------------

// Several megabytes, with quoted fields that span lines wherever the chunk
// boundaries fall, plain and compressed: the values, the row count and the
// second pass are those of the generator.
TEST(ReadTable, LongInputAcrossChunks) {
  std::string text = "\"name\",\"p\"\n";
  std::vector<double> expected;
  for (int i = 0; i < 200000; ++i) {
    const double v = (i % 997) / 996.0;
    char num[32];
    std::snprintf(num, sizeof num, "%.17g", v);
    if (i % 7 == 0)
      text += "\"row\n" + std::to_string(i) + " \"\"q\"\"\"," + num + "\n";
    else
      text += "r" + std::to_string(i) + "," + num + "\n";
    expected.push_back(std::strtod(num, nullptr));
  }
  ASSERT_GT(text.size(), std::size_t(4) << 20);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    TempFile file(compressed ? gzip(text) : text);
    Table t;
    std::string error;
    std::uint64_t progress_calls = 0, last_rows = 0;
    ASSERT_TRUE(read_table(file.path(), "long", columns({"p"}), t, error, [&](std::uint64_t, std::uint64_t rows) {
      ++progress_calls;
      last_rows = rows;
    })) << error;
    EXPECT_EQ(values_of(t, 0), expected);
    EXPECT_EQ(t.rows, 200000u);
    EXPECT_GT(progress_calls, 3u);
    EXPECT_LE(last_rows, 200000u);
    const Replayed r = replay(file.path(), columns({"p"}), t);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.text == text);
  }
}

}  // namespace

// ---- chunks on threads --------------------------------------------------------------

namespace chunked {

// A drain that takes its values in any order, from any thread (as a
// tally does): it keeps them all, and the threads that handed them over.
struct AnyOrder : tarvel_cli::Drain {
  std::mutex mutex;
  std::vector<double> got;
  std::set<std::thread::id> from;
  bool any_order() const override { return true; }
  void take(const double *p, std::size_t n) override { take_any(p, n); }
  void take_any(const double *p, std::size_t n) override {
    std::lock_guard<std::mutex> lock(mutex);
    got.insert(got.end(), p, p + n);
    from.insert(std::this_thread::get_id());
  }
};

// How a dump shows the values of a series: held, in input order; held,
// sorted; or handed to AnyOrder drains, sorted (with the count the series
// says it saw).
enum class Shown { held, sorted, any_order };

// Everything a read gives: on success the whole table, on failure the
// message (the table is then unspecified).  With AnyOrder drains, off_thread
// (when given) tells whether any of them was handed values on a thread
// other than the caller's.
std::string dump(const std::string &text, TableOptions o, unsigned threads, std::size_t chunk_bytes,
                 Shown shown = Shown::held, bool *off_thread = nullptr) {
  o.threads = threads;
  o.chunk_bytes = chunk_bytes;
  std::vector<std::unique_ptr<AnyOrder>> drains;
  std::map<std::pair<std::size_t, std::size_t>, AnyOrder *> by_series;
  if (shown == Shown::any_order)
    o.drain = [&](std::size_t column, std::size_t group) {
      drains.emplace_back(new AnyOrder);
      by_series[{column, group}] = drains.back().get();
      return drains.back().get();
    };
  Table t;
  std::string error;
  if (!read_table_text(text, "in", o, t, error)) return "error " + std::to_string(t.over_limit) + ": " + error;
  if (off_thread != nullptr) {
    *off_thread = false;
    for (const auto &d : drains)
      for (const std::thread::id &id : d->from) *off_thread = *off_thread || id != std::this_thread::get_id();
  }
  std::ostringstream out;
  out << "rows " << t.rows << " sep " << int(t.sep) << " dc " << t.decimal_comma << " rn " << t.row_names << "\n";
  for (const std::string &n : t.header_names) out << "header " << n << "\n";
  for (const std::string &n : t.column_names) out << "column " << n << "\n";
  for (const std::string &n : t.group_names) out << "group [" << n << "]\n";
  char num[40];
  for (const tarvel_cli::Series &s : t.series) {
    out << "series " << s.column << " " << s.group << " missing " << s.n_missing << " count " << s.values.count()
        << ":";
    std::vector<double> values = s.values.to_vector();
    if (shown == Shown::any_order) {
      const auto d = by_series.find({s.column, s.group});
      values = d == by_series.end() ? std::vector<double>() : d->second->got;
    }
    if (shown != Shown::held) std::sort(values.begin(), values.end());
    for (double v : values) {
      std::snprintf(num, sizeof num, " %a", v);
      out << num;
    }
    out << "\n";
  }
  return out.str();
}

// A table of groups in runs and scattered, quoted keys with separators and
// doubled quotes, fields spanning lines, CRLF and LF, comment and blank
// lines, missing values; fault (when not empty) replaces row fault_row.
std::string grouped_table(int rows, int fault_row = -1, const std::string &fault = "") {
  std::string text = "id,p,q,grp\n";
  for (int i = 0; i < rows; ++i) {
    if (i == fault_row) {
      text += fault;
      continue;
    }
    if (i % 50 == 17) text += "# a comment, with \"a quote\n";
    if (i % 61 == 3) text += "\n   \n";
    std::string id = i % 11 == 0 ? "\"row\n" + std::to_string(i) + " \"\"q\"\"\"" : "r" + std::to_string(i);
    std::string key = (i / 7) % 3 == 0 ? "k" + std::to_string((i / 7) % 13) : "k" + std::to_string(i % 5);
    if (i % 9 == 4) key = "\"k,\"\"" + std::to_string(i % 4) + "\"\"\"";
    char p[32], q[32];
    std::snprintf(p, sizeof p, "%.17g", (i * 37 % 101) / 100.0);
    std::snprintf(q, sizeof q, "%.6g", (i % 13) / 13.0);
    const std::string pv = i % 23 == 5 ? "NA" : i % 29 == 7 ? "" : p;
    text += id + "," + pv + "," + q + "," + key + (i % 2 == 0 ? "\r\n" : "\n");
  }
  return text;
}

TableOptions grouped(std::uint64_t max_values = tarvel_cli::kMaxReadValues) {
  TableOptions o = columns({"p", "q"});
  o.group_by = "grp";
  o.max_values = max_values;
  return o;
}

std::string plain_numbers() {
  std::string text = "# p-values, as a tool writes them\n";
  for (int i = 0; i < 400; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "%.9g", (i * 53 % 997) / 996.0);
    text += p;
    text += i % 7 == 0 ? "\t" : i % 5 == 0 ? "\r\n" : i % 3 == 0 ? "  " : "\n";
    if (i % 40 == 9) text += "NA\n   # an indented comment, 0.5 0.25 and words\n\n";
    if (i == 200) text += std::string(300, ' ') + "0.5 0.25 0.125 nan\n";
  }
  return text;
}

}  // namespace chunked

// Every number of threads and every chunk size, down to a byte, reads what
// one chunk on one thread reads: the same values in the same order in the
// same groups, or the same message, for faults in any chunk, quotes and
// comments across the cuts, and the limits crossed in a later chunk.
// The short decimals read without from_chars give its bits, and every
// other text is left to it: a table of the edges (digit counts, leading and
// trailing zeros, what may follow) and random decimals of 1 to 17 digits,
// each checked against from_chars on the same bytes.
TEST(ReadValue, ShortDecimalsAreReadAsFromCharsReadsThem) {
  using tarvel_cli::reading::short_decimal;
  auto check = [](const std::string &text) {
    SCOPED_TRACE("\"" + text + "\"");
    const char *first = text.data(), *end = first + text.size();
    double fast = -1.0;
    const char *after = short_decimal(first, end, fast);
    if (after == nullptr) return false;
    double slow = -2.0;
    const auto res = std::from_chars(first, end, slow, std::chars_format::general);
    EXPECT_EQ(res.ec, std::errc());
    EXPECT_EQ(res.ptr, after);
    std::uint64_t a, b;
    std::memcpy(&a, &fast, 8);
    std::memcpy(&b, &slow, 8);
    EXPECT_EQ(a, b) << fast << " against " << slow;
    return true;
  };
  const struct {
    const char *text;
    bool fast;  // read here rather than by from_chars
  } cases[] = {
      {"0.5", true}, {"1", true}, {"0", true}, {"1.000", true}, {"00.25", true}, {"0.1", true},
      {"0.3", true}, {"0.00000000000001", true}, {"0.12345678901234", true}, {"123456789012345", true},
      {"0.5 ", true}, {"0.5\n", true}, {"0.5,", true}, {"0.5x", true}, {"0.9999999999999", true},
      {"0.123456789012345", false},  // 16 digits
      {"0.000000000000001", false}, {"1e-5", false}, {"0.5e3", false}, {"0.5E3", false}, {".5", false},
      {"5.", false}, {"-0.5", false}, {"+0.5", false}, {"0.5.5", false}, {"nan", false}, {"", false},
      {"0x1p-2", true},  // "0", as from_chars reads it: the caller refuses what follows
      {"inf", false},
  };
  for (const auto &c : cases) EXPECT_EQ(check(c.text), c.fast) << c.text;
  std::mt19937_64 rng(17);
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17), point = static_cast<int>(rng() % (digits + 1));
    text.clear();
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      // Runs of zeros and nines, where rounding is closest to a tie.
      const unsigned r = static_cast<unsigned>(rng() % 14);
      text += r < 10 ? char('0' + r) : r < 12 ? '0' : '9';
    }
    check(text);
  }
}

TEST(ReadTable, ChunksOnThreadsReadAsOneChunk) {
  using chunked::dump;
  using chunked::grouped;
  using chunked::grouped_table;
  TableOptions plain;
  TableOptions plain_limit;
  plain_limit.max_values = 150;
  TableOptions blanks = columns({"p"});
  blanks.group_by = "name";
  TableOptions semicolon = columns({"p"});
  const struct {
    const char *name;
    std::string text;
    TableOptions options;
    std::string expected;  // the start of the message, or empty for success
  } cases[] = {
      {"groups", grouped_table(300), grouped(), ""},
      {"bad value late", grouped_table(300, 260, "a,0.5,oops,k1\n"), grouped(), "in:"},
      {"bad value early and bad count late", grouped_table(300, 2, "a,0.5,2,k1\n") + "x,1\n", grouped(), "in:5: value outside [0, 1]: \"2\" (column \"q\")"},
      {"bad count", grouped_table(300, 150, "a,0.5,k1\n"), grouped(), "in:"},
      {"text after a quote", grouped_table(300, 99, "\"a\"b,0.5,0.5,k1\n"), grouped(), "in:"},
      {"unterminated quote", grouped_table(300, 280, "\"open,0.5,0.5,k1\n"), grouped(), "in:"},
      {"limit", grouped_table(300), grouped(100), "in: more than 100 values (column \"q\")"},
      {"limit and a later fault", grouped_table(300, 290, "a,2,0.5,k\n"), grouped(100), "in: more than 100"},
      {"fault before the limit", grouped_table(300, 20, "a,2,0.5,k\n"), grouped(100), "in:"},
      {"plain", chunked::plain_numbers(), plain, ""},
      {"plain with a fault", chunked::plain_numbers() + "0.5 0.2x\n", plain, "in:"},
      {"plain limit", chunked::plain_numbers(), plain_limit, "in:"},
      {"plain header", "id p\n0.5\n", plain, "in:1: not a number: \"id\" (for a table"},
      {"blanks", "\"name\" \"p\"\n\"a b\" 0.5\n\"a b\" 0.25\n\"c\" NA\n\"c\" 1\n", blanks, ""},
      {"decimal commas", "id;p\n# x;y\na;0,5\nb;0,25\n\nc;1\n", semicolon, ""},
      {"no final line end", "id,p\na,0.5\n\"b\nc\",0.25", columns({"p"}), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = dump(c.text, c.options, 1, 0);
    if (c.expected.empty())
      EXPECT_EQ(expected.rfind("rows ", 0), 0u) << expected;
    else
      EXPECT_EQ(expected.rfind("error 0: " + c.expected, 0) == 0 || expected.rfind("error 1: " + c.expected, 0) == 0,
                true)
          << expected;
    // Drains that take values in any order are handed the same values,
    // each once, on the parsing threads, or see the same message; drained
    // values are not held, and so not limited.
    TableOptions unlimited = c.options;
    unlimited.max_values = 0;
    const std::string sorted = dump(c.text, unlimited, 1, 0, chunked::Shown::sorted);
    for (unsigned threads : {1u, 2u, 4u})
      for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(17), std::size_t(64),
                                std::size_t(1000)}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
        ASSERT_EQ(dump(c.text, c.options, threads, chunk), expected);
        bool off_thread = false;
        ASSERT_EQ(dump(c.text, c.options, threads, chunk, chunked::Shown::any_order, &off_thread), sorted);
        if (c.expected.empty() && threads > 1 && chunk <= 64) {
          EXPECT_TRUE(off_thread);
        }
      }
  }
}

// The group limit is checked where a serial read checks it: the first row
// of the group past kMaxGroups, with its line, however the chunks fall.
TEST(ReadTable, ChunksOnThreadsStopAtTheGroupLimit) {
  std::string text = "p,g\n";
  for (std::size_t i = 0; i <= tarvel_cli::kMaxGroups; ++i) text += "0.5,g" + std::to_string(i) + "\n";
  TableOptions o = columns({"p"});
  o.group_by = "g";
  const std::string expected = chunked::dump(text, o, 1, 0);
  EXPECT_EQ(expected, "error 0: in:" + std::to_string(tarvel_cli::kMaxGroups + 2) + ": more than " +
                          std::to_string(tarvel_cli::kMaxGroups) + " groups (column \"g\")");
  EXPECT_EQ(chunked::dump(text, o, 4, 4096), expected);
  EXPECT_EQ(chunked::dump(text, o, 4, 4096, chunked::Shown::any_order), expected);
  text.resize(text.size() - 1 - text.size() + text.rfind('\n', text.size() - 2) + 1);  // one group fewer
  EXPECT_EQ(chunked::dump(text, o, 4, 4096).rfind("rows ", 0), 0u);
  EXPECT_EQ(chunked::dump(text, o, 4, 4096, chunked::Shown::any_order), chunked::dump(text, o, 1, 0, chunked::Shown::sorted));
}

// Drains get the values of each series in input order on every number of
// threads.
TEST(ReadTable, ChunksOnThreadsDrainInInputOrder) {
  struct Keep : tarvel_cli::Drain {
    std::vector<double> got;
    void take(const double *p, std::size_t n) override { got.insert(got.end(), p, p + n); }
  };
  const std::string text = chunked::grouped_table(3000);
  Table held;
  std::string error;
  ASSERT_TRUE(read_table_text(text, "in", chunked::grouped(), held, error)) << error;
  for (unsigned threads : {1u, 4u}) {
    std::vector<std::unique_ptr<Keep>> drains;
    std::vector<std::pair<std::size_t, std::size_t>> made;
    TableOptions o = chunked::grouped();
    o.threads = threads;
    o.chunk_bytes = 333;
    o.drain = [&](std::size_t column, std::size_t group) {
      drains.emplace_back(new Keep);
      made.emplace_back(column, group);
      return drains.back().get();
    };
    Table t;
    ASSERT_TRUE(read_table_text(text, "in", o, t, error)) << error;
    ASSERT_EQ(t.group_names, held.group_names);
    ASSERT_EQ(drains.size(), held.series.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      const std::size_t s = made[i].first * held.group_names.size() + made[i].second;
      EXPECT_EQ(drains[i]->got, held.series[s].values.to_vector()) << "series " << s;
      EXPECT_EQ(t.series[s].values.count(), held.series[s].values.size());
    }
  }
}

// The second pass in chunks on threads gives the records, their groups and
// their indices exactly as for_each_record does, and stops where it stops
// (an input that changed after it was read, a field that no longer reads,
// the sink's own stop), for every number of threads and chunk size.
TEST(ForEachRecord, ChunksOnThreadsFormatAsOnePass) {
  struct Lines : tarvel_cli::ChunkSink {
    std::string written;
    bool format(std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
                const std::size_t *index, std::string &out, std::string &why) const override {
      if (record.find("stop here") != std::string_view::npos) {
        why = "stopped";
        return false;
      }
      out += std::to_string(static_cast<int>(kind)) + " " + std::to_string(group);
      for (std::size_t c = 0; kind == RecordKind::row && c < 2; ++c)
        out += " " + (index[c] == SIZE_MAX ? std::string("-") : std::to_string(index[c]));
      out += " [";
      out.append(record);
      out.append(line_end);
      out += "]\n";
      return true;
    }
    bool write(std::string_view text) override {
      written.append(text);
      return true;
    }
  };
  const std::string text = chunked::grouped_table(400);
  auto edit = [&](const std::string &from, const std::string &to) {
    std::string t = text;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  auto edit_last = [](std::string t, const std::string &from, const std::string &to) {
    const std::size_t at = t.rfind(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const struct {
    const char *name;
    std::string again;  // the text of the second pass
  } cases[] = {
      {"same", text},
      {"a value changed", edit(",0.88,", ",0.89,")},
      {"a value more", text + "x,0.5,0.5,k1\n"},
      {"a value fewer", text.substr(0, text.rfind("\n", text.size() - 2) + 1)},
      {"a new group", edit(",k3\n", ",k99\n")},
      {"a field that does not read", edit(",0.88,", ",0.8x,")},
      {"the sink stops", edit("r300,", "stop here,")},
      {"a change before a fault", edit_last(edit(",0.88,", ",0.89,"), ",0.5,", ",0.5x,")},
      {"a fault before a change", edit_last(edit(",0.88,", ",0.8x,"), ",0.5,", ",0.25,")},
      // Within one row: its group, then its values in column order.
      {"a change, then a fault, in one row", edit("\nr1,0.37,0.0769231,k0\n", "\nr1,0.38,0.07x,k0\n")},
      {"a fault, then a change, in one row", edit("\nr1,0.37,0.0769231,k0\n", "\nr1,0.3x,0.5,k0\n")},
      {"a new group in a row with a fault", edit("\nr1,0.37,0.0769231,k0\n", "\nr1,0.3x,0.0769231,k99\n")},
  };
  Table t;
  std::string error;
  ASSERT_TRUE(read_table_text(text, "in", chunked::grouped(), t, error)) << error;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.again);
    // One pass through for_each_record, formatted with the same sink.
    Lines serial;
    std::string expected_error, why;
    std::string out;
    const bool expected_ok = for_each_record(
        file.path(), "in", chunked::grouped(), t,
        [&](std::string_view record, std::string_view line_end, RecordKind kind, std::size_t group,
            const std::size_t *index) {
          if (!serial.format(record, line_end, kind, group, index, out, why)) return false;
          return true;
        },
        expected_error);
    if (!why.empty()) expected_error = why;
    for (unsigned threads : {1u, 3u})
      for (std::size_t chunk : {std::size_t(1), std::size_t(40), std::size_t(1000), std::size_t(0)}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
        TableOptions o = chunked::grouped();
        o.chunk_bytes = chunk;
        Lines sink;
        std::string got_error;
        const bool ok = tarvel_cli::for_each_record_chunked(file.path(), "in", o, t, sink, threads, got_error);
        ASSERT_EQ(ok, expected_ok) << got_error;
        EXPECT_EQ(got_error, expected_error);
        if (ok) {
          EXPECT_TRUE(sink.written == out);
        }
      }
  }
}

// Group keys of every length up to past the short-key form, each differing
// from the others in one byte at every position, or a prefix of them: each
// key is its own group, its values in input order, as a plain map of the
// keys' text has them, on one thread and on four.
TEST(ReadTable, GroupKeysDifferingInAnyByteAreDistinctGroups) {
  std::vector<std::string> keys;
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string base(n, 'a');
    keys.push_back(base);
    for (std::size_t i = 0; i < n; ++i) {
      std::string k = base;
      k[i] = 'b';
      keys.push_back(k);
    }
  }
  std::string text = "g,p\n";
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> expected;
  for (int round = 0; round < 3; ++round)
    for (std::size_t j = 0; j < keys.size(); ++j) {
      const std::string &k = keys[(j * 7 + round) % keys.size()];
      const double v = static_cast<double>((j * 13 + round) % 97) / 96.0;
      char num[32];
      std::snprintf(num, sizeof num, "%.17g", v);
      text += "\"" + k + "\"," + num + "\n";
      if (expected.find(k) == expected.end()) order.push_back(k);
      expected[k].push_back(std::strtod(num, nullptr));
    }
  TableOptions o = columns({"p"});
  o.group_by = "g";
  for (unsigned threads : {1u, 4u}) {
    o.threads = threads;
    o.chunk_bytes = threads == 1 ? 0 : 100;
    Table t;
    std::string error;
    ASSERT_TRUE(read_table_text(text, "in", o, t, error)) << error;
    ASSERT_EQ(t.group_names, order);
    for (std::size_t g = 0; g < order.size(); ++g) EXPECT_EQ(values_of(t, 0, g), expected[order[g]]) << order[g];
  }
}
