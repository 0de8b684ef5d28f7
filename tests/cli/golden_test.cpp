// The program on the golden tables (fixtures/golden/, made by its
// make-golden.sh): for every dialect the reader knows, what --annotate
// writes (or, for plain numbers, the summary) must be the committed bytes,
// at every number of threads.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child.h"

namespace {

const std::string kGolden = std::string(TARVEL_TABLE_FIXTURES) + "/golden";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so callers must check for that themselves.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// name labels the case and, with .out added, names the expected file; input is a file name within
// the golden directory.
struct Case {
  std::string name, input;
  std::vector<std::string> args;  // empty: plain numbers, summarised
};

std::vector<Case> cases() {
  std::vector<Case> out;
  std::istringstream lines(slurp(kGolden + "/cases"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Without a first tab, t1 + 1 wraps round to 0, so the second search also finds nothing and
    // the line is reported as malformed.
    const std::size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) {
      ADD_FAILURE() << "malformed case: " << line;
      continue;
    }
    // The fields are name, input and options. With tabs at 2 and 5, the input is the two
    // characters from position 3.
    Case c{line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), {}};
    std::istringstream words(line.substr(t2 + 1));
    // The word "plain" is dropped, so such a case keeps args empty, which selects the summary
    // branch in the test.
    for (std::string w; words >> w;)
      if (w != "plain") c.args.push_back(w);
    out.push_back(c);
  }
  return out;
}

// Runs the program in dir with args; its standard output is returned.
tarvel_test::ChildResult run(const std::vector<std::string> &args) {
  const std::string program = TARVEL_CLI_PROGRAM;
  return tarvel_test::run_child([&] {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // execv needs a null pointer at the end of the list. The other entries point into program and
    // args, which outlive the call.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test process.
    _exit(127);
  });
}

TEST(Golden, EveryDialectAnnotatesToTheCommittedBytes) {
  const std::vector<Case> all = cases();
  // An unreadable list gives no cases, and the loop below would then pass without running
  // anything.
  ASSERT_GE(all.size(), 10u);
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dir[] = "/tmp/tarvel-golden-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (const Case &c : all) {
    const std::string expected = slurp(kGolden + "/" + c.name + ".out");
    ASSERT_FALSE(expected.empty()) << c.name;
    for (const char *threads : {"1", "4"}) {
      SCOPED_TRACE(c.name + " on " + threads + " threads");
      const std::string input = kGolden + "/" + c.input;
      if (c.args.empty()) {
        const auto r = run({"--threads", threads, "--format", "tsv", input});
        ASSERT_TRUE(r.exited && r.status == 0) << r.err;
        EXPECT_EQ(r.out, expected);
        continue;
      }
      const std::string out = std::string(dir) + "/" + c.name + ".out";
      std::vector<std::string> args = c.args;
      for (const char *a : {"--threads", threads, "--annotate", out.c_str(), input.c_str()}) args.push_back(a);
      const auto r = run(args);
      ASSERT_TRUE(r.exited && r.status == 0) << r.err;
      EXPECT_EQ(slurp(out), expected);
      // Removed so that the next run cannot pass on this run's output, and because rmdir needs an
      // empty directory.
      std::remove(out.c_str());
    }
  }
  rmdir(dir);
}

}  // namespace
