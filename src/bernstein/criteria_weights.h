// The averaging weights w_0 .. w_{k-1} of a pair (r, k) as the exported
// criteria form them: in one table when memory allows, otherwise one at a
// time from Bernstein_polynom, to the same bits.
#ifndef TARVEL_BERNSTEIN_CRITERIA_WEIGHTS_H
#define TARVEL_BERNSTEIN_CRITERIA_WEIGHTS_H

#include <cstddef>
#include <cstdint>

#include "bernstein/criterion.h"
#include "frame/fault.h"
#include "tarvel.h"

namespace tarvel {

// The doubles fill_weights needs for the pair's table (k >= 1).
inline std::size_t weights_block_size(int k) { return 2 * static_cast<std::size_t>(k) + 2; }

// The weights w_0 .. w_{k-1} into block[0 .. k-1], with the log-gamma values
// gammln(1) .. gammln(k) of the integers tabulated behind them.  A basis
// value that fails records its fault and ends the sums.
inline void fill_weights(int r, int k, double *block, Fault &fault) {
  double *w = block;
  double *lg = block + static_cast<std::size_t>(k);
  for (std::int64_t m = 1; m <= k; ++m) lg[m] = gammln(static_cast<double>(m));
  for (int i = 0; i < k; ++i) w[i] = 0.0;
  for (std::int64_t j = 1; j <= r && fault == Fault::none; ++j) add_upper_row(w, j, k, IntLogGamma(lg), fault);
  const double dr = r;
  for (int i = 0; i < k; ++i) w[i] = w[i] / dr;
}

class CriteriaWeights {
 public:
  // k >= 1.  A basis value that fails while the table is formed records its
  // fault.  use_table = false takes the path of refused memory.
  CriteriaWeights(int r, int k, Fault &fault, bool use_table = true);
  ~CriteriaWeights();
  CriteriaWeights(const CriteriaWeights &) = delete;
  CriteriaWeights &operator=(const CriteriaWeights &) = delete;

  // w_i, 0 <= i < k.
  double operator()(int i) const;

  // Whether the weights are held in a table.
  bool tabulated() const { return block_ != nullptr; }

 private:
  int r_;
  int k_;
  double *block_;
};

}  // namespace tarvel

#endif
