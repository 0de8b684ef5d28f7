// plot.h - the --plot picture: for each fit, the p-value histogram scaled as
// a density, the fitted Bernstein density, the density behind the local FDR,
// and the pi0 level with its standard-error band, as one self-contained SVG
// (no scripts, no fonts or images to fetch; one panel per fit).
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
};

// The SVG document for the panels (at least one), laid out in a grid.
// Returns false with a message when the library refuses a density call.
bool plot_svg(const std::vector<PlotPanel> &panels, std::string &svg, std::string &error);

}  // namespace tarvel_cli

#endif
