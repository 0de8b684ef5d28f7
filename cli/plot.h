// plot.h - the --plot picture: for each fit, the p-value histogram scaled as
// a density, the fitted Bernstein density, the density behind the local FDR,
// and the pi0 level with its standard-error band; beside it the search's
// diagnostics, its criterion against k with one line per r and the chosen
// pair marked.  One self-contained SVG (no scripts, no fonts or images to
// fetch), one row of two panels per fit.
#ifndef TARVEL_CLI_PLOT_H
#define TARVEL_CLI_PLOT_H

#include <cstddef>
#include <string>
#include <vector>

#include "tarvel_fdr.h"

namespace tarvel_cli {

struct PlotPanel {
  std::string title;     // e.g. the column and group
  const double *values;  // the p-values of the fit, NaN-free
  std::size_t n;
  const tarvel_fit *fit;
  // The truncation point: the fit is of values / truncated_at (1: none).
  double truncated_at = 1.0;
};

// The SVG document for the panels (at least one), laid out in a grid.
// Returns false with a message when the library refuses a density or path
// call.
bool plot_svg(const std::vector<PlotPanel> &panels, std::string &svg, std::string &error);

}  // namespace tarvel_cli

#endif
