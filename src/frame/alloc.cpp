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
#include "tarvel.h"

namespace tarvel {

namespace {

// The allocators never hand out a null handle: a refusal ends the process
// with the allocator's message.
void *obtain_or_die(std::uint64_t count, std::size_t size, Fault refused) {
  void *block = obtain(count, size);
  if (block == nullptr) die(refused);
  return block;
}

template <class T>
T *make_vector(int lo, int hi, Fault refused) {
  return handle_of<T>(obtain_or_die(range_count(lo, hi), sizeof(T), refused), lo);
}

template <class T>
T **make_matrix(int row_lo, int row_hi, int col_lo, int col_hi, Fault table_refused, Fault row_refused) {
  T **table = static_cast<T **>(obtain_or_die(range_count(row_lo, row_hi), sizeof(T *), table_refused));
  for (std::int64_t i = row_lo; i <= row_hi; ++i)
    table[i - row_lo] = make_vector<T>(col_lo, col_hi, row_refused);
  return handle_of<T *>(table, row_lo);
}

// A null handle is released as free(NULL) is: nothing happens.
template <class T>
void release_matrix(T **mat, int row_lo, int row_hi, int col_lo) {
  if (mat == nullptr) return;
  T **table = static_cast<T **>(block_of(mat, row_lo));
  for (std::int64_t i = row_hi; i >= row_lo; --i) release(block_of(table[i - row_lo], col_lo));
  release(table);
}

template <class T>
T ***make_cube(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, Fault outer_refused, Fault table_refused,
               Fault row_refused) {
  T ***outer = static_cast<T ***>(obtain_or_die(range_count(lo1, hi1), sizeof(T **), outer_refused));
  for (std::int64_t i = lo1; i <= hi1; ++i)
    outer[i - lo1] = make_matrix<T>(lo2, hi2, lo3, hi3, table_refused, row_refused);
  return handle_of<T **>(outer, lo1);
}

// Releases the matrices from the highest entry down, then the outer table,
// so that a cube given back to its free routine leaves nothing behind.
template <class T>
void release_cube(T ***cube, int lo1, int hi1, int lo2, int hi2, int lo3) {
  if (cube == nullptr) return;
  T ***outer = static_cast<T ***>(block_of(cube, lo1));
  for (std::int64_t i = hi1; i >= lo1; --i) release_matrix(outer[i - lo1], lo2, hi2, lo3);
  release(outer);
}

}  // namespace
}  // namespace tarvel

using namespace tarvel;

extern "C" {

unsigned char *cvector(int lo, int hi) { return make_vector<unsigned char>(lo, hi, Fault::cvector); }
int *ivector(int lo, int hi) { return make_vector<int>(lo, hi, Fault::ivector); }
double *dvector(int lo, int hi) { return make_vector<double>(lo, hi, Fault::dvector); }

// A row of an int matrix is what ivector would make, message included.
int **imatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
  return make_matrix<int>(row_lo, row_hi, col_lo, col_hi, Fault::imatrix_table, Fault::ivector);
}
double **dmatrix(int row_lo, int row_hi, int col_lo, int col_hi) {
  return make_matrix<double>(row_lo, row_hi, col_lo, col_hi, Fault::dmatrix_table, Fault::dmatrix_row);
}
int ***iarray(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3) {
  return make_cube<int>(lo1, hi1, lo2, hi2, lo3, hi3, Fault::iarray, Fault::imatrix_table, Fault::ivector);
}
double ***darray(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3) {
  return make_cube<double>(lo1, hi1, lo2, hi2, lo3, hi3, Fault::darray, Fault::dmatrix_table, Fault::dmatrix_row);
}

// A null handle is released as free(NULL) is: nothing happens.
void free_cvector(unsigned char *vec, int lo) {
  if (vec != nullptr) release(block_of(vec, lo));
}
void free_ivector(int *vec, int lo) {
  if (vec != nullptr) release(block_of(vec, lo));
}
void free_dvector(double *vec, int lo) {
  if (vec != nullptr) release(block_of(vec, lo));
}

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
