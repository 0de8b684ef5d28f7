// parse_options: spellings, repetitions, the library's checks of the
// settings, and usage errors.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"

namespace {

using tarvel_cli::Format;
using tarvel_cli::Options;

// Puts a program name in front as argv[0], so the cases list only the arguments proper. The vector
// is taken by value, so the insert changes a private copy, and a case's own list stays as it was
// for later messages.
bool parse(std::vector<const char *> args, Options &opts, std::string &error) {
  args.insert(args.begin(), "tarvel");
  return tarvel_cli::parse_options(static_cast<int>(args.size()), args.data(), opts, error);
}

// The expected settings come from tarvel_settings_default() and not from literals, so this test
// follows a change of the library's defaults. The refusal messages in the table further down do
// spell out a bound of 10 for k_start.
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
  EXPECT_EQ(o.settings.null, d.null);
  EXPECT_EQ(o.format, Format::text);
  EXPECT_EQ(o.q_mode, TARVEL_Q_SAFE);
  // The three flags are joined, so a failure here says that one of them is set but not which.
  EXPECT_FALSE(o.have_fdr || o.help || o.version);
}

TEST(ParseOptions, EveryOptionInBothSpellings) {
  Options o;
  std::string error;
  // One command line mixes "--name value" and "--name=value". The "-5" and "-1" stand as arguments
  // of their own, so a value that starts with a dash must be taken as the value and not as the
  // next option. The 0 for --rise-tolerance is the lowest value its range allows.
  ASSERT_TRUE(parse({"--r-start", "3", "--k-start=12", "--k-limit", "-5", "--rise-tolerance=0", "--patience", "-1",
                     "--criterion", "direct", "--heights=raw", "--null", "empirical", "--column", "p value",
                     "--column=q", "--group-by", "chr", "--sep", "semicolon", "--decimal-comma", "--fdr=0.1",
                     "--q-values", "bh", "--format=tsv", "--value", "pi0", "--annotate", "out.csv", "--plot=p.svg",
                     "--threads", "3", "--truncated-at", "0.05", "--adjust", "holm", "--adjust=fdr", "--adjust", "TSBH",
                     "--adjust=TSBKY", "in.csv"},
                    o, error))
      << error;
  EXPECT_EQ(o.settings.r_start, 3);
  EXPECT_EQ(o.settings.k_start, 12);
  EXPECT_EQ(o.settings.k_limit, -5);
  EXPECT_EQ(o.settings.rise_tolerance, 0);
  EXPECT_EQ(o.settings.patience, -1);
  EXPECT_EQ(o.settings.criterion, TARVEL_CRITERION_DIRECT);
  EXPECT_EQ(o.settings.heights, TARVEL_HEIGHTS_RAW);
  EXPECT_EQ(o.settings.null, TARVEL_NULL_EMPIRICAL);
  // A repeated --column adds to the list in the order given, and a name with a blank in it stays
  // whole.
  EXPECT_EQ(o.table.columns, (std::vector<std::string>{"p value", "q"}));
  EXPECT_EQ(o.table.group_by, "chr");
  EXPECT_EQ(o.table.sep, ';');
  EXPECT_EQ(o.table.decimal_comma, 1);
  EXPECT_TRUE(o.have_fdr);
  // Compared exactly, so the text "0.1" has to parse to the same double as the literal.
  EXPECT_EQ(o.fdr, 0.1);
  EXPECT_EQ(o.q_mode, TARVEL_Q_BH);
  EXPECT_EQ(o.format, Format::tsv);
  EXPECT_EQ(o.value, "pi0");
  EXPECT_EQ(o.annotate, "out.csv");
  EXPECT_EQ(o.plot, "p.svg");
  EXPECT_EQ(o.threads, 3u);
  EXPECT_TRUE(o.have_truncation);
  EXPECT_EQ(o.truncated_at, 0.05);
  // "fdr" is a second spelling of BH and is stored as the same constant. The methods keep the
  // order in which they were given.
  EXPECT_EQ(o.adjust,
            (std::vector<int>{TARVEL_ADJUST_HOLM, TARVEL_ADJUST_BH, TARVEL_ADJUST_TSBH, TARVEL_ADJUST_TSBKY}));
  EXPECT_EQ(o.input, "in.csv");

  // Needs a parse of its own, because --pi0 is refused together with --q-values, which the long
  // command line above already uses.
  Options given;
  ASSERT_TRUE(parse({"--pi0", "0.8"}, given, error)) << error;
  EXPECT_TRUE(given.have_pi0);
  EXPECT_EQ(given.pi0, 0.8);
  // The mode is matched here in upper case. The methods of --adjust are stricter: "bh" in lower
  // case is refused in the table below.
  Options mode;
  ASSERT_TRUE(parse({"--q-values", "ADAPTIVE"}, mode, error)) << error;
  EXPECT_EQ(mode.q_mode, TARVEL_Q_ADAPTIVE);
}

// The FDR level is the library's to check: (0, 1], 1 included.  Without
// --fdr the decision level of --adjust is 0.05.
TEST(ParseOptions, FdrLevelIsCheckedByTheLibrary) {
  for (const char *accepted : {"1", "0.05", "1e-3"}) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse({"--fdr", accepted}, o, error)) << accepted << ": " << error;
    EXPECT_EQ(o.fdr, std::strtod(accepted, nullptr));
    EXPECT_EQ(tarvel_cli::decision_level(o), o.fdr);
  }
  // Not parsed at all: the 0.05 has to come from decision_level when no level was given, not from
  // the parser.
  Options none;
  EXPECT_EQ(tarvel_cli::decision_level(none), 0.05);
  // NaN is worth its own entry, since each ordered comparison with it is false: a test written as
  // "x <= 0 or x > 1" would let it through.
  for (const double refused : {0.0, 1.5, -0.1, std::nan(""), HUGE_VAL}) {
    char text[64];
    // Seventeen significant digits bring a double back unchanged, so the parser and the direct
    // call below check the same number. NaN and infinity come out as words, which the parser must
    // read as numbers to reach the library's check.
    std::snprintf(text, sizeof text, "%.17g", refused);
    tarvel_error err;
    // Fills err with the library's own message, which the parser's error must equal below; hence
    // an assertion that ends the test when the call does not refuse.
    ASSERT_EQ(tarvel_check_level(refused, "--fdr", &err), TARVEL_EINVAL) << text;
    Options o;
    std::string error;
    EXPECT_FALSE(parse({"--fdr", text}, o, error)) << text;
    EXPECT_EQ(error, err.message) << text;
  }
}

// With k_start at its default of 10, an r_start of 20 would be refused if it were checked as soon
// as it was read. The first order passes only when the check waits until both values are in.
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

// The unknown option after the flag is refused when it stands alone, so success here shows that
// the parse stopped at the flag.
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
    // The start of the expected error; further text after it is accepted.
    std::string message;
  };
  // Some rows guard less obvious rules. 4294967296 is 2^32, which cut to 32 bits would be 0, a
  // k_limit within the range, so it must be refused before any narrowing. "--json" counts as
  // giving --format, and "fdr" after "BH" as giving BH twice. "0x1p-4" is refused although strtod
  // would read it as 0.0625.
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
      {{"--null", "estimated"}, "--null: null = \"estimated\": must be \"empirical\" or \"theoretical\""},
      // A tally holds counts; the empirical null maps the values.
      {{"--null", "empirical", "--tally-out", "t"}, "--null empirical with --tally-out: a tally counts its values"},
      // The command line's own options.
      {{"--fdr", "0"}, "--fdr = 0: the FDR level must be in (0, 1]"},
      {{"--fdr", "nan"}, "--fdr = nan: the FDR level must be in (0, 1]"},
      {{"--fdr", "0.05x"}, "--fdr: \"0.05x\": not a number"},
      {{"--fdr", "0x1p-4"}, "--fdr: \"0x1p-4\": not a number"},
      {{"--fdr", ""}, "--fdr: \"\": not a number"},
      {{"--q-values", "storey"}, "--q-values: q-value mode \"storey\": must be safe, adaptive or bh"},
      {{"--pi0", "0"}, "--pi0: \"0\": must be a number in (0, 1]"},
      {{"--pi0", "1.01"}, "--pi0: \"1.01\": must be a number in (0, 1]"},
      {{"--pi0", "half"}, "--pi0: \"half\": not a number"},
      {{"--pi0", "0.5", "--q-values", "bh"}, "--pi0 and --q-values: give one"},
      {{"--truncated-at", "0"}, "--truncated-at: t = 0: the truncation point must be in (0, 1]"},
      {{"--truncated-at", "2"}, "--truncated-at: t = 2: the truncation point must be in (0, 1]"},
      {{"--adjust", "bh"},
       "--adjust: adjust method \"bh\": must be holm, hochberg, hommel, bonferroni, BH, BY, fdr, TSBH or TSBKY"},
      {{"--adjust", "BH", "--adjust", "fdr"}, "--adjust BH given more than once"},
      {{"--adjust", "TSBH", "--fdr", "1"},
       "--adjust TSBH with --fdr: alpha = 1: the FDR level of TSBH must be in (0, 1)"},
      {{"--adjust", "TSBKY", "--fdr", "1"},
       "--adjust TSBKY with --fdr: alpha = 1: the FDR level of TSBKY must be in (0, 1)"},
      {{"--format", "xml"}, "--format: \"xml\": must be text, json or tsv"},
      {{"--value", "mean"}, "--value: \"mean\": must be one of pi0 pi0_raw se rmse r k n n_missing pi0_q"},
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
    // Fresh options for each case, so that nothing set by one refused command line can count as a
    // repetition in the next.
    Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, o, error)) << c.message;
    // Compares only as many characters as the expected message has. An error shorter than that
    // differs and fails the case, as an empty one does.
    EXPECT_EQ(error.compare(0, c.message.size(), c.message), 0) << "expected: " << c.message << "\n     got: " << error;
  }
}

}  // namespace
