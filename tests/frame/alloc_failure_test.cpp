// Refused allocations, produced for real: each request runs in a child whose
// address space leaves only a small headroom, so the C allocator returns a
// null pointer and the allocator must end the process with its own message.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_test::address_space_with_headroom;
using tarvel_test::ends_fatally;
using tarvel_test::kHeadroom;
using tarvel_test::run_child;

constexpr int k1GiBDoubles = 1 << 27;  // 1 GiB of doubles or of pointers
constexpr int k1GiBInts = 1 << 28;

struct Refusal {
  const char *name;
  void (*request)();
  const char *message;
};

// A request that is granted writes to standard output, so a missing refusal
// shows as an exit with status 0 and "granted".
void granted() { std::fputs("granted", stdout); }

const Refusal kRefusals[] = {
    // Vectors.
    {"cvector_1GiB", [] { (void)cvector(0, (1 << 30) - 1); granted(); }, "allocation failure in cvector()"},
    {"cvector_wrapped_range", [] { (void)cvector(3, 1); granted(); }, "allocation failure in cvector()"},
    {"ivector_1GiB", [] { (void)ivector(1, k1GiBInts); granted(); }, "allocation failure in ivector()"},
    // 2^30 + 1 ints: a byte count that wrapped on 32 bits would be 4 bytes.
    {"ivector_over_4GiB", [] { (void)ivector(0, 1 << 30); granted(); }, "allocation failure in ivector()"},
    {"dvector_1GiB", [] { (void)dvector(0, k1GiBDoubles - 1); granted(); }, "allocation failure in dvector()"},
    // (2^32 - 1) * 8 bytes, not a negative size.
    {"dvector_wrapped_range", [] { (void)dvector(3, 1); granted(); }, "allocation failure in dvector()"},
    {"dvector_over_4GiB", [] { (void)dvector(0, 1 << 29); granted(); }, "allocation failure in dvector()"},
    // Matrices: the row table, one large row, and a refusal part-way through
    // many small rows.
    {"imatrix_table", [] { (void)imatrix(1, k1GiBDoubles, 0, 0); granted(); }, "allocation failure 1 in imatrix()"},
    {"imatrix_table_wrapped", [] { (void)imatrix(3, 1, 0, 0); granted(); }, "allocation failure 1 in imatrix()"},
    {"imatrix_row", [] { (void)imatrix(0, 2, 1, k1GiBInts); granted(); }, "allocation failure in ivector()"},
    {"imatrix_later_row", [] { (void)imatrix(0, 1 << 14, 0, 1 << 14); granted(); }, "allocation failure in ivector()"},
    {"dmatrix_table", [] { (void)dmatrix(1, k1GiBDoubles, 0, 0); granted(); }, "allocation failure 1 in dmatrix()"},
    {"dmatrix_table_wrapped", [] { (void)dmatrix(3, 1, 0, 0); granted(); }, "allocation failure 1 in dmatrix()"},
    {"dmatrix_row", [] { (void)dmatrix(0, 2, 0, k1GiBDoubles - 1); granted(); }, "allocation failure 2 in dmatrix()"},
    {"dmatrix_row_wrapped", [] { (void)dmatrix(0, 0, 3, 1); granted(); }, "allocation failure 2 in dmatrix()"},
    {"dmatrix_later_row", [] { (void)dmatrix(0, 1 << 14, 0, 1 << 13); granted(); }, "allocation failure 2 in dmatrix()"},
    // Cubes: the outer table, then each kind of block of an inner matrix.
    {"iarray_outer", [] { (void)iarray(1, k1GiBDoubles, 0, 0, 0, 0); granted(); }, "allocation failure in iarray()"},
    {"iarray_outer_wrapped", [] { (void)iarray(3, 1, 0, 0, 0, 0); granted(); }, "allocation failure in iarray()"},
    {"iarray_matrix_table", [] { (void)iarray(0, 1, 1, k1GiBDoubles, 0, 0); granted(); },
     "allocation failure 1 in imatrix()"},
    {"iarray_matrix_row", [] { (void)iarray(0, 1, 0, 1, 1, k1GiBInts); granted(); }, "allocation failure in ivector()"},
    {"darray_outer", [] { (void)darray(1, k1GiBDoubles, 0, 0, 0, 0); granted(); }, "allocation failure in darray()"},
    {"darray_outer_wrapped", [] { (void)darray(3, 1, 0, 0, 0, 0); granted(); }, "allocation failure in darray()"},
    {"darray_matrix_table", [] { (void)darray(0, 1, 1, k1GiBDoubles, 0, 0); granted(); },
     "allocation failure 1 in dmatrix()"},
    {"darray_matrix_row", [] { (void)darray(0, 1, 0, 1, 0, k1GiBDoubles - 1); granted(); },
     "allocation failure 2 in dmatrix()"},
    // 1025 matrices of 4 rows of 256 KiB: refused in a later entry.
    {"darray_later_entry", [] { (void)darray(0, 1 << 10, 0, 3, 0, 1 << 15); granted(); },
     "allocation failure 2 in dmatrix()"},
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class AllocationRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(AllocationRefused, EndsWithTheAllocatorsMessage) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  const Refusal &c = GetParam();
  const auto r = run_child(c.request, address_space_with_headroom(kHeadroom));
  EXPECT_TRUE(ends_fatally(r, c.message));
}

INSTANTIATE_TEST_SUITE_P(Refusals, AllocationRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

// The same limit leaves room for ordinary structures, so the refusals above
// are those of the large requests.
TEST(AllocationRefused, LimitStillGrantsSmallStructures) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  const auto r = run_child(
      [] {
        double *v = dvector(1, 1000);
        int **m = imatrix(0, 99, 0, 99);
        double ***c = darray(0, 9, 0, 9, 0, 9);
        free_darray(c, 0, 9, 0, 9, 0, 9);
        free_imatrix(m, 0, 99, 0, 99);
        free_dvector(v, 1);
        granted();
      },
      address_space_with_headroom(kHeadroom));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "granted");
  EXPECT_EQ(r.err, "");
}

}  // namespace
