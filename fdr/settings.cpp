#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "error.h"

namespace tarvel_fdr {

namespace {

struct Range {
  long long lo;
  long long hi;
  const char *lo_name;  // the setting the lower bound comes from, or null
  const char *hi_name;  // the setting the upper bound comes from, or null
};

struct Field {
  const char *name;
  int tarvel_settings::*member;
  Range (*range)(const tarvel_settings &);
  const char *words[2];  // the text for 0 and 1, for the two choices
};

Range r_start_range(const tarvel_settings &s) { return {2, s.k_start, nullptr, "k_start"}; }
Range k_start_range(const tarvel_settings &s) {
  if (s.r_start > 3) return {s.r_start, kMaxK, "r_start", nullptr};
  return {3, kMaxK, nullptr, nullptr};
}
Range k_limit_range(const tarvel_settings &) { return {INT_MIN, kMaxK, nullptr, nullptr}; }
Range rise_tolerance_range(const tarvel_settings &) { return {0, INT_MAX, nullptr, nullptr}; }
Range patience_range(const tarvel_settings &) { return {INT_MIN, INT_MAX, nullptr, nullptr}; }
Range choice_range(const tarvel_settings &) { return {0, 1, nullptr, nullptr}; }

const Field kFields[] = {
    {"r_start", &tarvel_settings::r_start, r_start_range, {nullptr, nullptr}},
    {"k_start", &tarvel_settings::k_start, k_start_range, {nullptr, nullptr}},
    {"k_limit", &tarvel_settings::k_limit, k_limit_range, {nullptr, nullptr}},
    {"rise_tolerance", &tarvel_settings::rise_tolerance, rise_tolerance_range, {nullptr, nullptr}},
    {"patience", &tarvel_settings::patience, patience_range, {nullptr, nullptr}},
    {"criterion", &tarvel_settings::criterion, choice_range, {"direct", "approx"}},
    {"heights", &tarvel_settings::heights, choice_range, {"raw", "smoothed"}},
    {"null", &tarvel_settings::null, choice_range, {"theoretical", "empirical"}},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

const Field *find(const char *name) {
  if (name == nullptr) return nullptr;
  for (const Field &f : kFields)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// A bound in a message: its value, or for a bound taken from another
// setting that setting's name and value.
void bound_text(char *out, std::size_t size, long long v, const char *name) {
  if (name != nullptr)
    std::snprintf(out, size, "%s (%lld)", name, v);
  else
    std::snprintf(out, size, "%lld", v);
}

tarvel_status out_of_range(tarvel_error *err, const Field &f, const char *shown, const Range &r) {
  char lo[64];
  char hi[64];
  bound_text(lo, sizeof lo, r.lo, r.lo_name);
  bound_text(hi, sizeof hi, r.hi, r.hi_name);
  if (f.words[0] != nullptr)
    return fail(err, TARVEL_EINVAL, "%s = %s: must be \"%s\" or \"%s\"", f.name, shown, f.words[1], f.words[0]);
  return fail(err, TARVEL_EINVAL, "%s = %s: must be %s ... %s", f.name, shown, lo, hi);
}

tarvel_status unknown(tarvel_error *err, const char *name) {
  if (name == nullptr) return fail(err, TARVEL_EINVAL, "name: must not be NULL");
  return fail(err, TARVEL_EINVAL,
              "unknown setting \"%.64s\": must be r_start, k_start, k_limit, rise_tolerance, patience, criterion, "
              "heights or null",
              name);
}

tarvel_status check_value(const Field &f, const tarvel_settings &s, long long value, tarvel_error *err) {
  const Range r = f.range(s);
  if (value < r.lo || value > r.hi) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%lld", value);
    return out_of_range(err, f, shown, r);
  }
  return succeed(err);
}

}  // namespace

const char *setting_word(std::size_t i, int v) {
  if (i >= kFieldCount || kFields[i].words[0] == nullptr || v < 0 || v > 1) return nullptr;
  return kFields[i].words[v];
}

tarvel::search::Settings core_settings(const tarvel_settings &s) {
  return tarvel::search::Settings{s.r_start,  s.k_start,           s.k_limit,         s.rise_tolerance,
                                  s.patience, s.criterion == TARVEL_CRITERION_APPROX, s.heights == TARVEL_HEIGHTS_SMOOTHED};
}

}  // namespace tarvel_fdr

using namespace tarvel_fdr;

extern "C" {

tarvel_settings tarvel_settings_default(void) {
  tarvel_settings s;
  s.r_start = 2;
  s.k_start = 10;
  s.k_limit = 100;
  s.rise_tolerance = 2;
  s.patience = 2;
  s.criterion = TARVEL_CRITERION_APPROX;
  s.heights = TARVEL_HEIGHTS_SMOOTHED;
  s.null = TARVEL_NULL_THEORETICAL;
  return s;
}

size_t tarvel_settings_count(void) { return kFieldCount; }

const char *tarvel_settings_name(size_t i) { return i < kFieldCount ? kFields[i].name : nullptr; }

tarvel_status tarvel_settings_range(const tarvel_settings *settings, const char *name, long long *lo, long long *hi,
                                    tarvel_error *err) {
  if (settings == nullptr) return fail(err, TARVEL_EINVAL, "settings: must not be NULL");
  const Field *f = find(name);
  if (f == nullptr) return unknown(err, name);
  const Range r = f->range(*settings);
  if (lo != nullptr) *lo = r.lo;
  if (hi != nullptr) *hi = r.hi;
  return succeed(err);
}

tarvel_status tarvel_settings_set(tarvel_settings *settings, const char *name, long long value, tarvel_error *err) {
  if (settings == nullptr) return fail(err, TARVEL_EINVAL, "settings: must not be NULL");
  const Field *f = find(name);
  if (f == nullptr) return unknown(err, name);
  const tarvel_status st = check_value(*f, *settings, value, err);
  if (st != TARVEL_OK) return st;
  settings->*(f->member) = static_cast<int>(value);
  return succeed(err);
}

tarvel_status tarvel_settings_set_text(tarvel_settings *settings, const char *name, const char *text,
                                       tarvel_error *err) {
  if (settings == nullptr) return fail(err, TARVEL_EINVAL, "settings: must not be NULL");
  const Field *f = find(name);
  if (f == nullptr) return unknown(err, name);
  if (text == nullptr) return fail(err, TARVEL_EINVAL, "%s: the text must not be NULL", f->name);
  if (f->words[0] != nullptr) {
    for (int v = 0; v < 2; ++v)
      if (std::strcmp(text, f->words[v]) == 0) return tarvel_settings_set(settings, name, v, err);
    char shown[80];
    std::snprintf(shown, sizeof shown, "\"%.64s\"", text);
    return out_of_range(err, *f, shown, f->range(*settings));
  }
  // A decimal integer: an optional sign, then digits only.
  const char *digits = (text[0] == '-' || text[0] == '+') ? text + 1 : text;
  bool well_formed = digits[0] != '\0';
  for (const char *c = digits; *c != '\0'; ++c) well_formed = well_formed && *c >= '0' && *c <= '9';
  if (!well_formed) return fail(err, TARVEL_EINVAL, "%s = \"%.64s\": not an integer", f->name, text);
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE) {
    char shown[80];
    std::snprintf(shown, sizeof shown, "%.64s", text);
    return out_of_range(err, *f, shown, f->range(*settings));
  }
  return tarvel_settings_set(settings, name, value, err);
}

tarvel_status tarvel_settings_check(const tarvel_settings *settings, tarvel_error *err) {
  if (settings == nullptr) return fail(err, TARVEL_EINVAL, "settings: must not be NULL");
  for (const Field &f : kFields) {
    const tarvel_status st = check_value(f, *settings, settings->*(f.member), err);
    if (st != TARVEL_OK) return st;
  }
  return succeed(err);
}

const char *tarvel_version(void) { return TARVEL_VERSION_TEXT; }

}  // extern "C"
