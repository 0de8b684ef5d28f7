// The whole program: run() in a child process, and the built executable.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "support/child.h"
#include "tarvel.h"
#include "tarvel_version.h"

namespace {

namespace fs = std::filesystem;
using tarvel_test::ChildResult;
using tarvel_test::run_child;

std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The values of the bundled example file, as text without its comments.
std::vector<std::string> example_values() {
  std::istringstream in(read_file(TARVEL_CLI_EXAMPLE));
  std::vector<std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') values.push_back(line);
  }
  return values;
}

// Each test works in a fresh directory, so that messages name short files.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // run() with the given arguments in a child whose working directory is
  // the test's directory, and, when stdin_file is given, whose standard
  // input is that file.
  ChildResult run_in_dir(std::vector<std::string> args, const std::string &stdin_file = "") {
    args.insert(args.begin(), "tarvel");
    return run_child([&] {
      if (chdir(dir_.c_str()) != 0) _exit(100);
      if (!stdin_file.empty()) {
        const int fd = open(stdin_file.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(101);
        close(fd);
      }
      std::vector<const char *> argv;
      for (const std::string &a : args) argv.push_back(a.c_str());
      const int status = tarvel_cli::run(static_cast<int>(argv.size()), argv.data());
      std::fflush(nullptr);
      _exit(status);
    });
  }

  fs::path dir_;
};

// The built program, run with the given arguments.
ChildResult run_program(const std::vector<std::string> &args) {
  const std::string program = TARVEL_CLI_PROGRAM;
  return run_child([&] {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  });
}

std::string example_path() { return TARVEL_CLI_EXAMPLE; }

struct TextResult {
  int r = 0, k = 0;
  double pi0 = -1.0;
  bool parsed = false;
};

// "r = R, k=K\npi0 = X\n"
TextResult parse_text(const std::string &out) {
  TextResult t;
  char tail = 0;
  t.parsed = std::sscanf(out.c_str(), "r = %d, k=%d\npi0 = %lf%c", &t.r, &t.k, &t.pi0, &tail) == 4 && tail == '\n' &&
             out.find('\n') != std::string::npos && out.find('\n', out.find('\n') + 1) == out.size() - 1;
  return t;
}

// A small JSON reader, enough for the one object the program prints: nested
// objects whose values are numbers, strings or null.  Keys of nested objects
// are flattened as "outer.inner".
class Json {
 public:
  explicit Json(const std::string &text) : s_(text) {}
  bool parse(std::map<std::string, std::string> &out) {
    skip();
    if (!object("", out)) return false;
    skip();
    return i_ == s_.size();
  }

 private:
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool string(std::string &out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      if (s_[i_] == '\\') return false;  // not needed here
      out += s_[i_];
    }
    return i_++ < s_.size();
  }
  bool object(const std::string &prefix, std::map<std::string, std::string> &out) {
    if (s_[i_] != '{') return false;
    ++i_;
    for (;;) {
      skip();
      std::string key;
      if (!string(key)) return false;
      skip();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      skip();
      if (i_ >= s_.size()) return false;
      const std::string name = prefix + key;
      if (out.count(name) != 0) return false;  // duplicate key
      if (s_[i_] == '{') {
        if (!object(name + ".", out)) return false;
      } else if (s_[i_] == '"') {
        std::string v;
        if (!string(v)) return false;
        out[name] = "\"" + v + "\"";
      } else {
        const std::size_t start = i_;
        while (i_ < s_.size() && std::string("+-.0123456789eEnul").find(s_[i_]) != std::string::npos) ++i_;
        if (i_ == start) return false;
        out[name] = s_.substr(start, i_ - start);
      }
      skip();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_++] != ',') return false;
    }
  }
  const std::string &s_;
  std::size_t i_ = 0;
};

TEST_F(RunTest, BadInputIsRefusedBeforeTheLibraryIsCalled) {
  struct Case {
    std::string text;               // written to data.txt
    std::vector<std::string> args;  // after the program name
    std::string message;            // expected in standard error
  };
  const Case cases[] = {
      {"0.1\n0.2\nabc\n", {"data.txt"}, "tarvel: data.txt:3: not a number: \"abc\"\n"},
      {"0.5\n1.5\n", {"data.txt"}, "tarvel: data.txt:2: value outside [0, 1]: \"1.5\"\n"},
      {"1.000000000001\n", {"data.txt"}, "tarvel: data.txt:1: value outside [0, 1]: \"1.000000000001\"\n"},
      {"0.5 -inf\n", {"data.txt"}, "tarvel: data.txt:1: infinite value: \"-inf\"\n"},
      {"# nothing here\n", {"data.txt"}, "tarvel: data.txt: no values\n"},
      {"NA NA\n", {"data.txt"}, "tarvel: data.txt: no values (2 missing)\n"},
      {"p,q\n0.1,0.2\n", {"--column", "x", "data.txt"}, "tarvel: data.txt:1: no column named \"x\""},
      {"p,q\n0.1,0.2\n", {"--column", "3", "data.txt"}, "tarvel: data.txt:1: column \"3\" out of range"},
      {"p,q\n0.1,0.2\n0.3\n", {"--column=q", "data.txt"}, "tarvel: data.txt:3: too few fields"},
      {"0.5\n", {"missing.txt"}, "tarvel: missing.txt: cannot open: No such file or directory\n"},
      {"0.5\n", {"."}, "tarvel: .: cannot read: Is a directory\n"},
      {"0.5\n", {"--k-start", "ten", "data.txt"}, "tarvel: --k-start: not an integer: \"ten\"\n"},
      {"0.5\n", {"--k-limit", "4294967296", "data.txt"}, "tarvel: --k-limit: out of the range of int"},
      {"0.5\n", {"--frobnicate", "data.txt"}, "tarvel: unknown option: --frobnicate\nTry 'tarvel --help'"},
      {"0.5\n", {"--criterion", "best", "data.txt"}, "tarvel: --criterion: expected approx or direct"},
      {"0.5\n", {"data.txt", "--patience"}, "tarvel: --patience needs a value"},
      {"0.5\n", {"--r-start", "1", "data.txt"}, "tarvel: --r-start must be at least 2, got 1\n"},
      {"0.5\n", {"--r-start", "11", "data.txt"}, "tarvel: --r-start must not exceed --k-start (10), got 11\n"},
      {"0.5\n", {"--k-start", "2", "data.txt"}, "tarvel: --k-start must be between 3 and 1000, got 2\n"},
      {"0.5\n", {"--k-start", "5000", "data.txt"}, "tarvel: --k-start must be between 3 and 1000, got 5000\n"},
      {"0.5\n", {"--k-limit", "1001", "data.txt"}, "tarvel: --k-limit must be at most 1000, got 1001\n"},
      {"0.5\n", {"--rise-tolerance", "-1", "data.txt"}, "tarvel: --rise-tolerance must be at least 0, got -1\n"},
      // The settings are checked before the input is read.
      {"abc\n", {"--k-start", "2", "data.txt"}, "tarvel: --k-start must be between 3 and 1000"},
  };
  for (const Case &c : cases) {
    write_file(dir_ / "data.txt", c.text);
    const ChildResult res = run_in_dir(c.args);
    ASSERT_TRUE(res.exited) << c.message;
    EXPECT_EQ(res.status, 2) << c.message;
    EXPECT_EQ(res.out, "") << c.message;
    EXPECT_EQ(res.err.compare(0, c.message.size(), c.message), 0)
        << "expected: " << c.message << "\n     got: " << res.err;
  }
}

TEST_F(RunTest, BadStandardInputIsNamedStdin) {
  write_file(dir_ / "in.txt", "0.5\n0.25\n2\n");
  const ChildResult res = run_in_dir({}, (dir_ / "in.txt").string());
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(res.err, "tarvel: <stdin>:3: value outside [0, 1]: \"2\"\n");
}

TEST_F(RunTest, StandardInputGivesTheSameResultAsTheFile) {
  const ChildResult from_file = run_in_dir({example_path()});
  const ChildResult dash = run_in_dir({"-"}, example_path());
  const ChildResult no_name = run_in_dir({}, example_path());
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  ASSERT_TRUE(parse_text(from_file.out).parsed) << from_file.out;
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, from_file.out);
  EXPECT_EQ(no_name.status, 0);
  EXPECT_EQ(no_name.out, from_file.out);
}

TEST_F(RunTest, MissingValuesAreLeftOutAndCounted) {
  const std::vector<std::string> values = example_values();
  std::string plain;
  std::string with_missing = "NA\n";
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
  EXPECT_EQ(b.out, a.out);

  write_file(dir_ / "one.csv", "p\n" + plain + ",\n");
  const ChildResult c = run_in_dir({"--column", "p", "one.csv"});
  EXPECT_EQ(c.err, "tarvel: note: 1 missing value left out\n");
  EXPECT_EQ(c.out, a.out);
}

TEST_F(RunTest, TablesByNameAndIndexGiveTheSameEstimateAsPlainNumbers) {
  const std::vector<std::string> values = example_values();
  std::string plain;
  std::string csv = "# exported table\n\"id\",\"p value\",other\n";
  std::string tsv = "id\tp value\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Several values on a line are as good as one per line.
    plain += values[i] + (i % 4 == 3 ? "\n" : " ");
    csv += "g" + std::to_string(i) + "," + (i % 2 == 0 ? values[i] : "\"" + values[i] + "\"") + ",x\n";
    tsv += "g" + std::to_string(i) + "\t" + values[i] + "\r\n";
  }
  write_file(dir_ / "plain.txt", plain);
  write_file(dir_ / "table.csv", csv);
  write_file(dir_ / "table.tsv", tsv);
  const ChildResult reference = run_in_dir({example_path()});
  ASSERT_EQ(reference.status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"plain.txt"},
      {"--column", "p value", "table.csv"},
      {"--column", "2", "table.csv"},
      {"--column=p value", "table.tsv"},
      {"--column", "2", "table.tsv"},
  };
  for (const std::vector<std::string> &args : runs) {
    const ChildResult res = run_in_dir(args);
    EXPECT_EQ(res.status, 0) << args.back() << ": " << res.err;
    EXPECT_EQ(res.err, "") << args.back();
    EXPECT_EQ(res.out, reference.out) << args.back();
  }
}

TEST(Program, ExampleRunFindsPi0NearItsTrueValue) {
  // The bundled sample has 80% uniform nulls.
  const ChildResult res = run_program({example_path()});
  ASSERT_TRUE(res.exited);
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, "");
  const TextResult t = parse_text(res.out);
  ASSERT_TRUE(t.parsed) << res.out;
  EXPECT_GE(t.r, 2);
  EXPECT_LT(t.r, t.k);
  EXPECT_GE(t.k, 4);
  EXPECT_LT(t.k, 100);
  EXPECT_GT(t.pi0, 0.7);
  EXPECT_LT(t.pi0, 0.9);
}

TEST(Program, JsonCarriesTheSameResultAsTheText) {
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"--criterion", "direct", "--heights", "raw", "--k-limit", "40", "--r-start", "3", "--patience", "1"},
  };
  for (const std::vector<std::string> &extra : settings) {
    std::vector<std::string> args = extra;
    args.push_back(example_path());
    const ChildResult text = run_program(args);
    args.push_back("--json");
    const ChildResult json = run_program(args);
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(json.status, 0) << json.err;
    const TextResult t = parse_text(text.out);
    ASSERT_TRUE(t.parsed) << text.out;

    // Standard output is the JSON object alone; the search's own line went
    // to standard error.
    EXPECT_EQ(json.err, text.out.substr(0, text.out.find('\n') + 1));
    std::map<std::string, std::string> kv;
    ASSERT_TRUE(Json(json.out).parse(kv)) << json.out;
    ASSERT_EQ(json.out.back(), '\n');
    const std::vector<std::string> keys = {
        "n", "n_missing", "r", "k", "pi0", "pi0_raw", "settings.r_start", "settings.k_start", "settings.k_limit",
        "settings.rise_tolerance", "settings.patience", "settings.criterion", "settings.heights"};
    EXPECT_EQ(kv.size(), keys.size()) << json.out;
    for (const std::string &key : keys) EXPECT_EQ(kv.count(key), 1u) << key;

    EXPECT_EQ(kv["n"], "10000");
    EXPECT_EQ(kv["n_missing"], "0");
    EXPECT_EQ(std::stoi(kv["r"]), t.r);
    EXPECT_EQ(std::stoi(kv["k"]), t.k);
    const double pi0 = std::strtod(kv["pi0"].c_str(), nullptr);
    const double pi0_raw = std::strtod(kv["pi0_raw"].c_str(), nullptr);
    char six[32];
    std::snprintf(six, sizeof six, "%.6f", pi0);
    EXPECT_DOUBLE_EQ(std::strtod(six, nullptr), t.pi0);
    EXPECT_EQ(pi0, std::fmin(pi0_raw, 1.0));
    // %.17g round-trips: printing the parsed value again gives the same text.
    char again[40];
    std::snprintf(again, sizeof again, "%.17g", pi0_raw);
    EXPECT_EQ(kv["pi0_raw"], again);

    const bool direct = !extra.empty();
    EXPECT_EQ(kv["settings.criterion"], direct ? "\"direct\"" : "\"approx\"");
    EXPECT_EQ(kv["settings.heights"], direct ? "\"raw\"" : "\"smoothed\"");
    EXPECT_EQ(kv["settings.k_limit"], direct ? "40" : "100");
    EXPECT_EQ(kv["settings.r_start"], direct ? "3" : "2");
    EXPECT_EQ(kv["settings.patience"], direct ? "1" : "2");
    EXPECT_EQ(kv["settings.k_start"], "10");
    EXPECT_EQ(kv["settings.rise_tolerance"], "2");
  }
}

TEST(Program, HelpAndVersion) {
  const ChildResult help = run_program({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: tarvel [OPTIONS] [FILE]\n", 0), 0u) << help.out;
  for (const char *text : {"--column NAME|INDEX", "--r-start N", "(default 2;", "--k-start N", "(default 10;",
                           "--k-limit N", "(default 100;", "--rise-tolerance N", "--patience N",
                           "--criterion approx|direct", "(default approx)", "--heights smoothed|raw",
                           "(default smoothed)", "--json", "--version", "Exit status"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(run_program({"-h"}).out, help.out);

  const ChildResult version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tarvel ") + TARVEL_VERSION_STRING + "\n");

  const ChildResult usage = run_program({"--nope"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
}

TEST(Estimate, NoSearchKeepsTheStartingPair) {
  // A negative patience runs no pass; pi0 is then computed at the starting
  // pair.
  const ChildResult res = run_program({"--patience", "-1", "--r-start", "3", "--k-start", "12", example_path()});
  ASSERT_EQ(res.status, 0) << res.err;
  const TextResult t = parse_text(res.out);
  ASSERT_TRUE(t.parsed) << res.out;
  EXPECT_EQ(t.r, 3);
  EXPECT_EQ(t.k, 12);
  EXPECT_GT(t.pi0, 0.7);
  EXPECT_LT(t.pi0, 0.9);
}

// Samples that stress the cell boundaries: values exactly on grid points
// (j / k, and the neighbouring doubles), 0 and 1, repeated values, and a
// scatter of others; plus NaN and values outside [0, 1], which ecdf never
// counts as <= a point.
std::vector<double> boundary_sample(int k, unsigned seed) {
  std::vector<double> v = {0.0, 0.0, 1.0, 1.0, 1.0};
  for (int j = 0; j <= k; ++j) {
    const double g = static_cast<double>(j) / k;
    v.push_back(g);
    v.push_back(std::nextafter(g, -1.0));
    v.push_back(std::nextafter(g, 2.0));
  }
  unsigned state = seed;
  for (int i = 0; i < 500; ++i) {
    state = state * 1664525u + 1013904223u;
    v.push_back((state >> 8) / 16777216.0);
  }
  return v;
}

TEST(Estimate, GridDistributionFunctionEqualsTheLibrarysEcdf) {
  const double nan = std::nan("");
  for (int k : {1, 2, 3, 7, 10, 31, 100, 999, 1000}) {
    std::vector<std::vector<double>> samples = {boundary_sample(k, 1u + k), {0.5}, {1.0}, {0.0}, {}};
    std::vector<double> odd = boundary_sample(k, 7u);
    odd.insert(odd.end(), {nan, -0.0, 1.5, -0.25, nan});
    samples.push_back(odd);
    std::vector<double> grid(k + 1);
    for (int j = 0; j <= k; ++j) grid[j] = static_cast<double>(j) / k;
    for (const auto &values : samples) {
      std::vector<double> want(k + 1), got(k + 1);
      ecdf(values.data(), grid.data(), static_cast<int>(values.size()), k + 1, want.data());
      tarvel_cli::grid_cdf(values, grid, got);
      for (int j = 0; j <= k; ++j) {
        // Bit for bit; with no values both are NaN.
        if (std::isnan(want[j])) {
          EXPECT_TRUE(std::isnan(got[j])) << "k " << k << " j " << j;
        } else {
          EXPECT_EQ(want[j], got[j]) << "k " << k << " j " << j << " n " << values.size();
        }
      }
    }
  }
}

TEST(Estimate, UpperMeanIsTheDensityTheSearchJudged) {
  // upper_mean recomputed from the library's exports alone, as one pass of
  // the search forms the density (ecdf, Bf, heights, Bf).
  auto through_exports = [](const std::vector<double> &values, int r, int k, bool smooth) {
    const int n = static_cast<int>(values.size());
    std::vector<double> grid(k + 1), cdf(k + 1), cdf_smooth(k + 1), heights(k), density(k + 1);
    for (int j = 0; j <= k; ++j) grid[j] = static_cast<double>(j) / k;
    ecdf(values.data(), grid.data(), n, k + 1, cdf.data());
    Bf(cdf.data(), k + 1, grid.data(), k + 1, cdf_smooth.data());
    const std::vector<double> &s = smooth ? cdf_smooth : cdf;
    for (int j = 0; j < k; ++j) heights[j] = (s[j + 1] - s[j]) * k;
    Bf(heights.data(), k, grid.data(), k + 1, density.data());
    double sum = 0.0;
    for (int i = k - r; i <= k - 1; ++i) sum += density[i];
    return sum / r;
  };
  const struct {
    int r, k;
  } pairs[] = {{1, 1}, {2, 10}, {5, 10}, {3, 31}, {17, 100}};
  for (const auto &p : pairs) {
    const std::vector<double> values = boundary_sample(p.k, 3u);
    for (bool smooth : {true, false}) {
      EXPECT_EQ(tarvel_cli::upper_mean(values, p.r, p.k, smooth), through_exports(values, p.r, p.k, smooth))
          << p.r << " " << p.k << " " << smooth;
    }
  }
}

TEST(Estimate, UpperMeanOfAFlatSampleIsOne) {
  // Values spread evenly over [0, 1]: the density estimate is 1 up to the
  // accuracy of the incomplete beta function behind every basis value.
  std::vector<double> values;
  for (int i = 0; i < 4000; ++i) values.push_back((i + 0.5) / 4000.0);
  const struct {
    int r, k;
  } pairs[] = {{1, 4}, {2, 10}, {5, 10}, {10, 10}, {3, 40}};
  for (const auto &p : pairs) {
    for (bool smooth : {true, false}) {
      EXPECT_NEAR(tarvel_cli::upper_mean(values, p.r, p.k, smooth), 1.0, 1e-5) << p.r << " " << p.k;
    }
  }
}

TEST(Estimate, UpperMeanOfASampleFarFromOneIsNearZero) {
  std::vector<double> values;
  for (int i = 0; i < 1000; ++i) values.push_back(0.25 * i / 1000.0);
  EXPECT_LT(std::fabs(tarvel_cli::upper_mean(values, 2, 20, true)), 1e-3);
  EXPECT_LT(std::fabs(tarvel_cli::upper_mean(values, 2, 20, false)), 1e-3);
}

TEST(Estimate, UpperMeanOutsideItsPairsIsNaN) {
  const std::vector<double> values = {0.1, 0.5, 0.9};
  for (const auto &p : {std::pair<int, int>{11, 10}, {0, 10}, {-1, 10}, {1, 0}, {2, tarvel_cli::kMaxK + 1}}) {
    EXPECT_TRUE(std::isnan(tarvel_cli::upper_mean(values, p.first, p.second, true))) << p.first << " " << p.second;
  }
  EXPECT_TRUE(std::isnan(tarvel_cli::upper_mean({}, 2, 10, true)));
}

TEST(Estimate, Pi0IsCappedAtOneAndTheRawValueKept) {
  // Every value near 1: the density there is far above 1.
  tarvel_cli::Sample s;
  for (int i = 0; i < 500; ++i) s.values.push_back(0.95 + 0.05 * i / 500.0);
  tarvel_cli::Options o;
  o.patience = -1;  // the starting pair (2, 10)
  tarvel_cli::Estimate e;
  const ChildResult res = run_child([&] {
    e = tarvel_cli::estimate(s, o);
    std::printf("%.17g %.17g %d %d\n", e.pi0, e.pi0_raw, e.r, e.k);
  });
  double pi0 = 0, raw = 0;
  int r = 0, k = 0;
  ASSERT_EQ(std::sscanf(res.out.c_str(), "r = 2, k=10\n%lf %lf %d %d", &pi0, &raw, &r, &k), 4) << res.out;
  EXPECT_EQ(r, 2);
  EXPECT_EQ(k, 10);
  EXPECT_EQ(pi0, 1.0);
  EXPECT_GT(raw, 1.0);
  EXPECT_EQ(raw, tarvel_cli::upper_mean(s.values, 2, 10, true));
}

}  // namespace
