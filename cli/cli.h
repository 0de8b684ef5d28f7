// cli.h - the pieces of the tarvel command line, kept apart from main() so
// that tests and fuzz targets can drive them in-process.
//
// The command line reads p-values from a table (table.h), fits pi0 for each
// requested column and group with the host library (tarvel_fdr.h) on a pool
// of threads, and writes the summary, and on request the annotated table and
// a plot.  It restates nothing of the library: the settings, their defaults
// and bounds, the estimate, the densities, the q-values and the local FDR
// all come from libtarvel_fdr, which never prints and never exits, so the
// only output is what this program writes itself.
#ifndef TARVEL_CLI_H
#define TARVEL_CLI_H

#include <string>
#include <vector>

#include "table.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

enum class Format { text, json, tsv };

struct Options {
  std::string input = "-";  // file name, "-" for standard input
  TableOptions table;       // columns, groups, separator, decimal commas
  tarvel_settings settings = tarvel_settings_default();
  Format format = Format::text;
  std::string value;       // --value NAME: print that one figure alone
  bool have_fdr = false;   // --fdr ALPHA given
  double fdr = 0.0;        // ALPHA, in (0, 1]
  int q_mode = tarvel_choice_default(TARVEL_CHOICE_Q_MODE);
  bool have_pi0 = false;   // --pi0 X given: q-values and local FDR at X
  double pi0 = 1.0;        // X, in (0, 1]
  bool have_truncation = false;  // --truncated-at T given: the fit is of p / T
  double truncated_at = 1.0;     // T, in (0, 1]
  std::vector<int> adjust;       // --adjust METHOD, in the order given (TARVEL_ADJUST_*)
  std::string annotate;    // --annotate FILE ("-": standard output); empty: none
  std::string plot;        // --plot FILE.svg; empty: none
  std::string tally_out;   // --tally-out FILE ("-": standard output); empty: none
  std::vector<std::string> tallies;  // --tally FILE, in the order given
  bool settings_given = false;  // a search setting was given on the command line
  unsigned threads = 0;    // 0: the cores available
  bool help = false;
  bool version = false;
};

// Parses argv[1 .. argc-1] into opts (argv[0] is the program name).  On a
// usage error returns false with a one-line message in error; --help and
// --version set their flag and end the parse.  Options take their value as
// "--name VALUE" or "--name=VALUE"; "--" ends the options; one positional
// argument names the input.  An option that takes one value may be given
// once; --column and --adjust may be repeated.
bool parse_options(int argc, const char *const *argv, Options &opts, std::string &error);

// The text printed by --help.
std::string usage_text();

// The names --value accepts, in the order --help lists them.
const std::vector<std::string> &value_names();

// The FDR level of decisions: --fdr's ALPHA, else 0.05 (the level of
// --adjust's discoveries and of the two-stage adjustments without --fdr).
double decision_level(const Options &o);

// The whole program: returns the exit status (0 success, also when some
// groups hold no values and the others were fitted; 2 usage or input error,
// 1 when the output cannot be written or memory runs out).
int run(int argc, const char *const *argv);

}  // namespace tarvel_cli

#endif
