// The whole program: run() in a child process, and the built executable.
// What it writes is read back by real parsers: JSON by nlohmann-json, SVG
// by expat; q-values and local FDRs are compared with the host library's
// own for the same values.
#include <expat.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/child.h"
#include "support/files.h"
#include "tarvel_fdr.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel_test::ChildResult;
using tarvel_test::run_child;

using tarvel_test::read_file;
using tarvel_test::write_file;

// The values of the bundled example file, as text without its comments.
std::vector<std::string> example_values() {
  // Blank lines and lines that begin with # are dropped. The others are kept as text and not
  // converted, so the tables built from them carry the same digits as the example file.
  std::istringstream in(read_file(TARVEL_CLI_EXAMPLE));
  std::vector<std::string> values;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') values.push_back(line);
  return values;
}

// Order and length are kept, so v[i] belongs to text[i]. strtod gives 0 for text that is not a
// number, so this is for lists already known to hold numbers, such as the result of
// example_values.
std::vector<double> numbers(const std::vector<std::string> &text) {
  std::vector<double> v;
  for (const std::string &t : text) v.push_back(std::strtod(t.c_str(), nullptr));
  return v;
}

std::string example_path() { return TARVEL_CLI_EXAMPLE; }
std::string fixture(const char *name) { return std::string(TARVEL_TABLE_FIXTURES) + "/" + name; }

// The program run with the given arguments; stdin_file feeds standard
// input, close_stderr closes standard error first.
ChildResult run_program(const std::vector<std::string> &args, const std::string &dir = "",
                        const std::string &stdin_file = "", bool close_stderr = false) {
  const std::string program = TARVEL_CLI_PROGRAM;
  // The lambda runs in the child process. It ends either in execv or in _exit, so the child cannot
  // fall back into the test framework and run tests a second time. The codes 100, 101 and 127
  // differ from the statuses 0, 1 and 2 that the tests expect of the program, so a failed setup is
  // not taken for a result.
  return run_child([&] {
    // The directory is changed before stdin_file is opened, so relative names, both there and
    // among the arguments, are looked up in dir. An empty dir leaves the child where the test
    // runs.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(100);
    if (!stdin_file.empty()) {
      const int fd = open(stdin_file.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(101);
      // The copy made by dup2 stays open as standard input, so the first descriptor is no longer
      // needed.
      close(fd);
    }
    // Done after stdin_file has been opened, because open hands out the lowest free number and
    // could otherwise return 2. The program then starts without a descriptor 2.
    if (close_stderr) close(STDERR_FILENO);
    // execv takes an array of non-const pointers that ends in a null pointer, and does not write
    // to the strings. The pointers refer to program and args, which stay alive until the new
    // program replaces the process.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed, since a successful call does not return.
    _exit(127);
  });
}

// Lets a unique_ptr own the C handle, so that a fit is also freed when an ASSERT leaves the test
// early. unique_ptr does not call the deleter for a null pointer.
struct FitFree {
  void operator()(tarvel_fit *f) const { tarvel_fit_free(f); }
};
using FitPtr = std::unique_ptr<tarvel_fit, FitFree>;

// Fits with the library's default settings, which the null settings argument selects. ASSERT
// macros need a function that returns void, so a failure here is recorded with EXPECT and the
// caller goes on. f starts as null so that the returned pointer has a defined value even then.
FitPtr fit_of(const std::vector<double> &p) {
  tarvel_fit *f = nullptr;
  tarvel_error err;
  EXPECT_EQ(tarvel_fit_create(p.data(), p.size(), nullptr, &f, &err), TARVEL_OK) << err.message;
  return FitPtr(f);
}

// The shortest text that reads back as the same double, as the program
// writes numbers.
std::string shortest(double v) {
  // Tries 1 to 17 significant digits and keeps the first text that strtod turns back into v. For
  // 0.25, one digit gives "0.2", which differs, and two digits give "0.25", which matches.
  // Seventeen digits are enough for any finite double. A NaN is unequal to itself, so callers that
  // may hold one test for it first.
  char buf[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// Each test works in a fresh directory, so that messages name short files.
class RunTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir_ is
  // taken from that string afterwards. The fatal assertion keeps the test body from running
  // without a directory of its own.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The mode is set back to 0700 first, since entries cannot be listed or deleted in a directory
  // without those rights. The error_code form of remove_all reports trouble without throwing, so
  // cleaning up does not fail a test.
  void TearDown() override {
    std::error_code ignored;
    chmod(dir_.c_str(), 0700);
    fs::remove_all(dir_, ignored);
  }
  // Runs the program inside dir_, so that tests can pass bare names such as "t.csv" and expect the
  // same bare names in the messages.
  ChildResult run_in_dir(const std::vector<std::string> &args, const std::string &stdin_file = "") {
    return run_program(args, dir_.string(), stdin_file);
  }
  // The example's values written as a table: id, p, and a column of other
  // p-values, with a group column cycling through three groups.
  void write_example_table(const fs::path &path, const char *sep = ",") {
    // The "other" column takes value number i * 7919 modulo the count. 7919 is prime and does not
    // divide the 10000 values of the example, so the column holds the same values in another
    // order: row 1 gets value 7919, row 2 gets 15838 % 10000 = 5838. The groups go grp0, grp1,
    // grp2 by row, so grp0 has 3334 rows and the other two 3333 each. Tests that rebuild a column
    // or a group repeat this arithmetic and must change with it.
    const std::vector<std::string> values = example_values();
    std::string text = std::string("id") + sep + "p" + sep + "other" + sep + "grp\n";
    for (std::size_t i = 0; i < values.size(); ++i)
      text += "g" + std::to_string(i) + sep + values[i] + sep + values[(i * 7919) % values.size()] + sep + "grp" +
              std::to_string(i % 3) + "\n";
    write_file(path, text);
  }

  fs::path dir_;
};

TEST_F(RunTest, RefusedInputExitsTwoWithFileLineAndField) {
  struct Case {
    std::string text;               // written to data.txt
    std::vector<std::string> args;  // after the program name
    std::string message;            // the start of standard error
  };
  std::string decimal_commas = "p\n";
  for (int i = 0; i < 2000; ++i) decimal_commas += "0," + std::to_string(i % 9 + 1) + "\n";
  const Case cases[] = {
      {"0.1\n0.2\nabc\n", {"data.txt"}, "tarvel: data.txt:3: not a number: \"abc\"\n"},
      {"0.5\n1.5\n", {"data.txt"}, "tarvel: data.txt:2: value outside [0, 1]: \"1.5\"\n"},
      {"1.000000000001\n", {"data.txt"}, "tarvel: data.txt:1: value outside [0, 1]: \"1.000000000001\"\n"},
      {"0.5 -inf\n", {"data.txt"}, "tarvel: data.txt:1: infinite value: \"-inf\"\n"},
      {"# nothing here\n", {"data.txt"}, "tarvel: data.txt: no values\n"},
      {"NA NA\n", {"data.txt"}, "tarvel: data.txt: no values (2 missing)\n"},
      {"p,q\n0.1,0.2\n", {"--column", "x", "data.txt"}, "tarvel: data.txt:1: no column named \"x\"; the columns are"},
      {"p,q\n0.1,0.2\n", {"--column", "3", "data.txt"}, "tarvel: data.txt:1: column \"3\" out of range"},
      {"p,q\n0.1,0.2\n0.3\n", {"--column=q", "data.txt"}, "tarvel: data.txt:3: 1 field, but the header has 2"},
      {"p,q\n0.1,0.2,0.3,0.4\n", {"--column=q", "data.txt"}, "tarvel: data.txt:2: 4 fields, but the header has 2"},
      {"p,p\n0.1,0.2\n", {"--column=p", "data.txt"}, "tarvel: data.txt:1: "},
      {"p,q\n0.1,0.2\n", {"--column", "p", "--column", "1", "data.txt"},
       "tarvel: data.txt:1: column \"p\" and column \"1\" are the same column, \"p\""},
      {"p,q\n0.1,0.2\n", {"--column", "q", "--column", "Q", "data.txt"},
       "tarvel: data.txt:1: column \"q\" and column \"Q\" are the same column, \"q\""},
      // Decimal commas in a comma-separated file: never read as numbers.
      {decimal_commas, {"--column", "p", "data.txt"}, "tarvel: data.txt:2: 2 fields, but the header has 1"},
      {"0.5\n", {"missing.txt"}, "tarvel: missing.txt: cannot open: No such file or directory\n"},
      {"0.5\n", {"."}, "tarvel: .: cannot read: Is a directory\n"},
      {"0.5\n", {"--k-start", "ten", "data.txt"}, "tarvel: --k-start: k_start = \"ten\": not an integer\n"},
      {"0.5\n", {"--frobnicate", "data.txt"}, "tarvel: unknown option: --frobnicate\nTry 'tarvel --help'"},
      {"0.5\n", {"--r-start", "1", "data.txt"}, "tarvel: --r-start: r_start = 1: must be 2 ... k_start (10)\n"},
      {"0.5\n", {"--k-start", "12", "--k-start", "14", "data.txt"}, "tarvel: --k-start given more than once\n"},
      {"0.5\n", {"--annotate", "out.csv", "data.txt"}, "tarvel: --annotate needs --column"},
      // The settings are checked before the input is read.
      {"abc\n", {"--k-start", "2", "data.txt"}, "tarvel: --k-start: k_start = 2: must be 3 ... 1000"},
  };
  for (const Case &c : cases) {
    // Written anew for each case, even where the arguments name another file, so that the only
    // thing at fault is what the case is about.
    write_file(dir_ / "data.txt", c.text);
    const ChildResult res = run_in_dir(c.args);
    // The status means something only if the process ended by itself, so a death by signal stops
    // the test here.
    ASSERT_TRUE(res.exited) << c.message;
    EXPECT_EQ(res.status, 2) << c.message;
    // Refused input must leave standard output empty, so that a script reading it gets no partial
    // result.
    EXPECT_EQ(res.out, "") << c.message;
    // Only the start is compared: some messages go on with details, such as the list of columns,
    // that the case leaves out.
    EXPECT_EQ(res.err.compare(0, c.message.size(), c.message), 0) << "expected: " << c.message << "\n     got: " << res.err;
    // out.csv is the name given to --annotate in one of the cases. A refused command must not have
    // created it.
    EXPECT_FALSE(fs::exists(dir_ / "out.csv"));
  }
}

TEST_F(RunTest, StandardInputPlainOrCompressedGivesTheSameResultAsTheFile) {
  // The run on the named file is the reference for the four other ways of passing the same values.
  const ChildResult from_file = run_in_dir({example_path()});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  // rfind with position 0 can match only at the start, so this is a test for a prefix. The
  // standard error is checked only as far as "0.0".
  EXPECT_EQ(from_file.out.rfind("r = 4, k=19\npi0 = 0.811627\nse = 0.0", 0), 0u) << from_file.out;
  // -c writes to standard output and leaves the example file as it is, and -n keeps its name and
  // time out of the result.
  ASSERT_EQ(std::system(("gzip -n -c " + example_path() + " > " + (dir_ / "ex.gz").string()).c_str()), 0);
  // The four runs are "-" and no argument with plain text on standard input, a compressed file by
  // name, and compressed data on standard input. The last has no file name to go by, so
  // compression must be recognised from the data.
  for (const ChildResult &res : {run_in_dir({"-"}, example_path()), run_in_dir({}, example_path()),
                                 run_in_dir({"ex.gz"}), run_in_dir({}, (dir_ / "ex.gz").string())}) {
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, from_file.out);
  }
  write_file(dir_ / "in.txt", "0.5\n0.25\n2\n");
  const ChildResult bad = run_in_dir({}, (dir_ / "in.txt").string());
  EXPECT_EQ(bad.status, 2);
  // Standard input is called <stdin> in messages, with the same line count as a file. The whole
  // text is compared, so nothing else may be written.
  EXPECT_EQ(bad.err, "tarvel: <stdin>:3: value outside [0, 1]: \"2\"\n");
}

TEST_F(RunTest, MissingValuesAreLeftOutAndCounted) {
  const std::vector<std::string> values = example_values();
  std::string plain;
  std::string with_missing = "NA\n";
  // The second text starts with one NA and gets two more missing values after rows 0, 1000 and
  // 2000, so it holds 1 + 3 * 2 = 7 of them around the same 3000 numbers.
  for (std::size_t i = 0; i < 3000; ++i) {
    plain += values[i] + "\n";
    with_missing += values[i] + (i % 1000 == 0 ? "\nnan\nNaN\n" : "\n");
  }
  write_file(dir_ / "plain.txt", plain);
  write_file(dir_ / "missing.txt", with_missing);
  const ChildResult a = run_in_dir({"plain.txt"});
  const ChildResult b = run_in_dir({"missing.txt"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(b.err, "tarvel: note: 7 missing values left out\n");
  // Missing values must change nothing in the result, only add the note on standard error.
  EXPECT_EQ(b.out, a.out);
  // Every format counts them.
  const json j = json::parse(run_in_dir({"--json", "missing.txt"}).out);
  // n counts the values used in the fit and leaves out the missing ones, which are counted apart.
  EXPECT_EQ(j["n"], 3000);
  EXPECT_EQ(j["n_missing"], 7);
  EXPECT_EQ(run_in_dir({"--value", "n_missing", "missing.txt"}).out, "7\n");
  const std::string tsv = run_in_dir({"--format", "tsv", "missing.txt"}).out;
  EXPECT_NE(tsv.find("\t\t3000\t7\t"), std::string::npos) << tsv;
}

// The right column of R's own tables: the q-values in the annotation show
// which values were read (fewer than 1000 values: Benjamini-Hochberg).
TEST_F(RunTest, RsTablesWithRowNamesGiveTheNamedColumn) {
  struct Case {
    const char *file;
    std::vector<std::string> args;
    const char *q_values;  // the appended values of the two rows
  };
  // For two values, Benjamini-Hochberg doubles the smaller one and keeps the larger, as long as
  // the doubled value is not above it. So "0.04 0.6" comes from 0.02 and 0.6, and "0.02 0.5" from
  // 0.01 and 0.5, and a column taken one place too far left or right would show. Index 2 means the
  // second header name: the row names that stand before it are not counted. The case adj.p.val
  // shows that letter case does not matter.
  const Case cases[] = {
      {"wt.txt", {"--column", "adj.P.Val"}, "0.04 0.6"},
      {"wt.txt", {"--column", "P.Value"}, "0.02 0.5"},
      {"wt.txt", {"--column", "2"}, "0.04 0.6"},
      {"wt.txt.gz", {"--column", "adj.p.val"}, "0.04 0.6"},
      {"wc.csv", {"--column", "adj.P.Val"}, "0.04 0.6"},
      {"wc2.csv", {"--column", "adj.P.Val"}, "0,04 0,6"},
      {"tab.tsv", {"--column", "adj.P.Val"}, "0.04 0.6"},
      {"print.txt", {"--column", "adj.P.Val"}, "0.04 0.6"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    // "-" sends the annotated table to standard output, where it can be read back without a file.
    args.insert(args.end(), {"--annotate", "-", fixture(c.file)});
    const ChildResult res = run_in_dir(args);
    ASSERT_EQ(res.status, 0) << c.file << ": " << res.err;
    // The rows, without their row names and values: the q_value fields.
    std::istringstream lines(res.out);
    std::string line, got;
    std::getline(lines, line);  // header
    // Each fixture is split at its own separator, and the files not named here at blanks.
    const char sep = std::string(c.file) == "tab.tsv" ? '\t' : std::string(c.file) == "wc2.csv" ? ';'
                     : std::string(c.file) == "wc.csv" ? ','
                                                        : ' ';
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::string f;
      std::istringstream in(line);
      // Empty pieces are skipped, because columns lined up with several blanks would otherwise
      // yield extra fields.
      while (std::getline(in, f, sep))
        if (!f.empty()) fields.push_back(f);
      // Without two fields the unsigned size() - 2 below would wrap around and index far outside
      // the vector.
      ASSERT_GE(fields.size(), 2u) << line;
      // q_value is followed only by lfdr, so it is the last field but one, however many columns
      // the table had before.
      got += (got.empty() ? "" : " ") + fields[fields.size() - 2];
    }
    EXPECT_EQ(got, c.q_values) << c.file;
  }
}

TEST_F(RunTest, AnnotationAppendsTheLibrarysQValuesAndLocalFdrToEveryLineUnchanged) {
  write_example_table(dir_ / "t.csv");
  const std::string input = read_file(dir_ / "t.csv");
  const ChildResult res = run_in_dir({"--column", "p", "--annotate", "a.csv", "t.csv"});
  ASSERT_EQ(res.status, 0) << res.err;
  // With the table going to a file, the summary still appears on standard output.
  EXPECT_EQ(res.out.rfind("r = 4, k=19\n", 0), 0u) << res.out;
  const std::string out = read_file(dir_ / "a.csv");

  const std::vector<double> p = numbers(example_values());
  // The reference is made in this process by the library from the same values in the same order,
  // so q[i] and lfdr[i] belong to data row i.
  const FitPtr fit = fit_of(p);
  std::vector<double> q(p.size()), lfdr(p.size());
  ASSERT_EQ(tarvel_fit_qvalues(fit.get(), TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_lfdr(fit.get(), p.data(), p.size(), lfdr.data(), nullptr), TARVEL_OK);

  std::istringstream in(input), annotated(out);
  std::string a, b;
  std::getline(in, a);
  std::getline(annotated, b);
  // The header must be the old one with two names added, with nothing before them changed.
  EXPECT_EQ(b, a + ",q_value,lfdr");
  std::size_t i = 0;
  while (std::getline(in, a)) {
    ASSERT_TRUE(std::getline(annotated, b)) << "line " << i + 2;
    ASSERT_EQ(b, a + "," + shortest(q[i]) + "," + shortest(lfdr[i])) << "line " << i + 2;
    ++i;
  }
  // Together with the next check this shows that both files have the same number of lines: none
  // lost and none added.
  EXPECT_EQ(i, p.size());
  EXPECT_FALSE(std::getline(annotated, b));

  // A failure leaves no file and no temporary behind: a directory that
  // cannot be written (when the test does not run as root), a missing one.
  const ChildResult missing_dir = run_in_dir({"--column", "p", "--annotate", "no/such/dir/a.csv", "t.csv"});
  // Status 1 stands for output that could not be written, unlike status 2 for refused input or
  // arguments.
  EXPECT_EQ(missing_dir.status, 1);
  EXPECT_NE(missing_dir.err.find("cannot write the annotated table no/such/dir/a.csv"), std::string::npos)
      << missing_dir.err;
  // The summary must not appear when the table could not be written, so a caller cannot take the
  // run for a success.
  EXPECT_EQ(missing_dir.out, "");
  // A device is written directly, never renamed over.
  const ChildResult full = run_in_dir({"--column", "p", "--annotate", "/dev/full", "t.csv"});
  EXPECT_EQ(full.status, 1) << full.err;
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  struct stat dev;
  // If the program had written a temporary file and renamed it over the target, the name would now
  // belong to a regular file instead of the device.
  ASSERT_EQ(stat("/dev/full", &dev), 0);
  EXPECT_TRUE(S_ISCHR(dev.st_mode));
  // Replacing a file keeps its permissions.
  ASSERT_EQ(chmod((dir_ / "a.csv").c_str(), 0640), 0);
  ASSERT_EQ(run_in_dir({"--column", "p", "--annotate", "a.csv", "t.csv"}).status, 0);
  struct stat kept;
  ASSERT_EQ(stat((dir_ / "a.csv").c_str(), &kept), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(kept.st_mode & 0777, 0640u);
  // Counts everything in the directory except the input and the annotated table. It runs after the
  // failed and the successful writes, so a temporary file left by either is found.
  std::size_t entries = 0;
  for (const auto &e : fs::directory_iterator(dir_)) entries += e.path().filename() != "t.csv" &&
                                                                e.path().filename() != "a.csv";
  EXPECT_EQ(entries, 0u);
}

TEST_F(RunTest, GroupsAndColumnsGiveTheBitsOfSingleFitsOnAnyNumberOfThreads) {
  write_example_table(dir_ / "t.csv");
  // Two columns and three groups on a single thread. This output is the reference for the runs
  // with more threads at the end.
  const ChildResult all = run_in_dir({"--column", "p", "--column", "other", "--group-by", "grp", "--format", "json",
                                      "--fdr", "0.1", "--threads", "1", "t.csv"});
  ASSERT_EQ(all.status, 0) << all.err;
  const json doc = json::parse(all.out);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 6u);
  // Column-major, groups in order of first appearance.
  const char *columns[] = {"p", "p", "p", "other", "other", "other"};
  // i / 3 is the column and i % 3 the group, so i = 4 is column "other" in group grp1.
  for (std::size_t i = 0; i < 6; ++i) {
    const json &f = doc[i];
    EXPECT_EQ(f["column"], columns[i]);
    const std::string group = "grp" + std::to_string(i % 3);
    EXPECT_EQ(f["group"], group);
    // The same fit from a file holding that group's values alone.
    std::string text = std::string(columns[i]) + "\n";
    const std::vector<std::string> values = example_values();
    // Picks the rows of one group in their order in the table, and for "other" repeats the index
    // arithmetic of write_example_table. The file then holds the same numbers in the same order as
    // the group.
    for (std::size_t r = 0; r < values.size(); ++r)
      if (r % 3 == i % 3) text += (i < 3 ? values[r] : values[(r * 7919) % values.size()]) + "\n";
    write_file(dir_ / "one.csv", text);
    const ChildResult single =
        run_in_dir({"--column", columns[i], "--format", "json", "--fdr", "0.1", "one.csv"});
    ASSERT_EQ(single.status, 0) << single.err;
    json alone = json::parse(single.out);
    // The two documents should differ only in the "group" key, which a fit without --group-by does
    // not have. The column name agrees because one.csv uses the same header. Parsed numbers are
    // compared exactly, so a difference in the last bit would show.
    json grouped = f;
    grouped.erase("group");
    EXPECT_EQ(grouped, alone) << i;
  }
  for (const char *threads : {"2", "8"}) {
    const ChildResult again = run_in_dir({"--column", "p", "--column", "other", "--group-by", "grp", "--format",
                                          "json", "--fdr", "0.1", "--threads", threads, "t.csv"});
    // The output is compared as text, so neither the order of the fits nor any digit may depend on
    // the number of threads.
    EXPECT_EQ(again.out, all.out) << threads;
  }
}

TEST(Program, JsonIsOneDocumentWithTheLibrarysFiguresEvenWithStandardErrorClosed) {
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"--criterion", "direct", "--heights", "raw", "--k-limit", "40", "--r-start", "3", "--patience", "1"},
  };
  for (const std::vector<std::string> &extra : settings) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--json", "--fdr", "0.05", example_path()});
    // The second round starts the program without standard error. The document must be the same,
    // with nothing meant for the closed descriptor ending up inside it.
    for (bool closed : {false, true}) {
      const ChildResult res = run_program(args, "", "", closed);
      ASSERT_EQ(res.status, 0) << res.err;
      EXPECT_EQ(res.err, "");
      const json j = json::parse(res.out);  // throws on anything but one document
      ASSERT_TRUE(j.is_object());

      std::vector<double> p = numbers(example_values());
      tarvel_settings s = tarvel_settings_default();
      // extra holds pairs of option and value. The option becomes the library's setting name by
      // dropping "--" and turning hyphens into underscores: "--k-limit" becomes "k_limit". With an
      // empty list the condition is 1 < 0, so nothing is set and the defaults stand.
      for (std::size_t i = 0; i + 1 < extra.size(); i += 2) {
        std::string name = extra[i].substr(2);
        for (char &c : name) c = c == '-' ? '_' : c;
        ASSERT_EQ(tarvel_settings_set_text(&s, name.c_str(), extra[i + 1].c_str(), nullptr), TARVEL_OK) << name;
      }
      tarvel_fit *raw = nullptr;
      ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), &s, &raw, nullptr), TARVEL_OK);
      // Takes ownership right after the fit is made, and raw stays in use below as a plain view of
      // the same handle.
      const FitPtr fit(raw);
      EXPECT_EQ(j["n"], 10000);
      EXPECT_EQ(j["n_missing"], 0);
      EXPECT_EQ(j["r"], tarvel_fit_r(raw));
      EXPECT_EQ(j["k"], tarvel_fit_k(raw));
      // The figures are compared without a tolerance, which holds only if the program writes
      // enough digits for each double to read back unchanged.
      EXPECT_EQ(j["pi0"].get<double>(), tarvel_fit_pi0(raw));
      EXPECT_EQ(j["pi0_raw"].get<double>(), tarvel_fit_pi0_raw(raw));
      EXPECT_EQ(j["pi0_se"].get<double>(), tarvel_fit_pi0_se(raw));
      EXPECT_EQ(j["rmse"].get<double>(), tarvel_fit_rmse(raw));
      EXPECT_EQ(j["pi0_q"].get<double>(), tarvel_fit_pi0_q(raw));
      EXPECT_TRUE(j["warnings"].is_array());
      EXPECT_EQ(j["fdr"]["alpha"].get<double>(), 0.05);
      EXPECT_EQ(j["fdr"]["q_values"], "safe");
      std::vector<double> q(p.size());
      // The discoveries are counted from the safe q-values, the mode that the document names under
      // "q_values" when no --q-values is given.
      ASSERT_EQ(tarvel_fit_qvalues(raw, TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr), TARVEL_OK);
      std::size_t count = 0;
      double largest = 0;
      ASSERT_EQ(tarvel_discoveries(p.data(), q.data(), p.size(), 0.05, &count, &largest, nullptr), TARVEL_OK);
      EXPECT_EQ(j["fdr"]["discoveries"], count);
      EXPECT_EQ(j["fdr"]["largest_p"].get<double>(), largest);
      EXPECT_EQ(j["settings"]["criterion"], extra.empty() ? "approx" : "direct");
      EXPECT_EQ(j["settings"]["k_limit"], extra.empty() ? 100 : 40);
    }
  }
}

TEST(Program, TsvAndValueCarryTheSameFigures) {
  const ChildResult tsv = run_program({"--format", "tsv", "--fdr", "0.05", example_path()});
  const ChildResult json_out = run_program({"--json", "--fdr", "0.05", example_path()});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  const json j = json::parse(json_out.out);
  std::istringstream in(tsv.out);
  std::string header, row, extra;
  std::getline(in, header);
  std::getline(in, row);
  // A plain file is a single fit, so the table must be one header and one row.
  EXPECT_FALSE(std::getline(in, extra));
  EXPECT_EQ(header,
            "column\tgroup\tn\tn_missing\tr\tk\tpi0\tpi0_raw\tpi0_se\trmse\tpi0_q\tpi0_q_reason\twarnings\tnull\t"
            "null_sides\tnull_centre\tnull_centre_se\tnull_spread\tnull_spread_se\talpha\tdiscoveries\tlargest_p");
  // The figures are found by position: 6 is pi0, 8 pi0_se, 9 rmse, 11 the reason, 13 the null and
  // 20 the discoveries. A column added before one of these shifts the indexes and changes the
  // count of 22. The column and group fields are empty for a plain file but still take up
  // positions 0 and 1.
  std::vector<std::string> f;
  std::istringstream fields(row);
  std::string field;
  while (std::getline(fields, field, '\t')) f.push_back(field);
  ASSERT_EQ(f.size(), 22u) << row;
  EXPECT_EQ(std::strtod(f[6].c_str(), nullptr), j["pi0"].get<double>());
  EXPECT_EQ(std::strtod(f[8].c_str(), nullptr), j["pi0_se"].get<double>());
  EXPECT_EQ(std::strtod(f[9].c_str(), nullptr), j["rmse"].get<double>());
  EXPECT_EQ(f[11], j["pi0_q_reason"].get<std::string>());
  EXPECT_EQ(f[13], j["null"]["used"].get<std::string>());
  EXPECT_EQ(std::stoul(f[20]), j["fdr"]["discoveries"].get<std::size_t>());

  // An output name for --value and the text it must print. The name "se" stands for the figure
  // that JSON calls pi0_se.
  struct Value {
    const char *name;
    std::string want;
  };
  const Value values[] = {{"pi0", shortest(j["pi0"].get<double>())},
                          {"se", shortest(j["pi0_se"].get<double>())},
                          {"rmse", shortest(j["rmse"].get<double>())},
                          {"r", "4"},
                          {"k", "19"},
                          {"n", "10000"},
                          {"discoveries", std::to_string(j["fdr"]["discoveries"].get<std::size_t>())}};
  for (const Value &v : values) {
    const ChildResult res = run_program({"--value", v.name, "--fdr", "0.05", example_path()});
    EXPECT_EQ(res.status, 0) << res.err;
    // One number and one line end, so that a shell script can use the output as it is.
    EXPECT_EQ(res.out, v.want + "\n") << v.name;
  }
}

// Counts the elements of an SVG document with expat; fails on anything that
// is not well-formed XML.
struct SvgCount {
  // Filled by on_start with one count per element name. Looking up a name that did not occur gives
  // 0, so a missing element fails its check with a count.
  std::map<std::string, int> elements;
  // The first element opened, which is the outermost one in document order.
  std::string root;
};

// expat calls this at each start tag with the pointer given to XML_SetUserData, which must point
// to a SvgCount that outlives the parse. The root is stored only while it is still empty, so later
// elements do not replace it.
void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **) {
  auto *c = static_cast<SvgCount *>(data);
  if (c->root.empty()) c->root = name;
  ++c->elements[name];
}
// Nothing to count here: expat itself checks that each end tag fits its start tag.
void XMLCALL on_end(void *, const XML_Char *) {}

TEST_F(RunTest, PlotIsAWellFormedSvgWithOnePanelPerFit) {
  write_example_table(dir_ / "t.csv");
  struct Case {
    std::vector<std::string> args;
    int panels;
  };
  const Case cases[] = {{{example_path()}, 1}, {{"--column", "p", "--group-by", "grp", "t.csv"}, 3}};
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    // Put in front, so that the input file stays the last argument.
    args.insert(args.begin(), {"--plot", "pi0.svg"});
    const ChildResult res = run_in_dir(args);
    ASSERT_EQ(res.status, 0) << res.err;
    const std::string svg = read_file(dir_ / "pi0.svg");
    // The limit grows with the number of panels and not with the number of values, so the drawing
    // may not hold an element for each of the 10000 values.
    EXPECT_LT(svg.size(), 60000u * static_cast<std::size_t>(c.panels));
    SvgCount count;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &count);
    XML_SetElementHandler(parser, on_start, on_end);
    // The final argument 1 says that this is the whole document, so a text that stops before the
    // closing tag counts as an error.
    const bool parsed = XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    // The error code and line belong to the parser and have to be read before it is freed.
    EXPECT_TRUE(parsed) << XML_ErrorString(XML_GetErrorCode(parser)) << " at line "
                        << XML_GetCurrentLineNumber(parser);
    XML_ParserFree(parser);
    EXPECT_EQ(count.root, "svg");
    // Per panel: the two density curves and the pi0 line, and at least one
    // line of the search's criterion; nothing fetched.
    EXPECT_GE(count.elements["polyline"], 3 * c.panels);
    // One clip path for each panel, so this counts the panels themselves: 1 for the plain file and
    // 3 for the three groups.
    EXPECT_EQ(count.elements["clipPath"], c.panels);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos);
  }
}

TEST(Program, OutputFailuresAndClosedPipes) {
  // A full device: status 1 and a message.
  const std::string program = TARVEL_CLI_PROGRAM;
  const ChildResult full = run_child([&] {
    const int fd = open("/dev/full", O_WRONLY);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(100);
    // The argument list of execl ends in a null pointer, which needs the cast because the compiler
    // does not convert variadic arguments.
    execl(program.c_str(), program.c_str(), example_path().c_str(), static_cast<char *>(nullptr));
    _exit(127);
  });
  EXPECT_TRUE(full.exited);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err.rfind("tarvel: cannot write the output: No space left on device", 0), 0u) << full.err;

  // A reader that has gone (tarvel ... | head): the program ends quietly by
  // SIGPIPE, even when its parent ignored the signal.
  const ChildResult piped = run_child([&] {
    int fds[2];
    if (pipe(fds) != 0) _exit(100);
    // With the only read end closed before the program starts, its first write to standard output
    // already finds no reader.
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(101);
    // An ignored signal stays ignored across exec, so the program has to restore the default
    // action itself in order to end by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    execl(program.c_str(), program.c_str(), "--help", static_cast<char *>(nullptr));
    _exit(127);
  });
  // The process must have been ended by the signal. An exit with an error status and a message
  // would make an ordinary pipe into head look like a failure.
  EXPECT_FALSE(piped.exited);
  EXPECT_EQ(piped.signal, SIGPIPE);
  EXPECT_EQ(piped.err, "");
}

// A progress line on standard error, only when it is a terminal and reading
// takes more than about a second: here standard input is a pipe that stays
// open for 1.5 s, and standard error a pseudo-terminal.
TEST(Program, ProgressLineOnlyOnATerminalAndOnlyForSlowReads) {
  const std::vector<std::string> values = example_values();
  std::string first, rest;
  // The values are cut into two halves, sent before and after the pause. Together they are the
  // whole example, so the usual result is expected.
  for (std::size_t i = 0; i < values.size(); ++i) (i < values.size() / 2 ? first : rest) += values[i] + "\n";
  const std::string program = TARVEL_CLI_PROGRAM;
  // In the second round standard error shares the pipe of standard output, so anything written to
  // it turns up in stdout_text.
  for (bool terminal : {true, false}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Forked here and not through run_program, because the parent has to feed standard input in
    // two steps while the program is running.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(terminal ? slave : out[1], STDERR_FILENO);
      // The child must drop its own copy of the write end, or its standard input would not end
      // even after the parent has closed the pipe.
      close(in[1]);
      close(master);
      execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // The parent gives up the ends that belong to the child. With out[1] still open here, the read
    // loop below would wait for an end of file that does not come.
    close(in[0]);
    close(out[1]);
    close(slave);
    // A blocking write to a pipe returns once all bytes are taken, so a short count means that
    // something went wrong.
    ASSERT_EQ(write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // Longer than the second or so after which the progress line is due.
    usleep(1500000);
    ASSERT_EQ(write(in[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    // This is the end of file that lets the program finish reading and compute.
    close(in[1]);
    std::string stdout_text, tty_text;
    char buf[4096];
    // The output is read to its end before waitpid. The other way round, a program blocked on a
    // full pipe and a waiting parent could hold each other up.
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) stdout_text.append(buf, static_cast<std::size_t>(got));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The terminal's side: whatever the program wrote there.
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;) tty_text.append(buf, static_cast<std::size_t>(got));
    close(master);
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (terminal) {
      EXPECT_EQ(stdout_text.rfind("r = 4, k=19\n", 0), 0u) << stdout_text;
      EXPECT_NE(tty_text.find("tarvel: reading <stdin>: "), std::string::npos) << tty_text;
      EXPECT_NE(tty_text.find(" MB/s"), std::string::npos) << tty_text;
      // The line is cleared before the results.
      EXPECT_NE(tty_text.rfind("\r\033[K"), std::string::npos) << tty_text;
    } else {
      EXPECT_EQ(stdout_text.rfind("r = 4, k=19\n", 0), 0u) << stdout_text;
      EXPECT_EQ(stdout_text.find("reading"), std::string::npos) << stdout_text;
    }
  }
}

TEST(Program, HelpHasSectionsWithExamplesAndVersionIsTheLibrarys) {
  const ChildResult help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: tarvel [OPTIONS] [FILE]\n", 0), 0u) << help.out;
  std::size_t at = 0;
  // Each search starts at the section found before, so the sections must appear in this order and
  // not merely somewhere in the text.
  for (const char *section : {"\nInput:\n", "\nSearch settings", "\nDecisions:\n", "\nOutput:\n", "\nExit status:\n"}) {
    const std::size_t found = help.out.find(section, at);
    ASSERT_NE(found, std::string::npos) << section;
    at = found;
  }
  std::size_t examples = 0;
  for (std::size_t i = help.out.find("Example:"); i != std::string::npos; i = help.out.find("Example:", i + 1))
    ++examples;
  EXPECT_GE(examples, 4u);
  for (const char *text : {"--column NAME|INDEX", "--group-by", "--sep", "--decimal-comma", "--r-start N",
                           "--k-start N", "--k-limit N", "--rise-tolerance N", "--patience N", "--criterion",
                           "--heights", "--fdr ALPHA", "--q-values", "--format", "--json", "--value NAME",
                           "--annotate FILE", "--plot FILE.svg", "--threads N", "--version"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // The short option is held to the same text as --help and not checked on its own.
  EXPECT_EQ(run_program({"-h"}).out, help.out);

  const ChildResult version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tarvel ") + tarvel_version() + "\n");
}

// The help's entry of one option: from its line to the next option's, its
// lines joined by single blanks.
std::string help_entry_of(const std::string &help, const std::string &head) {
  // An entry starts on a new line with two blanks before the option, which keeps mentions of the
  // option inside other text from matching.
  std::size_t at = help.find("\n  " + head);
  // at + 3 + head.size() is the character after the head, the 3 being the line end and the two
  // blanks. If it is neither a blank nor a line end, the match is only the beginning of a longer
  // head, and the search goes on.
  while (at != std::string::npos && help[at + 3 + head.size()] != ' ' && help[at + 3 + head.size()] != '\n')
    at = help.find("\n  " + head, at + 1);
  if (at == std::string::npos) return "";
  // The entry stops at the next option or at a blank line, whichever comes first, so the last
  // option of a section does not take in the text of the next one. If neither follows, the entry
  // runs to the end of the help.
  std::size_t end = help.find("\n  -", at + 1);
  const std::size_t blank = help.find("\n\n", at + 1);
  if (end == std::string::npos || (blank != std::string::npos && blank < end)) end = blank;
  std::string joined;
  // Line ends become blanks and runs of blanks shrink to one, so a description that the help wraps
  // over several lines can be found as one phrase.
  for (char c : help.substr(at + 1, end - at - 1)) {
    if (c == '\n') c = ' ';
    if (c == ' ' && !joined.empty() && joined.back() == ' ') continue;
    joined += c;
  }
  return joined;
}

// --help states each setting's default, bounds and choice words as the
// library describes them, and the words of the q-value modes and adjust
// methods; every line fits in 79 columns (help2man's source).
TEST(Program, HelpStatesTheLibrarysDefaultsRangesAndWords) {
  const std::string help = run_program({"--help"}).out;
  std::size_t line_start = 0;
  for (std::size_t nl = help.find('\n'); nl != std::string::npos; line_start = nl + 1, nl = help.find('\n', nl + 1))
    EXPECT_LE(nl - line_start, 79u) << help.substr(line_start, nl - line_start);
  // Goes through the settings that the library reports, so a setting added there fails here until
  // the help has an entry for it.
  for (std::size_t i = 0; i < tarvel_settings_count(); ++i) {
    tarvel_setting_info info;
    ASSERT_EQ(tarvel_settings_info(tarvel_settings_name(i), &info, nullptr), TARVEL_OK);
    std::string option = std::string("--") + info.name;
    // The library writes names with underscores and the options use hyphens: "k_start" is
    // "--k-start".
    std::replace(option.begin(), option.end(), '_', '-');
    SCOPED_TRACE(option);
    // A negative choice marks a setting that takes a number. Otherwise the value names the list of
    // words that the setting accepts.
    if (info.choice < 0) {
      const std::string entry = help_entry_of(help, option + " N");
      EXPECT_NE(entry.find(info.description), std::string::npos) << entry;
      EXPECT_NE(entry.find("(default " + std::to_string(info.default_value)), std::string::npos) << entry;
      // INT_MAX means that there is no upper bound worth stating, so the help is not asked for
      // one.
      if (info.hi != INT_MAX) {
        // The upper bound may be another setting instead of a number. A bound of k_start is then
        // expected as "--k-start)", closing the parenthesis that also holds the default.
        const std::string hi =
            info.hi_setting != nullptr ? "--" + std::string(info.hi_setting) : std::to_string(info.hi);
        std::string shown = hi;
        std::replace(shown.begin(), shown.end(), '_', '-');
        EXPECT_NE(entry.find(shown + ")"), std::string::npos) << entry;
      }
      continue;
    }
    // The default word first, then the others in their order.
    const int f = info.choice;
    // Builds the head the way the help prints it. With three words and the second as the default,
    // the order is second, first, third.
    std::string head = option + " " + tarvel_choice_name(f, tarvel_choice_default(f));
    for (int v = 0; v < tarvel_choice_count(f); ++v)
      if (v != tarvel_choice_default(f)) head += std::string("|") + tarvel_choice_name(f, v);
    const std::string entry = help_entry_of(help, head);
    // An empty entry means that no option has exactly these words in this order.
    ASSERT_FALSE(entry.empty()) << head;
    EXPECT_NE(entry.find(std::string(tarvel_choice_name(f, tarvel_choice_default(f))) + " (the default)"),
              std::string::npos)
        << entry;
    for (int v = 0; v < tarvel_choice_count(f); ++v)
      EXPECT_NE(entry.find(tarvel_choice_description(f, v)), std::string::npos) << entry;
  }
  // Unlike for the settings above, the modes are expected in the library's own order, wherever the
  // default stands.
  std::string modes = "--q-values ";
  for (int v = 0; v < tarvel_choice_count(TARVEL_CHOICE_Q_MODE); ++v)
    modes += std::string(v == 0 ? "" : "|") + tarvel_choice_name(TARVEL_CHOICE_Q_MODE, v);
  const std::string q_entry = help_entry_of(help, modes);
  EXPECT_NE(q_entry.find(std::string("(default ") +
                         tarvel_choice_name(TARVEL_CHOICE_Q_MODE, tarvel_choice_default(TARVEL_CHOICE_Q_MODE)) + ": "),
            std::string::npos)
      << q_entry;
  // The methods are not part of this option's head, so each name is looked for in the text of the
  // entry.
  const std::string adjust = help_entry_of(help, "--adjust METHOD");
  for (int m = 0; m < tarvel_choice_count(TARVEL_CHOICE_ADJUST); ++m)
    EXPECT_NE(adjust.find(tarvel_choice_name(TARVEL_CHOICE_ADJUST, m)), std::string::npos)
        << tarvel_choice_name(TARVEL_CHOICE_ADJUST, m) << ": " << adjust;
}

// The fields of one line split at sep (no quoting).
std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> fields;
  std::string f;
  std::istringstream in(line);
  while (std::getline(in, f, sep)) fields.push_back(f);
  // getline yields no piece for an empty field at the end: "1,," gives only "1" and "". The
  // missing field is added here, making three, so that indexes counted from the end stay right. An
  // empty line gives no fields.
  if (!line.empty() && line.back() == sep) fields.emplace_back();
  return fields;
}

// The pi0 reported beside the q-values is the one they used, in every
// format: the library's pi0 of the mode, or --pi0's.  The reference: the
// library's plain q-values at that pi0 give the reported discoveries and
// the annotated column.
TEST_F(RunTest, ThePi0OfTheQValuesIsTheOneTheyUsedInEveryFormat) {
  write_example_table(dir_ / "t.csv");
  const std::vector<double> p = numbers(example_values());
  const FitPtr fit = fit_of(p);
  // The example's safe pi0 is not its estimate: the modes differ.
  ASSERT_NE(tarvel_fit_pi0_of_mode(fit.get(), TARVEL_Q_SAFE), tarvel_fit_pi0(fit.get()));
  struct Case {
    std::vector<std::string> args;
    double pi0_q;
    std::string reason;
  };
  const Case cases[] = {
      {{"--q-values", "safe"}, tarvel_fit_pi0_of_mode(fit.get(), TARVEL_Q_SAFE),
       tarvel_fit_pi0_of_mode_reason(fit.get(), TARVEL_Q_SAFE)},
      {{"--q-values", "adaptive"}, tarvel_fit_pi0(fit.get()),
       tarvel_fit_pi0_of_mode_reason(fit.get(), TARVEL_Q_ADAPTIVE)},
      {{"--q-values", "bh"}, 1.0, tarvel_fit_pi0_of_mode_reason(fit.get(), TARVEL_Q_BH)},
      {{"--pi0", "0.7"}, 0.7, "given by the caller"},
  };
  for (const Case &c : cases) {
    std::vector<double> q(p.size());
    // The reference uses the plain q-value function with the expected pi0 and not the fit's modes.
    // If the program reported one pi0 and used another, the counts would differ.
    ASSERT_EQ(tarvel_qvalues(p.data(), p.size(), c.pi0_q, q.data(), nullptr), TARVEL_OK);
    std::size_t count = 0;
    double largest = 0;
    ASSERT_EQ(tarvel_discoveries(p.data(), q.data(), p.size(), 0.05, &count, &largest, nullptr), TARVEL_OK);
    // Runs the program with the case's options, --fdr 0.05 and the given extra ones, and returns
    // standard output. The order of insertion puts --column first and the file last. A value is
    // returned, so the status can only be checked with EXPECT.
    auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--fdr", "0.05"});
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back("t.csv");
      args.insert(args.begin(), {"--column", "p"});
      const ChildResult res = run_in_dir(args);
      EXPECT_EQ(res.status, 0) << res.err;
      return res.out;
    };
    const json j = json::parse(with({"--json"}));
    EXPECT_EQ(j["pi0_q"].get<double>(), c.pi0_q) << c.reason;
    EXPECT_EQ(j["pi0_q_reason"], c.reason);
    EXPECT_EQ(j["fdr"]["discoveries"], count) << c.reason;
    EXPECT_EQ(j["fdr"]["largest_p"].get<double>(), largest) << c.reason;
    EXPECT_EQ(with({"--value", "pi0_q"}), shortest(c.pi0_q) + "\n");
    std::istringstream tsv(with({"--format", "tsv"}));
    std::string header, row;
    std::getline(tsv, header);
    std::getline(tsv, row);
    // split keeps empty fields, so positions 10 and 11 are the pi0 of the q-values and its reason,
    // as in the header.
    const std::vector<std::string> f = split(row, '\t');
    ASSERT_EQ(f.size(), 22u) << row;
    EXPECT_EQ(f[10], shortest(c.pi0_q));
    EXPECT_EQ(f[11], c.reason);
    // The text summary rounds to six decimals, so it is compared with a rounded number and not
    // with the shortest form used by the other formats.
    char six[32];
    std::snprintf(six, sizeof six, "%.6f", c.pi0_q);
    EXPECT_NE(with({}).find("q-values with pi0 = " + std::string(six) + ", " + c.reason + ")"), std::string::npos)
        << c.reason;
    // The annotated q-values are those of the reported pi0 (at a given pi0,
    // with its local FDR, in a test of their own).
    if (c.args.front() == "--pi0") continue;
    std::istringstream annotated(with({"--annotate", "-"}));
    std::string line;
    std::getline(annotated, line);
    for (std::size_t i = 0; std::getline(annotated, line); ++i) {
      const std::vector<std::string> fields = split(line, ',');
      // The last field but one is q_value, as --annotate appends it before lfdr.
      ASSERT_EQ(fields[fields.size() - 2], shortest(q[i])) << c.reason << ", line " << i + 2;
    }
  }
}

// JSON is written by nlohmann-json: names with control bytes, quotes and
// backslashes come out escaped and parse back as they were; bytes that are
// not UTF-8 become U+FFFD and the document stays valid; numbers keep their
// shortest round-trip digits.
TEST_F(RunTest, JsonEscapesNamesAndParsesBack) {
  // The name as it must come out of the JSON parser, with a control byte, a quote, a backslash and
  // a tab. In the table below the same name is quoted and its inner quote doubled.
  const std::string column = "p \x01\"q\\ \t end";
  // The first literal is split after \x1f, because a hexadecimal escape would otherwise take the
  // following b as another digit. The second group holds a line end inside its quotes, so one row
  // covers two lines of the file.
  const std::string groups[] = {"a\x1f" "b", "line\nbreak", "latin \xe9"};
  std::string text = "\"p \x01\"\"q\\ \t end\",grp\n";
  const std::vector<std::string> values = example_values();
  for (std::size_t i = 0; i < 300; ++i)
    text += values[i] + ",\"" + groups[i % 3] + "\"\n";
  write_file(dir_ / "t.csv", text);
  // The column is chosen by index, which avoids passing the control byte on the command line. The
  // output must still show its full name.
  const ChildResult res = run_in_dir({"--column", "1", "--group-by", "grp", "--json", "t.csv"});
  ASSERT_EQ(res.status, 0) << res.err;
  // Control bytes have to appear in escaped form in the raw text. Parsing alone would not tell how
  // they were written.
  EXPECT_NE(res.out.find("\\u0001"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("\\u001f"), std::string::npos) << res.out;
  const json doc = json::parse(res.out);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[0]["column"], column);
  EXPECT_EQ(doc[0]["group"], groups[0]);
  EXPECT_EQ(doc[1]["group"], groups[1]);
  // \xe9 alone is not valid UTF-8, and EF BF BD is the encoding of U+FFFD that takes its place.
  EXPECT_EQ(doc[2]["group"], "latin \xEF\xBF\xBD");
  // The digits of number_text, and none of NaN's or infinity's spellings.
  EXPECT_NE(res.out.find("\"pi0_raw\": " + shortest(doc[0]["pi0_raw"].get<double>()) + ","), std::string::npos);
  // JSON has no spelling for NaN or infinity, so neither may appear anywhere in the text.
  EXPECT_EQ(res.out.find("nan"), std::string::npos);
  EXPECT_EQ(res.out.find("inf"), std::string::npos);
}

// The warnings are the library's: every bit a fit carries, its text on
// standard error and its name and text in JSON.
TEST_F(RunTest, EveryWarningBitIsShownWithTheLibrarysText) {
  struct Case {
    const char *name;
    std::vector<double> p;
  };
  // Samples shaped to draw warnings: ties has only the five values 0, 0.2, 0.4, 0.6 and 0.8, each
  // 12 times; ones has exactly 1.0 in every fourth place, 100 of 400; low stays below 0.5;
  // degenerate repeats 0.25 thirty times.
  std::vector<double> ties, ones, low;
  for (int i = 0; i < 60; ++i) ties.push_back((i % 5) / 5.0);
  for (int i = 0; i < 400; ++i) ones.push_back(i % 4 == 0 ? 1.0 : (i % 97) / 97.0);
  for (int i = 0; i < 500; ++i) low.push_back(0.5 * (i + 1) / 501.0);
  const Case cases[] = {{"ties", ties}, {"ones", ones}, {"low", low}, {"degenerate", std::vector<double>(30, 0.25)}};
  unsigned seen = 0;
  for (const Case &c : cases) {
    std::string text;
    // Written so that each number reads back as the same double. Otherwise the program and the fit
    // below could see different samples.
    for (double v : c.p) text += shortest(v) + "\n";
    write_file(dir_ / "p.txt", text);
    tarvel_fit *raw = nullptr;
    ASSERT_EQ(tarvel_fit_create(c.p.data(), c.p.size(), nullptr, &raw, nullptr), TARVEL_OK) << c.name;
    const FitPtr fit(raw);
    const unsigned bits = tarvel_fit_warnings(raw);
    seen |= bits;
    std::string want;
    json names = json::array();
    // Visits the bits from the lowest up, so the expected warnings on standard error and in JSON
    // are in the order of their bits.
    for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
      if ((bits & bit) != 0) {
        want += std::string("tarvel: warning: ") + tarvel_warning_text(bit) + "\n";
        names.push_back({{"name", tarvel_warning_name(bit)}, {"text", tarvel_warning_text(bit)}});
      }
    const ChildResult res = run_in_dir({"p.txt"});
    ASSERT_EQ(res.status, 0) << c.name << ": " << res.err;
    // The whole of standard error is compared, so a warning without a bit in the fit fails as well
    // as one left out.
    EXPECT_EQ(res.err, want) << c.name;
    EXPECT_EQ(json::parse(run_in_dir({"--json", "p.txt"}).out)["warnings"], names) << c.name;
  }
  // The samples together must set at least four different bits. Without this, fits with no
  // warnings at all would let the test pass.
  EXPECT_GE(__builtin_popcount(seen), 4) << seen;
}

// A group whose values are all missing is reported with n = 0 and a
// warning; the others are fitted as alone, and the status is 0.
TEST_F(RunTest, AGroupWithoutValuesIsReportedAndTheOthersGoOn) {
  const std::vector<std::string> values = example_values();
  std::string text = "p,grp\n";
  std::string alone = "p\n";
  for (std::size_t i = 0; i < 3000; ++i) {
    // Rows 1, 4, 7 and so on have no value: 1000 of the 3000. Their p field is by turns empty and
    // NA, so both forms of a missing value are counted. The groups first appear in the order a,
    // none, b, which makes "none" the middle fit in each format.
    const bool empty = i % 3 == 1;
    text += (empty ? std::string(i % 2 == 0 ? "NA" : "") : values[i]) + "," + (empty ? "none" : i % 3 == 0 ? "a" : "b") + "\n";
    // The file for comparison gets the rows of group a only, in the same order.
    if (i % 3 == 0) alone += values[i] + "\n";
  }
  write_file(dir_ / "t.csv", text);
  write_file(dir_ / "a.csv", alone);
  const std::vector<std::string> common = {"--column", "p", "--group-by", "grp", "--fdr", "0.1"};
  auto run_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("t.csv");
    return run_in_dir(args);
  };
  const ChildResult js = run_with({"--json"});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_NE(js.err.find("tarvel: warning: column \"p\", group \"none\": no values (1000 missing)"), std::string::npos)
      << js.err;
  const json doc = json::parse(js.out);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc[1]["group"], "none");
  EXPECT_EQ(doc[1]["n"], 0);
  EXPECT_EQ(doc[1]["n_missing"], 1000);
  // Figures that need a fit are JSON null for this group, while its number of discoveries is a
  // true 0.
  EXPECT_TRUE(doc[1]["pi0"].is_null());
  EXPECT_TRUE(doc[1]["r"].is_null());
  EXPECT_EQ(doc[1]["fdr"]["discoveries"], 0);
  // Apart from the group name, the fit of a must equal a run on its values alone, so the empty
  // group has no effect on it.
  json a = doc[0];
  a.erase("group");
  EXPECT_EQ(a, json::parse(run_in_dir({"--column", "p", "--fdr", "0.1", "--json", "a.csv"}).out));

  const ChildResult txt = run_with({});
  EXPECT_EQ(txt.status, 0);
  EXPECT_NE(txt.out.find("[column p, group none]\nno values (n = 0, 1000 missing)\n[column p, group b]\nr = "),
            std::string::npos)
      << txt.out;
  const ChildResult tsv = run_with({"--format", "tsv"});
  EXPECT_NE(tsv.out.find("\np\tnone\t0\t1000\tNA\tNA\tNA\t"), std::string::npos) << tsv.out;
  // One line for each group: a number for a, then NA for "none".
  EXPECT_EQ(run_with({"--value", "pi0"}).out.substr(0, 1), "0");
  EXPECT_NE(run_with({"--value", "pi0"}).out.find("\nNA\n"), std::string::npos);
  // The annotation: NA where the group has no values.
  const ChildResult ann = run_with({"--annotate", "-"});
  ASSERT_EQ(ann.status, 0) << ann.err;
  std::istringstream lines(ann.out);
  std::string line;
  // Three lines are read: the header, row 0 of group a, and row 1, the first without a value. Its
  // p field was left empty and must stay so, with NA added twice.
  std::getline(lines, line);
  std::getline(lines, line);
  std::getline(lines, line);
  EXPECT_EQ(line, ",none,NA,NA");
}

// Appended columns in the table's style: q_value, lfdr suffixed by the
// column when several were read, quoted as the header quotes its names or
// when a name needs it, numbers with decimal commas in a write.csv2 table.
TEST_F(RunTest, AppendedColumnsFollowTheTablesStyle) {
  const std::vector<std::string> values = example_values();
  const std::vector<double> p = numbers(values);
  std::vector<double> q(p.size()), lfdr(p.size());
  const FitPtr fit = fit_of(p);
  ASSERT_EQ(tarvel_fit_qvalues(fit.get(), TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_lfdr(fit.get(), p.data(), p.size(), lfdr.data(), nullptr), TARVEL_OK);
  // Turns decimal points into commas. It can be used on several joined fields too, since the
  // semicolon between them is left alone.
  auto comma = [](std::string s) {
    for (char &c : s)
      if (c == '.') c = ',';
    return s;
  };
  struct Case {
    std::string header;
    char sep;
    bool decimal_comma;
    std::vector<std::string> args;
    std::string appended;  // the header's appended names
  };
  // Quotes follow the header: if its names are quoted, so are the new ones. The name "p,x" needs
  // quotes only where the comma separates fields, so it stays bare in the tab-separated table, and
  // "same" stays bare beside it in the other.
  const Case cases[] = {
      {"\"id\",\"p\"", ',', false, {"--column", "p"}, ",\"q_value\",\"lfdr\""},
      {"id,p", ',', false, {"--column", "p"}, ",q_value,lfdr"},
      {"\"id\";\"p\"", ';', true, {"--column", "p"}, ";\"q_value\";\"lfdr\""},
      {"id\tp,x\tsame", '\t', false, {"--column", "p,x", "--column", "same"},
       "\tq_value_p,x\tlfdr_p,x\tq_value_same\tlfdr_same"},
      {"id,\"p,x\",same", ',', false, {"--column", "p,x", "--column", "same"},
       ",\"q_value_p,x\",\"lfdr_p,x\",q_value_same,lfdr_same"},
  };
  for (const Case &c : cases) {
    std::string text = c.header + "\n";
    // More than one --column pair means two p-value columns. Both get the same numbers, so one
    // pair of q_value and lfdr serves as the reference for each.
    const bool two = c.args.size() > 2;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string v = c.decimal_comma ? comma(values[i]) : values[i];
      text += "r" + std::to_string(i) + c.sep + v + (two ? std::string(1, c.sep) + v : "") + "\n";
    }
    write_file(dir_ / "t.txt", text);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--annotate", "-", "t.txt"});
    const ChildResult res = run_in_dir(args);
    ASSERT_EQ(res.status, 0) << c.header << ": " << res.err;
    std::istringstream lines(res.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, c.header + c.appended);
    for (std::size_t i = 0; std::getline(lines, line); ++i) {
      std::string want = shortest(q[i]) + c.sep + shortest(lfdr[i]);
      if (c.decimal_comma) want = comma(want);
      // With one column the expected text ends the line. With two, the first pair is looked at:
      // for a text of 11 characters it starts 11 + 1 + 11 = 23 characters from the end, before the
      // separator and the second pair.
      ASSERT_EQ(line.substr(line.size() - want.size() - (two ? want.size() + 1 : 0), want.size()), want)
          << c.header << ", line " << i + 2 << ": " << line;
    }
  }
}

// A truncated sample is fitted as p / t: the same figures as the fit of a
// file holding p / t, and the output says so.  A value above t is refused.
TEST_F(RunTest, TruncatedValuesAreFittedAsDividedByTheTruncationPoint) {
  const std::vector<double> p = numbers(example_values());
  std::string below, scaled;
  std::size_t n = 0;
  // Dividing by 0.25 is exact in binary, since it only changes the exponent. Both files therefore
  // lead to the same doubles in the fit, and the comparison below can be exact. A value of 0.25
  // itself is kept and becomes 1.
  for (double v : p)
    if (v <= 0.25) {
      below += shortest(v) + "\n";
      scaled += shortest(v / 0.25) + "\n";
      ++n;
    }
  // Makes sure that enough values lie below the cut for the comparison to say something.
  ASSERT_GT(n, 1000u);
  write_file(dir_ / "below.txt", below);
  write_file(dir_ / "scaled.txt", scaled);
  const ChildResult truncated = run_in_dir({"--truncated-at", "0.25", "--json", "--fdr", "0.05", "below.txt"});
  ASSERT_EQ(truncated.status, 0) << truncated.err;
  json got = json::parse(truncated.out);
  EXPECT_EQ(got["truncated_at"].get<double>(), 0.25);
  // The only key by which the two documents may differ.
  got.erase("truncated_at");
  EXPECT_EQ(got, json::parse(run_in_dir({"--json", "--fdr", "0.05", "scaled.txt"}).out));
  EXPECT_EQ(run_in_dir({"--truncated-at", "0.25", "below.txt"}).out.rfind("truncated at 0.25: the fit is of p / 0.25\n", 0),
            0u);
  write_file(dir_ / "above.txt", "0.1\n0.2\n0.3\n");
  const ChildResult above = run_in_dir({"--truncated-at", "0.25", "above.txt"});
  EXPECT_EQ(above.status, 2);
  // The message counts the values read: 0.3 is the third one and the only one above 0.25.
  EXPECT_EQ(above.err, "tarvel: above.txt: --truncated-at 0.25: the 3rd value read, 0.3, lies above the truncation "
                       "point\n");
}

// A column whose name says it holds adjusted p-values gets the library's
// warning, which names the raw column; in every format, by name or index.
TEST_F(RunTest, AnAdjustedColumnChosenAsPValuesIsWarnedAbout) {
  const char *header[] = {"P.Value", "adj.P.Val"};
  char sentence[512];
  // A result of 1 means that the library has a warning for this column. The sentence it writes is
  // what the program must repeat word for word.
  ASSERT_EQ(tarvel_column_warning("adj.P.Val", header, 2, sentence, sizeof sentence), 1);
  ASSERT_NE(std::string(sentence).find("\"P.Value\""), std::string::npos) << sentence;
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {{"--column", "adj.P.Val"}, "tarvel: warning: --column adj.P.Val: " + std::string(sentence) + "\n"},
      {{"--column", "2", "--json"}, "tarvel: warning: --column 2: " + std::string(sentence) + "\n"},
      {{"--column", "P.Value"}, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(fixture("wt.txt"));
    const ChildResult res = run_in_dir(args);
    // The warning does not stop the run: the column is still used and the status stays 0.
    EXPECT_EQ(res.status, 0) << res.err;
    if (c.warning.empty())
      EXPECT_EQ(res.err.find("adjusted"), std::string::npos) << res.err;
    else
      EXPECT_EQ(res.err.rfind(c.warning, 0), 0u) << res.err;
  }
}

// R's p.adjust for holm and BY, written out plainly (NaN-free input): the
// references of the annotated columns.
std::vector<double> plain_adjust(const std::vector<double> &p, const std::string &method) {
  // out[i] belongs to p[i]: the sort is done on positions, and each result is written back through
  // order. Any method other than "holm" takes the second branch.
  const std::size_t n = p.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::vector<double> out(n);
  if (method == "holm") {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
    double running = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The i-th smallest value, counted from 0, is multiplied by n - i, capped at 1 and not
      // allowed to fall below the one before. For 0.01, 0.03 and 0.04 the products are 0.03, 0.06
      // and 0.04, so the last becomes 0.06.
      running = std::max(running, std::min(1.0, static_cast<double>(n - i) * p[order[i]]));
      out[order[i]] = running;
    }
  } else {  // BY
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
    double q = 0;
    // The sum 1 + 1/2 + ... + 1/n, which is the extra factor of BY. For n = 3 it is about 1.8333.
    for (std::size_t i = 1; i <= n; ++i) q += 1.0 / static_cast<double>(i);
    double running = 1;
    for (std::size_t i = 0; i < n; ++i) {
      const double rank = static_cast<double>(n - i);
      // Goes from the largest p down and keeps the smallest product so far. For 0.04, 0.03 and
      // 0.01 the products are about 0.0733, 0.0825 and 0.055, so the middle one becomes 0.0733.
      running = std::min(running, q * static_cast<double>(n) / rank * p[order[i]]);
      out[order[i]] = std::min(1.0, running);
    }
  }
  return out;
}

// --adjust: p_METHOD columns beside q_value and lfdr, per group, and the
// discoveries of each method at --fdr's level in the summary; TSBH at that
// level too.
TEST_F(RunTest, AdjustedPValuesPerGroupInTheAnnotationAndTheSummary) {
  write_example_table(dir_ / "t.csv");
  const std::vector<std::string> values = example_values();
  const std::vector<double> all = numbers(values);
  const ChildResult ann = run_in_dir({"--column", "p", "--group-by", "grp", "--adjust", "holm", "--adjust", "BY",
                                      "--adjust", "TSBH", "--fdr", "0.1", "--annotate", "-", "t.csv"});
  ASSERT_EQ(ann.status, 0) << ann.err;
  std::istringstream lines(ann.out);
  std::string line;
  std::getline(lines, line);
  // The adjusted columns follow lfdr in the order in which the --adjust options were given.
  EXPECT_EQ(line, "id,p,other,grp,q_value,lfdr,p_holm,p_BY,p_TSBH");
  std::vector<std::vector<std::string>> rows;
  while (std::getline(lines, line)) rows.push_back(split(line, ','));
  ASSERT_EQ(rows.size(), values.size());
  const json summary = json::parse(run_in_dir({"--column", "p", "--group-by", "grp", "--adjust", "holm", "--adjust",
                                               "BY", "--adjust", "TSBH", "--fdr", "0.1", "--json", "t.csv"})
                                       .out);
  ASSERT_EQ(summary.size(), 3u);
  for (std::size_t g = 0; g < 3; ++g) {
    std::vector<double> p;
    std::vector<std::size_t> at;
    // Collects one group by taking every third row from g on. at[i] remembers the table row of the
    // group's value i, so that results worked out per group can be compared with lines of the
    // whole table.
    for (std::size_t i = g; i < all.size(); i += 3) {
      p.push_back(all[i]);
      at.push_back(i);
    }
    std::vector<double> tsbh(p.size());
    // TSBH depends on the level, so the reference uses the same 0.1 that --fdr passes to the
    // program.
    ASSERT_EQ(tarvel_adjust(p.data(), p.size(), TARVEL_ADJUST_TSBH, 0.1, tsbh.data(), nullptr), TARVEL_OK);
    const std::vector<double> holm = plain_adjust(p, "holm"), by = plain_adjust(p, "BY");
    std::size_t counts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < p.size(); ++i) {
      const std::vector<std::string> &row = rows[at[i]];
      ASSERT_EQ(row.size(), 9u);
      // A relative tolerance, because plain_adjust may round differently from the program. The
      // TSBH column comes from the library itself and is compared as exact text.
      EXPECT_NEAR(std::strtod(row[6].c_str(), nullptr), holm[i], 1e-12 * holm[i]) << at[i];
      EXPECT_NEAR(std::strtod(row[7].c_str(), nullptr), by[i], 1e-12 * by[i]) << at[i];
      EXPECT_EQ(row[8], shortest(tsbh[i])) << at[i];
      counts[0] += holm[i] <= 0.1;
      counts[1] += by[i] <= 0.1;
      counts[2] += tsbh[i] <= 0.1;
    }
    const json &adjust = summary[g]["adjust"];
    EXPECT_EQ(adjust["holm"]["discoveries"], counts[0]) << g;
    EXPECT_EQ(adjust["BY"]["discoveries"], counts[1]) << g;
    EXPECT_EQ(adjust["TSBH"]["discoveries"], counts[2]) << g;
    EXPECT_EQ(adjust["TSBH"]["alpha"].get<double>(), 0.1);
    // At least one discovery in each group, so that the counts above are not equal merely because
    // all are 0.
    EXPECT_GT(counts[2], 0u);
  }
  // Text and TSV carry the same counts.
  const std::string text = run_in_dir({"--column", "p", "--adjust", "holm", "t.csv"}).out;
  const std::vector<double> holm = plain_adjust(all, "holm");
  // No --fdr is given here, and the summary is then expected to use the level 0.05.
  std::size_t at_005 = 0;
  for (double v : holm) at_005 += v <= 0.05;
  EXPECT_NE(text.find("p_holm: discoveries = " + std::to_string(at_005) + " at p_holm <= 0.05\n"), std::string::npos)
      << text;
  const std::string tsv = run_in_dir({"--column", "p", "--adjust", "holm", "--format", "tsv", "t.csv"}).out;
  EXPECT_NE(tsv.find("\tdiscoveries_holm\n"), std::string::npos) << tsv;
  EXPECT_NE(tsv.find("\t" + std::to_string(at_005) + "\n"), std::string::npos) << tsv;
}

// --null reaches the fit through the library's settings, and every format
// shows the null the fit used and the library's estimate of the null (JSON
// null, TSV and --value NA where the sample gives none).  The annotation's
// q-values and local FDR are those of the fit made with that null; at a
// given pi0 they are tarvel_qvalues of the p-values under that null.
TEST_F(RunTest, TheNullSettingReachesTheFitAndEveryFormatShowsTheNull) {
  write_example_table(dir_ / "t.csv");
  const std::vector<double> p = numbers(example_values());
  // Compares a JSON figure with the library's. NaN cannot be written in JSON and must appear as
  // null, and comparing it with == would fail in any case.
  auto same = [](const json &shown, double v) { return std::isnan(v) ? shown.is_null() : shown.get<double>() == v; };
  for (const char *null : {"theoretical", "empirical"}) {
    SCOPED_TRACE(null);
    tarvel_settings s = tarvel_settings_default();
    ASSERT_EQ(tarvel_settings_set_text(&s, "null", null, nullptr), TARVEL_OK);
    tarvel_fit *raw = nullptr;
    ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), &s, &raw, nullptr), TARVEL_OK);
    const FitPtr fit(raw);

    const ChildResult js = run_in_dir({"--column", "p", "--null", null, "--json", "t.csv"});
    ASSERT_EQ(js.status, 0) << js.err;
    const json j = json::parse(js.out);
    EXPECT_EQ(j["settings"]["null"], null);
    // The null in use may differ from the setting: under "empirical" the fit can still keep the
    // theoretical one, so the expected word is taken from the fit and not from the option.
    const std::string used = tarvel_fit_null_used(raw) == TARVEL_NULL_EMPIRICAL ? "empirical" : "theoretical";
    EXPECT_EQ(j["null"]["used"], used);
    // The theoretical null is used under its own setting.
    if (std::string(null) == "theoretical") {
      EXPECT_EQ(used, "theoretical");
    }
    EXPECT_EQ(j["pi0"].get<double>(), tarvel_fit_pi0(raw));
    EXPECT_TRUE(same(j["pi0_se"], tarvel_fit_pi0_se(raw)));
    EXPECT_TRUE(same(j["rmse"], tarvel_fit_rmse(raw)));
    const int sides = tarvel_fit_null_sides(raw);
    // 0 sides means that the sample gave no estimate of the null, which JSON shows as null and the
    // other formats as NA or "none".
    if (sides == 0) {
      EXPECT_TRUE(j["null"]["sides"].is_null());
    } else {
      EXPECT_EQ(j["null"]["sides"], sides);
    }
    EXPECT_TRUE(same(j["null"]["centre"], tarvel_fit_null_centre(raw)));
    EXPECT_TRUE(same(j["null"]["centre_se"], tarvel_fit_null_centre_se(raw)));
    EXPECT_TRUE(same(j["null"]["spread"], tarvel_fit_null_spread(raw)));
    EXPECT_TRUE(same(j["null"]["spread_se"], tarvel_fit_null_spread_se(raw)));
    // Joins the warning names with commas, the form in which the TSV puts them into a single
    // field.
    std::string names;
    for (const json &w : j["warnings"]) names += (names.empty() ? "" : ",") + w["name"].get<std::string>();

    const ChildResult tsv = run_in_dir({"--column", "p", "--null", null, "--format", "tsv", "t.csv"});
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    std::istringstream rows(tsv.out);
    std::string header, row;
    std::getline(rows, header);
    std::getline(rows, row);
    const std::vector<std::string> names_f = split(header, '\t'), f = split(row, '\t');
    ASSERT_EQ(names_f.size(), f.size()) << row;
    // Fields are looked up by their header name, so this test does not depend on the position of
    // the columns.
    std::map<std::string, std::string> by;
    for (std::size_t i = 0; i < f.size(); ++i) by[names_f[i]] = f[i];
    auto text = [](double v) { return std::isnan(v) ? std::string("NA") : shortest(v); };
    EXPECT_EQ(by["rmse"], text(tarvel_fit_rmse(raw)));
    EXPECT_EQ(by["warnings"], names);
    EXPECT_EQ(by["null"], used);
    EXPECT_EQ(by["null_sides"], sides == 0 ? "NA" : std::to_string(sides));
    EXPECT_EQ(by["null_centre"], text(tarvel_fit_null_centre(raw)));
    EXPECT_EQ(by["null_centre_se"], text(tarvel_fit_null_centre_se(raw)));
    EXPECT_EQ(by["null_spread"], text(tarvel_fit_null_spread(raw)));
    EXPECT_EQ(by["null_spread_se"], text(tarvel_fit_null_spread_se(raw)));
    const ChildResult value = run_in_dir({"--column", "p", "--null", null, "--value", "rmse", "t.csv"});
    EXPECT_EQ(value.out, text(tarvel_fit_rmse(raw)) + "\n");

    const ChildResult summary = run_in_dir({"--column", "p", "--null", null, "t.csv"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("\nnull = " + used), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find(std::string("\nnull estimate: ") +
                               (sides == 0 ? "none" : sides == 1 ? "one-sided, centre = " : "two-sided, centre = ")),
              std::string::npos)
        << summary.out;
    // The setting's null kept, and why.
    EXPECT_EQ(summary.out.find("(kept under --null empirical") != std::string::npos,
              std::string(null) == "empirical" && used == "theoretical");
    EXPECT_NE(summary.out.find("\nrmse = "), std::string::npos) << summary.out;

    // The plot's histogram is of the values the fit is of, and says so.
    const ChildResult plot = run_in_dir({"--column", "p", "--null", null, "--plot", "p.svg", "t.csv"});
    ASSERT_EQ(plot.status, 0) << plot.err;
    const bool labelled = read_file(dir_ / "p.svg").find("p-value under the empirical null") != std::string::npos;
    EXPECT_EQ(labelled, used == "empirical");

    // The annotation: the fit's q-values and local FDR, and at a given pi0
    // the q-values of the values under the fit's null.
    std::vector<double> q(p.size()), lfdr(p.size()), mapped(p.size()), q_given(p.size());
    ASSERT_EQ(tarvel_fit_qvalues(raw, TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_lfdr(raw, p.data(), p.size(), lfdr.data(), nullptr), TARVEL_OK);
    // At a given pi0 the q-values are not taken from the fit, so the p-values are first converted
    // to those under the fit's null and then passed to tarvel_qvalues. Skipping this step would
    // ignore an empirical null.
    ASSERT_EQ(tarvel_fit_null_p(raw, p.data(), p.size(), mapped.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_qvalues(mapped.data(), p.size(), 0.9, q_given.data(), nullptr), TARVEL_OK);
    for (bool given : {false, true}) {
      std::vector<std::string> args = {"--column", "p", "--null", null, "--annotate", "-", "t.csv"};
      if (given) args.insert(args.begin(), {"--pi0", "0.9"});
      const ChildResult res = run_in_dir(args);
      ASSERT_EQ(res.status, 0) << res.err;
      std::istringstream lines(res.out);
      std::string line;
      std::getline(lines, line);
      for (std::size_t i = 0; std::getline(lines, line); ++i) {
        const std::vector<std::string> fields = split(line, ',');
        // The four columns of the table and the two appended ones: index 4 is q_value and index 5
        // is lfdr.
        ASSERT_EQ(fields.size(), 6u) << line;
        ASSERT_EQ(fields[4], shortest(given ? q_given[i] : q[i])) << "line " << i + 2;
        if (!given) {
          ASSERT_EQ(fields[5], shortest(lfdr[i])) << "line " << i + 2;
        }
      }
    }
  }
}

// At a given pi0 the annotation holds tarvel_qvalues at that pi0 and the
// local FDR min(1, pi0 / f(p)) with f the fit's density behind it.
TEST_F(RunTest, AGivenPi0GivesTheQValuesAndLocalFdrOfThatPi0) {
  write_example_table(dir_ / "t.csv");
  const std::vector<double> p = numbers(example_values());
  const FitPtr fit = fit_of(p);
  std::vector<double> q(p.size()), f(p.size());
  ASSERT_EQ(tarvel_qvalues(p.data(), p.size(), 0.9, q.data(), nullptr), TARVEL_OK);
  // The density that the library uses for its local FDR. A different density would not reproduce
  // the numbers in the table.
  ASSERT_EQ(tarvel_fit_density(fit.get(), TARVEL_DENSITY_LFDR, p.data(), p.size(), f.data(), nullptr), TARVEL_OK);
  const ChildResult res = run_in_dir({"--column", "p", "--pi0", "0.9", "--annotate", "-", "t.csv"});
  ASSERT_EQ(res.status, 0) << res.err;
  std::istringstream lines(res.out);
  std::string line;
  std::getline(lines, line);
  for (std::size_t i = 0; std::getline(lines, line); ++i) {
    const std::vector<std::string> fields = split(line, ',');
    ASSERT_EQ(fields.size(), 6u) << line;
    ASSERT_EQ(fields[4], shortest(q[i])) << "line " << i + 2;
    // A density of 1.2 gives 0.9 / 1.2 = 0.75, and one of 0.8 gives 1.125, which is cut to 1. The
    // field is read back as a number and must match exactly.
    ASSERT_EQ(std::strtod(fields[5].c_str(), nullptr), std::min(1.0, 0.9 / f[i])) << "line " << i + 2;
  }
}

// The search's path: JSON's "path" is the library's, it holds the chosen
// pair, and the plot draws one criterion line per r with the pair marked.
TEST_F(RunTest, ThePathInJsonAndTheDiagnosticsPanel) {
  const std::vector<double> p = numbers(example_values());
  const FitPtr fit = fit_of(p);
  // The length is asked for first, because the three arrays must have room for the whole path.
  const std::size_t length = tarvel_fit_path_length(fit.get());
  std::vector<int> r(length), k(length);
  std::vector<double> c(length);
  ASSERT_EQ(tarvel_fit_path(fit.get(), length, r.data(), k.data(), c.data(), nullptr), TARVEL_OK);
  ASSERT_GT(length, 1u);
  const ChildResult res = run_in_dir({"--json", "--plot", "pi0.svg", example_path()});
  ASSERT_EQ(res.status, 0) << res.err;
  const json path = json::parse(res.out)["path"];
  ASSERT_EQ(path.size(), length);
  bool chosen = false;
  for (std::size_t i = 0; i < length; ++i) {
    // Objects are compared by their keys and values, so the order in which the keys are written
    // does not matter, but an extra key would fail.
    EXPECT_EQ(path[i], (json{{"r", r[i]}, {"k", k[i]}, {"criterion", c[i]}})) << i;
    // The chosen pair may stand anywhere on the path and not only at its end, so each step is
    // looked at.
    chosen = chosen || (r[i] == tarvel_fit_r(fit.get()) && k[i] == tarvel_fit_k(fit.get()));
  }
  EXPECT_TRUE(chosen);
  const std::string svg = read_file(dir_ / "pi0.svg");
  SvgCount count;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &count);
  XML_SetElementHandler(parser, on_start, on_end);
  EXPECT_EQ(XML_Parse(parser, svg.data(), static_cast<int>(svg.size()), 1), XML_STATUS_OK);
  XML_ParserFree(parser);
  // The path can hold one r with several k. Sorting and removing repeats leaves each r once, as
  // unique only drops equal neighbours. A copy is used, so r keeps the order of the path.
  std::vector<int> rs(r);
  std::sort(rs.begin(), rs.end());
  rs.erase(std::unique(rs.begin(), rs.end()), rs.end());
  // Two polylines are the density curves, and the others are one for each different r. With r
  // running over 2, 3 and 4, the total would be 5.
  EXPECT_EQ(count.elements["polyline"], static_cast<int>(2 + rs.size()));
  for (int v : rs) EXPECT_NE(svg.find("<title>r = " + std::to_string(v) + "</title>"), std::string::npos) << v;
  EXPECT_NE(svg.find("<title>chosen: r = " + std::to_string(tarvel_fit_r(fit.get())) + ", k = " +
                     std::to_string(tarvel_fit_k(fit.get())) + "</title>"),
            std::string::npos);
}

// Help's examples fit raw p-values, never adjusted ones.
TEST(Program, HelpExamplesFitRawPValues) {
  const std::string help = run_program({"--help"}).out;
  for (std::size_t i = help.find("Example:"); i != std::string::npos; i = help.find("Example:", i + 1)) {
    // The line from "Example:" to its end, so that an adjusted column named elsewhere in the help
    // does not count.
    const std::string line = help.substr(i, help.find('\n', i) - i);
    for (const char *adjusted : {"adj.P.Val", "padj", "FDR", "qvalue"})
      EXPECT_EQ(line.find(adjusted), std::string::npos) << line;
  }
  // At least one example must use the raw column, so the loop above cannot pass just because no
  // example names a column.
  EXPECT_NE(help.find("--column P.Value"), std::string::npos);
}

}  // namespace
