// The written form of a tally (docs/tally-format.md).
#include "tally.h"

#include "error.h"

using namespace tarvel_fdr;

extern "C" {

tarvel_status tarvel_tally_write(const tarvel_tally *, void *, size_t *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_write: not built yet");
}
tarvel_status tarvel_tally_read(const void *, size_t, tarvel_tally **tally, tarvel_error *err) {
  if (tally != nullptr) *tally = nullptr;
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_read: not built yet");
}
tarvel_status tarvel_tally_record_size(const void *, size_t, size_t *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_record_size: not built yet");
}

}  // extern "C"
