// Failures inside the library are values, not exits.  A routine that can
// fail records a Fault and returns; only the exported functions of tarvel.h
// turn a recorded fault into the fatal path (ErrorMessage with the fault's
// fixed message), so the same internals serve hosts that must never end.
//
// The first fault recorded wins: a routine that meets a second condition
// after the first keeps the first, which is the one the exported routines
// would have ended on.
#ifndef TARVEL_FRAME_FAULT_H
#define TARVEL_FRAME_FAULT_H

namespace tarvel {

enum class Fault : unsigned char {
  none,
  cvector,        // memory refused for a character vector
  ivector,        // memory refused for an int vector or work array
  dvector,        // memory refused for a double vector or work array
  imatrix_table,  // memory refused for the row table of an int matrix
  dmatrix_table,  // memory refused for the row table of a double matrix
  dmatrix_row,    // memory refused for a row of a double matrix
  iarray,         // memory refused for the outer table of an int cube
  darray,         // memory refused for the outer table of a double cube
  stdev_size,     // StDev of fewer than two values
  betacf,         // the continued fraction did not converge
  betai,          // the incomplete beta function asked at x outside [0, 1]
  choose,         // choose with n <= 0 or m < 0
  hk_order,       // r greater than k in the variance factor
  hk_zero,        // r or k not positive in the variance factor
};

// Records `what` unless a fault is already recorded.
inline void raise(Fault &fault, Fault what) {
  if (fault == Fault::none) fault = what;
}

// True for the faults that mean refused memory.
inline bool is_memory(Fault f) { return f >= Fault::cvector && f <= Fault::darray; }

// The fixed message of a fault (the texts of frame/messages.h).
const char *message_of(Fault f);

// The fatal path of the exported routines: ErrorMessage(message_of(f)).
[[noreturn]] void die(Fault f);

// Ends through the fatal path when a fault was recorded.
inline void die_on(Fault f) {
  if (f != Fault::none) die(f);
}

}  // namespace tarvel

#endif
