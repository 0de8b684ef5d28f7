// parse_options: spellings, repetitions, the library's checks of the
// settings, and usage errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"

namespace {

using tarvel_cli::Format;
using tarvel_cli::Options;

bool parse(std::vector<const char *> args, Options &opts, std::string &error) {
  args.insert(args.begin(), "tarvel");
  return tarvel_cli::parse_options(static_cast<int>(args.size()), args.data(), opts, error);
}

TEST(ParseOptions, NoArgumentsReadsStandardInputWithTheLibrarysDefaults) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({}, o, error)) << error;
  EXPECT_EQ(o.input, "-");
  EXPECT_TRUE(o.table.columns.empty());
  const tarvel_settings d = tarvel_settings_default();
  EXPECT_EQ(o.settings.r_start, d.r_start);
  EXPECT_EQ(o.settings.k_start, d.k_start);
  EXPECT_EQ(o.settings.k_limit, d.k_limit);
  EXPECT_EQ(o.settings.rise_tolerance, d.rise_tolerance);
  EXPECT_EQ(o.settings.patience, d.patience);
  EXPECT_EQ(o.settings.criterion, d.criterion);
  EXPECT_EQ(o.settings.heights, d.heights);
  EXPECT_EQ(o.format, Format::text);
  EXPECT_EQ(o.q_mode, TARVEL_Q_SAFE);
  EXPECT_FALSE(o.have_fdr || o.help || o.version);
}

TEST(ParseOptions, EveryOptionInBothSpellings) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--r-start", "3", "--k-start=12", "--k-limit", "-5", "--rise-tolerance=0", "--patience", "-1",
                     "--criterion", "direct", "--heights=raw", "--column", "p value", "--column=q", "--group-by",
                     "chr", "--sep", "semicolon", "--decimal-comma", "--fdr=0.1", "--q-values", "bh", "--format=tsv",
                     "--value", "pi0", "--annotate", "out.csv", "--plot=p.svg", "--threads", "3", "in.csv"},
                    o, error))
      << error;
  EXPECT_EQ(o.settings.r_start, 3);
  EXPECT_EQ(o.settings.k_start, 12);
  EXPECT_EQ(o.settings.k_limit, -5);
  EXPECT_EQ(o.settings.rise_tolerance, 0);
  EXPECT_EQ(o.settings.patience, -1);
  EXPECT_EQ(o.settings.criterion, TARVEL_CRITERION_DIRECT);
  EXPECT_EQ(o.settings.heights, TARVEL_HEIGHTS_RAW);
  EXPECT_EQ(o.table.columns, (std::vector<std::string>{"p value", "q"}));
  EXPECT_EQ(o.table.group_by, "chr");
  EXPECT_EQ(o.table.sep, ';');
  EXPECT_EQ(o.table.decimal_comma, 1);
  EXPECT_TRUE(o.have_fdr);
  EXPECT_EQ(o.fdr, 0.1);
  EXPECT_EQ(o.q_mode, TARVEL_Q_BH);
  EXPECT_EQ(o.format, Format::tsv);
  EXPECT_EQ(o.value, "pi0");
  EXPECT_EQ(o.annotate, "out.csv");
  EXPECT_EQ(o.plot, "p.svg");
  EXPECT_EQ(o.threads, 3u);
  EXPECT_EQ(o.input, "in.csv");
}

TEST(ParseOptions, SettingsAreCheckedTogetherWhateverTheirOrder) {
  // r_start's bound is k_start: raising both works in either order.
  for (const std::vector<const char *> &args :
       {std::vector<const char *>{"--r-start", "20", "--k-start", "30"},
        std::vector<const char *>{"--k-start", "30", "--r-start", "20"}}) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse(args, o, error)) << error;
    EXPECT_EQ(o.settings.r_start, 20);
    EXPECT_EQ(o.settings.k_start, 30);
  }
}

TEST(ParseOptions, HelpAndVersionEndTheParse) {
  for (const char *flag : {"-h", "--help", "--version"}) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({flag, "--frobnicate"}, o, error)) << flag;
    EXPECT_EQ(o.help || o.version, true);
  }
}

TEST(ParseOptions, UsageErrorsNameTheOptionAndTheAllowedValues) {
  struct Case {
    std::vector<const char *> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option: --frobnicate"},
      {{"a", "b"}, "more than one input: \"a\" and \"b\""},
      {{"--patience"}, "--patience needs a value"},
      {{"--json=1"}, "--json takes no value"},
      // Options that take one value may be given once.
      {{"--k-start", "12", "--k-start", "14"}, "--k-start given more than once"},
      {{"--fdr", "0.1", "--fdr=0.05"}, "--fdr given more than once"},
      {{"--json", "--format", "tsv"}, "--format given more than once"},
      {{"--decimal-comma", "--decimal-comma", "--column", "p"}, "--decimal-comma given more than once"},
      // The library's checks, with the option named.
      {{"--r-start", "1"}, "--r-start: r_start = 1: must be 2 ... k_start (10)"},
      {{"--r-start", "11"}, "--r-start: r_start = 11: must be 2 ... k_start (10)"},
      {{"--k-start", "2"}, "--k-start: k_start = 2: must be 3 ... 1000"},
      {{"--k-start", "5000"}, "--k-start: k_start = 5000: must be 3 ... 1000"},
      {{"--k-limit", "1001"}, "--k-limit: k_limit = 1001: must be -2147483648 ... 1000"},
      {{"--rise-tolerance", "-1"}, "--rise-tolerance: rise_tolerance = -1: must be 0 ... 2147483647"},
      {{"--k-start", "ten"}, "--k-start: k_start = \"ten\": not an integer"},
      {{"--k-limit", "4294967296"}, "--k-limit: k_limit = 4294967296: must be -2147483648 ... 1000"},
      {{"--criterion", "best"}, "--criterion: criterion = \"best\": must be \"approx\" or \"direct\""},
      {{"--heights", "smooth"}, "--heights: heights = \"smooth\": must be \"smoothed\" or \"raw\""},
      // The command line's own options.
      {{"--fdr", "0"}, "--fdr: \"0\": must be a number in (0, 1]"},
      {{"--fdr", "1.5"}, "--fdr: \"1.5\": must be a number in (0, 1]"},
      {{"--fdr", "nan"}, "--fdr: \"nan\": must be a number in (0, 1]"},
      {{"--fdr", "0.05x"}, "--fdr: \"0.05x\": must be a number in (0, 1]"},
      {{"--q-values", "storey"}, "--q-values: \"storey\": must be safe, adaptive or bh"},
      {{"--format", "xml"}, "--format: \"xml\": must be text, json or tsv"},
      {{"--value", "mean"}, "--value: \"mean\": must be one of pi0 pi0_raw se r k n n_missing pi0_q"},
      {{"--value", "discoveries"}, "--value discoveries needs --fdr ALPHA"},
      {{"--sep", "|"}, "--sep: \"|\": must be comma, tab, semicolon or blank"},
      {{"--sep", "tab"}, "--sep needs --column: plain numbers have no fields"},
      {{"--group-by", "chr"}, "--group-by needs --column"},
      {{"--column", ""}, "--column: empty name"},
      {{"--column", "p", "--column", "q", "--column", "p"}, "--column \"p\" given more than once"},
      {{"--threads", "0"}, "--threads: \"0\": must be an integer 1 ... 4096"},
      {{"--threads", "-2"}, "--threads: \"-2\": must be an integer 1 ... 4096"},
      {{"--plot", "-"}, "--plot: \"-\": must name a file"},
  };
  for (const Case &c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, o, error)) << c.message;
    EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0) << "expected: " << c.message << "\n     got: " << error;
  }
}

}  // namespace
