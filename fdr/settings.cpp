/*
 * Describes the settings of the search and the named choices through two tables, and answers every
 * query, assignment and check on them from those tables. A setter finds the row by name, asks the
 * row's range function what the other settings currently allow, and writes through the row's
 * member pointer only once the value passes. Text input is turned into a number first and then
 * takes the same route, so both kinds of input obey one set of rules. The choice functions look up
 * a family by number and borrow its words from the settings table or from the functions that own
 * them. The tables are constant and the caller owns the settings struct, so a setter's outcome
 * depends on the values already in it.
 */
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "safe_pi0.h"

// The default k_limit; a build may set another (-DTARVEL_DEFAULT_K_LIMIT=N),
// which every host then reports and uses, since none keeps a copy.
#ifndef TARVEL_DEFAULT_K_LIMIT
#define TARVEL_DEFAULT_K_LIMIT 100
#endif

namespace tarvel_fdr {

// Only the upper end needs checking here, since k_limit_range accepts everything down to INT_MIN.
static_assert(TARVEL_DEFAULT_K_LIMIT <= kMaxK, "the default k_limit lies in its range");

namespace {

// Both ends are inclusive. They are long long so that a value too large for an int can be compared
// before it is narrowed.
struct Range {
  long long lo;
  long long hi;
  const char *lo_name;  // the setting the lower bound comes from, or null
  const char *hi_name;  // the setting the upper bound comes from, or null
};

// One row per setting. The range function gives the limits under the current values of the other
// settings, while bounds holds the widest limits that any combination allows, for callers that
// have no settings at hand.
struct Field {
  const char *name;
  int tarvel_settings::*member;
  Range (*range)(const tarvel_settings &);
  const char *words[2];  // the text for 0 and 1, for the two choices
  const char *description;
  Range bounds;  // what every valid value lies within, whatever the other fields
  int choice;    // the choice family, or -1 for a number
};

// r_start and k_start limit each other, so the order of assignment matters: from the defaults (2
// and 10), r_start = 20 is refused until k_start has been raised to at least 20.
Range r_start_range(const tarvel_settings &s) { return {2, s.k_start, nullptr, "k_start"}; }
// The lower end is the larger of 3 and r_start. r_start is named as its source only when it is
// what raises the limit: with r_start = 3 a message shows a plain 3, with r_start = 5 it shows
// "r_start (5)".
Range k_start_range(const tarvel_settings &s) {
  if (s.r_start > 3) return {s.r_start, kMaxK, "r_start", nullptr};
  return {3, kMaxK, nullptr, nullptr};
}
// Not tied to k_start: a k_limit below k_start passes. The unused parameter keeps the signature
// that Field::range expects.
Range k_limit_range(const tarvel_settings &) { return {INT_MIN, kMaxK, nullptr, nullptr}; }
Range rise_tolerance_range(const tarvel_settings &) { return {0, INT_MAX, nullptr, nullptr}; }
Range patience_range(const tarvel_settings &) { return {INT_MIN, INT_MAX, nullptr, nullptr}; }
Range choice_range(const tarvel_settings &) { return {0, 1, nullptr, nullptr}; }

// Row order is visible outside: setting_word and tarvel_settings_name index it, and
// tarvel_settings_check reports the first row that fails. The position of a word in its pair is
// the value stored for it. A new setting also needs a value in tarvel_settings_default and a
// mention in the message of unknown.
const Field kFields[] = {
    {"r_start", &tarvel_settings::r_start, r_start_range, {nullptr, nullptr}, "first centre of the scans over r",
     {2, kMaxK, nullptr, "k_start"}, -1},
    {"k_start", &tarvel_settings::k_start, k_start_range, {nullptr, nullptr}, "first k of the downward phase",
     {3, kMaxK, "r_start", nullptr}, -1},
    {"k_limit", &tarvel_settings::k_limit, k_limit_range, {nullptr, nullptr},
     "k stays below this bound in the upward phase", {INT_MIN, kMaxK, nullptr, nullptr}, -1},
    {"rise_tolerance", &tarvel_settings::rise_tolerance, rise_tolerance_range, {nullptr, nullptr},
     "error rises one scan over r tolerates", {0, INT_MAX, nullptr, nullptr}, -1},
    {"patience", &tarvel_settings::patience, patience_range, {nullptr, nullptr},
     "passes without improvement one phase tolerates; negative: no search, the starting pair is used",
     {INT_MIN, INT_MAX, nullptr, nullptr}, -1},
    {"criterion", &tarvel_settings::criterion, choice_range, {"direct", "approx"}, "the error criterion of the search",
     {0, 1, nullptr, nullptr}, TARVEL_CHOICE_CRITERION},
    {"heights", &tarvel_settings::heights, choice_range, {"raw", "smoothed"},
     "the cell heights of the search", {0, 1, nullptr, nullptr}, TARVEL_CHOICE_HEIGHTS},
    {"null", &tarvel_settings::null, choice_range, {"theoretical", "empirical"},
     "the null distribution of the p-values", {0, 1, nullptr, nullptr}, TARVEL_CHOICE_NULL},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// The match is exact and case-sensitive. A null name gives null like an unmatched one, and unknown
// then tells the two apart for the message.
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

// shown is the offending value as it should appear, quoted by the caller if it was a word. A
// choice lists its two words instead of numeric limits, e.g. criterion = 5: must be "approx" or
// "direct".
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

// The limits come from the other fields of s, not from the field's own old value, so this serves
// both a value about to be stored and one already there.
tarvel_status check_value(const Field &f, const tarvel_settings &s, long long value, tarvel_error *err) {
  const Range r = f.range(s);
  if (value < r.lo || value > r.hi) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%lld", value);
    return out_of_range(err, f, shown, r);
  }
  return succeed(err);
}

// The choice families, in the order of their TARVEL_CHOICE_ numbers.  The
// words of the settings' choices are those of kFields (the field named
// here), of the q-value modes and the adjust methods those of
// tarvel_q_mode_name and tarvel_adjust_name, which own them.
struct Family {
  const char *name;
  const char *field;  // the setting whose words these are, or null
  int count;
  int fallback;  // the default of a family that is not a setting
  const char *const *descriptions;
};

const char *const kCriterionText[] = {
    "the direct estimate of pi0's mean squared error (mse_pi0_est)",
    "the approximate estimate of pi0's mean squared error (mse_pi0_approx)"};
const char *const kHeightsText[] = {"from the raw distribution function",
                                    "from the Bernstein smoothing of the distribution function"};
const char *const kNullText[] = {"null p-values uniform on [0, 1]",
                                 "the null estimated from the sample, used where it departs from N(0, 1)"};
const char *const kQModeText[] = {
    "1 below 1000 values, else pi0 plus three times its standard error, capped at 1",
    "the estimate of pi0 itself", "Benjamini-Hochberg, pi0 = 1"};
const char *const kDensityText[] = {"the smoothed Bernstein density at (r, k)", "the density behind the local FDR"};
const char *const kDensityWords[] = {"bernstein", "lfdr"};
const char *const kAdjustText[] = {"Holm's step-down procedure",
                                   "Hochberg's step-up procedure",
                                   "Hommel's procedure",
                                   "Bonferroni's correction",
                                   "Benjamini-Hochberg (R's alias fdr)",
                                   "Benjamini-Yekutieli",
                                   "two-stage Benjamini-Hochberg at the FDR level",
                                   "two-stage Benjamini-Krieger-Yekutieli at the FDR level"};

// Indexed by family number, so rows must stay in the order of the TARVEL_CHOICE_ constants. Each
// description array needs at least count entries, because tarvel_choice_description checks the
// value against count alone. The -1 of the first three rows is not used: their default is read
// from tarvel_settings_default.
const Family kFamilies[TARVEL_CHOICE_FAMILIES] = {
    {"criterion", "criterion", 2, -1, kCriterionText},
    {"heights", "heights", 2, -1, kHeightsText},
    {"null", "null", 2, -1, kNullText},
    {"q-value mode", nullptr, TARVEL_Q_BH + 1, TARVEL_Q_SAFE, kQModeText},
    {"density", nullptr, 2, TARVEL_DENSITY_BERNSTEIN, kDensityText},
    {"adjust method", nullptr, TARVEL_ADJUST_COUNT, TARVEL_ADJUST_BH, kAdjustText},
};
// The safe mode's text names the sample size it switches at.
static_assert(kSafeAdaptiveFrom == 1000 && kSafeStandardErrors == 3.0, "the safe mode's description states its rule");
// kDensityWords and kDensityText are indexed directly by these constants.
static_assert(TARVEL_DENSITY_BERNSTEIN == 0 && TARVEL_DENSITY_LFDR == 1, "the density words follow the numbers");

const Family *family_of(int family) {
  return family >= 0 && family < TARVEL_CHOICE_FAMILIES ? &kFamilies[family] : nullptr;
}

}  // namespace

// Null for a numeric setting as well as for an index or value out of range, so a caller can use it
// to tell words from numbers.
const char *setting_word(std::size_t i, int v) {
  if (i >= kFieldCount || kFields[i].words[0] == nullptr || v < 0 || v > 1) return nullptr;
  return kFields[i].words[v];
}

// The initialisers are positional and must follow the member order of the core's Settings. The two
// choices become booleans, and the null setting is not passed on.
tarvel::search::Settings core_settings(const tarvel_settings &s) {
  return tarvel::search::Settings{s.r_start,  s.k_start,           s.k_limit,         s.rise_tolerance,
                                  s.patience, s.criterion == TARVEL_CRITERION_APPROX, s.heights == TARVEL_HEIGHTS_SMOOTHED};
}

}  // namespace tarvel_fdr

using namespace tarvel_fdr;

extern "C" {

// The one place that holds the settings' defaults: tarvel_settings_info and tarvel_choice_default
// read them from here. The struct starts uninitialised, so each field needs its own line.
tarvel_settings tarvel_settings_default(void) {
  tarvel_settings s;
  s.r_start = 2;
  s.k_start = 10;
  s.k_limit = TARVEL_DEFAULT_K_LIMIT;
  s.rise_tolerance = 2;
  s.patience = 2;
  s.criterion = TARVEL_CRITERION_APPROX;
  s.heights = TARVEL_HEIGHTS_SMOOTHED;
  s.null = TARVEL_NULL_THEORETICAL;
  return s;
}

size_t tarvel_settings_count(void) { return kFieldCount; }

const char *tarvel_settings_name(size_t i) { return i < kFieldCount ? kFields[i].name : nullptr; }

// Gives the limits under the current settings, unlike the fixed bounds of tarvel_settings_info.
// With the defaults, r_start yields 2 and 10. Either output pointer may be null.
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
  // Narrowing comes after the check, so patience = 3000000000 is refused instead of wrapping. On
  // any failure the settings stay as they were.
  settings->*(f->member) = static_cast<int>(value);
  return succeed(err);
}

tarvel_status tarvel_settings_set_text(tarvel_settings *settings, const char *name, const char *text,
                                       tarvel_error *err) {
  if (settings == nullptr) return fail(err, TARVEL_EINVAL, "settings: must not be NULL");
  const Field *f = find(name);
  if (f == nullptr) return unknown(err, name);
  if (text == nullptr) return fail(err, TARVEL_EINVAL, "%s: the text must not be NULL", f->name);
  // A choice is set by its word only; the text "1" is refused even though 1 is a valid value for
  // tarvel_settings_set.
  if (f->words[0] != nullptr) {
    for (int v = 0; v < 2; ++v)
      if (std::strcmp(text, f->words[v]) == 0) return tarvel_settings_set(settings, name, v, err);
    char shown[80];
    std::snprintf(shown, sizeof shown, "\"%.64s\"", text);
    return out_of_range(err, *f, shown, f->range(*settings));
  }
  // A decimal integer: an optional sign, then digits only.
  const char *digits = (text[0] == '-' || text[0] == '+') ? text + 1 : text;
  // strtoll would skip leading blanks and stop quietly at trailing characters, so the whole text
  // is checked first: "", "-", " 5" and "5x" are all refused as not an integer.
  bool well_formed = digits[0] != '\0';
  for (const char *c = digits; *c != '\0'; ++c) well_formed = well_formed && *c >= '0' && *c <= '9';
  if (!well_formed) return fail(err, TARVEL_EINVAL, "%s = \"%.64s\": not an integer", f->name, text);
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for a new one.
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  // On overflow strtoll returns a clamped value. The message therefore shows the text as given,
  // e.g. 99999999999999999999, and not the clamped number.
  if (errno == ERANGE) {
    char shown[80];
    std::snprintf(shown, sizeof shown, "%.64s", text);
    return out_of_range(err, *f, shown, f->range(*settings));
  }
  return tarvel_settings_set(settings, name, value, err);
}

// Covers structs whose fields were written directly, bypassing the setters. The first failing row
// is the one reported: r_start = 20 with k_start = 10 is blamed on r_start, although raising
// k_start would also cure it.
tarvel_status tarvel_settings_check(const tarvel_settings *settings, tarvel_error *err) {
  if (settings == nullptr) return fail(err, TARVEL_EINVAL, "settings: must not be NULL");
  for (const Field &f : kFields) {
    const tarvel_status st = check_value(f, *settings, settings->*(f.member), err);
    if (st != TARVEL_OK) return st;
  }
  return succeed(err);
}

// The strings placed in info belong to the static table and must not be freed. info is written
// only after both arguments have passed.
tarvel_status tarvel_settings_info(const char *name, tarvel_setting_info *info, tarvel_error *err) {
  const Field *f = find(name);
  if (f == nullptr) return unknown(err, name);
  if (info == nullptr) return fail(err, TARVEL_EINVAL, "info = NULL: must point to a tarvel_setting_info");
  const tarvel_settings d = tarvel_settings_default();
  info->name = f->name;
  info->description = f->description;
  info->default_value = d.*(f->member);
  info->lo = f->bounds.lo;
  info->hi = f->bounds.hi;
  info->lo_setting = f->bounds.lo_name;
  info->hi_setting = f->bounds.hi_name;
  info->choice = f->choice;
  return succeed(err);
}

const char *tarvel_choice_family(int family) {
  const Family *f = family_of(family);
  return f != nullptr ? f->name : nullptr;
}

int tarvel_choice_count(int family) {
  const Family *f = family_of(family);
  return f != nullptr ? f->count : 0;
}

// Setting families return before the switch, and the q-value modes and adjust methods have their
// own cases, so only the density family reaches the default label.
const char *tarvel_choice_name(int family, int value) {
  const Family *f = family_of(family);
  if (f == nullptr || value < 0 || value >= f->count) return nullptr;
  if (f->field != nullptr) return find(f->field)->words[value];
  switch (family) {
    case TARVEL_CHOICE_Q_MODE:
      return tarvel_q_mode_name(value);
    case TARVEL_CHOICE_ADJUST:
      return tarvel_adjust_name(value);
    default:
      return kDensityWords[value];
  }
}

const char *tarvel_choice_description(int family, int value) {
  const Family *f = family_of(family);
  return f != nullptr && value >= 0 && value < f->count ? f->descriptions[value] : nullptr;
}

// -1 marks an unknown family; it is not a valid value of any family.
int tarvel_choice_default(int family) {
  const Family *f = family_of(family);
  if (f == nullptr) return -1;
  if (f->field == nullptr) return f->fallback;
  const tarvel_settings d = tarvel_settings_default();
  return d.*(find(f->field)->member);
}

tarvel_status tarvel_choice_parse(int family, const char *text, int *value, tarvel_error *err) {
  const Family *f = family_of(family);
  if (f == nullptr)
    return fail(err, TARVEL_EINVAL, "family = %d: must be 0 ... %d (TARVEL_CHOICE_CRITERION ... TARVEL_CHOICE_ADJUST)",
                family, TARVEL_CHOICE_FAMILIES - 1);
  if (value == nullptr) return fail(err, TARVEL_EINVAL, "value = NULL: must point to an int for the result");
  // The q-value modes and the adjust methods have their own readers (any
  // case for the former, R's alias "fdr" for the latter): one reading of
  // each word wherever it is parsed.
  if (family == TARVEL_CHOICE_Q_MODE) return tarvel_q_mode_parse(text, value, err);
  if (family == TARVEL_CHOICE_ADJUST) return tarvel_adjust_parse(text, value, err);
  // A null text skips the matching but still gets the list of accepted words below. *value is
  // written only on a match.
  if (text != nullptr)
    for (int v = 0; v < f->count; ++v)
      if (std::strcmp(text, tarvel_choice_name(family, v)) == 0) {
        *value = v;
        return succeed(err);
      }
  // Joins the words for the message by appending at the current end: the last is preceded by " or
  // ", earlier ones by ", ", giving "bernstein or lfdr" for the density family.
  char words[128] = "";
  for (int v = 0; v < f->count; ++v) {
    const std::size_t used = std::strlen(words);
    std::snprintf(words + used, sizeof words - used, "%s%s", v == 0 ? "" : v + 1 == f->count ? " or " : ", ",
                  tarvel_choice_name(family, v));
  }
  if (text == nullptr) return fail(err, TARVEL_EINVAL, "%s NULL: must be %s", f->name, words);
  return fail(err, TARVEL_EINVAL, "%s \"%.64s\": must be %s", f->name, text, words);
}

const char *tarvel_version(void) { return TARVEL_VERSION_TEXT; }

}  // extern "C"
