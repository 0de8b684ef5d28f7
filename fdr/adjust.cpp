// Adjusted p-values: the methods of R's p.adjust and the two-stage
// Benjamini-Krieger-Yekutieli procedure.
#include <cstring>

#include "error.h"
#include "tarvel_fdr.h"

using namespace tarvel_fdr;

namespace {

const char *const kAdjustNames[TARVEL_ADJUST_COUNT] = {"holm", "hochberg", "hommel", "bonferroni",
                                                       "BH",   "BY",       "TSBH"};

}  // namespace

extern "C" {

const char *tarvel_adjust_name(int method) {
  return method >= 0 && method < TARVEL_ADJUST_COUNT ? kAdjustNames[method] : nullptr;
}

tarvel_status tarvel_adjust_parse(const char *name, int *method, tarvel_error *err) {
  if (method == nullptr) return fail(err, TARVEL_EINVAL, "method = NULL: must point to an int for the result");
  if (name != nullptr) {
    for (int i = 0; i < TARVEL_ADJUST_COUNT; ++i)
      if (std::strcmp(name, kAdjustNames[i]) == 0) {
        *method = i;
        return succeed(err);
      }
    if (std::strcmp(name, "fdr") == 0) {
      *method = TARVEL_ADJUST_BH;
      return succeed(err);
    }
  }
  return fail(err, TARVEL_EINVAL, "adjust method \"%s\": must be holm, hochberg, hommel, bonferroni, BH, BY, fdr or TSBH",
              name != nullptr ? name : "(null)");
}

tarvel_status tarvel_adjust(const double *, size_t, int, double, double *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_adjust: not built yet");
}

}  // extern "C"
