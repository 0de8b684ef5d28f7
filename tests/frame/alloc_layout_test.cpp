// Layout of the offset-indexed vectors, matrices and cubes: where a handle
// points relative to its block, that every element of the range is usable,
// that the rows of a matrix and the matrices of a cube are blocks of their
// own, and that the free routines give back exactly those blocks (the suite
// also runs under LeakSanitizer and valgrind, which report any block left).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

static_assert(std::is_same<decltype(cvector(0, 0)), unsigned char *>::value, "cvector hands out unsigned char");

struct Bounds {
  int lo;
  int hi;
};

std::uint64_t count_of(const Bounds &b) { return static_cast<std::int64_t>(b.hi) - b.lo + 1; }

// Address of the block behind a handle with lower bound lo.
template <class T>
std::uintptr_t block_address(T *handle, int lo) {
  return reinterpret_cast<std::uintptr_t>(handle) + static_cast<std::uintptr_t>(static_cast<std::int64_t>(lo)) * sizeof(T);
}

// The block at `address` is the start of a C allocator block of at least
// `bytes` bytes (AddressSanitizer also rejects a pointer into a block).
void expect_heap_block(std::uintptr_t address, std::size_t bytes) {
  EXPECT_NE(address, 0u);
  EXPECT_EQ(address % alignof(std::max_align_t), 0u) << "not aligned as an allocator block";
#if defined(__GLIBC__)
  EXPECT_GE(malloc_usable_size(reinterpret_cast<void *>(address)), bytes);
#else
  (void)bytes;
#endif
}

// A value for element i that differs for every index of a small range and
// fits every element type.
template <class T>
T code(std::int64_t i) {
  return static_cast<T>(i * 37 + 11);
}

template <class T>
struct VectorKind {
  T *(*alloc)(int, int);
  void (*release)(T *, int);
};

const Bounds kVectorBounds[] = {
    {1, 7}, {0, 7}, {-5, 5}, {5, 5}, {-1000, -990}, {INT_MAX - 3, INT_MAX}, {INT_MIN, INT_MIN + 2},
};

template <class T>
void check_vectors(const VectorKind<T> &kind) {
  for (const Bounds &b : kVectorBounds) {
    SCOPED_TRACE(::testing::Message() << "bounds " << b.lo << ".." << b.hi);
    const std::uint64_t n = count_of(b);
    T *v = kind.alloc(b.lo, b.hi);
    const std::uintptr_t block = block_address(v, b.lo);
    expect_heap_block(block, n * sizeof(T));
    if (b.lo == 0) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v), block);
    }
    for (std::int64_t i = b.lo; i <= b.hi; ++i) v[i] = code<T>(i);
    for (std::int64_t i = b.lo; i <= b.hi; ++i) EXPECT_EQ(v[i], code<T>(i)) << "index " << i;
    kind.release(v, b.lo);

    // Index lo is the first element of the block: the C library's free
    // accepts its address.
    T *w = kind.alloc(b.lo, b.hi);
    std::free(&w[b.lo]);
  }
}

TEST(OffsetVector, HandleArithmeticForEveryElementType) {
  check_vectors(VectorKind<unsigned char>{cvector, free_cvector});
  check_vectors(VectorKind<int>{ivector, free_ivector});
  check_vectors(VectorKind<double>{dvector, free_dvector});
}

TEST(OffsetVector, ZeroBasedHandleIsTheBlockItself) {
  double *v = dvector(0, 9);
  for (int i = 0; i <= 9; ++i) v[i] = i;
  std::free(v);
}

TEST(OffsetVector, CharactersAreUnsigned) {
  unsigned char *v = cvector(-1, 1);
  v[-1] = 0xFF;
  v[0] = 0x80;
  v[1] = 0x00;
  EXPECT_EQ(v[-1], 255);
  EXPECT_GT(v[0], v[1]);
  free_cvector(v, -1);
}

// An empty range (hi = lo - 1) asks for zero bytes; the grant is a valid
// block that the free routine takes back with the same lower bound.
TEST(OffsetVector, EmptyRangeIsAValidBlock) {
  unsigned char *c = cvector(4, 3);
  int *i = ivector(4, 3);
  double *d = dvector(4, 3);
  EXPECT_NE(block_address(c, 4), 0u);
  EXPECT_NE(block_address(i, 4), 0u);
  EXPECT_NE(block_address(d, 4), 0u);
  free_cvector(c, 4);
  free_ivector(i, 4);
  free_dvector(d, 4);
  double *e = dvector(0, -1);
  std::free(e);
}

// A range with hi < lo - 1 counts 2^32 - (lo - hi - 1) elements, read as
// unsigned 32 bits: (3, 1) and (INT_MIN, INT_MAX - 1) both give 2^32 - 1.
// The grant is measured in a child; a machine that refuses 4 GiB skips.
TEST(OffsetVector, WrappedRangeAsksForNearly4GiB) {
  const Bounds cases[] = {{3, 1}, {INT_MIN, INT_MAX - 1}};
  for (const Bounds &b : cases) {
    SCOPED_TRACE(::testing::Message() << "bounds " << b.lo << ".." << b.hi);
    const auto r = tarvel_test::run_child([&] {
      unsigned char *v = cvector(b.lo, b.hi);
      auto *block = reinterpret_cast<unsigned char *>(block_address(v, b.lo));
      block[0] = 1;
      block[4294967294u] = 2;  // the last of the 2^32 - 1 bytes
#if defined(__GLIBC__)
      std::printf("%zu", malloc_usable_size(block));
#else
      std::printf("%zu", std::size_t{4294967295u});
#endif
      std::free(block);
    });
    if (tarvel_test::ends_fatally(r, "allocation failure in cvector()")) GTEST_SKIP() << "4 GiB refused here";
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    const unsigned long long usable = std::strtoull(r.out.c_str(), nullptr, 10);
    EXPECT_GE(usable, 4294967295ull);
    EXPECT_LT(usable, 4294967295ull + 65536ull);
  }
}

struct MatrixBounds {
  int row_lo, row_hi, col_lo, col_hi;
};

template <class T>
struct MatrixKind {
  T **(*alloc)(int, int, int, int);
  void (*release)(T **, int, int, int, int);
};

const MatrixBounds kMatrixBounds[] = {
    {1, 4, 1, 3},      {-2, 3, 5, 9}, {0, 0, 0, 0},
    {10, 12, -7, -1},  // negative columns
    {3, 2, 0, 4},      // no rows: a zero-byte row table
    {0, 3, 5, 4},      // zero-byte rows
    // Row ranges at the ends of the int range: an int row counter would
    // overflow past INT_MAX (allocation) or below INT_MIN (release).
    {INT_MAX - 2, INT_MAX, INT_MAX - 1, INT_MAX},
    {INT_MIN, INT_MIN + 2, INT_MIN, INT_MIN + 1},
};

template <class T>
T matrix_code(std::int64_t i, std::int64_t j) {
  return code<T>(i * 1000 + j);
}

// Writes every element, then reads every element back, so two rows sharing
// storage show up as overwritten values; checks that the row table and every
// row are distinct allocator blocks that do not overlap.
template <class T>
void check_matrix(T **m, const MatrixBounds &b) {
  const std::int64_t rows = std::max<std::int64_t>(0, std::int64_t{b.row_hi} - b.row_lo + 1);
  const std::int64_t cols = std::max<std::int64_t>(0, std::int64_t{b.col_hi} - b.col_lo + 1);
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> blocks;  // [start, end)
  const std::uintptr_t table = block_address(m, b.row_lo);
  expect_heap_block(table, static_cast<std::size_t>(rows) * sizeof(T *));
  blocks.emplace_back(table, table + rows * sizeof(T *));
  for (std::int64_t i = b.row_lo; i <= b.row_hi; ++i) {
    const std::uintptr_t row = block_address(m[i], b.col_lo);
    expect_heap_block(row, static_cast<std::size_t>(cols) * sizeof(T));
    blocks.emplace_back(row, row + cols * sizeof(T));
  }
  std::sort(blocks.begin(), blocks.end());
  for (std::size_t k = 1; k < blocks.size(); ++k) {
    EXPECT_NE(blocks[k - 1].first, blocks[k].first) << "two blocks at one address";
    EXPECT_LE(blocks[k - 1].second, blocks[k].first) << "blocks overlap";
  }
  for (std::int64_t i = b.row_lo; i <= b.row_hi; ++i)
    for (std::int64_t j = b.col_lo; j <= b.col_hi; ++j) m[i][j] = matrix_code<T>(i, j);
  for (std::int64_t i = b.row_lo; i <= b.row_hi; ++i)
    for (std::int64_t j = b.col_lo; j <= b.col_hi; ++j)
      ASSERT_EQ(m[i][j], matrix_code<T>(i, j)) << "element (" << i << ", " << j << ")";
}

template <class T>
void check_matrices(const MatrixKind<T> &kind) {
  for (const MatrixBounds &b : kMatrixBounds) {
    SCOPED_TRACE(::testing::Message() << "rows " << b.row_lo << ".." << b.row_hi << ", columns " << b.col_lo << ".."
                                      << b.col_hi);
    T **m = kind.alloc(b.row_lo, b.row_hi, b.col_lo, b.col_hi);
    check_matrix(m, b);
    kind.release(m, b.row_lo, b.row_hi, b.col_lo, b.col_hi);
  }
}

TEST(OffsetMatrix, RowsAreSeparateBlocks) {
  check_matrices(MatrixKind<int>{imatrix, free_imatrix});
  check_matrices(MatrixKind<double>{dmatrix, free_dmatrix});
}

struct CubeBounds {
  int lo1, hi1, lo2, hi2, lo3, hi3;
};

template <class T>
struct CubeKind {
  T ***(*alloc)(int, int, int, int, int, int);
  void (*release)(T ***, int, int, int, int, int, int);
};

const CubeBounds kCubeBounds[] = {
    {-1, 2, 0, 3, -2, 1}, {1, 3, 1, 2, 1, 4}, {0, 0, 0, 0, 0, 0},
    {5, 4, 0, 1, 0, 1},  // no entries
    {0, 2, 3, 2, 0, 1},  // matrices without rows
    {0, 1, 0, 1, 4, 3},  // zero-byte rows
    {INT_MAX - 1, INT_MAX, INT_MAX - 1, INT_MAX, INT_MAX - 1, INT_MAX},
    {INT_MIN, INT_MIN + 1, INT_MIN, INT_MIN + 1, INT_MIN, INT_MIN + 1},
};

template <class T>
T cube_code(std::int64_t i, std::int64_t j, std::int64_t l) {
  return code<T>(i * 10000 + j * 100 + l);
}

template <class T>
void check_cubes(const CubeKind<T> &kind) {
  for (const CubeBounds &b : kCubeBounds) {
    SCOPED_TRACE(::testing::Message() << "bounds " << b.lo1 << ".." << b.hi1 << " x " << b.lo2 << ".." << b.hi2
                                      << " x " << b.lo3 << ".." << b.hi3);
    T ***c = kind.alloc(b.lo1, b.hi1, b.lo2, b.hi2, b.lo3, b.hi3);
    const std::int64_t entries = std::max<std::int64_t>(0, std::int64_t{b.hi1} - b.lo1 + 1);
    expect_heap_block(block_address(c, b.lo1), static_cast<std::size_t>(entries) * sizeof(T **));
    std::vector<std::uintptr_t> tables;
    for (std::int64_t i = b.lo1; i <= b.hi1; ++i) {
      check_matrix(c[i], MatrixBounds{b.lo2, b.hi2, b.lo3, b.hi3});
      tables.push_back(reinterpret_cast<std::uintptr_t>(c[i]));
    }
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(std::adjacent_find(tables.begin(), tables.end()), tables.end()) << "two entries share a matrix";
    for (std::int64_t i = b.lo1; i <= b.hi1; ++i)
      for (std::int64_t j = b.lo2; j <= b.hi2; ++j)
        for (std::int64_t l = b.lo3; l <= b.hi3; ++l) c[i][j][l] = cube_code<T>(i, j, l);
    for (std::int64_t i = b.lo1; i <= b.hi1; ++i)
      for (std::int64_t j = b.lo2; j <= b.hi2; ++j)
        for (std::int64_t l = b.lo3; l <= b.hi3; ++l)
          ASSERT_EQ(c[i][j][l], cube_code<T>(i, j, l)) << "element (" << i << ", " << j << ", " << l << ")";
    // Releases the matrices and the outer table: nothing is left behind.
    kind.release(c, b.lo1, b.hi1, b.lo2, b.hi2, b.lo3, b.hi3);
  }
}

TEST(OffsetCube, EntriesAreSeparateMatrices) {
  check_cubes(CubeKind<int>{iarray, free_iarray});
  check_cubes(CubeKind<double>{darray, free_darray});
}

}  // namespace

// Every release routine takes a null handle as free(NULL) does: nothing
// happens, whatever the bounds (before, the shifted address of a null
// handle was passed to free).
TEST(Release, NullHandleIsANoOp) {
  for (int lo : {-5, 0, 1, 1000}) {
    free_cvector(nullptr, lo);
    free_ivector(nullptr, lo);
    free_dvector(nullptr, lo);
    free_imatrix(nullptr, lo, lo + 3, lo, lo + 2);
    free_dmatrix(nullptr, lo, lo + 3, lo, lo + 2);
    free_iarray(nullptr, lo, lo + 1, lo, lo + 3, lo, lo + 2);
    free_darray(nullptr, lo, lo + 1, lo, lo + 3, lo, lo + 2);
  }
  SUCCEED();
}
