// parse_options and the checks of the settings.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"

namespace {

using tarvel_cli::Options;

bool parse(std::vector<const char *> args, Options &opts, std::string &error) {
  args.insert(args.begin(), "tarvel");
  return tarvel_cli::parse_options(static_cast<int>(args.size()), args.data(), opts, error);
}

TEST(ParseOptions, NoArgumentsReadsStandardInputWithTheDocumentedDefaults) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({}, o, error)) << error;
  EXPECT_EQ(o.input, "-");
  EXPECT_EQ(o.column, "");
  EXPECT_EQ(o.r_start, 2);
  EXPECT_EQ(o.k_start, 10);
  EXPECT_EQ(o.k_limit, 100);
  EXPECT_EQ(o.rise_tolerance, 2);
  EXPECT_EQ(o.patience, 2);
  EXPECT_TRUE(o.approx);
  EXPECT_TRUE(o.smooth);
  EXPECT_FALSE(o.json || o.help || o.version);
}

TEST(ParseOptions, EverySettingInBothSpellings) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--r-start", "3", "--k-start=12", "--k-limit", "-5", "--rise-tolerance=0", "--patience", "-1",
                     "--criterion", "direct", "--heights=raw", "--column", "p value", "--json", "in.csv"},
                    o, error))
      << error;
  EXPECT_EQ(o.r_start, 3);
  EXPECT_EQ(o.k_start, 12);
  EXPECT_EQ(o.k_limit, -5);
  EXPECT_EQ(o.rise_tolerance, 0);
  EXPECT_EQ(o.patience, -1);
  EXPECT_FALSE(o.approx);
  EXPECT_FALSE(o.smooth);
  EXPECT_EQ(o.column, "p value");
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.input, "in.csv");
}

TEST(ParseOptions, InputNames) {
  struct Case {
    std::vector<const char *> args;
    const char *input;
  };
  const Case cases[] = {
      {{"-"}, "-"},
      {{"--", "-odd-name"}, "-odd-name"},
      {{"data.txt", "--k-start", "5"}, "data.txt"},
      {{"--criterion", "approx", "--heights", "smoothed", "x"}, "x"},
  };
  for (const Case &c : cases) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse(c.args, o, error)) << error;
    EXPECT_EQ(o.input, c.input);
  }
}

TEST(ParseOptions, HelpAndVersionEndTheParse) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--help", "--no-such-option"}, o, error));
  EXPECT_TRUE(o.help);
  Options h;
  ASSERT_TRUE(parse({"-h"}, h, error));
  EXPECT_TRUE(h.help);
  Options v;
  ASSERT_TRUE(parse({"--version"}, v, error));
  EXPECT_TRUE(v.version);
}

TEST(ParseOptions, UsageErrors) {
  struct Case {
    std::vector<const char *> args;
    const char *message;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option: --bogus"},
      {{"-x"}, "unknown option: -x"},
      {{"--k-start"}, "--k-start needs a value"},
      {{"--k-start", "abc"}, "--k-start: not an integer: \"abc\""},
      {{"--k-start", "1.5"}, "--k-start: not an integer: \"1.5\""},
      {{"--k-start", "+5"}, "--k-start: not an integer: \"+5\""},
      {{"--r-start="}, "--r-start: not an integer: \"\""},
      {{"--patience", "99999999999"}, "--patience: out of the range of int: \"99999999999\""},
      {{"--rise-tolerance", "-2147483649"}, "--rise-tolerance: out of the range of int: \"-2147483649\""},
      {{"--criterion", "fast"}, "--criterion: expected approx or direct, got \"fast\""},
      {{"--heights", "Raw"}, "--heights: expected smoothed or raw, got \"Raw\""},
      {{"--json=yes"}, "--json takes no value"},
      {{"--column", ""}, "--column: empty name"},
      {{"a.txt", "b.txt"}, "more than one input: \"a.txt\" and \"b.txt\""},
  };
  for (const Case &c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, o, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

TEST(CheckSettings, AcceptsTheWholeContractWithinTheBounds) {
  struct Case {
    int r_start, k_start, k_limit, rise_tolerance, patience;
    std::size_t n;
  };
  const Case cases[] = {
      {2, 10, 100, 2, 2, 1},
      {2, 3, 4, 0, 0, 5},               // no pass at all
      {3, 3, 1000, 0, 7, 5},            // r_start = k_start
      {1000, 1000, 1000, INT_MAX, INT_MAX, 5},
      {2, 10, INT_MIN, 2, INT_MIN, 5},  // no upward phase; no pass
      {2, 10, 100, 2, 2, static_cast<std::size_t>(tarvel_cli::kMaxValues)},
  };
  for (const Case &c : cases) {
    Options o;
    o.r_start = c.r_start;
    o.k_start = c.k_start;
    o.k_limit = c.k_limit;
    o.rise_tolerance = c.rise_tolerance;
    o.patience = c.patience;
    std::string error;
    EXPECT_TRUE(tarvel_cli::check_settings(o, c.n, error)) << error;
  }
}

TEST(CheckSettings, RefusesWhatTheSearchOrTheBoundsDoNotAllow) {
  struct Case {
    int r_start, k_start, k_limit, rise_tolerance;
    std::size_t n;
    const char *message;
  };
  const Case cases[] = {
      {1, 10, 100, 2, 5, "--r-start must be at least 2, got 1"},
      {INT_MIN, 10, 100, 2, 5, "--r-start must be at least 2"},
      {11, 10, 100, 2, 5, "--r-start must not exceed --k-start (10), got 11"},
      {2, 2, 100, 2, 5, "--k-start must be between 3 and 1000, got 2"},
      {2, 1001, 100, 2, 5, "--k-start must be between 3 and 1000, got 1001"},
      {2, 10, 1001, 2, 5, "--k-limit must be at most 1000, got 1001"},
      {2, 10, INT_MAX, 2, 5, "--k-limit must be at most 1000"},
      {2, 10, 100, -1, 5, "--rise-tolerance must be at least 0, got -1"},
      {2, 10, 100, 2, 0, "in.txt: no values"},
      {2, 10, 100, 2, static_cast<std::size_t>(tarvel_cli::kMaxValues) + 1, "in.txt: more than 100000000 values"},
  };
  for (const Case &c : cases) {
    Options o;
    o.input = "in.txt";
    o.r_start = c.r_start;
    o.k_start = c.k_start;
    o.k_limit = c.k_limit;
    o.rise_tolerance = c.rise_tolerance;
    std::string error;
    EXPECT_FALSE(tarvel_cli::check_settings(o, c.n, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
