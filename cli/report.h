// report.h - the summary of the fits as text, JSON or TSV, and --value.
#ifndef TARVEL_CLI_REPORT_H
#define TARVEL_CLI_REPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "cli.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

// One fit of one column within one group, with its decision when --fdr was
// given.
struct FitReport {
  std::string column;  // empty for plain numbers
  std::string group;   // empty without --group-by
  const tarvel_fit *fit = nullptr;
  // The missing fields the reader left out (the fit itself sees none).
  std::size_t n_missing = 0;
  bool have_fdr = false;
  std::size_t discoveries = 0;
  double largest_p = 0.0;  // NaN when there is no discovery
};

// The shortest decimal text that reads back as the same double; "NA" for
// NaN, with a decimal comma instead of the point when asked.
std::string number_text(double v, bool decimal_comma = false);

// The whole summary in the chosen format, ending with a new line.  grouped:
// --group-by was given; several: more than one fit, so each is labelled.
std::string format_summary(const Options &o, const std::vector<FitReport> &fits, bool grouped);

// The lines of --value NAME, one per fit.
std::string format_value(const std::string &name, const std::vector<FitReport> &fits);

}  // namespace tarvel_cli

#endif
