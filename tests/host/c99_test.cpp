// The public headers compile together as C99 and the exports of both
// libraries are callable from C.
#include <gtest/gtest.h>

extern "C" {
int c99_binomial(void);
double c99_mean_of_offset_vector(void);
double c99_smallest_after_qsort(void);
int c99_first_position(void);
int c99_fdr_default_k_start(void);
int c99_fdr_version_matches_header(void);
}

namespace {

TEST(HeaderAsC99, ExportsAreCallableFromC) {
  EXPECT_EQ(c99_binomial(), 10);
  EXPECT_EQ(c99_mean_of_offset_vector(), 3.0);
  EXPECT_EQ(c99_smallest_after_qsort(), 0.5);
  EXPECT_EQ(c99_first_position(), 2);
  EXPECT_EQ(c99_fdr_default_k_start(), 10);
  EXPECT_EQ(c99_fdr_version_matches_header(), 1);
}

}  // namespace
