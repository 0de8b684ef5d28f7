// Command-line options of tarvel.  The settings of the search are handed to
// the host library by name (--k-start is the setting "k_start"), which
// checks them against their ranges: the defaults, bounds and choice words
// live there only, and --help prints them as the library describes them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace tarvel_cli {

namespace {

// Turns the argument vector into an Options and builds the help text. parse_options walks the
// arguments from left to right: the command line's own options are stored at once by set_value,
// while search settings are collected and handed to the library after the walk, because their
// bounds can depend on one another. Checks on combinations of options come last, when the order on
// the line no longer matters. usage_text joins the fixed passages below with entries that
// help_entry lays out from the library's descriptions. A failure is returned as false with a
// message in error, and opts may then be half filled.
const char kUsageHead[] =
    "Usage: tarvel [OPTIONS] [FILE]\n"
    "Estimate pi0, the share of true null hypotheses, from a table of p-values;\n"
    "then q-values, local false discovery rates and decisions at an FDR level.\n"
    "\n"
    "pi0 is the height near 1 of a Bernstein-polynomial estimate of the p-values'\n"
    "density; its tuning pair (r, k) is chosen by a greedy search for the\n"
    "smallest estimated mean squared error (k cells of [0, 1], r grid points\n"
    "below 1).  Its standard error is the spread of the estimate over\n"
    "independent samples at that pair; the root of the search's criterion, an\n"
    "estimate of bias and spread together, is reported beside it as rmse.\n"
    "\n"
    "Input:\n"
    "  FILE, or standard input when FILE is \"-\" or missing; gzip-compressed input\n"
    "  (bgzip's blocked form too, inflated on the threads) is recognised by its\n"
    "  first bytes.  Without --column: decimal numbers\n"
    "  separated by white space or new lines.  With --column: a table whose first\n"
    "  line is a header, separated by commas, tabs, semicolons (with decimal\n"
    "  commas, as R's write.csv2 writes) or runs of blanks, detected from the\n"
    "  header and the first rows; fields may be double-quoted and span lines.\n"
    "  R's row names (a header one field shorter than the rows) are recognised.\n"
    "  Lines whose first non-blank character is '#' and blank lines are skipped.\n"
    "  NA, NaN (any case) and empty fields are missing: left out and counted.\n"
    "  Values must be decimal numbers in [0, 1] (0, 1, 0.5, .5, 1e-5): raw\n"
    "  p-values, not adjusted ones (a column named like padj, adj.P.Val or FDR\n"
    "  gets a warning).\n"
    "\n"
    "  --column NAME|INDEX   a column by header name (exact, else a unique match\n"
    "                        ignoring case) or 1-based index; repeat for several\n"
    "  --group-by NAME|INDEX\n"
    "                        one fit per value of this column (gene set, tissue,\n"
    "                        chromosome...), in order of first appearance; a group\n"
    "                        without values is reported with n = 0 and a warning\n"
    "  --sep comma|tab|semicolon|blank\n"
    "                        the field separator, instead of detecting it\n"
    "  --decimal-comma       numbers are written with a decimal comma (0,05)\n"
    "\n"
    "  Example:  tarvel --column P.Value --group-by chromosome results.csv.gz\n"
    "\n";

// Between the settings and --q-values: the settings' example, and --fdr.
const char kUsageSettingsEnd[] =
    "  Example:  tarvel --k-start 12 --criterion direct pvalues.txt\n"
    "\n"
    "  The defaults were measured on simulated p-values (10^3 to 10^5 of them,\n"
    "  pi0 from 0.5 to 1, one-sided z-tests): their RMSE was within 10% of the\n"
    "  best established pi0 estimator's in 7 of 12 settings and 2.0 times it at\n"
    "  worst (docs/accuracy.md of the project).\n"
    "\n"
    "Decisions:\n"
    "  --fdr ALPHA           count the discoveries at q <= ALPHA, 0 < ALPHA <= 1,\n"
    "                        and report the largest p-value called significant\n";

// Between --q-values and --adjust.
const char kUsageDecisions[] =
    "  --pi0 X               q-values and local FDR at this pi0, 0 < X <= 1, in\n"
    "                        place of --q-values (the fit still runs and is\n"
    "                        reported)\n"
    "  --truncated-at T      the p-values were selected as those <= T, 0 < T <= 1\n"
    "                        (the top hits of a study): the fit, q-values, local\n"
    "                        FDR and adjusted p-values are those of p / T\n";

// From --adjust's example on.
const char kUsageTail[] =
    "\n"
    "  Example:  tarvel --column pvalue --fdr 0.05 --adjust holm deseq2.tsv\n"
    "\n"
    "Output:\n"
    "  --format text|json|tsv\n"
    "                        the summary as text (default), one JSON document, or\n"
    "                        a TSV table with one row per column and group\n"
    "  --json                the same as --format json\n"
    "  --value NAME          print that one figure alone, one line per column and\n"
    "                        group: pi0, pi0_raw, se, rmse, r, k, n, n_missing,\n"
    "                        pi0_q, discoveries, largest_p (the last two need --fdr)\n"
    "  --annotate FILE       write the input table with q_value and lfdr columns\n"
    "                        (and p_METHOD for each --adjust) appended, the rest\n"
    "                        of every line unchanged, to FILE, or to standard\n"
    "                        output for \"-\"; FILE is written whole or not at all\n"
    "  --plot FILE.svg       as SVG, for each fit: the p-value histogram as a\n"
    "                        density, the fitted densities and pi0 with its\n"
    "                        standard error; beside them the search's criterion\n"
    "                        against k, one line per r, the chosen pair marked\n"
    "  --tally-out FILE      write the tally of the values (what the fit reads of\n"
    "                        them: at most about 150 KB at the default settings,\n"
    "                        whatever their number) to FILE, or to standard\n"
    "                        output for \"-\", instead of a report; with several\n"
    "                        columns or groups one record each, one after\n"
    "                        another, keyed by the column's name, or\n"
    "                        \"COLUMN<TAB>GROUP\" with --group-by (\"\" for plain\n"
    "                        numbers).  A tally holds p / T with --truncated-at.\n"
    "  --tally FILE          fit the tallies of FILE instead of reading a table;\n"
    "                        repeat for several files.  Records of one key are\n"
    "                        merged and reported as that column and group, in\n"
    "                        order of first appearance: the same figures, to the\n"
    "                        last bit, as one run over all the values.  The\n"
    "                        settings are the files'; settings given must match\n"
    "                        them.  A tally holds no values: --fdr, --annotate,\n"
    "                        --adjust, --plot and --truncated-at are refused\n"
    "  --threads N           read, fit and write on N threads (default: the cores\n"
    "                        available); the output is the same for every N\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "  Example:  tarvel --column P.Value --annotate out.csv --plot pi0.svg in.csv\n"
    "  Example:  pi0=$(tarvel --value pi0 pvalues.txt)\n"
    "  Example:  for f in chr*.tsv.gz; do\n"
    "              tarvel --column p --tally-out \"$f.tally\" \"$f\"; done\n"
    "            tarvel --json --tally chr1.tsv.gz.tally --tally chr2.tsv.gz.tally\n"
    "\n"
    "  Files (--annotate, --plot) are gzip-compressed when their name ends in\n"
    "  .gz, as is a gzip input annotated in place.  A symbolic link is followed\n"
    "  and the file it names replaced, keeping its mode, owner and group; a file\n"
    "  you may not write, or one with other hard links (replacing it would part\n"
    "  it from them), is refused, as is one file named by both options.\n"
    "\n"
    "  Text output: \"r = R, k=K\", \"pi0 = X\" (six decimals; the raw estimate\n"
    "  clamped to [0, 1]), \"se = S\", \"rmse = E\", \"null = theoretical|empirical\"\n"
    "  (the null the fit used) with the estimate of the null (\"null estimate:\n"
    "  two-sided, centre = C (se S), spread = W (se S)\", or \"none\" when the\n"
    "  sample gives none), and with --fdr \"discoveries = D at q <= ALPHA\n"
    "  (largest p = P; q-values with pi0 = X, REASON)\", X the pi0 the\n"
    "  q-values used (pi0_q in JSON and TSV, with pi0_q_reason); several columns\n"
    "  or groups each get a heading line \"[column NAME, group G]\".  JSON also\n"
    "  gives the search's path (r, k and criterion at every pair visited).\n"
    "  Warnings about the sample (few values, many values exactly 1, ...) and\n"
    "  notes on missing values go to standard error.\n"
    "\n"
    "Memory:\n"
    "  The summary, --value, --fdr and --tally-out read the input once into a\n"
    "  tally per column and group, in memory bounded by the tallies whatever the\n"
    "  number of values.  --fdr's discoveries are exact: it reads the input again\n"
    "  (standard input is copied to a temporary file in TMPDIR for that) to find\n"
    "  the values near the step-up crossing.  --adjust and --plot hold every value\n"
    "  in memory, at most 10^8 in a column, and so does --null empirical (the\n"
    "  values are mapped through the estimated null before they are fitted).\n"
    "  --annotate holds them up to that number; past it a file (not standard\n"
    "  input) is annotated in passes, its values and their figures in temporary\n"
    "  files in TMPDIR (about 40 bytes a value).  Temporary files are removed\n"
    "  from TMPDIR as soon as they are made, so that nothing is left behind,\n"
    "  whatever ends the program.\n"
    "\n"
    "Exit status:\n"
    "  0 on success, also when some groups hold no values and the others were\n"
    "  fitted; 2 on a usage or input error (nothing is estimated or written);\n"
    "  1 when the output cannot be written or memory runs out.\n";

// The help's layout, which help2man reads: an option at column 2, its text
// from column 24 (on the option's line when the option leaves room),
// wrapped at 79 columns.  kKeep joins words that stay on one line.
constexpr std::size_t kTextColumn = 24;
constexpr std::size_t kWidth = 79;
// Stands for a blank that must not be a line break. It takes one column like the blank it
// replaces, so widths measured before the replacement still hold; it must not occur in a
// description for any other purpose.
constexpr char kKeep = '\x01';

// Works in two passes: the first ties the words around " = " together, the second fills lines word
// by word, breaking only at plain blanks. Widths are counted in bytes, so a description with
// multi-byte characters would wrap early.
std::string help_entry(const std::string &option, const std::string &given) {
  // "pi0 = 1" stays on one line.
  std::string text;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Near the end of the text compare sees fewer than three characters and simply finds no match,
    // so no bounds check is needed.
    if (given.compare(i, 3, " = ") == 0) {
      text += std::string(1, kKeep) + "=" + kKeep;
      // Three characters were consumed: two are skipped here and the loop's own increment skips
      // the third.
      i += 2;
    } else {
      text += given[i];
    }
  }
  std::string out = "  " + option;
  std::size_t column = out.size();
  // At least two blanks must separate the option from its text. "--rise-tolerance N" has 18
  // characters and ends at column 20, so four blanks follow it; an option of 21 characters would
  // end at 23 and sends the text to the next line. The test also keeps the unsigned subtraction
  // below from wrapping round.
  if (column + 2 > kTextColumn) {
    out += "\n";
    column = 0;
  }
  out.append(kTextColumn - column, ' ');
  column = kTextColumn;
  bool line_empty = true;
  std::size_t at = 0;
  while (at < text.size()) {
    // One word with the blanks before it (two after a sentence's period).
    std::size_t gap_end = text.find_first_not_of(' ', at);
    // Only blanks are left, so they are dropped instead of ending the entry with trailing space.
    if (gap_end == std::string::npos) break;
    // For the last word find returns npos, the largest size_t, and min turns that into the end of
    // the text.
    const std::size_t word_end = std::min(text.find(' ', gap_end), text.size());
    const std::string gap = text.substr(at, gap_end - at);
    const std::string word = text.substr(gap_end, word_end - gap_end);
    // With the column at 70 and a gap of one, a word of 8 still fits (79) and a word of 9 moves
    // down. A word too long for any line is placed on an empty one and overruns it; without the
    // line_empty test it would leave a blank line before it.
    if (!line_empty && column + gap.size() + word.size() > kWidth) {
      out += "\n" + std::string(kTextColumn, ' ');
      column = kTextColumn;
      line_empty = true;
    }
    // The gap is written only between two words of one line. The two blanks after a period
    // therefore survive in mid-line and vanish at a break.
    if (!line_empty) {
      out += gap;
      column += gap.size();
    }
    // Kept blanks become real ones only now, after the wrapping decision. The replacement is one
    // for one, so word.size() is still the printed width.
    for (char c : word) out += c == kKeep ? ' ' : c;
    column += word.size();
    line_empty = false;
    at = word_end;
  }
  return out + "\n";
}

// The option that sets a setting: "k_start" is --k-start.
std::string option_of(const char *setting) {
  // The library's setting names use underscores and the options use hyphens; the leading "--" is
  // not affected by the replacement. kValued spells the same pairs out by hand, so both must agree
  // for the help to name options that are accepted.
  std::string option = std::string("--") + setting;
  std::replace(option.begin(), option.end(), '_', '-');
  return option;
}

// A setting's bounds as the help gives them: "3 ... 1000", "2 ... --k-start",
// "at most 1000", "at least 0", or nothing for any int.
std::string range_text(const tarvel_setting_info &info) {
  // An upper bound that is another setting is shown as that setting's option, and info.hi is then
  // not printed.
  const std::string hi = info.hi_setting != nullptr ? option_of(info.hi_setting) : std::to_string(info.hi);
  // INT_MIN and INT_MAX mean "no bound" here. An upper bound given by another setting counts as a
  // bound whatever info.hi holds.
  const bool open_lo = info.lo == INT_MIN, open_hi = info.hi == INT_MAX && info.hi_setting == nullptr;
  if (open_lo && open_hi) return "";
  // The parts are joined by kKeep so that help_entry treats the range as one word and never splits
  // "3 ... 1000" over two lines.
  const std::string keep(1, kKeep);
  if (open_lo) return "at" + keep + "most" + keep + hi;
  if (open_hi) return "at" + keep + "least" + keep + std::to_string(info.lo);
  return std::to_string(info.lo) + keep + "..." + keep + hi;
}

// What the command line adds to the library's words of the null.
const char kNullMore[] =
    ".  The empirical null takes the nulls' z-values as N(centre, spread^2), one- or two-sided, and maps the "
    "values through it before the fit, the q-values and the local FDR when it departs as the warnings null_wide, "
    "null_narrow and null_shifted test it; the theoretical null is kept otherwise.  For tests whose null is off, "
    "e.g. from a common factor.  It needs every value in memory, at most 10^8 in a column";

// Why the safe mode is the default.
const char kSafeWhy[] = ", which kept the realised FDR at the nominal level on small and dependent samples";

// The words --value accepts, in the order its error message lists them. The help spells them out
// again in kUsageTail, and parse_options tests "discoveries" and "largest_p" by name, so a change
// here must be carried to both.
const std::vector<std::string> kValueNames = {"pi0", "pi0_raw", "se", "rmse", "r", "k", "n", "n_missing",
                                              "pi0_q", "discoveries", "largest_p"};

// Options that take a value, and the library setting each search option
// sets.
struct Valued {
  // Spelled with its leading dashes, since find_valued compares it with the argument as typed.
  const char *option;
  const char *setting;  // null for the command line's own options
};
// Decides the route of an option: with a setting it waits for the library, without one it goes to
// set_value. A new entry without a setting also needs a branch in set_value, which returns true
// for a name it does not handle. Options without a value are handled before this table is
// consulted and do not belong in it.
const Valued kValued[] = {
    {"--column", nullptr},        {"--group-by", nullptr},       {"--sep", nullptr},
    {"--r-start", "r_start"},     {"--k-start", "k_start"},      {"--k-limit", "k_limit"},
    {"--rise-tolerance", "rise_tolerance"},                      {"--patience", "patience"},
    {"--criterion", "criterion"}, {"--heights", "heights"},      {"--null", "null"},
    {"--fdr", nullptr},
    {"--q-values", nullptr},      {"--format", nullptr},         {"--value", nullptr},
    {"--annotate", nullptr},      {"--plot", nullptr},           {"--threads", nullptr},
    {"--pi0", nullptr},           {"--truncated-at", nullptr},   {"--adjust", nullptr},
    {"--tally-out", nullptr},     {"--tally", nullptr},
};

// Matches the whole name, so an abbreviation such as --col is unknown. The pointer refers to the
// static table and may be kept, as parse_options does for pending settings.
const Valued *find_valued(const std::string &name) {
  for (const Valued &v : kValued)
    if (name == v.option) return &v;
  return nullptr;
}

// Wraps the text as it is, without escaping quotes inside it; meant for messages.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Accepts plain decimal digits only: no sign, no blanks, no empty text. Leading zeros are allowed,
// so "004" is 4. out is written only on success.
bool parse_unsigned(const std::string &name, std::string_view text, unsigned lo, unsigned hi, unsigned &out,
                    std::string &error) {
  // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so strtoul cannot
  // overflow and its error state need not be read.
  bool digits = !text.empty() && text.size() <= 9;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  const unsigned long v = digits ? std::strtoul(std::string(text).c_str(), nullptr, 10) : 0;
  if (!digits || v < lo || v > hi) {
    error = name + ": " + quoted(text) + ": must be an integer " + std::to_string(lo) + " ... " + std::to_string(hi);
    return false;
  }
  out = static_cast<unsigned>(v);
  return true;
}

// A number as strtod reads it, the whole text, not hexadecimal; its range
// is checked by the caller (NaN and infinities are numbers here, refused
// there with the message of the range).
bool parse_number(const std::string &name, std::string_view text, double &out, std::string &error) {
  const std::string s(text);
  char *end = nullptr;
  // Empty text never reaches strtod; end then stays null, which the next test refuses.
  const double v = s.empty() ? NAN : std::strtod(s.c_str(), &end);
  // Refuses text of which nothing was converted, text with something left over ("0.05%" stops at
  // the percent sign), and any x, because strtod would read "0x1" as hexadecimal. Leading white
  // space is accepted, as strtod skips it. A number too large for a double comes back as infinity
  // and is left to the caller's range check.
  if (end == nullptr || end == s.c_str() || *end != '\0' || s.find_first_of("xX") != std::string::npos) {
    error = name + ": " + quoted(text) + ": not a number";
    return false;
  }
  out = v;
  return true;
}

// Judges a value on its own; whether options go together is decided in parse_options once the
// whole line is read. Some branches set their have_ flag before the value is checked, so opts must
// not be used after a failure.
bool set_value(Options &opts, const std::string &name, std::string_view value, std::string &error) {
  if (name == "--column") {
    if (value.empty()) {
      error = "--column: empty name";
      return false;
    }
    // --column may be repeated and so bypasses the general repetition check; the same text twice
    // is refused here instead. Only the text is compared, so an index and the name of the same
    // column are not recognised as equal at this point.
    for (const std::string &c : opts.table.columns)
      if (c == value) {
        error = "--column " + quoted(value) + " given more than once";
        return false;
      }
    opts.table.columns.emplace_back(value);
  } else if (name == "--group-by") {
    if (value.empty()) {
      error = "--group-by: empty name";
      return false;
    }
    opts.table.group_by = std::string(value);
  } else if (name == "--sep") {
    // Both the word and the character itself are accepted. The stored character is never 0, and
    // parse_options takes a nonzero separator as the sign that one was given.
    if (value == "comma" || value == ",") {
      opts.table.sep = ',';
    } else if (value == "tab" || value == "\t") {
      opts.table.sep = '\t';
    } else if (value == "semicolon" || value == ";") {
      opts.table.sep = ';';
    } else if (value == "blank" || value == "space" || value == " ") {
      opts.table.sep = ' ';
    } else {
      error = "--sep: " + quoted(value) + ": must be comma, tab, semicolon or blank";
      return false;
    }
  } else if (name == "--fdr") {
    opts.have_fdr = true;
    if (!parse_number(name, value, opts.fdr, error)) return false;
    tarvel_error err;
    // The option's name is passed to the check for use in its message, so no prefix is added to
    // the message as the other branches do.
    if (tarvel_check_level(opts.fdr, "--fdr", &err) != TARVEL_OK) {
      error = err.message;
      return false;
    }
  } else if (name == "--q-values") {
    tarvel_error err;
    // A string_view need not end in a zero byte, so a std::string is made for the C interface; it
    // lives until the end of the call.
    if (tarvel_q_mode_parse(std::string(value).c_str(), &opts.q_mode, &err) != TARVEL_OK) {
      error = "--q-values: " + std::string(err.message);
      return false;
    }
  } else if (name == "--pi0") {
    opts.have_pi0 = true;
    if (!parse_number(name, value, opts.pi0, error)) return false;
    // Written as a negated range so that NaN is refused: its comparisons are both false. Testing
    // for "<= 0 or > 1" would let it through.
    if (!(opts.pi0 > 0.0 && opts.pi0 <= 1.0)) {
      error = "--pi0: " + quoted(value) + ": must be a number in (0, 1]";
      return false;
    }
  } else if (name == "--truncated-at") {
    opts.have_truncation = true;
    if (!parse_number(name, value, opts.truncated_at, error)) return false;
    // The library's own check of the truncation point, on no values.
    tarvel_error err;
    if (tarvel_truncated_pvalues(nullptr, 0, opts.truncated_at, nullptr, &err) != TARVEL_OK) {
      error = "--truncated-at: " + std::string(err.message);
      return false;
    }
  } else if (name == "--adjust") {
    int method = 0;
    tarvel_error err;
    if (tarvel_adjust_parse(std::string(value).c_str(), &method, &err) != TARVEL_OK) {
      error = "--adjust: " + std::string(err.message);
      return false;
    }
    // Compares parsed method numbers, not the words given, so two spellings that the library reads
    // as one method count as a repetition. The message then shows the library's name for it.
    for (int m : opts.adjust)
      if (m == method) {
        error = std::string("--adjust ") + tarvel_adjust_name(method) + " given more than once";
        return false;
      }
    opts.adjust.push_back(method);
  } else if (name == "--format") {
    if (value == "text") {
      opts.format = Format::text;
    } else if (value == "json") {
      opts.format = Format::json;
    } else if (value == "tsv") {
      opts.format = Format::tsv;
    } else {
      error = "--format: " + quoted(value) + ": must be text, json or tsv";
      return false;
    }
  } else if (name == "--value") {
    bool known = false;
    for (const std::string &n : kValueNames) known = known || value == n;
    if (!known) {
      error = "--value: " + quoted(value) + ": must be one of";
      for (const std::string &n : kValueNames) error += " " + n;
      return false;
    }
    opts.value = std::string(value);
  } else if (name == "--annotate") {
    if (value.empty()) {
      error = "--annotate: empty file name";
      return false;
    }
    opts.annotate = std::string(value);
  } else if (name == "--plot") {
    // "-" is refused here and for --tally, while --annotate and --tally-out let it pass, as it
    // means standard output there.
    if (value.empty() || value == "-") {
      error = "--plot: " + quoted(value) + ": must name a file";
      return false;
    }
    opts.plot = std::string(value);
  } else if (name == "--tally-out") {
    if (value.empty()) {
      error = "--tally-out: empty file name";
      return false;
    }
    opts.tally_out = std::string(value);
  } else if (name == "--tally") {
    if (value.empty() || value == "-") {
      error = "--tally: " + quoted(value) + ": must name a file";
      return false;
    }
    opts.tallies.emplace_back(value);
  } else if (name == "--threads") {
    // The lower bound is 1, so "--threads 0" is an error and not a request for the default.
    return parse_unsigned(name, value, 1, 4096, opts.threads, error);
  }
  return true;
}

}  // namespace

// The order of the pieces matters: each fixed passage continues the section that the generated
// entry before it belongs to. kUsageTail, for one, opens with the example for --adjust.
std::string usage_text() {
  std::string out = kUsageHead;
  out += "Search settings (checked by the library, which names the allowed range):\n";
  for (std::size_t i = 0; i < tarvel_settings_count(); ++i) {
    tarvel_setting_info info;
    // A setting the library cannot describe is left out, and the rest of the help is still
    // printed.
    if (tarvel_settings_info(tarvel_settings_name(i), &info, nullptr) != TARVEL_OK) continue;
    const std::string option = option_of(info.name);
    std::string text = info.description;
    // A negative choice marks a numeric setting; otherwise it is the number of the family of words
    // the setting takes.
    if (info.choice < 0) {
      const std::string range = range_text(info);
      // With a default of 12 and bounds 3 and 1000 this appends "(default 12; 3 ... 1000)".
      // Without bounds the semicolon goes too.
      text += " (default" + std::string(1, kKeep) + std::to_string(info.default_value) + (range.empty() ? "" : "; " + range) + ")";
      out += help_entry(option + " N", text);
      continue;
    }
    // A choice: its words, the default first, each with what it means.
    const int family = info.choice;
    const int chosen = tarvel_choice_default(family);
    // words collects the alternatives for the option's heading, as in "a|b|c", and text their
    // meanings. Both start with the default, which the loop below therefore skips.
    std::string words = tarvel_choice_name(family, chosen);
    text += ": ";
    text += std::string(tarvel_choice_name(family, chosen)) + " (the default), " +
            tarvel_choice_description(family, chosen);
    for (int v = 0; v < tarvel_choice_count(family); ++v) {
      if (v == chosen) continue;
      words += std::string("|") + tarvel_choice_name(family, v);
      text += std::string("; ") + tarvel_choice_name(family, v) + ", " + tarvel_choice_description(family, v);
    }
    // kNullMore begins with a period, because it closes the list of words before adding its own
    // sentences.
    if (family == TARVEL_CHOICE_NULL) text += kNullMore;
    out += help_entry(option + " " + words, text);
  }
  out += "\n";
  out += kUsageSettingsEnd;

  // --q-values: the modes in their order, the default with its reason.
  {
    const int family = TARVEL_CHOICE_Q_MODE;
    const int chosen = tarvel_choice_default(family);
    std::string words;
    // Opens a parenthesis that is closed only when the entry is written, after the other modes
    // have been added.
    std::string text = std::string("the pi0 of the q-values (default ") + tarvel_choice_name(family, chosen) + ": " +
                       tarvel_choice_description(family, chosen) + kSafeWhy;
    for (int v = 0; v < tarvel_choice_count(family); ++v) {
      // Unlike the choices above, the heading keeps the library's order here; the default is
      // singled out in the text alone.
      words += std::string(v == 0 ? "" : "|") + tarvel_choice_name(family, v);
      if (v != chosen)
        text += std::string("; ") + tarvel_choice_name(family, v) + ": " + tarvel_choice_description(family, v);
    }
    out += help_entry("--q-values " + words, text + ")");
  }
  out += kUsageDecisions;

  // --adjust: R's methods, then the two-stage procedures with the names
  // statsmodels gives them.
  {
    std::string text = "adjusted p-values as R's p.adjust computes them: ";
    // Relies on the method numbers from 0 to TARVEL_ADJUST_BY being exactly R's methods. The
    // two-stage ones are named separately below, so a method numbered beyond them would have to be
    // added by hand.
    for (int m = 0; m <= TARVEL_ADJUST_BY; ++m)
      text += std::string(m == 0 ? "" : ", ") + tarvel_choice_name(TARVEL_CHOICE_ADJUST, m);
    text += std::string(" (fdr is ") + tarvel_choice_name(TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_BH) +
            "); or a two-stage procedure at --fdr's level as statsmodels computes it, " +
            tarvel_choice_name(TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_TSBH) + " (fdr_tsbh) or " +
            tarvel_choice_name(TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_TSBKY) +
            " (fdr_tsbky); repeat for several.  The summary counts each method's discoveries at --fdr's level "
            "(0.05 without --fdr); --annotate appends a column p_METHOD";
    out += help_entry("--adjust METHOD", text);
  }
  out += kUsageTail;
  return out;
}

// The 0.05 is also written out in the help for --adjust; the two must stay the same.
double decision_level(const Options &o) { return o.have_fdr ? o.fdr : 0.05; }

const std::vector<std::string> &value_names() { return kValueNames; }

// Returns true at once on --help or --version, before the settings are applied and the
// combinations checked, so the caller has to look at those flags before using the rest of opts. An
// error further left on the line still wins: an unknown option before --help is reported.
bool parse_options(int argc, const char *const *argv, Options &opts, std::string &error) {
  bool have_input = false;
  bool options_ended = false;
  // Besides catching repetitions, this tells the checks at the end whether --format, --pi0 or
  // --q-values appeared at all, which their stored values alone would not show.
  std::set<std::string> given;  // options that take one value, or none, seen so far
  struct Pending {
    const Valued *option;
    std::string text;
  };
  std::vector<Pending> settings;
  // name is the key and shown is the user's spelling. "--format tsv --json" thus fails under the
  // key --format with a message about --json.
  auto once = [&](const std::string &name, const char *shown) {
    if (!given.insert(name).second) {
      error = std::string(shown) + " given more than once";
      return false;
    }
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    // "-" alone is an input, as is everything after "--", even a name that looks like an option.
    // An empty argument counts as an input too, and testing for it first makes arg[0] valid.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      // Uses the flag and not opts.input, because an input given as an empty string would look
      // like none.
      if (have_input) {
        error = "more than one input: \"" + opts.input + "\" and \"" + std::string(arg) + "\"";
        return false;
      }
      opts.input = std::string(arg);
      have_input = true;
      continue;
    }
    // Only the first "--" ends the options; a second one is taken above as the name of the input.
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      opts.help = true;
      return true;
    }
    if (arg == "--version") {
      opts.version = true;
      return true;
    }

    // "--name=value" or "--name value".
    std::string name(arg);
    std::string_view value;
    bool inline_value = false;
    const std::size_t eq = arg.find('=');
    // Splits at the first "=", so "--column=a=b" asks for the column "a=b". Arguments with a
    // single dash are not split, and "--sep=" gives an empty value, which differs from a missing
    // one.
    if (arg.size() > 2 && arg[1] == '-' && eq != std::string_view::npos) {
      name = std::string(arg.substr(0, eq));
      value = arg.substr(eq + 1);
      inline_value = true;
    }

    if (name == "--json" || name == "--decimal-comma") {
      if (inline_value) {
        error = name + " takes no value";
        return false;
      }
      // --json is --format json: the two together count as a repetition.
      if (!once(name == "--json" ? "--format" : name, name.c_str())) return false;
      if (name == "--json")
        opts.format = Format::json;
      else
        opts.table.decimal_comma = 1;
      continue;
    }
    const Valued *v = find_valued(name);
    if (v == nullptr) {
      error = "unknown option: " + std::string(arg);
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        error = name + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like. This lets "--annotate -" work, and it
      // makes "--fdr --json" fail as "not a number" instead of reading --json as an option.
      value = argv[++i];
    }
    if (name != "--column" && name != "--adjust" && name != "--tally" && !once(name, name.c_str())) return false;
    if (v->setting != nullptr) {
      // Set even when the value given equals the default, so it records that the user spoke, not
      // that something changed.
      opts.settings_given = true;
      settings.push_back({v, std::string(value)});
    } else if (!set_value(opts, name, value, error)) {
      return false;
    }
  }
  // The settings go to the library once all are known, k_start first: the
  // bound of r_start is k_start, whichever came first on the line.
  std::stable_sort(settings.begin(), settings.end(), [](const Pending &a, const Pending &b) {
    // True only when a is k_start and b is not, which is a valid strict ordering. The stable sort
    // leaves the other settings in the order of the line, so the first bad one among them is the
    // one reported.
    return std::strcmp(a.option->setting, "k_start") == 0 && std::strcmp(b.option->setting, "k_start") != 0;
  });
  for (const Pending &p : settings) {
    tarvel_error err;
    if (tarvel_settings_set_text(&opts.settings, p.option->setting, p.text.c_str(), &err) != TARVEL_OK) {
      error = std::string(p.option->option) + ": " + err.message;
      return false;
    }
  }
  // The level each method reads (the two-stage procedures' is the decision
  // level), checked by the library on no values before anything is read.
  for (int method : opts.adjust) {
    tarvel_error err;
    // Done after the walk because --fdr may follow --adjust on the line. Without --fdr the level
    // checked is 0.05.
    if (tarvel_adjust(nullptr, 0, method, decision_level(opts), nullptr, &err) != TARVEL_OK) {
      error = std::string("--adjust ") + tarvel_adjust_name(method) + " with --fdr: " + err.message;
      return false;
    }
  }
  // Both choose the pi0 of the q-values.
  if (given.count("--pi0") != 0 && given.count("--q-values") != 0) {
    error = "--pi0 and --q-values: give one: both choose the pi0 of the q-values";
    return false;
  }
  // Asks for --fdr itself and not for decision_level: the fallback of 0.05 does not serve these
  // two figures.
  if ((opts.value == "discoveries" || opts.value == "largest_p") && !opts.have_fdr) {
    error = "--value " + opts.value + " needs --fdr ALPHA";
    return false;
  }
  if (!opts.table.group_by.empty() && opts.table.columns.empty()) {
    error = "--group-by needs --column: groups are rows of a table";
    return false;
  }
  // The empirical null maps every value through the null estimated from
  // all of them before the fit: a tally, which counts its values past its
  // first few thousand (and does once tallies are merged), cannot serve it.
  // (A tally file made with it is fitted while it holds its values; the
  // library refuses one that counts them.)
  if (opts.settings.null == TARVEL_NULL_EMPIRICAL && !opts.tally_out.empty()) {
    error = "--null empirical with --tally-out: a tally counts its values, and the empirical null maps the values "
            "themselves before the fit; fit the table of values with --null empirical";
    return false;
  }
  // A tally file holds counts, not values: what needs the values, or the
  // table they came from, cannot be had from it.
  if (!opts.tallies.empty()) {
    // Holds the first conflict in the order tested, so one is reported at a time. --format,
    // --value, --pi0, --q-values and --threads are not in the chain and may go with --tally.
    const char *needs = nullptr;
    if (have_input) needs = "an input table";
    else if (!opts.table.columns.empty()) needs = "--column";
    else if (!opts.table.group_by.empty()) needs = "--group-by";
    else if (opts.have_fdr) needs = "--fdr";
    else if (!opts.annotate.empty()) needs = "--annotate";
    else if (!opts.adjust.empty()) needs = "--adjust";
    else if (!opts.plot.empty()) needs = "--plot";
    else if (opts.have_truncation) needs = "--truncated-at";
    else if (!opts.tally_out.empty()) needs = "--tally-out";
    if (needs != nullptr) {
      // Picks the reason by the text of needs, compared by content because equal literals need not
      // share an address. A word changed in the chain above must be changed here too, or it falls
      // to the last reason, which is meant for --fdr, --annotate, --adjust and --plot.
      error = std::string("--tally with ") + needs +
              (std::strcmp(needs, "--truncated-at") == 0
                   ? ": a tally holds the values as they were tallied (give --truncated-at where it is made)"
               : std::strcmp(needs, "--tally-out") == 0
                   ? ": the merge of tally files is written by concatenating them"
               : std::strcmp(needs, "an input table") == 0 || std::strcmp(needs, "--column") == 0 ||
                       std::strcmp(needs, "--group-by") == 0
                   ? ": the tally files name their columns and groups; there is no table to read"
                   : ": a tally holds counts, not the values this needs");
      return false;
    }
  }
  if (!opts.tally_out.empty()) {
    // Lists the options that shape a report, and the first one found is named. --json was recorded
    // as --format, so it is reported under that name. Options about reading, such as --column,
    // --group-by and --truncated-at, stay allowed because they decide what goes into the tallies.
    const char *other = opts.have_fdr              ? "--fdr"
                        : !opts.annotate.empty()   ? "--annotate"
                        : !opts.adjust.empty()     ? "--adjust"
                        : !opts.plot.empty()       ? "--plot"
                        : !opts.value.empty()      ? "--value"
                        : given.count("--format") ? "--format"
                        : given.count("--pi0")    ? "--pi0"
                        : given.count("--q-values") ? "--q-values"
                                                    : nullptr;
    if (other != nullptr) {
      error = std::string("--tally-out with ") + other +
              ": --tally-out writes the tallies instead of a report; give " + other + " where they are fitted";
      return false;
    }
  }
  // Also reached with --tally, where no column can have been given, so --sep and --decimal-comma
  // are refused there by this check. decimal_comma is compared with 1, the value the option
  // stores, and not merely with zero.
  if (opts.table.columns.empty() && (opts.table.sep != 0 || opts.table.decimal_comma == 1)) {
    error = std::string(opts.table.sep != 0 ? "--sep" : "--decimal-comma") +
            " needs --column: plain numbers have no fields";
    return false;
  }
  return true;
}

}  // namespace tarvel_cli
