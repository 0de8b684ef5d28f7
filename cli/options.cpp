// Command-line options of tarvel and the checks of the search settings.
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "cli.h"

namespace tarvel_cli {

namespace {

const char kUsage[] =
    "Usage: tarvel [OPTIONS] [FILE]\n"
    "\n"
    "Estimates pi0, the proportion of true null hypotheses among the tests whose\n"
    "p-values are given, from a Bernstein-polynomial estimate of their density\n"
    "near 1.  The tuning pair (r, k) is chosen by a greedy search for the smallest\n"
    "estimated mean squared error: k cells of [0, 1], r grid points below 1.\n"
    "\n"
    "Input: FILE, or standard input when FILE is \"-\" or missing.  Without\n"
    "--column: decimal numbers separated by white space or new lines.  With\n"
    "--column: a table whose first line is a header, tab-separated if that line\n"
    "has a tab, else comma-separated; fields may be double-quoted.  Lines whose\n"
    "first non-blank character is '#' and blank lines are skipped.  NA, NaN (any\n"
    "case) and empty fields are missing values: they are left out and counted.\n"
    "Values must lie in [0, 1]; numbers are decimal (0, 1, 0.5, .5, 1e-5), with\n"
    "no leading '+', no hexadecimal, no infinities.  At most 100000000 values.\n"
    "\n"
    "Options:\n"
    "  --column NAME|INDEX   table column by header name, or by 1-based index\n"
    "                        when all digits\n"
    "  --r-start N           first centre of the scans over r    (default 2;\n"
    "                        2 <= N <= --k-start)\n"
    "  --k-start N           first k of the search               (default 10;\n"
    "                        3 <= N <= 1000)\n"
    "  --k-limit N           k stays below N                     (default 100;\n"
    "                        N <= 1000)\n"
    "  --rise-tolerance N    error rises one scan over r accepts (default 2;\n"
    "                        N >= 0)\n"
    "  --patience N          passes without improvement one phase accepts\n"
    "                        (default 2; negative: no search, the starting pair)\n"
    "  --criterion approx|direct\n"
    "                        error criterion of the search       (default approx)\n"
    "  --heights smoothed|raw\n"
    "                        cell heights from the smoothed or the raw\n"
    "                        distribution function               (default smoothed)\n"
    "  --json                print one JSON object on standard output instead\n"
    "                        (the search's own line then goes to standard error)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "The defaults were measured on simulated p-values (10^3 to 10^5 of them, pi0\n"
    "from 0.5 to 1, alternatives from one-sided z-tests): with the approximate\n"
    "criterion and smoothed heights the RMSE was within 10% of the best\n"
    "established pi0 estimator's in 7 of 12 settings and 2.0 times it at\n"
    "worst, a wider search gained nothing, and the direct criterion was biased\n"
    "upward by 0.03 to 0.19 below pi0 = 1.  The full comparison is in the\n"
    "project's docs/accuracy.md.\n"
    "\n"
    "Output: the line \"r = R, k=K\" with the chosen pair, then \"pi0 = X\" with six\n"
    "decimals: the mean of the smoothed density over the r grid points just below\n"
    "1, capped at 1.  --json keys: n, n_missing, r, k, pi0, pi0_raw (uncapped),\n"
    "settings.\n"
    "\n"
    "Exit status: 0 on success, 2 on a usage or input error (nothing is\n"
    "estimated), 1 when the output cannot be written or memory runs out.\n";

// An integer option value: optional '-', decimal digits, nothing else, within
// the range of int.
bool parse_int(const std::string &name, std::string_view text, int &out, std::string &error) {
  int value = 0;
  const char *first = text.data();
  const char *last = first + text.size();
  const auto res = std::from_chars(first, last, value);
  if (text.empty() || res.ec == std::errc::invalid_argument || res.ptr != last) {
    error = name + ": not an integer: \"" + std::string(text) + "\"";
    return false;
  }
  if (res.ec == std::errc::result_out_of_range) {
    error = name + ": out of the range of int: \"" + std::string(text) + "\"";
    return false;
  }
  out = value;
  return true;
}

bool parse_choice(const std::string &name, std::string_view text, const char *yes, const char *no, bool &out,
                  std::string &error) {
  if (text == yes) {
    out = true;
  } else if (text == no) {
    out = false;
  } else {
    error = name + ": expected " + yes + " or " + no + ", got \"" + std::string(text) + "\"";
    return false;
  }
  return true;
}

}  // namespace

const char *usage_text() { return kUsage; }

bool parse_options(int argc, const char *const *argv, Options &opts, std::string &error) {
  bool have_input = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      if (have_input) {
        error = "more than one input: \"" + opts.input + "\" and \"" + std::string(arg) + "\"";
        return false;
      }
      opts.input = std::string(arg);
      have_input = true;
      continue;
    }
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
    if (arg.size() > 2 && arg[1] == '-' && eq != std::string_view::npos) {
      name = std::string(arg.substr(0, eq));
      value = arg.substr(eq + 1);
      inline_value = true;
    }

    if (name == "--json") {
      if (inline_value) {
        error = "--json takes no value";
        return false;
      }
      opts.json = true;
      continue;
    }

    static const char *const kValued[] = {"--column",   "--r-start",        "--k-start",  "--k-limit",
                                          "--patience", "--rise-tolerance", "--criterion", "--heights"};
    bool known = false;
    for (const char *v : kValued) known = known || name == v;
    if (!known) {
      error = "unknown option: " + std::string(arg);
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        error = name + " needs a value";
        return false;
      }
      value = argv[++i];
    }

    bool ok = true;
    if (name == "--column") {
      if (value.empty()) {
        error = "--column: empty name";
        return false;
      }
      opts.column = std::string(value);
    } else if (name == "--r-start") {
      ok = parse_int(name, value, opts.r_start, error);
    } else if (name == "--k-start") {
      ok = parse_int(name, value, opts.k_start, error);
    } else if (name == "--k-limit") {
      ok = parse_int(name, value, opts.k_limit, error);
    } else if (name == "--rise-tolerance") {
      ok = parse_int(name, value, opts.rise_tolerance, error);
    } else if (name == "--patience") {
      ok = parse_int(name, value, opts.patience, error);
    } else if (name == "--criterion") {
      ok = parse_choice(name, value, "approx", "direct", opts.approx, error);
    } else {
      ok = parse_choice(name, value, "smoothed", "raw", opts.smooth, error);
    }
    if (!ok) return false;
  }
  return true;
}

bool check_search_settings(const Options &opts, std::string &error) {
  // The search needs r_start >= 2, a first upward pass of at least k = 4
  // (k_start >= 3) and a non-negative rise tolerance; r_start <= k_start
  // keeps the starting pair, which the search returns when no pass improves
  // on it, one at which pi0 can be averaged.
  if (opts.k_start < 3 || opts.k_start > kMaxK) {
    error = "--k-start must be between 3 and " + std::to_string(kMaxK) + ", got " + std::to_string(opts.k_start);
    return false;
  }
  if (opts.k_limit > kMaxK) {
    error = "--k-limit must be at most " + std::to_string(kMaxK) + ", got " + std::to_string(opts.k_limit);
    return false;
  }
  if (opts.r_start < 2) {
    error = "--r-start must be at least 2, got " + std::to_string(opts.r_start);
    return false;
  }
  if (opts.r_start > opts.k_start) {
    error = "--r-start must not exceed --k-start (" + std::to_string(opts.k_start) + "), got " +
            std::to_string(opts.r_start);
    return false;
  }
  if (opts.rise_tolerance < 0) {
    error = "--rise-tolerance must be at least 0, got " + std::to_string(opts.rise_tolerance);
    return false;
  }
  return true;
}

bool check_settings(const Options &opts, std::size_t n, std::string &error) {
  if (!check_search_settings(opts, error)) return false;
  const std::string source = opts.input == "-" ? "<stdin>" : opts.input;
  if (n == 0) {
    error = source + ": no values";
    return false;
  }
  if (n > static_cast<std::size_t>(kMaxValues)) {
    error = source + ": more than " + std::to_string(kMaxValues) + " values";
    return false;
  }
  return true;
}

}  // namespace tarvel_cli
