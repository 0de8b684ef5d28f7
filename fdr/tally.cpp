// Tallies: adding values, merging, and what is read off a tally.
#include "tally.h"

#include "error.h"

using namespace tarvel_fdr;

extern "C" {

tarvel_status tarvel_tally_create(const tarvel_settings *, tarvel_tally **tally, tarvel_error *err) {
  if (tally != nullptr) *tally = nullptr;
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_create: not built yet");
}
void tarvel_tally_free(tarvel_tally *tally) { delete tally; }
tarvel_status tarvel_tally_add(tarvel_tally *, const double *, size_t, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_add: not built yet");
}
tarvel_status tarvel_tally_merge(tarvel_tally *, const tarvel_tally *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_merge: not built yet");
}
uint64_t tarvel_tally_n(const tarvel_tally *t) { return t != nullptr ? t->n : 0; }
uint64_t tarvel_tally_n_missing(const tarvel_tally *t) { return t != nullptr ? t->n_missing : 0; }
tarvel_settings tarvel_tally_settings(const tarvel_tally *t) {
  return t != nullptr ? t->settings : tarvel_settings_default();
}
tarvel_status tarvel_tally_set_key(tarvel_tally *, const char *, tarvel_error *err) {
  return fail(err, TARVEL_EINTERNAL, "tarvel_tally_set_key: not built yet");
}
const char *tarvel_tally_key(const tarvel_tally *t) { return t != nullptr ? t->key.c_str() : nullptr; }
tarvel_status tarvel_fit_from_tally(const tarvel_tally *, tarvel_fit **fit, tarvel_error *err) {
  if (fit != nullptr) *fit = nullptr;
  return fail(err, TARVEL_EINTERNAL, "tarvel_fit_from_tally: not built yet");
}

}  // extern "C"
