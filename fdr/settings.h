// The settings of the search: defaults, names, ranges and checks, in one
// place for every host.
#ifndef TARVEL_FDR_SETTINGS_H
#define TARVEL_FDR_SETTINGS_H

#include "search/search.h"
#include "tarvel_fdr.h"

namespace tarvel_fdr {

// The largest degree a host may ask for: a pass of the search for degree k
// costs on the order of k^2 incomplete-beta evaluations, so runs near this
// bound with a large patience and rise tolerance already take minutes.
constexpr int kMaxK = 1000;

// The word of value v of setting i when it is a choice ("approx", "raw",
// "empirical", ...), NULL for a number setting or a value out of range.
const char *setting_word(std::size_t i, int v);

// The core's view of valid settings.
tarvel::search::Settings core_settings(const tarvel_settings &s);

}  // namespace tarvel_fdr

#endif
