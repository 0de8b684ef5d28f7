// The C example host of libtarvel_fdr, built from examples/fdr/main.c and
// run as a program: on the bundled example it exits 0 with the seven kinds
// of line it documents, and the pair it prints is the one est_rk chooses for
// the same values; on a bad file it exits 1 with a message on standard error
// and nothing on standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "support/child.h"

namespace {

using tarvel_fdr_test::est_rk_pair;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::read_pvalues;
using tarvel_fdr_test::without_nan;
using tarvel_test::ChildResult;
using tarvel_test::run_child;

ChildResult run_example(const std::vector<std::string> &args) {
  const std::string program = TARVEL_FDR_EXAMPLE_PROGRAM;
  return run_child([&] {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  });
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A scratch file that is removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string &text) {
    char name[] = "/tmp/tarvel-fdr-example-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      path_ = name;
      close(fd);
      std::ofstream(path_) << text;
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  ScratchFile(const ScratchFile &) = delete;
  ScratchFile &operator=(const ScratchFile &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The whole output is rebuilt here from the same values: n and the missing
// count from this test's own reading, the pair from est_rk, and the other
// figures from the library with the default settings.
TEST(FdrExample, ReportsTheFitOfTheBundledExample) {
  const ChildResult r = run_example({TARVEL_FDR_EXAMPLE_DATA});
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const std::vector<double> p = read_pvalues(TARVEL_FDR_EXAMPLE_DATA);
  ASSERT_FALSE(p.empty());
  const std::vector<double> values = without_nan(p);
  const std::pair<int, int> rk = est_rk_pair(values, tarvel_settings_default());
  EXPECT_EQ(rk.first, 4);
  EXPECT_EQ(rk.second, 19);

  tarvel_fit *raw_fit = nullptr;
  ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), nullptr, &raw_fit, nullptr), TARVEL_OK);
  const FitPtr fit(raw_fit);
  std::vector<double> q(p.size());
  ASSERT_EQ(tarvel_fit_qvalues(fit.get(), TARVEL_Q_SAFE, p.data(), p.size(), q.data(), nullptr), TARVEL_OK);
  std::size_t count = 0;
  double largest = 0.0;
  ASSERT_EQ(tarvel_discoveries(p.data(), q.data(), p.size(), 0.05, &count, &largest, nullptr), TARVEL_OK);
  EXPECT_GT(count, 0u);

  char line[256];
  std::string want;
  std::snprintf(line, sizeof line, "n = %zu (%zu missing)\n", values.size(), p.size() - values.size());
  want += line;
  // The default search visits 80 points on the example (k 10 down to 7, then
  // 11 up to 22).
  EXPECT_EQ(tarvel_fit_path_length(fit.get()), 80u);
  std::snprintf(line, sizeof line, "r = %d, k = %d\n", rk.first, rk.second);
  want += line;
  std::snprintf(line, sizeof line, "search path: %zu points\n", tarvel_fit_path_length(fit.get()));
  want += line;
  std::snprintf(line, sizeof line, "pi0 = %.6f +/- %.6f\n", tarvel_fit_pi0(fit.get()), tarvel_fit_pi0_se(fit.get()));
  want += line;
  const unsigned warnings = tarvel_fit_warnings(fit.get());
  if (warnings == 0) want += "warnings: none\n";
  for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1)
    if ((warnings & bit) != 0) want += std::string("warning: ") + tarvel_warning_text(bit) + "\n";
  std::snprintf(line, sizeof line, "q-values at pi0 = %.6f (%s)\n", tarvel_fit_pi0_q(fit.get()),
                tarvel_fit_pi0_q_reason(fit.get()) != nullptr ? tarvel_fit_pi0_q_reason(fit.get())
                                                              : "the estimate of pi0");
  want += line;
  std::snprintf(line, sizeof line, "discoveries at q <= 0.05: %zu\n", count);
  want += line;
  EXPECT_EQ(r.out, want);
}

// A sample with warnings shows one line per warning, NaN is counted as
// missing.
TEST(FdrExample, ShowsWarningsAndMissingValues) {
  std::string text = "# fifty values, one missing, 25 distinct\n";
  for (int i = 0; i < 49; ++i) text += std::to_string((i % 25) / 60.0) + (i % 7 == 6 ? "\n" : " ");
  text += "\nnan\n";
  const ScratchFile file(text);
  ASSERT_FALSE(file.path().empty());
  const ChildResult r = run_example({file.path()});
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "n = 49 (1 missing)");
  std::size_t warning_lines = 0;
  for (const std::string &l : lines) warning_lines += l.rfind("warning: ", 0) == 0 ? 1 : 0;
  // At least FEW_VALUES, FEW_DISTINCT and NO_UPPER.
  EXPECT_GE(warning_lines, 3u) << r.out;
  EXPECT_EQ(lines.size(), 6 + warning_lines) << r.out;
  EXPECT_EQ(lines[lines.size() - 2], "q-values at pi0 = 1.000000 (fewer than 1000 values: Benjamini-Hochberg q-values (pi0 = 1))");
}

struct BadFile {
  const char *name;
  const char *text;       // nullptr: a file that does not exist
  const char *in_stderr;  // a piece the message must hold ("" when any will do)
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

const BadFile kBadFiles[] = {
    {"missing_file", nullptr, "No such file"},
    {"empty_file", "# only a comment\n\n", ""},
    {"value_above_one", "0.5\n0.25\n1.5\n0.75\n", "1.5"},
    {"negative_value", "0.5\n-0.125\n", "-0.125"},
    {"all_missing", "nan\nnan\n", ""},
    {"not_a_number", "0.5\nabc\n", "abc"},
};

class FdrExampleBadFile : public ::testing::TestWithParam<BadFile> {};

// Whatever is wrong, the host says so on standard error and exits 1; the
// library's own message reaches the user where the library refused.
TEST_P(FdrExampleBadFile, ExitsOneWithAMessage) {
  const BadFile &c = GetParam();
  std::string path = "/nonexistent-directory/p-values.txt";
  std::unique_ptr<ScratchFile> file;
  if (c.text != nullptr) {
    file = std::make_unique<ScratchFile>(c.text);
    ASSERT_FALSE(file->path().empty());
    path = file->path();
  }
  const ChildResult r = run_example({path});
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.in_stderr), std::string::npos) << "stderr: " << r.err;
  EXPECT_GT(r.err.size(), path.size() + 3) << "stderr: " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "stderr: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, FdrExampleBadFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

TEST(FdrExample, WithoutAFileArgumentExitsOne) {
  const ChildResult r = run_example({});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
}

}  // namespace
