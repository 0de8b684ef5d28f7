// report.h - the summary of the fits as text, JSON or TSV, and --value.
#ifndef TARVEL_CLI_REPORT_H
#define TARVEL_CLI_REPORT_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "tarvel_fdr.h"

namespace tarvel_cli {

// The discoveries of one --adjust method at the decision level: adjusted
// p-values at or below it.
struct AdjustReport {
  int method = 0;  // TARVEL_ADJUST_*
  std::size_t discoveries = 0;
};

// What the summary reads of a fit, copied out of it so that the fit itself
// may be freed as soon as it is made: a summary of many groups then holds
// these few figures for each, not every fit whole.
struct FitFigures {
  std::size_t n = 0;
  int r = 0, k = 0;
  double pi0 = 0.0, pi0_raw = 0.0, pi0_se = 0.0, rmse = 0.0, mse = 0.0;
  unsigned warnings = 0;
  int null_used = TARVEL_NULL_THEORETICAL;
  int null_sides = 0;
  double null_centre = 0.0, null_centre_se = 0.0, null_spread = 0.0, null_spread_se = 0.0;
  tarvel_settings settings{};
};

// The figures of a fit (not NULL).
FitFigures figures_of(const tarvel_fit *fit);

// One fit of one column within one group, with its decision when --fdr was
// given.
struct FitReport {
  std::string column;  // empty for plain numbers
  std::string group;   // empty without --group-by
  // Null for a group that holds no values: it is reported with n = 0 and
  // no figures.
  const FitFigures *fit = nullptr;
  // The missing fields the reader left out (the fit itself sees none).
  std::size_t n_missing = 0;
  // The pi0 the q-values used and why: --pi0's X, or the pi0 of the q-value
  // mode (tarvel_fit_pi0_of_mode and its reason).
  double pi0_q = 0.0;
  std::string pi0_q_reason;
  bool have_fdr = false;
  std::size_t discoveries = 0;
  double largest_p = 0.0;  // NaN when there is no discovery
  std::vector<AdjustReport> adjust;  // one per --adjust, in their order
  // The search's path: (r, k) and the criterion at every pair it visited.
  std::vector<int> path_r, path_k;
  std::vector<double> path_criterion;
};

// The shortest decimal text that reads back as the same double; "NA" for
// NaN, with a decimal comma instead of the point when asked.
std::string number_text(double v, bool decimal_comma = false);

// The whole summary in the chosen format, ending with a new line, handed to
// put in pieces of about a megabyte, in order, as they are formed (the
// summary of many groups is never held whole); false when put returns
// false (it is not called again).  grouped: --group-by was given; several:
// more than one fit, so each is labelled.
using SummaryOut = std::function<bool(std::string_view piece)>;
bool write_summary(const Options &o, const std::vector<FitReport> &fits, bool grouped, const SummaryOut &put);

// The lines of --value NAME, one per fit ("NA" for a figure a group without
// values does not have).
std::string format_value(const std::string &name, const std::vector<FitReport> &fits);

}  // namespace tarvel_cli

#endif
