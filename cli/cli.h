// cli.h - the pieces of the tarvel command line, kept apart from main() so
// that tests and fuzz targets can drive them in-process.
//
// The command line reads a sample of p-values, lets est_rk choose the pair
// (r, k) of the Bernstein estimate of pi0 and reports pi0 at that pair.
// Every check on the input happens here, before the library is called: the
// library ends the process on a fatal condition, and no input given to the
// command line may reach that path.
//
// parse_options, read_sample, check_settings and format_json do no I/O and
// never exit; estimate calls the library (est_rk prints its result line on
// standard output); run is the whole program.
#ifndef TARVEL_CLI_H
#define TARVEL_CLI_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel_cli {

// Bounds that keep one run within reasonable time and memory.  A pass of the
// search for degree k evaluates the Bernstein smoother at k + 1 points with
// k + 1 coefficients and the criterion at up to k - 2 candidates, so the
// work grows at least as k^2 incomplete-beta evaluations per pass; the
// sample is held as doubles (800 MB at the largest size).
constexpr int kMaxK = 1000;
constexpr long long kMaxValues = 100000000;

struct Options {
  std::string input = "-";  // file name, "-" for standard input
  std::string column;       // header name or 1-based index; empty: plain numbers
  int r_start = 2;
  int k_start = 10;
  int k_limit = 100;
  int rise_tolerance = 2;
  int patience = 2;
  bool approx = true;  // --criterion approx (true) or direct
  bool smooth = true;  // --heights smoothed (true) or raw
  bool json = false;
  bool help = false;
  bool version = false;
};

// Parses argv[1 .. argc-1] into opts (argv[0] is the program name).  On a
// usage error returns false with a one-line message in error; --help and
// --version set their flag and end the parse.  Options take their value as
// "--name VALUE" or "--name=VALUE"; "--" ends the options; one positional
// argument names the input.
bool parse_options(int argc, const char *const *argv, Options &opts, std::string &error);

// The text printed by --help.
const char *usage_text();

struct Sample {
  std::vector<double> values;
  long long n_missing = 0;
};

// Reads p-values from text.  With an empty column the text is numbers
// separated by white space; otherwise it is a table whose first line is a
// header, tab-separated when that line holds a tab and comma-separated
// otherwise, and column names a header field or, when it is all digits, a
// 1-based field index.  Lines whose first non-blank character is '#' and
// blank lines are skipped.  NA and NaN (any case) and empty table fields are
// counted in n_missing and left out.  Every other value must be a finite
// decimal number in [0, 1].  On failure returns false with a message that
// names source_name, the line and the offending text (out is then
// unspecified).
bool read_sample(std::string_view text, const std::string &source_name, const std::string &column, Sample &out,
                 std::string &error);

// Checks the settings in opts against the contract of the search and the
// bounds above, without the sample size.
bool check_search_settings(const Options &opts, std::string &error);

// check_search_settings plus the sample size: 1 <= n <= kMaxValues.  When
// it returns true, estimate(s, opts) with s.values.size() == n cannot reach
// the library's fatal path.
bool check_settings(const Options &opts, std::size_t n, std::string &error);

struct Estimate {
  int r = 0;
  int k = 0;
  double pi0 = 0.0;      // min(pi0_raw, 1)
  double pi0_raw = 0.0;  // mean of the density at the r grid points below 1
};

// Runs est_rk on the sample with the settings of o (est_rk prints
// "r = R, k=K" on standard output), then computes pi0 at the chosen pair
// with upper_mean.  Requires check_settings(o, s.values.size()) to hold.
Estimate estimate(const Sample &s, const Options &o);

// The sample's distribution function at the increasing points grid, written
// to cdf (as many values as grid): bit for bit what the library's ecdf
// writes, from one or two comparisons per value on the grid j/k (and never
// more than the grid size) instead of ecdf's n comparisons per point.
// The values need not be sorted; cdf.size() must equal grid.size().
void grid_cdf(const std::vector<double> &values, const std::vector<double> &grid, std::vector<double> &cdf);

// The mean of the Bernstein density estimate of degree k - 1 over the grid
// points (k - r)/k .. (k - 1)/k, built exactly as one pass of the search
// builds it: grid j/k, the distribution function there (grid_cdf, equal to
// ecdf), Bf of it, cell heights from the smoothed (smooth) or raw
// distribution function, Bf of the heights.  NaN when the pair is not 1 <= r <= k <= kMaxK
// or the sample is empty.
double upper_mean(const std::vector<double> &values, int r, int k, bool smooth);

// The --json document: one object on one line, ending with a newline.
std::string format_json(const Options &o, const Sample &s, const Estimate &e);

// The whole program: returns the exit status (0 success, 2 usage or input
// error, 1 when the output cannot be written or memory runs out).
int run(int argc, const char *const *argv);

}  // namespace tarvel_cli

#endif
