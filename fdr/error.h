// Status and message of a failed call, written into the caller's
// tarvel_error.  Nothing here keeps state: the message is formatted straight
// into the caller's buffer, cut short when it does not fit.
#ifndef TARVEL_FDR_ERROR_H
#define TARVEL_FDR_ERROR_H

#include "tarvel_fdr.h"

namespace tarvel_fdr {

// Records success: status TARVEL_OK and an empty message.
tarvel_status succeed(tarvel_error *err);

// Records status with a printf-style message and returns status.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
tarvel_status fail(tarvel_error *err, tarvel_status status, const char *format, ...);

}  // namespace tarvel_fdr

#endif
