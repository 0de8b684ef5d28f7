// forder and iorder: the 1-based positions of an array's elements in stable
// ascending order (order_positions, order/order_internal.h).
//
// Every int and every NaN-free double array is ordered correctly; NaN values
// come after every number, in increasing position.  The scratch pairs take
// the memory of the two work vectors a copy-and-scan ordering would use,
// with the same allocation messages.
#include "frame/fault.h"
#include "order/order_internal.h"
#include "tarvel.h"

extern "C" {

void forder(const double *x, int n, int *pos) {
  if (!tarvel::order_positions(x, n, pos, tarvel::before_nan_last)) tarvel::die(tarvel::Fault::dvector);
}

void iorder(const int *x, int n, int *pos) {
  if (!tarvel::order_positions(x, n, pos, [](int a, int b) { return a < b; })) tarvel::die(tarvel::Fault::ivector);
}

}  // extern "C"
