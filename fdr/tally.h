// The tally behind tarvel_tally_*: what a fit reads of a sample, gathered
// from its values in pieces (see tarvel_fdr.h).  Shared by the adding and
// merging (tally.cpp), the written form (tally_io.cpp) and the fit
// (fit.cpp).
//
// A tally is canonical: the same multiset of values gives the same fields,
// whatever the split into adds and merges and whatever their order, so its
// written form is the same bytes too.  For that:
//  - it holds values (`held`, in the order added) while n <= hold_limit,
//    and counts from then on; the written form lists held values sorted;
//  - `distinct` holds the smallest distinct values seen (-0.0 as 0.0),
//    ascending, at most kDistinctKept of them: the fit reads only
//    min(distinct values, kDistinctKept).
#ifndef TARVEL_FDR_TALLY_H
#define TARVEL_FDR_TALLY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/grid_points.h"
#include "tarvel_fdr.h"

struct tarvel_tally {
  tarvel_settings settings;
  std::string key;
  std::uint64_t n = 0;          // values other than NaN
  std::uint64_t n_missing = 0;  // NaN values
  std::uint64_t ones = 0;       // values equal to 1
  std::uint64_t upper = 0;      // values >= 0.9
  std::vector<double> distinct;
  // While counted is false: every value other than NaN, in the order added.
  std::vector<double> held;
  bool counted = false;
  // While counted is true: grid[q] is the number of values v with
  // point(q - 1) < v <= point(q) over the points of `points` (the grid
  // points j/k of every degree k = 1 .. degree, ascending; point(-1) taken
  // as -infinity), and bins[b] the number of values in fine bin b of the
  // local-FDR density.  held is empty then.
  std::shared_ptr<const tarvel::GridPoints> points;
  std::vector<std::uint64_t> grid;
  std::vector<std::uint64_t> bins;
  // tally_hold_limit(settings), formed on first use and kept (settings do
  // not change once a tally is made); 0 until then.
  std::size_t hold_limit = 0;
};

namespace tarvel_fdr {

// What the warnings read of a sample, for a fit of its values and for a
// tally alike: TARVEL_WARN_FEW_DISTINCT fires with at most kFewDistinct
// distinct values, and TARVEL_WARN_NO_UPPER looks at the values at or above
// kUpperPart.
constexpr std::size_t kFewDistinct = 100;
constexpr double kUpperPart = 0.9;

// The number of smallest distinct values a tally keeps: one more than the
// threshold of TARVEL_WARN_FEW_DISTINCT, so that min(distinct, 101) is
// exact.
constexpr std::size_t kDistinctKept = kFewDistinct + 1;

// The largest degree whose grid a tally of these settings counts:
// max(k_start, k_limit - 1), every degree the search and the estimate may
// read.
int tally_degree(const tarvel_settings &s);

// The number of grid points of the degrees 1 .. degree (the Farey sequence
// of that order): the length of grid.
std::size_t tally_grid_size(int degree);

// The most values a tally of these settings holds before it counts: as
// many as its counts take room for.
std::size_t tally_hold_limit(const tarvel_settings &s);

// tally_hold_limit(t.settings), formed once per tally and kept in it.
std::size_t tally_hold_limit(tarvel_tally &t);

// Turns a tally that holds values into one that counts them (the grid
// points built, grid and bins zeroed, then every held value counted and
// the held values released).  For a tally that already counts, nothing.
// May throw std::bad_alloc; the tally is then unchanged.
void tally_count_held(tarvel_tally &t);

// Adds the value v (in [0, 1], not NaN) to the summaries every tally keeps
// (n, ones, upper, distinct); not to held values or counts.
void tally_note_value(tarvel_tally &t, double v);

// Whether two settings are the same; when not, writes into what[0 ..
// size-1] the first field that differs with both values, e.g.
// "k_limit 100 and 200".
bool same_settings(const tarvel_settings &a, const tarvel_settings &b, char *what, std::size_t size);

}  // namespace tarvel_fdr

#endif
