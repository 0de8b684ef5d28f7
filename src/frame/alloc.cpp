// Offset-indexed vectors, matrices and cubes.
//
// Each structure is made of ordinary blocks from the C allocator: one per
// vector, a row table plus one block per row for a matrix, and an outer
// table plus one matrix per entry for a cube.  The handle returned is the
// block's address minus the lower bound, so the caller indexes it with the
// bounds of its range.  Row and outer ranges are walked with a 64-bit
// counter, so bounds at the ends of the int range cannot overflow it.
#include <cstdint>
#include <cstdlib>

#include "frame/memory.h"
#include "frame/messages.h"
#include "tarvel.h"

namespace tarvel {

void *obtain(std::uint64_t count, std::size_t size, const char *message) {
  // count < 2^32 and size <= 8, so the product cannot wrap in 64 bits; on a
  // platform whose size_t is narrower a request that does not fit is refused.
  const std::uint64_t bytes = count * size;
  void *block = nullptr;
  if (bytes <= SIZE_MAX) block = std::malloc(static_cast<std::size_t>(bytes));
  if (block == nullptr) ErrorMessage(message);
  return block;
}

void release(void *block) { std::free(block); }

namespace {

template <class T>
T *make_vector(int lo, int hi, const char *message) {
  return handle_of<T>(obtain(range_count(lo, hi), sizeof(T), message), lo);
}

template <class T>
T **make_matrix(int row_lo, int row_hi, int col_lo, int col_hi, const char *table_message,
                const char *row_message) {
  T **table = static_cast<T **>(obtain(range_count(row_lo, row_hi), sizeof(T *), table_message));
  for (std::int64_t i = row_lo; i <= row_hi; ++i)
    table[i - row_lo] = make_vector<T>(col_lo, col_hi, row_message);
  return handle_of<T *>(table, row_lo);
}

template <class T>
void release_matrix(T **mat, int row_lo, int row_hi, int col_lo) {
  T **table = static_cast<T **>(block_of(mat, row_lo));
  for (std::int64_t i = row_hi; i >= row_lo; --i) release(block_of(table[i - row_lo], col_lo));
  release(table);
}

template <class T>
T ***make_cube(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, const char *outer_message,
               const char *table_message, const char *row_message) {
  T ***outer = static_cast<T ***>(obtain(range_count(lo1, hi1), sizeof(T **), outer_message));
  for (std::int64_t i = lo1; i <= hi1; ++i)
    outer[i - lo1] = make_matrix<T>(lo2, hi2, lo3, hi3, table_message, row_message);
  return handle_of<T **>(outer, lo1);
}

// Releases the matrices from the highest entry down, then the outer table,
// so that a cube given back to its free routine leaves nothing behind.
template <class T>
void release_cube(T ***cube, int lo1, int hi1, int lo2, int hi2, int lo3) {
  T ***outer = static_cast<T ***>(block_of(cube, lo1));
  for (std::int64_t i = hi1; i >= lo1; --i) release_matrix(outer[i - lo1], lo2, hi2, lo3);
  release(outer);
}

}  // namespace
}  // namespace tarvel

using namespace tarvel;

extern "C" {

unsigned char *cvector(int lo, int hi) { return make_vector<unsigned char>(lo, hi, msg::kCvector); }
int *ivector(int lo, int hi) { return make_vector<int>(lo, hi, msg::kIvector); }
double *dvector(int lo, int hi) { return make_vector<double>(lo, hi, msg::kDvector); }

// A row of an int matrix is what ivector would make, message included.
int **imatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
  return make_matrix<int>(row_lo, row_hi, col_lo, col_hi, msg::kImatrixTable, msg::kIvector);
}
double **dmatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
  return make_matrix<double>(row_lo, row_hi, col_lo, col_hi, msg::kDmatrixTable, msg::kDmatrixRow);
}
int ***iarray(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3) {
  return make_cube<int>(lo1, hi1, lo2, hi2, lo3, hi3, msg::kIarray, msg::kImatrixTable, msg::kIvector);
}
double ***darray(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3) {
  return make_cube<double>(lo1, hi1, lo2, hi2, lo3, hi3, msg::kDarray, msg::kDmatrixTable, msg::kDmatrixRow);
}

void free_cvector(unsigned char *vec, int lo) { release(block_of(vec, lo)); }
void free_ivector(int *vec, int lo) { release(block_of(vec, lo)); }
void free_dvector(double *vec, int lo) { release(block_of(vec, lo)); }

void free_imatrix(int **mat, int row_lo, int row_hi, int col_lo, int /*col_hi*/) {
  release_matrix(mat, row_lo, row_hi, col_lo);
}
void free_dmatrix(double **mat, int row_lo, int row_hi, int col_lo, int /*col_hi*/) {
  release_matrix(mat, row_lo, row_hi, col_lo);
}
void free_iarray(int ***cube, int lo1, int hi1, int lo2, int hi2, int lo3, int /*hi3*/) {
  release_cube(cube, lo1, hi1, lo2, hi2, lo3);
}
void free_darray(double ***cube, int lo1, int hi1, int lo2, int hi2, int lo3, int /*hi3*/) {
  release_cube(cube, lo1, hi1, lo2, hi2, lo3);
}

}  // extern "C"
