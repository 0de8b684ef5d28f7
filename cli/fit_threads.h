// fit_threads.h - the q-values and local FDRs of one large sample on
// several threads, the same bits as the host library's single calls.
//
// A table read whole and fitted as one series leaves every thread of the
// program but one idle while that series' q-values and local FDRs are
// computed; these routines share that work out.  The library is thread-safe
// and starts no threads of its own, so the threads are the program's.
#ifndef TARVEL_CLI_FIT_THREADS_H
#define TARVEL_CLI_FIT_THREADS_H

#include <cstddef>

#include "tarvel_fdr.h"

namespace tarvel_cli {

// Below this many values the routines below make the library's single call:
// the threads would cost more than they save.
constexpr std::size_t kThreadedFrom = std::size_t{1} << 18;

// tarvel_qvalues(p, n, pi0, q, err), every bit, on up to threads threads.
// The values are cut by value into ranges (equal values in one range,
// cuts taken from a sample of the values so that the ranges hold about as
// many values each), the q-values of each range are computed at once with
// tarvel_qvalues_range, starting from a carry of 1, and each is then the
// smaller of its own and the smallest q-value of the ranges above: the
// minimum over those values is the one the whole sample's running minimum
// reaches there, and a minimum of doubles is exact.  p must not be q.  Extra
// memory: 9 bytes a value.  A sample with a NaN, or a value outside [0, 1],
// takes the library's single call (and its message).
tarvel_status qvalues_on_threads(const double *p, std::size_t n, double pi0, double *q, unsigned threads,
                                 tarvel_error *err);

// tarvel_lfdr (at_pi0 false) or tarvel_lfdr_at_pi0 (at_pi0 true, with pi0)
// of p[0 .. n-1] into lfdr, every bit, on up to threads threads: the local
// FDR of a value depends on that value and the fit alone, so slices of p
// are computed at once.  The first failure in input order is reported.
tarvel_status lfdr_on_threads(const tarvel_fit *fit, bool at_pi0, double pi0, const double *p, std::size_t n,
                              double *lfdr, unsigned threads, tarvel_error *err);

}  // namespace tarvel_cli

#endif
