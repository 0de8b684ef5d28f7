// The averaging weights w_0 .. w_{k-1} of a pair (r, k) as the exported
// criteria form them: in one table when memory allows, otherwise one at a
// time from Bernstein_polynom, to the same bits.
#ifndef TARVEL_BERNSTEIN_CRITERIA_WEIGHTS_H
#define TARVEL_BERNSTEIN_CRITERIA_WEIGHTS_H

#include "frame/fault.h"

namespace tarvel {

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
