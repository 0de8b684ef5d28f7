// forder and iorder: the 1-based positions of an array's elements in stable
// ascending order.
//
// The positions are found by sorting (value, position) pairs: ties on the
// value are broken by the position, which makes the order total and so the
// outcome that of a stable sort, equal values handed out from their lowest
// position up.  Every int and every NaN-free double array is ordered
// correctly; NaN values come after every number, in increasing position.
// The scratch pairs take the memory of the two work vectors a copy-and-scan
// ordering would use, with the same allocation messages.
#include <algorithm>
#include <cstdint>

#include "frame/memory.h"
#include "order/order_internal.h"
#include "tarvel.h"

namespace {

template <class T>
struct Entry {
  T value;
  int pos;
};

template <class T, class Less>
void order_positions(const T *x, int n, int *pos, tarvel::Fault refused, Less less) {
  if (n <= 0) return;
  tarvel::WorkArray<Entry<T>> entries(static_cast<std::uint64_t>(n));
  if (entries.get() == nullptr) tarvel::die(refused);
  for (int i = 0; i < n; ++i) entries[i] = Entry<T>{x[i], i + 1};
  std::sort(entries.get(), entries.get() + n, [&](const Entry<T> &a, const Entry<T> &b) {
    if (less(a.value, b.value)) return true;
    if (less(b.value, a.value)) return false;
    return a.pos < b.pos;
  });
  for (int i = 0; i < n; ++i) pos[i] = entries[i].pos;
}

}  // namespace

extern "C" {

void forder(const double *x, int n, int *pos) {
  order_positions(x, n, pos, tarvel::Fault::dvector, tarvel::before_nan_last);
}

void iorder(const int *x, int n, int *pos) {
  order_positions(x, n, pos, tarvel::Fault::ivector, [](int a, int b) { return a < b; });
}

}  // extern "C"
