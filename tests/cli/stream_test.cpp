// The program past the values memory holds: the summary and --fdr from
// tallies and passes over the input, --annotate in value ranges, tally
// files.  A small value budget (TARVEL_MEMORY_VALUES) makes small inputs
// take every path that large ones take: many passes, many ranges, runs of
// equal values longer than a range.  The references are the host library on
// the values held whole (tarvel_fit_create, tarvel_qvalues,
// tarvel_discoveries) and the program's own in-memory path.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "stream.h"
#include "support/child.h"
#include "support/expect.h"
#include "support/files.h"
#include "tarvel_fdr.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tarvel_test::ChildResult;
using tarvel_test::read_file;
using tarvel_test::write_file;

struct FitFree {
  void operator()(tarvel_fit *f) const { tarvel_fit_free(f); }
};
using FitPtr = std::unique_ptr<tarvel_fit, FitFree>;

// The program run in dir with args; budget (0: none) sets the values one
// column may hold, tmpdir the temporary folder; stdin_file feeds standard
// input.
// address_space (0: none) limits the program's address space, in bytes;
// chunk_bytes (0: the reader's own) the size of the chunks the input is cut
// into.
ChildResult run_program(const fs::path &dir, const std::vector<std::string> &args, unsigned long budget = 0,
                        const std::string &stdin_file = "", const std::string &tmpdir = "",
                        std::size_t address_space = 0, std::size_t chunk_bytes = 0) {
  const std::string program = TARVEL_CLI_PROGRAM;
  return tarvel_test::run_child([&] {
    if (chdir(dir.c_str()) != 0) _exit(100);
    if (!stdin_file.empty()) {
      const int fd = open(stdin_file.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(101);
      close(fd);
    }
    if (budget != 0)
      setenv("TARVEL_MEMORY_VALUES", std::to_string(budget).c_str(), 1);
    else
      unsetenv("TARVEL_MEMORY_VALUES");
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    if (chunk_bytes != 0)
      setenv("TARVEL_CHUNK_BYTES", std::to_string(chunk_bytes).c_str(), 1);
    else
      unsetenv("TARVEL_CHUNK_BYTES");
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }, address_space);
}

std::string shortest(double v) {
  char buf[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// A table that has what makes order statistics hard: ties (values rounded
// to 3 digits), a run of exact 1s, zeros, missing values, a dense signal
// near 0; two value columns and three groups.
struct Sample {
  std::string text;
  // values[column][group], in input order (missing ones left out)
  std::vector<std::vector<std::vector<double>>> values;
  std::vector<std::string> groups{"a", "b", "c"};
};

Sample make_sample(std::size_t rows, unsigned seed) {
  Sample s;
  s.values.assign(2, std::vector<std::vector<double>>(3));
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  s.text = "id\tp\tother\tset\n";
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t g = (i * 7) % 3;
    std::string fields[2];
    for (int c = 0; c < 2; ++c) {
      const double r = u(rng);
      double v = u(rng);
      if (r < 0.3) v = std::pow(v, 8.0);  // signal
      if (r > 0.85) v = 1.0;              // a long run of 1s
      if (r > 0.5 && r < 0.6) v = std::round(v * 1000.0) / 1000.0;
      if (r > 0.6 && r < 0.61) v = 0.0;
      if (c == 1 && r > 0.4 && r < 0.43) {
        fields[c] = "NA";
        continue;
      }
      fields[c] = shortest(v);
      s.values[c][g].push_back(v);
    }
    s.text += "r" + std::to_string(i) + "\t" + fields[0] + "\t" + fields[1] + "\t" + s.groups[g] + "\n";
  }
  return s;
}

void write_gzip(const fs::path &path, const std::string &text) {
  gzFile f = gzopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(f), Z_OK);
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvel-stream-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tmp_ = dir_ / "tmp";
    fs::create_directory(tmp_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Whether the temporary folder is empty: scratch files never stay.
  bool tmp_empty() const { return fs::is_empty(tmp_); }
  fs::path dir_, tmp_;
};

// The summary and --fdr's decisions read in one pass (and further passes
// for --fdr) give the library's figures on the held values, from a file, a
// gzip file and standard input, whatever the budget of the passes.
TEST_F(StreamTest, SummaryAndDecisionsAreTheLibrarysOnTheHeldValuesForEveryBudget) {
  const Sample s = make_sample(6000, 11);
  write_file(dir_ / "t.tsv", s.text);
  write_gzip(dir_ / "t.tsv.gz", s.text);
  struct Case {
    std::vector<std::string> args;
    double alpha;  // 0: no --fdr
    int mode;
    double pi0;  // 0: the mode's
  };
  const std::vector<Case> cases = {
      {{"--fdr", "0.05"}, 0.05, TARVEL_Q_SAFE, 0},
      {{"--fdr", "0.2", "--q-values", "adaptive"}, 0.2, TARVEL_Q_ADAPTIVE, 0},
      {{"--fdr", "0.9", "--q-values", "bh"}, 0.9, TARVEL_Q_BH, 0},  // the crossing in the run of 1s
      {{"--fdr", "1"}, 1.0, TARVEL_Q_SAFE, 0},
      {{"--fdr", "1e-9", "--pi0", "0.5"}, 1e-9, TARVEL_Q_SAFE, 0.5},  // zeros alone
      {{}, 0, TARVEL_Q_SAFE, 0},
  };
  for (const Case &c : cases) {
    std::vector<std::string> base = {"--column", "p", "--column", "other", "--group-by", "set", "--json"};
    base.insert(base.end(), c.args.begin(), c.args.end());
    std::string first_out, first_err;
    for (unsigned long budget : {0ul, 5000ul, 300ul, 7ul}) {
      for (const char *input : {"t.tsv", "t.tsv.gz", "-"}) {
        std::vector<std::string> args = base;
        if (std::string(input) != "-") args.push_back(input);
        const ChildResult r = run_program(dir_, args, budget, std::string(input) == "-" ? (dir_ / "t.tsv").string() : "",
                                          tmp_.string());
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_TRUE(tmp_empty()) << "a temporary file stayed";
        if (first_out.empty()) {
          first_out = r.out;
          first_err = r.err;
        }
        // Every read gives the same bytes (standard input names itself).
        EXPECT_EQ(r.out, first_out) << "budget " << budget << ", " << input;
        if (std::string(input) != "-") {
          EXPECT_EQ(r.err, first_err) << "budget " << budget << ", " << input;
        }
      }
    }
    const json j = json::parse(first_out);
    ASSERT_EQ(j.size(), 6u);
    for (int col = 0; col < 2; ++col)
      for (int g = 0; g < 3; ++g) {
        const json &f = j[static_cast<std::size_t>(col * 3 + g)];
        const std::vector<double> &v = s.values[static_cast<std::size_t>(col)][static_cast<std::size_t>(g)];
        tarvel_fit *raw = nullptr;
        tarvel_error err;
        ASSERT_EQ(tarvel_fit_create(v.data(), v.size(), nullptr, &raw, &err), TARVEL_OK) << err.message;
        FitPtr fit(raw);
        EXPECT_EQ(f["group"], s.groups[static_cast<std::size_t>(g)]);
        EXPECT_EQ(f["n"].get<std::size_t>(), v.size());
        EXPECT_EQ(f["pi0"].get<double>(), tarvel_fit_pi0(raw));
        EXPECT_EQ(f["pi0_raw"].get<double>(), tarvel_fit_pi0_raw(raw));
        EXPECT_EQ(f["k"].get<int>(), tarvel_fit_k(raw));
        if (c.alpha == 0) continue;
        const double pi0 = c.pi0 > 0 ? c.pi0 : tarvel_fit_pi0_of_mode(raw, c.mode);
        std::vector<double> q(v.size());
        ASSERT_EQ(tarvel_qvalues(v.data(), v.size(), pi0, q.data(), &err), TARVEL_OK);
        std::size_t d = 0;
        double largest = 0;
        ASSERT_EQ(tarvel_discoveries(v.data(), q.data(), v.size(), c.alpha, &d, &largest, &err), TARVEL_OK);
        const json &fdr = f["fdr"];
        EXPECT_EQ(fdr["discoveries"].get<std::size_t>(), d) << "alpha " << c.alpha;
        if (d == 0) {
          EXPECT_TRUE(fdr["largest_p"].is_null());
        } else {
          EXPECT_EQ(fdr["largest_p"].get<double>(), largest) << "alpha " << c.alpha;
        }
      }
  }
}

// --annotate in value ranges writes the bytes of the in-memory annotation,
// with ranges of a handful of values and a run of 1s far longer than one.
TEST_F(StreamTest, AnnotationInRangesIsTheInMemoryAnnotation) {
  const Sample s = make_sample(3000, 5);
  write_file(dir_ / "t.tsv", s.text);
  write_gzip(dir_ / "t.tsv.gz", s.text);
  const std::vector<std::vector<std::string>> cases = {
      {"--column", "p"},
      {"--column", "p", "--column", "other", "--group-by", "set", "--fdr", "0.1", "--json"},
      {"--column", "other", "--pi0", "0.7", "--fdr", "0.5"},
      {"--column", "p", "--group-by", "set", "--q-values", "bh", "--format", "tsv"},
  };
  for (const auto &c : cases)
    for (const char *input : {"t.tsv", "t.tsv.gz"}) {
      std::vector<std::string> args = c;
      args.insert(args.end(), {"--annotate", "held.tsv", input});
      const ChildResult held = run_program(dir_, args);
      ASSERT_TRUE(held.exited && held.status == 0) << held.err;
      for (unsigned long budget : {2000ul, 40ul, 3ul}) {
        args[args.size() - 2] = "ranges.tsv";
        const ChildResult r = run_program(dir_, args, budget, "", tmp_.string());
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_EQ(r.out, held.out) << "budget " << budget;
        EXPECT_EQ(r.err, held.err) << "budget " << budget;
        EXPECT_EQ(read_file(dir_ / "ranges.tsv"), read_file(dir_ / "held.tsv")) << "budget " << budget;
        EXPECT_TRUE(tmp_empty()) << "a temporary file stayed";
      }
    }
}

// What needs every value at once names itself, the values and the limit;
// standard input is not annotated in passes.
TEST_F(StreamTest, WhatNeedsEveryValuePastTheBudgetIsRefusedByName) {
  write_file(dir_ / "t.tsv", make_sample(500, 3).text);
  struct Case {
    std::vector<std::string> args;
    std::string stdin_file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--column", "p", "--adjust", "BH", "t.tsv"},
       "",
       "tarvel: t.tsv: more than 100 values (column \"p\"): --adjust needs every value in memory, at most 100 in a "
       "column\n"},
      {{"--column", "p", "--plot", "x.svg", "t.tsv"},
       "",
       "tarvel: t.tsv: more than 100 values (column \"p\"): --plot needs every value in memory, at most 100 in a "
       "column\n"},
      // The empirical null maps each value through the null estimated from
      // them all: neither the summary nor an annotation in passes serves it.
      {{"--column", "p", "--null", "empirical", "t.tsv"},
       "",
       "tarvel: t.tsv: more than 100 values (column \"p\"): --null empirical needs every value in memory, at most "
       "100 in a column\n"},
      {{"--column", "p", "--null", "empirical", "--annotate", "out.tsv", "t.tsv"},
       "",
       "tarvel: t.tsv: more than 100 values (column \"p\"): --null empirical needs every value in memory, at most "
       "100 in a column\n"},
      {{"--column", "p", "--annotate", "out.tsv"},
       (dir_ / "t.tsv").string(),
       "tarvel: <stdin>: more than 100 values (column \"p\"): --annotate needs every value in memory, at most 100 in "
       "a column from standard input (name the file to annotate it in passes)\n"},
  };
  for (const Case &c : cases) {
    const ChildResult r = run_program(dir_, c.args, 100, c.stdin_file, tmp_.string());
    EXPECT_TRUE(r.exited && r.status == 2);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "out.tsv") || fs::exists(dir_ / "x.svg"));
  }
  // A temporary folder that cannot be written is named.
  const ChildResult r = run_program(dir_, {"--fdr", "0.1", "--column", "p"}, 0, (dir_ / "t.tsv").string(),
                                    (dir_ / "missing").string());
  EXPECT_TRUE(r.exited && r.status == 1);
  EXPECT_NE(r.err.find("cannot make a temporary file for input in " + (dir_ / "missing").string() + " (TMPDIR)"),
            std::string::npos)
      << r.err;
}

// A run ended by a signal while it copies standard input for --fdr leaves
// nothing in the temporary folder: its files have no name there.
TEST_F(StreamTest, ASignalLeavesNoTemporaryFile) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  const std::string program = TARVEL_CLI_PROGRAM;
  const std::string tmpdir = tmp_.string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    execl(program.c_str(), program.c_str(), "--fdr", "0.05", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  const std::string values = "0.5\n0.01\n0.3\n";
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(write(in[1], values.data(), values.size()), static_cast<ssize_t>(values.size()));
  usleep(200000);  // the program reads, and waits for more
  EXPECT_TRUE(tmp_empty());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(in[1]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(tmp_empty());
}

// A table split in three, a tally of each, and the fit of the three: the
// bytes of one run over the whole table, with groups and several columns
// too; records of one key merge wherever they are.
TEST_F(StreamTest, TalliesOfPartsGiveTheOneRunReport) {
  const Sample s = make_sample(4500, 8);
  write_file(dir_ / "all.tsv", s.text);
  const std::size_t header_end = s.text.find('\n') + 1;
  std::vector<std::string> lines;
  for (std::size_t at = header_end; at < s.text.size();) {
    const std::size_t end = s.text.find('\n', at) + 1;
    lines.push_back(s.text.substr(at, end - at));
    at = end;
  }
  for (int part = 0; part < 3; ++part) {
    std::string text = s.text.substr(0, header_end);
    for (std::size_t i = static_cast<std::size_t>(part) * lines.size() / 3; i < (part + 1) * lines.size() / 3; ++i)
      text += lines[i];
    write_file(dir_ / ("part" + std::to_string(part) + ".tsv"), text);
  }
  const std::vector<std::vector<std::string>> cases = {
      {"--column", "p"},
      {"--column", "p", "--column", "other", "--group-by", "set"},
      {"--column", "other", "--group-by", "set", "--k-limit", "60", "--criterion", "direct"},
  };
  for (const auto &c : cases)
    for (const char *format : {"json", "text", "tsv"}) {
      std::vector<std::string> one = c;
      one.insert(one.end(), {"--format", format, "all.tsv"});
      const ChildResult whole = run_program(dir_, one);
      ASSERT_TRUE(whole.exited && whole.status == 0) << whole.err;
      std::vector<std::string> fit = {"--format", format};
      for (int part = 0; part < 3; ++part) {
        std::vector<std::string> make = c;
        const std::string name = "part" + std::to_string(part);
        make.insert(make.end(), {"--tally-out", name + ".tally", name + ".tsv"});
        const ChildResult r = run_program(dir_, make);
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_EQ(r.out, "");
        fit.insert(fit.end(), {"--tally", name + ".tally"});
      }
      const ChildResult merged = run_program(dir_, fit);
      ASSERT_TRUE(merged.exited && merged.status == 0) << merged.err;
      EXPECT_EQ(merged.out, whole.out) << format;
      EXPECT_EQ(merged.err, whole.err) << format;
      // One file of the parts one after another, written to standard output.
      std::string concatenated;
      for (int part = 0; part < 3; ++part)
        concatenated += read_file(dir_ / ("part" + std::to_string(part) + ".tally"));
      write_file(dir_ / "all.tally", concatenated);
      const ChildResult one_file = run_program(dir_, {"--format", format, "--tally", "all.tally"});
      EXPECT_EQ(one_file.out, whole.out) << format;
    }
  // "-" is standard output.
  ASSERT_EQ(run_program(dir_, {"--column", "p", "--tally-out", "p0.tally", "part0.tsv"}).status, 0);
  const ChildResult r = run_program(dir_, {"--column", "p", "--tally-out", "-", "part0.tsv"});
  ASSERT_TRUE(r.exited && r.status == 0);
  EXPECT_TRUE(r.out == read_file(dir_ / "p0.tally"));
}

// Leases of one tally: whichever lease takes which values, and however
// many parts are made, the settled tally is written as the tally of all
// the values added at once (held values and counts, NaN among them), and
// parts are used again once given back.
TEST(TallyLeases, TheSettledTallyIsTheTallyOfAllTheValues) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> all(40000);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = i % 5 == 0 ? std::pow(u(rng), 9.0) : u(rng);
    if (i % 97 == 0) all[i] = std::numeric_limits<double>::quiet_NaN();
    if (i % 89 == 0) all[i] = 1.0;
  }
  auto written = [](tarvel_tally *t) {
    std::size_t size = 0;
    tarvel_error err;
    tarvel_tally_write(t, nullptr, &size, &err);
    std::string bytes(size, '\0');
    EXPECT_EQ(tarvel_tally_write(t, &bytes[0], &size, &err), TARVEL_OK);
    return bytes;
  };
  tarvel_settings wide = tarvel_settings_default();
  wide.k_limit = 300;
  for (const tarvel_settings &settings : {tarvel_settings_default(), wide})
    for (std::size_t n : {std::size_t(50), std::size_t(3000), all.size()}) {
      SCOPED_TRACE(std::to_string(n) + " values, k_limit " + std::to_string(settings.k_limit));
      tarvel_error err;
      tarvel_tally *whole = nullptr, *shared = nullptr;
      ASSERT_EQ(tarvel_tally_create(&settings, &whole, &err), TARVEL_OK);
      ASSERT_EQ(tarvel_tally_add(whole, all.data(), n, &err), TARVEL_OK);
      ASSERT_EQ(tarvel_tally_create(&settings, &shared, &err), TARVEL_OK);
      // Leases held at once, as threads hold them: the tally, then parts.
      // Slice i of the values goes to lease i % 3 of its round, the rounds
      // taking 3, 1 and 2 leases at once.
      tarvel_cli::TallyLeases leases;
      leases.set_tally(shared);
      const std::size_t slice = n / 10 + 1;
      std::size_t at = 0;
      for (std::size_t held : {3u, 1u, 2u, 3u})
        if (at < n) {
          std::vector<tarvel_tally *> out;
          for (std::size_t l = 0; l < held; ++l) {
            out.push_back(leases.lease(err));
            ASSERT_NE(out.back(), nullptr) << err.message;
          }
          if (held == 3) {
            EXPECT_EQ(out[0], shared);
          }
          for (std::size_t l = 0; l < held && at < n; ++l) {
            const std::size_t m = std::min(slice, n - at);
            ASSERT_EQ(tarvel_tally_add(out[l], all.data() + at, m, &err), TARVEL_OK);
            at += m;
          }
          for (tarvel_tally *t : out) leases.give_back(t);
        }
      EXPECT_EQ(leases.parts(), 2u);  // made by the first round, used again by the last
      // The rest through the tally itself.
      tarvel_tally *last = leases.lease(err);
      EXPECT_EQ(last, shared);
      ASSERT_EQ(tarvel_tally_add(last, all.data() + at, n - at, &err), TARVEL_OK);
      leases.give_back(last);
      ASSERT_EQ(leases.settle(err), TARVEL_OK) << err.message;
      EXPECT_EQ(leases.parts(), 0u);
      EXPECT_EQ(tarvel_tally_n(shared) + tarvel_tally_n_missing(shared), n);
      EXPECT_TRUE(written(shared) == written(whole));
      tarvel_tally_free(whole);
      tarvel_tally_free(shared);
    }
}

// A read in many chunks on several threads tallies each series on the
// threads, in parts merged after the read: the tallies written are, byte
// for byte, the library's tally of the series' values added at once (their
// missing fields as NaN), and the summary is the same for every number of
// threads and chunk size.  A fault in a late chunk is reported with the
// line and message of a serial read.
TEST_F(StreamTest, TalliesMadeOnThreadsAreTheTallyOfTheValues) {
  const Sample s = make_sample(30000, 23);
  write_file(dir_ / "t.tsv", s.text);
  std::string plain;
  std::vector<double> plain_values;
  std::size_t plain_missing = 0;
  {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
      const double r = u(rng), v = r < 0.3 ? std::pow(u(rng), 6.0) : u(rng);
      if (r > 0.97) {
        plain += i % 2 == 0 ? "NA\n" : "\n";
        plain_missing += i % 2 == 0 ? 1 : 0;  // a blank line is no field
        continue;
      }
      plain += shortest(v) + (i % 3 == 0 ? " " : "\n");
      plain_values.push_back(v);
    }
    plain += "\n";
  }
  write_file(dir_ / "v.txt", plain);
  // The library's tally of values, its missing ones added as NaN.
  auto tally_of = [](const std::vector<double> &v, std::size_t missing, const std::string &key) {
    tarvel_tally *t = nullptr;
    tarvel_error err;
    EXPECT_EQ(tarvel_tally_create(nullptr, &t, &err), TARVEL_OK);
    EXPECT_EQ(tarvel_tally_add(t, v.data(), v.size(), &err), TARVEL_OK);
    const std::vector<double> nan(missing, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(tarvel_tally_add(t, nan.data(), nan.size(), &err), TARVEL_OK);
    EXPECT_EQ(tarvel_tally_set_key(t, key.c_str(), &err), TARVEL_OK);
    std::size_t size = 0;
    tarvel_tally_write(t, nullptr, &size, &err);
    std::string bytes(size, '\0');
    EXPECT_EQ(tarvel_tally_write(t, &bytes[0], &size, &err), TARVEL_OK);
    tarvel_tally_free(t);
    return bytes;
  };
  std::string grouped_tallies;
  const char *names[] = {"p", "other"};
  for (int col = 0; col < 2; ++col)
    for (std::size_t g = 0; g < 3; ++g) {
      const std::vector<double> &v = s.values[static_cast<std::size_t>(col)][g];
      std::size_t rows = 0;  // of the group, as make_sample deals them
      for (std::size_t i = 0; i < 30000; ++i) rows += (i * 7) % 3 == g ? 1 : 0;
      grouped_tallies += tally_of(v, rows - v.size(), std::string(names[col]) + "\t" + s.groups[g]);
    }
  const std::string plain_tally = tally_of(plain_values, plain_missing, "");

  const std::vector<std::string> grouped = {"--column", "p", "--column", "other", "--group-by", "set"};
  struct Case {
    std::vector<std::string> args;
    const std::string *tally;  // written by --tally-out, when not null
  };
  std::vector<std::string> grouped_out = grouped, plain_out = {"--tally-out", "-", "v.txt"};
  grouped_out.insert(grouped_out.end(), {"--tally-out", "-", "t.tsv"});
  std::vector<std::string> grouped_json = grouped;
  grouped_json.insert(grouped_json.end(), {"--json", "t.tsv"});
  const std::vector<Case> cases = {
      {grouped_out, &grouped_tallies},
      {plain_out, &plain_tally},
      {grouped_json, nullptr},
      {{"--json", "v.txt"}, nullptr},
  };
  for (const Case &c : cases) {
    std::string first;
    for (unsigned threads : {1u, 2u, 4u})
      for (std::size_t chunk : {std::size_t(0), std::size_t(700), std::size_t(4096)}) {
        SCOPED_TRACE(c.args.back() + ", " + std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--threads", std::to_string(threads)});
        const ChildResult r = run_program(dir_, args, 0, "", "", 0, chunk);
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        if (c.tally != nullptr) {
          EXPECT_TRUE(r.out == *c.tally) << "the tallies differ from the library's";
        }
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);
      }
    if (c.tally == nullptr) {
      const json j = json::parse(first);
      if (c.args.size() > 2) {
        EXPECT_EQ(j.size(), 6u);
      } else {
        EXPECT_EQ(j["n"].get<std::size_t>(), plain_values.size());
      }
    }
  }

  // A bad value far into the input, past values and missing fields in many
  // chunks before it.
  std::string bad = s.text;
  std::size_t at = 0;
  for (int line = 1; line < 29000; ++line) at = bad.find('\n', at) + 1;
  bad.insert(at, "x\t0.5\t1.5\ta\n");
  write_file(dir_ / "bad.tsv", bad);
  std::string bad_plain = plain;
  at = 0;
  for (int line = 1; line < 5000; ++line) at = bad_plain.find('\n', at) + 1;
  bad_plain.insert(at, "0.25 -0.5\n");
  write_file(dir_ / "bad.txt", bad_plain);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } faults[] = {
      {{"--column", "p", "--column", "other", "--group-by", "set", "bad.tsv"},
       "tarvel: bad.tsv:29000: value outside [0, 1]: \"1.5\" (column \"other\")\n"},
      {{"bad.txt"}, "tarvel: bad.txt:5000: value outside [0, 1]: \"-0.5\"\n"},
  };
  for (const auto &f : faults)
    for (unsigned threads : {1u, 4u})
      for (std::size_t chunk : {std::size_t(0), std::size_t(700)}) {
        SCOPED_TRACE(f.args.back() + ", " + std::to_string(threads) + " threads, chunks of " + std::to_string(chunk));
        std::vector<std::string> args = f.args;
        args.insert(args.begin(), {"--threads", std::to_string(threads)});
        const ChildResult r = run_program(dir_, args, 0, "", "", 0, chunk);
        ASSERT_TRUE(r.exited);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, f.message);
      }
}

// Tally files that cannot be fitted as asked, and options a tally cannot
// serve, are refused with the file, the record and the reason.
TEST_F(StreamTest, TallyFilesAndOptionsTheyCannotServeAreRefused) {
  write_file(dir_ / "t.tsv", make_sample(300, 2).text);
  ASSERT_EQ(run_program(dir_, {"--column", "p", "--tally-out", "p.tally", "t.tsv"}).status, 0);
  ASSERT_EQ(run_program(dir_, {"--column", "p", "--k-limit", "200", "--tally-out", "k200.tally", "t.tsv"}).status,
            0);
  const std::string p = read_file(dir_ / "p.tally");
  write_file(dir_ / "cut.tally", p.substr(0, p.size() - 1));
  write_file(dir_ / "two.tally", p + read_file(dir_ / "k200.tally"));
  struct Case {
    std::vector<std::string> args;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {{"--tally", "two.tally"}, "tarvel: two.tally: record 2 (key \"p\"): tally of other settings: k_limit 100 and 200"},
      {{"--tally", "p.tally", "--k-limit", "200"},
       "tarvel: p.tally: record 1 (key \"p\"): the settings given differ from the tally's: tally of other settings: "
       "k_limit 200 and 100"},
      {{"--tally", "cut.tally"}, "tarvel: cut.tally: record 1 (at byte 0): truncated"},
      {{"--tally", "t.tsv"}, "tarvel: t.tsv: record 1 (at byte 0): not a tally"},
      {{"--tally", "none.tally"}, "tarvel: none.tally: cannot open: "},
      {{"--tally", "p.tally", "--tally", "./p.tally"},
       "tarvel: --tally ./p.tally: the same file as --tally p.tally: its values would be counted twice\n"},
      {{"--tally", "p.tally", "--fdr", "0.05"}, "tarvel: --tally with --fdr: a tally holds counts"},
      {{"--tally", "p.tally", "--column", "p"}, "tarvel: --tally with --column: "},
      {{"--tally", "p.tally", "t.tsv"}, "tarvel: --tally with an input table: "},
      {{"--tally", "p.tally", "--truncated-at", "0.5"}, "tarvel: --tally with --truncated-at: "},
      {{"--column", "p", "--tally-out", "x.tally", "--fdr", "0.1", "t.tsv"}, "tarvel: --tally-out with --fdr: "},
      {{"--column", "p", "--tally-out", "t.tsv", "t.tsv"}, "tarvel: --tally-out names the input t.tsv"},
  };
  for (const Case &c : cases) {
    const ChildResult r = run_program(dir_, c.args);
    EXPECT_TRUE(r.exited && r.status == 2) << r.err;
    EXPECT_EQ(r.err.substr(0, c.message_start.size()), c.message_start);
    EXPECT_EQ(r.out, "");
  }
  // The tally's own settings are used when none are given.
  const ChildResult k200 = run_program(dir_, {"--tally", "k200.tally", "--json"});
  const ChildResult direct = run_program(dir_, {"--column", "p", "--k-limit", "200", "--json", "t.tsv"});
  EXPECT_EQ(k200.out, direct.out);
}

// Tally files of the empirical null, which maps the values themselves: a
// record that holds its values is fitted as the library fits it, one that
// counts them is refused with the library's reason, and the null, which the
// merge of tallies does not compare, must be the one given and the same in
// the records of one key.
TEST_F(StreamTest, TallyFilesOfTheEmpiricalNull) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> few(3000), many(100000);
  for (double &v : few) v = u(rng) < 0.8 ? u(rng) : std::pow(u(rng), 6.0);
  for (double &v : many) v = u(rng);
  tarvel_settings empirical = tarvel_settings_default();
  empirical.null = TARVEL_NULL_EMPIRICAL;
  auto write_tally = [&](const std::string &name, const std::vector<double> &values, const tarvel_settings &s) {
    tarvel_tally *t = nullptr;
    ASSERT_EQ(tarvel_tally_create(&s, &t, nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_tally_add(t, values.data(), values.size(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_tally_set_key(t, "p", nullptr), TARVEL_OK);
    std::size_t size = 0;
    tarvel_tally_write(t, nullptr, &size, nullptr);
    std::string bytes(size, '\0');
    ASSERT_EQ(tarvel_tally_write(t, bytes.data(), &size, nullptr), TARVEL_OK);
    tarvel_tally_free(t);
    write_file(dir_ / name, bytes);
  };
  write_tally("few.tally", few, empirical);
  write_tally("many.tally", many, empirical);
  write_tally("theoretical.tally", few, tarvel_settings_default());

  // The fit of the record that holds its values: the library's fit of them
  // with the empirical null, with the flag or without it.
  tarvel_fit *raw = nullptr;
  ASSERT_EQ(tarvel_fit_create(few.data(), few.size(), &empirical, &raw, nullptr), TARVEL_OK);
  const FitPtr fit(raw);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--tally", "few.tally", "--json"},
                                               {"--tally", "few.tally", "--null", "empirical", "--json"}}) {
    const ChildResult r = run_program(dir_, args);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j["null"]["used"], tarvel_fit_null_used(raw) == TARVEL_NULL_EMPIRICAL ? "empirical" : "theoretical");
    EXPECT_EQ(j["settings"]["null"], "empirical");
    EXPECT_EQ(j["pi0"].get<double>(), tarvel_fit_pi0(raw));
    EXPECT_EQ(j["r"], tarvel_fit_r(raw));
    EXPECT_EQ(j["null"]["spread"].get<double>(), tarvel_fit_null_spread(raw));
  }
  // What cannot be had.
  tarvel_tally *counted = nullptr;
  ASSERT_EQ(tarvel_tally_create(&empirical, &counted, nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_tally_add(counted, many.data(), many.size(), nullptr), TARVEL_OK);
  tarvel_fit *none = nullptr;
  tarvel_error err;
  ASSERT_EQ(tarvel_fit_from_tally(counted, &none, &err), TARVEL_EINVAL);
  tarvel_tally_free(counted);
  struct Case {
    std::vector<std::string> args;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {{"--tally", "many.tally"}, std::string("tarvel: many.tally, column \"p\": ") + err.message},
      {{"--tally", "few.tally", "--null", "theoretical"},
       "tarvel: few.tally: record 1 (key \"p\"): the settings given differ from the tally's: tally of other "
       "settings: null theoretical and empirical\n"},
      {{"--tally", "theoretical.tally", "--tally", "few.tally"},
       "tarvel: few.tally: record 1 (key \"p\"): tally of other settings: null theoretical and empirical\n"},
  };
  for (const Case &c : cases) {
    const ChildResult r = run_program(dir_, c.args);
    EXPECT_TRUE(r.exited && r.status == 2) << r.err;
    EXPECT_EQ(r.err.substr(0, c.message_start.size()), c.message_start);
    EXPECT_EQ(r.out, "");
  }
}


// A TSV summary: the header's names, and each row's fields by group.
struct TsvSummary {
  std::map<std::string, std::size_t> column;
  std::unordered_map<std::string, std::vector<std::string>> rows;
  const std::string &at(const std::vector<std::string> &row, const char *name) const {
    return row.at(column.at(name));
  }
};

std::vector<std::string> tab_fields(const std::string &line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    f.push_back(line.substr(at, tab - at));
  f.push_back(line.substr(at));
  return f;
}

TsvSummary read_tsv(const std::string &text) {
  TsvSummary out;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return out;
  const std::vector<std::string> names = tab_fields(line);
  for (std::size_t i = 0; i < names.size(); ++i) out.column[names[i]] = i;
  const std::size_t group = out.column.at("group");
  while (std::getline(in, line)) {
    std::vector<std::string> f = tab_fields(line);
    if (f.size() != names.size()) return TsvSummary();
    std::string key = f[group];
    out.rows.emplace(std::move(key), std::move(f));
  }
  return out;
}

double tsv_number(const std::string &s) { return s == "NA" ? NAN : std::strtod(s.c_str(), nullptr); }

bool same_bits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// 100,000 groups of three values each, their rows interleaved, run as
// separate fits would be: the summary and --fdr's decisions of every group
// are the library's on that group's values alone, and so are the fits of
// the groups' tallies written and read back.  The memory of such a run
// grows with its values, not with a fixed block per group: it runs within
// an address space of 1.5 GB, where a histogram of 131 KB or a whole fit
// kept for each group would need several.  (A short search, k_start 4 and
// k_limit 5, keeps the fits cheap.)
TEST_F(StreamTest, ATinyGroupCostsItsValuesAndIsFittedAsItsOwnSample) {
  constexpr std::size_t kGroups = 100000, kEach = 3;
  constexpr double kAlpha = 0.5;
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<double>> values(kGroups);
  std::vector<std::size_t> order;
  order.reserve(kGroups * kEach);
  for (std::size_t g = 0; g < kGroups; ++g)
    for (std::size_t j = 0; j < kEach; ++j) order.push_back(g);
  std::shuffle(order.begin(), order.end(), rng);
  std::string text = "g,p\n";
  for (const std::size_t g : order) {
    double v = u(rng);
    if (g % 5 == 0) v = std::pow(v, 6.0);  // some signal
    values[g].push_back(v);
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;  // the shortest that reads back
    text += "g" + std::to_string(g) + "," + std::string(digits, end) + "\n";
  }
  write_file(dir_ / "tiny.csv", text);
  tarvel_settings settings = tarvel_settings_default();
  settings.k_start = 4;
  settings.k_limit = 5;
  const std::size_t limit = tarvel_test::address_limit_unusable() != nullptr ? 0 : std::size_t(1536) << 20;
  const std::vector<std::string> common = {"--column", "p", "--group-by", "g", "--k-start", "4", "--k-limit", "5",
                                           "--threads", "2"};

  std::vector<std::string> decided = common;
  for (const char *a : {"--format", "tsv", "--fdr", "0.5", "tiny.csv"}) decided.push_back(a);
  std::vector<std::string> counted = common;
  for (const char *a : {"--tally-out", "tiny.tally", "tiny.csv"}) counted.push_back(a);
  const ChildResult direct = run_program(dir_, decided, 0, "", tmp_.string(), limit);
  ASSERT_TRUE(direct.exited && direct.status == 0) << direct.err.substr(0, 2000);
  const ChildResult written = run_program(dir_, counted, 0, "", tmp_.string(), limit);
  ASSERT_TRUE(written.exited && written.status == 0) << written.err.substr(0, 2000);
  const ChildResult merged =
      run_program(dir_, {"--tally", "tiny.tally", "--format", "tsv", "--threads", "2"}, 0, "", tmp_.string(), limit);
  ASSERT_TRUE(merged.exited && merged.status == 0) << merged.err.substr(0, 2000);

  const TsvSummary rows = read_tsv(direct.out), tallied = read_tsv(merged.out);
  ASSERT_EQ(rows.rows.size(), kGroups);
  ASSERT_EQ(tallied.rows.size(), kGroups);
  // Every group's figures are the same from the values read and from their
  // tallies; every seventh group's are those of its fit alone.
  const char *figures[] = {"n", "r", "k", "pi0", "pi0_raw", "pi0_se", "rmse", "pi0_q", "warnings"};
  std::size_t mismatches = 0;
  for (std::size_t g = 0; g < kGroups && mismatches < 5; ++g) {
    const std::string name = "g" + std::to_string(g);
    const auto a = rows.rows.find(name), b = tallied.rows.find(name);
    ASSERT_TRUE(a != rows.rows.end() && b != tallied.rows.end()) << name;
    for (const char *f : figures)
      if (rows.at(a->second, f) != tallied.at(b->second, f)) {
        ++mismatches;
        ADD_FAILURE() << name << ": " << f << " " << rows.at(a->second, f) << " read, " << tallied.at(b->second, f)
                      << " tallied";
      }
  }
  for (std::size_t g = 0; g < kGroups && mismatches < 5; g += 7) {
    const std::vector<double> &v = values[g];
    tarvel_fit *raw = nullptr;
    tarvel_error err;
    ASSERT_EQ(tarvel_fit_create(v.data(), v.size(), &settings, &raw, &err), TARVEL_OK) << err.message;
    FitPtr fit(raw);
    std::vector<double> q(v.size());
    ASSERT_EQ(tarvel_fit_qvalues(raw, TARVEL_Q_SAFE, v.data(), v.size(), q.data(), &err), TARVEL_OK);
    std::size_t discoveries = 0;
    double largest = NAN;
    ASSERT_EQ(tarvel_discoveries(v.data(), q.data(), v.size(), kAlpha, &discoveries, &largest, &err), TARVEL_OK);
    const std::string name = "g" + std::to_string(g);
    // The tallies' figures are the read's (above), so the read's alone.
    const std::vector<std::string> &row = rows.rows.at(name);
    auto field = [&](const char *f) { return rows.at(row, f); };
    const bool same = field("n") == std::to_string(kEach) && field("r") == std::to_string(tarvel_fit_r(raw)) &&
                      field("k") == std::to_string(tarvel_fit_k(raw)) &&
                      same_bits(tsv_number(field("pi0")), tarvel_fit_pi0(raw)) &&
                      same_bits(tsv_number(field("pi0_raw")), tarvel_fit_pi0_raw(raw)) &&
                      same_bits(tsv_number(field("pi0_se")), tarvel_fit_pi0_se(raw)) &&
                      same_bits(tsv_number(field("rmse")), tarvel_fit_rmse(raw)) &&
                      same_bits(tsv_number(field("pi0_q")), tarvel_fit_pi0_of_mode(raw, TARVEL_Q_SAFE)) &&
                      field("discoveries") == std::to_string(discoveries) &&
                      same_bits(tsv_number(field("largest_p")), discoveries > 0 ? largest : NAN);
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << name << ": r " << field("r") << " k " << field("k") << " pi0 " << field("pi0")
                    << " discoveries " << field("discoveries") << "; its fit alone: r " << tarvel_fit_r(raw) << " k "
                    << tarvel_fit_k(raw) << " pi0 " << shortest(tarvel_fit_pi0(raw)) << " discoveries "
                    << discoveries;
    }
  }
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
