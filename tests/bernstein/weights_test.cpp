// The averaging weights of the exported criteria are formed in one table, or,
// when the memory for that table is refused, one at a time from
// Bernstein_polynom.  Both ways must give the same bits, and the criteria
// must give the same values either way.
#include <gtest/gtest.h>

#include <cstring>

#include "bernstein/criteria_weights.h"
#include "frame/fault.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(CriteriaWeights, RefusedTableGivesTheSameWeights) {
  const int pairs[][2] = {{1, 1}, {1, 2}, {2, 2}, {1, 4}, {3, 4}, {4, 4}, {2, 10}, {5, 10}, {9, 10}, {7, 31}, {30, 31}};
  for (const auto &pair : pairs) {
    const int r = pair[0];
    const int k = pair[1];
    tarvel::Fault fault = tarvel::Fault::none;
    const tarvel::CriteriaWeights table(r, k, fault, true);
    const tarvel::CriteriaWeights fallback(r, k, fault, false);
    ASSERT_EQ(fault, tarvel::Fault::none);
    ASSERT_TRUE(table.tabulated());
    ASSERT_FALSE(fallback.tabulated());
    double sum = 0.0;
    for (int i = 0; i < k; ++i) {
      EXPECT_TRUE(same_bits(table(i), fallback(i))) << "r = " << r << ", k = " << k << ", i = " << i << ": "
                                                    << table(i) << " vs " << fallback(i);
      sum += fallback(i);
    }
    // The weights of one pair sum to 1 within the accuracy of betai: a
    // fallback weight of 0 (or any constant) fails here.
    EXPECT_NEAR(sum, 1.0, 1e-6) << "r = " << r << ", k = " << k;
  }
}

}  // namespace
