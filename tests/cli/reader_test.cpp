// read_sample: plain numbers, tables, missing values and refused input.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"

namespace {

// One accepted text and what read_sample must make of it. An empty column marks plain numbers
// without a header. A non-empty one selects a table column, either by its header name or by an
// index that starts at 1: for the header "id,p", both "p" and "2" give the values 0.25 and 1.
struct Good {
  const char *what;
  std::string text;
  const char *column;
  std::vector<double> values;
  // Counts the NA and NaN spellings in any letter case and the empty fields of the chosen column.
  // "NA 0.3 nan NaN na nAn" gives 5, and a quoted empty field gives 1, while a blank line in a
  // table is skipped without being counted.
  long long n_missing;
};

TEST(ReadSample, AcceptedInput) {
  const Good cases[] = {
      {"number forms", "0.5 .5\n1e-5\t0\n1\n1E-3 5e-1 0.25e0\n", "", {0.5, 0.5, 1e-5, 0.0, 1.0, 1e-3, 0.5, 0.25}, 0},
      {"comments and blank lines", "# written by hand\n  # indented\n0.1\n\n   \n0.2\r\n", "", {0.1, 0.2}, 0},
      {"no final new line", "0.75", "", {0.75}, 0},
      {"underflow is 0, -0 is 0", "1e-400 -0 4e-320", "", {0.0, 0.0, 4e-320}, 0},
      {"missing values", "NA 0.3 nan NaN na nAn\n", "", {0.3}, 5},
      {"csv by name", "id,p\n1,0.25\n2,\n3,NA\n4,1\n", "p", {0.25, 1.0}, 2},
      {"csv by index", "id,p\n1,0.25\n2,\n3,NA\n4,1\n", "2", {0.25, 1.0}, 2},
      {"csv first column by index", "p,id\n0.125,x\n", "1", {0.125}, 0},
      {"csv with comments", "# a table\np\n# between rows\n0.5\n\n0.25\n", "p", {0.5, 0.25}, 0},
      {"csv blanks around fields", "id , p\n 1 , 0.5 \n2,\t0.25\n", "p", {0.5, 0.25}, 0},
      {"csv extra fields", "p\n0.5,9,9\n", "p", {0.5}, 0},
      {"csv line ends", "id,p\r\n1,0.5\r\n", "p", {0.5}, 0},
      {"csv byte-order mark", "\xEF\xBB\xBFp\n0.5\n", "p", {0.5}, 0},
      {"tsv", "id\tp value\tq\n1\t0.5\t0.9\n2\t\t0.9\n", "p value", {0.5}, 1},
      {"tsv with commas in names", "a,b\tp\n1\t0.5\n", "p", {0.5}, 0},
      {"quoted fields", "\"id\",\"p, adjusted\"\n\"a,b\",\"0.125\"\nc, \"NA\" \n", "p, adjusted", {0.125}, 1},
      {"doubled quote", "\"say \"\"hi\"\"\",p\n0.5,0.25\n", "say \"hi\"", {0.5}, 0},
      {"quoted empty field", "p\n\"\"\n0.5\n", "p", {0.5}, 1},
      {"first of equal names", "p,p\n0.5,0.25\n", "p", {0.5}, 0},
  };
  for (const Good &c : cases) {
    // A fresh Sample for each row, so that values from the row before cannot make a later
    // comparison pass.
    tarvel_cli::Sample s;
    std::string error;
    ASSERT_TRUE(tarvel_cli::read_sample(c.text, "in", c.column, s, error)) << c.what << ": " << error;
    // The doubles are compared exactly, so the reader must round as the compiler does for the
    // literals. Since -0.0 == 0.0, either sign of zero is accepted for "-0".
    EXPECT_EQ(s.values, c.values) << c.what;
    EXPECT_EQ(s.n_missing, c.n_missing) << c.what;
  }
}

// One refused text. The source name in the message is just the label passed to read_sample, not a
// file that gets opened.
struct Bad {
  std::string text;
  const char *column;
  std::string message;  // the start of the message
};

TEST(ReadSample, RefusedInputIsNamedBySourceLineAndText) {
  const Bad cases[] = {
      {"0.1\n0.2\nabc\n", "", "data.txt:3: not a number: \"abc\""},
      {"# c\n\n0.5 1.5\n", "", "data.txt:3: value outside [0, 1]: \"1.5\""},
      {"1.000000000001", "", "data.txt:1: value outside [0, 1]: \"1.000000000001\""},
      {"-0.1", "", "data.txt:1: value outside [0, 1]: \"-0.1\""},
      {"1e400", "", "data.txt:1: value outside [0, 1]: \"1e400\""},
      {"-1e400", "", "data.txt:1: value outside [0, 1]: \"-1e400\""},
      {"0.5\ninf", "", "data.txt:2: infinite value: \"inf\""},
      {"-Infinity", "", "data.txt:1: infinite value: \"-Infinity\""},
      {"+0.5", "", "data.txt:1: not a number: \"+0.5\""},
      {"0x1p-3", "", "data.txt:1: not a number: \"0x1p-3\""},
      {"0.5e", "", "data.txt:1: not a number: \"0.5e\""},
      {"-nan", "", "data.txt:1: not a number: \"-nan\""},
      {"nan(1)", "", "data.txt:1: not a number: \"nan(1)\""},
      {"0.5 # note", "", "data.txt:1: not a number: \"#\""},
      {"p,q\n0.1,0.2\n", "", "data.txt:1: not a number: \"p,q\" (for a table with a header, use --column)"},
      {std::string("0.5\x01\xff", 5), "", "data.txt:1: not a number: \"0.5\\x01\\xff\""},
      {std::string(100, '7'), "", "data.txt:1: value outside [0, 1]: \"" + std::string(60, '7') + "...\""},
      {"", "", "data.txt: no values"},
      {"# only a comment\n\n", "", "data.txt: no values"},
      {"NA\nnan\n", "", "data.txt: no values (2 missing)"},
      {"", "p", "data.txt: no header line"},
      {"p\n\n", "p", "data.txt: no values"},
      {"p,q\n0.1,0.2\n", "r", "data.txt:1: no column named \"r\" in the header \"p,q\""},
      {"p,q\n0.1,0.2\n", "P", "data.txt:1: no column named \"P\""},
      {"p,q\n0.1,0.2\n", "3", "data.txt:1: column \"3\" out of range: the header has 2 fields"},
      {"p,q\n0.1,0.2\n", "0", "data.txt:1: column \"0\" out of range"},
      {"p\n0.1\n", "99999999999999999999999", "data.txt:1: column \"99999999999999999999999\" out of range: the "
                                               "header has 1 field"},
      {"p,q\n0.1,0.2\n0.3\n", "q", "data.txt:3: too few fields (1, column 2 wanted): \"0.3\""},
      {"p\tq\n0.1\t0.2\n0.3,0.4\n", "q", "data.txt:3: too few fields (1, column 2 wanted)"},
      {"p,q\n\"0.1,0.2\n", "q", "data.txt:2: unterminated quoted field: \"\\\"0.1,0.2\""},
      {"\"p\"x,q\n", "q", "data.txt:1: text after a quoted field"},
      {"id,p\n1,0.5\n2,abc\n", "p", "data.txt:3: not a number: \"abc\""},
      {"id,p\n1,2\n", "2", "data.txt:2: value outside [0, 1]: \"2\""},
  };
  for (const Bad &c : cases) {
    tarvel_cli::Sample s;
    std::string error;
    // EXPECT instead of ASSERT, so one wrong row does not hide the results of the rows after it.
    EXPECT_FALSE(tarvel_cli::read_sample(c.text, "data.txt", c.column, s, error)) << c.message;
    // Compares only the first message.size() characters, so a row may leave out the tail of a long
    // message. An error shorter than the expected start compares unequal and fails.
    EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0)
        << "expected: " << c.message << "\n     got: " << error;
  }
}

}  // namespace
