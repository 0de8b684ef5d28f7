// Tallies: adding values, merging tallies, and the helpers the written form
// and the fit share (tally.h).
//
// A tally holds its values while they are few (they take no more room than
// its counts would) and counts them from then on; which of the two it does
// depends on n alone, so tallies of the same values agree whatever the
// split.  A counting tally finds a value's grid point with the locator of
// tarvel::GridPoints (a table lookup and a short walk without branches on
// the value) and its fine bin from the bits of the value: one pass, a few
// nanoseconds a value.
#include "tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "error.h"
#include "settings.h"
#include "lfdr_density.h"

namespace tarvel_fdr {

namespace {

// Keys of the locator per grid point: two up to degree 256 (a value's walk
// takes at most two steps), one above it, which keeps the locator of degree
// 1000 at 3.6 MB beside its 2.4 MB of counts (a walk of at most four steps).
std::uint32_t keys_per_point(int degree) { return degree <= 256 ? 2 : 1; }

constexpr std::size_t kMaxKey = 65535;
constexpr std::size_t kBlock = 256;  // values counted together

bool is_valid_p(double v) { return v >= 0.0 && v <= 1.0; }

// Adds v to the smallest distinct values kept (ascending, at most
// kDistinctKept).  Most values lie above the largest one kept once the set is
// full, and cost one comparison.
void note_distinct(std::vector<double> &kept, double v) {
  v = v + 0.0;  // -0.0 as 0.0
  if (kept.size() == kDistinctKept && v >= kept.back()) return;
  const auto at = std::lower_bound(kept.begin(), kept.end(), v);
  if (at != kept.end() && *at == v) return;
  kept.insert(at, v);
  if (kept.size() > kDistinctKept) kept.pop_back();
}

// Counts v in a tally that counts.
inline void count_value(tarvel_tally &t, double v) {
  ++t.grid[t.points->first_at_or_above(v)];
  ++t.bins[lfdr_bin_of(v)];
}

// What an add changes besides the held values and the counts, kept to put
// the tally back when the add fails.
struct Summary {
  std::uint64_t n, n_missing, ones, upper;
  std::vector<double> distinct;
};

Summary summary_of(const tarvel_tally &t) { return Summary{t.n, t.n_missing, t.ones, t.upper, t.distinct}; }

void restore(tarvel_tally &t, Summary &s) {
  t.n = s.n;
  t.n_missing = s.n_missing;
  t.ones = s.ones;
  t.upper = s.upper;
  t.distinct.swap(s.distinct);
}

// Puts a tally back as it was before an add of p[0 .. upto-1] that failed:
// `before` is its summary then, held_before the number of values it held,
// and `released` the values it held when this add made it count.
void roll_back(tarvel_tally &t, const double *p, std::size_t upto, bool was_counted, std::size_t held_before,
               std::vector<double> &released, Summary &before) {
  if (was_counted) {
    for (std::size_t i = 0; i < upto; ++i)
      if (!std::isnan(p[i])) {
        --t.grid[t.points->first_at_or_above(p[i])];
        --t.bins[lfdr_bin_of(p[i])];
      }
  } else if (t.counted) {
    released.resize(held_before);
    t.held.swap(released);
    t.counted = false;
    t.points.reset();
    t.grid = std::vector<std::uint64_t>();
    t.bins = std::vector<std::uint64_t>();
  } else {
    t.held.resize(held_before);
  }
  restore(t, before);
}

// Notes m valid values v[0 .. m-1] in the summaries: n, ones, upper and the
// smallest distinct values.  The same as tally_note_value for each in turn;
// once the smallest distinct values are all kept, a value can only enter
// below the largest of them, and most values are above it, so that bound is
// compared first and held in a register.
void note_values(tarvel_tally &t, const double *v, std::size_t m) {
  std::uint64_t ones = 0, upper = 0;
  for (std::size_t j = 0; j < m; ++j) {
    ones += v[j] == 1.0 ? 1 : 0;
    upper += v[j] >= kUpperPart ? 1 : 0;
  }
  t.n += m;
  t.ones += ones;
  t.upper += upper;
  std::vector<double> &kept = t.distinct;
  double above = kept.size() < kDistinctKept ? std::numeric_limits<double>::infinity() : kept.back();
  for (std::size_t j = 0; j < m; ++j)
    if (v[j] < above) {
      note_distinct(kept, v[j]);
      above = kept.size() < kDistinctKept ? std::numeric_limits<double>::infinity() : kept.back();
    }
}

// Counts p[i ..] into a tally that counts, a block at a time: a block of
// valid values has the grid point and the bin of every value found first,
// in loops whose iterations do not depend on each other (so the lookups of
// many values are in flight at once), then counted.  A block with a NaN or
// an invalid value goes value by value.  Returns the index of the first
// invalid value, or n.
std::size_t count_values(tarvel_tally &t, const double *p, std::size_t i, std::size_t n) {
  std::uint32_t at[kBlock], bin[kBlock];
  const tarvel::GridPoints &points = *t.points;
  while (i < n) {
    const std::size_t m = std::min(kBlock, n - i);
    const double *v = p + i;
    bool clean = true;
    for (std::size_t j = 0; j < m; ++j) clean &= is_valid_p(v[j]);
    if (!clean) {
      for (const std::size_t end = i + m; i < end; ++i) {
        if (std::isnan(p[i])) {
          ++t.n_missing;
          continue;
        }
        if (!is_valid_p(p[i])) return i;
        tally_note_value(t, p[i]);
        count_value(t, p[i]);
      }
      continue;
    }
    for (std::size_t j = 0; j < m; ++j) at[j] = static_cast<std::uint32_t>(points.first_at_or_above(v[j]));
    lfdr_bins_of(v, m, bin);
    std::uint64_t *grid = t.grid.data();
    std::uint64_t *bins = t.bins.data();
    for (std::size_t j = 0; j < m; ++j) {
      ++grid[at[j]];
      ++bins[bin[j]];
    }
    note_values(t, v, m);
    i += m;
  }
  return n;
}

// Holds p[i ..] in a tally that holds values, up to the value that takes it
// past its hold limit, which makes it count (the values it held then are
// copied to `released` first, to put back should the add fail later).
// Values go a run at a time: the run of valid values before the next NaN,
// invalid value or the limit is noted and appended together.  Returns the
// index of the first value not taken (an invalid one, or where counting
// starts), or n.
std::size_t hold_values(tarvel_tally &t, const double *p, std::size_t i, std::size_t n, std::size_t limit,
                        std::vector<double> &released) {
  while (i < n && !t.counted) {
    // held.size() <= limit here: the value after `room` more makes it count.
    const std::size_t room = limit + 1 - t.held.size();
    const std::size_t end = i + std::min(room, n - i);
    std::size_t j = i;
    while (j < end && is_valid_p(p[j])) ++j;
    if (j > i) {
      t.held.insert(t.held.end(), p + i, p + j);
      note_values(t, p + i, j - i);
      i = j;
      if (t.held.size() > limit) {
        released = t.held;
        tally_count_held(t);
        break;
      }
    }
    if (i < end) {
      if (!std::isnan(p[i])) break;  // invalid
      ++t.n_missing;
      ++i;
    }
  }
  return i;
}

tarvel_status add(tarvel_tally &t, const double *p, std::size_t n, tarvel_error *err) {
  Summary before = summary_of(t);
  const bool was_counted = t.counted;
  const std::size_t held_before = t.held.size();
  const std::size_t limit = t.counted ? 0 : tally_hold_limit(t);
  std::vector<double> released;  // the values held when this add made the tally count
  std::size_t i = 0;
  try {
    if (!t.counted) i = hold_values(t, p, 0, n, limit, released);
    if (t.counted && i < n) i = count_values(t, p, i, n);
  } catch (const std::bad_alloc &) {
    roll_back(t, p, i, was_counted, held_before, released, before);
    return fail(err, TARVEL_ENOMEM, "out of memory while adding %zu values to a tally", n);
  }
  if (i < n) {
    const double bad = p[i];
    const unsigned long long position = before.n + before.n_missing + i;
    roll_back(t, p, i, was_counted, held_before, released, before);
    return fail(err, TARVEL_EINVAL,
                "p[%zu] = %s (value %llu of the tally, counted from 0): must be in [0, 1] (NaN marks a missing "
                "value)",
                i, Shown(bad).text, position);
  }
  return succeed(err);
}

// The smallest kDistinctKept distinct values of the union of two sets.
std::vector<double> merged_distinct(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> out;
  out.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  if (out.size() > kDistinctKept) out.resize(kDistinctKept);
  return out;
}

bool sum_overflows(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b; }

tarvel_status merge(tarvel_tally &into, const tarvel_tally &from, tarvel_error *err) {
  char what[96];
  if (!same_settings(into.settings, from.settings, what, sizeof what))
    return fail(err, TARVEL_EINVAL, "tally of other settings: %s", what);
  if (sum_overflows(into.n, from.n) || sum_overflows(into.n + from.n, into.n_missing) ||
      sum_overflows(into.n + from.n + into.n_missing, from.n_missing))
    return fail(err, TARVEL_EINVAL, "merged tally: more than 2^64 - 1 values");
  // Everything that may be refused memory comes first, while into is as it
  // was: the merged distinct values (formed apart), room for the held values
  // (reserved) or the change to counts (which leaves into unchanged when
  // refused, and changes none of what a tally reports: only how it keeps its
  // values).  What follows allocates nothing and cannot fail.
  std::vector<double> distinct = merged_distinct(into.distinct, from.distinct);
  const std::uint64_t n = into.n + from.n;
  const bool hold = !into.counted && !from.counted && n <= tally_hold_limit(into);
  if (hold) {
    // Grown geometrically (up to the hold limit), so that merging many
    // small pieces copies each held value a bounded number of times.
    const std::size_t need = into.held.size() + from.held.size();
    if (need > into.held.capacity())
      into.held.reserve(std::max(need, std::min(2 * into.held.capacity(), tally_hold_limit(into))));
  } else
    tally_count_held(into);
  // The commit.
  if (hold) {
    into.held.insert(into.held.end(), from.held.begin(), from.held.end());
  } else if (from.counted) {
    for (std::size_t q = 0; q < into.grid.size(); ++q) into.grid[q] += from.grid[q];
    for (std::size_t b = 0; b < into.bins.size(); ++b) into.bins[b] += from.bins[b];
  } else {
    for (double v : from.held) count_value(into, v);
  }
  into.n = n;
  into.n_missing += from.n_missing;
  into.ones += from.ones;
  into.upper += from.upper;
  into.distinct.swap(distinct);
  return succeed(err);
}

}  // namespace

int tally_degree(const tarvel_settings &s) {
  return static_cast<int>(std::max<long long>(s.k_start, static_cast<long long>(s.k_limit) - 1));
}

std::size_t tally_grid_size(int degree) {
  // 1 + phi(1) + ... + phi(degree): the fractions a/b in lowest terms in
  // [0, 1] with b <= degree.  phi by a sieve.
  if (degree < 1) return 0;
  std::vector<std::uint32_t> phi(static_cast<std::size_t>(degree) + 1);
  for (std::size_t i = 0; i < phi.size(); ++i) phi[i] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 2; i < phi.size(); ++i)
    if (phi[i] == i)
      for (std::size_t j = i; j < phi.size(); j += i) phi[j] -= phi[j] / static_cast<std::uint32_t>(i);
  std::size_t total = 1;
  for (std::size_t i = 1; i < phi.size(); ++i) total += phi[i];
  return total;
}

std::size_t tally_hold_limit(const tarvel_settings &s) {
  return tally_grid_size(tally_degree(s)) + lfdr_bin_count();
}

std::size_t tally_hold_limit(tarvel_tally &t) {
  if (t.hold_limit == 0) t.hold_limit = tally_hold_limit(t.settings);
  return t.hold_limit;
}

void tally_count_held(tarvel_tally &t) {
  if (t.counted) return;
  const int degree = tally_degree(t.settings);
  auto points = std::make_shared<tarvel::GridPoints>();
  tarvel::Fault fault = tarvel::Fault::none;
  if (!points->make(1, degree, keys_per_point(degree), fault)) throw std::bad_alloc();
  std::vector<std::uint64_t> grid(points->size(), 0);
  std::vector<std::uint64_t> bins(lfdr_bin_count(), 0);
  for (double v : t.held) {
    ++grid[points->first_at_or_above(v)];
    ++bins[lfdr_bin_of(v)];
  }
  // Nothing below throws.
  t.points = std::move(points);
  t.grid.swap(grid);
  t.bins.swap(bins);
  t.held = std::vector<double>();
  t.counted = true;
}

void tally_note_value(tarvel_tally &t, double v) {
  ++t.n;
  t.ones += v == 1.0 ? 1 : 0;
  t.upper += v >= kUpperPart ? 1 : 0;
  note_distinct(t.distinct, v);
}

bool same_settings(const tarvel_settings &a, const tarvel_settings &b, char *what, std::size_t size) {
  const int tarvel_settings::*fields[] = {&tarvel_settings::r_start,        &tarvel_settings::k_start,
                                          &tarvel_settings::k_limit,        &tarvel_settings::rise_tolerance,
                                          &tarvel_settings::patience,       &tarvel_settings::criterion,
                                          &tarvel_settings::heights,        &tarvel_settings::null};
  for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
    if (a.*fields[i] != b.*fields[i]) {
      const char *wa = setting_word(i, a.*fields[i]), *wb = setting_word(i, b.*fields[i]);
      if (size == 0) return false;
      if (wa != nullptr && wb != nullptr)
        std::snprintf(what, size, "%s %s and %s", tarvel_settings_name(i), wa, wb);
      else
        std::snprintf(what, size, "%s %d and %d", tarvel_settings_name(i), a.*fields[i], b.*fields[i]);
      return false;
    }
  if (size > 0) what[0] = '\0';
  return true;
}

}  // namespace tarvel_fdr

using namespace tarvel_fdr;

extern "C" {

tarvel_status tarvel_tally_create(const tarvel_settings *settings, tarvel_tally **tally, tarvel_error *err) {
  if (tally == nullptr) return fail(err, TARVEL_EINVAL, "tally: the output pointer must not be NULL");
  *tally = nullptr;
  const tarvel_settings s = settings != nullptr ? *settings : tarvel_settings_default();
  const tarvel_status checked = tarvel_settings_check(&s, err);
  if (checked != TARVEL_OK) return checked;
  try {
    auto made = std::make_unique<tarvel_tally>();
    // Nothing is reserved: a tally of a few values takes room for those
    // alone (the smallest distinct values grow as they come, to at most
    // kDistinctKept), so that many small tallies cost their values.
    made->settings = s;
    *tally = made.release();
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while creating a tally");
  }
  return succeed(err);
}

void tarvel_tally_free(tarvel_tally *tally) { delete tally; }

tarvel_status tarvel_tally_add(tarvel_tally *tally, const double *p, size_t n, tarvel_error *err) {
  if (tally == nullptr) return fail(err, TARVEL_EINVAL, "tally: must not be NULL");
  if (n == 0) return succeed(err);
  if (p == nullptr) return fail(err, TARVEL_EINVAL, "p: must not be NULL when n (%zu) > 0", n);
  try {
    return add(*tally, p, n, err);
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while adding %zu values to a tally", n);
  }
}

tarvel_status tarvel_tally_merge(tarvel_tally *into, const tarvel_tally *from, tarvel_error *err) {
  if (into == nullptr) return fail(err, TARVEL_EINVAL, "into: must not be NULL");
  if (from == nullptr) return fail(err, TARVEL_EINVAL, "from: must not be NULL");
  if (into == from)
    return fail(err, TARVEL_EINVAL, "from: the same tally as into (a tally cannot be merged into itself)");
  try {
    return merge(*into, *from, err);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while merging tallies");
  } catch (...) {
    return fail(err, TARVEL_EINTERNAL, "internal error while merging tallies");
  }
}

uint64_t tarvel_tally_n(const tarvel_tally *t) { return t != nullptr ? t->n : 0; }
uint64_t tarvel_tally_n_missing(const tarvel_tally *t) { return t != nullptr ? t->n_missing : 0; }

tarvel_settings tarvel_tally_settings(const tarvel_tally *t) {
  return t != nullptr ? t->settings : tarvel_settings_default();
}

tarvel_status tarvel_tally_set_key(tarvel_tally *tally, const char *key, tarvel_error *err) {
  if (tally == nullptr) return fail(err, TARVEL_EINVAL, "tally: must not be NULL");
  const std::size_t length = key != nullptr ? std::strlen(key) : 0;
  if (length > kMaxKey) return fail(err, TARVEL_EINVAL, "key: %zu bytes: at most %zu", length, kMaxKey);
  try {
    tally->key.assign(key != nullptr ? key : "", length);
  } catch (const std::bad_alloc &) {
    return fail(err, TARVEL_ENOMEM, "out of memory while setting a tally's key");
  }
  return succeed(err);
}

const char *tarvel_tally_key(const tarvel_tally *t) { return t != nullptr ? t->key.c_str() : nullptr; }

}  // extern "C"
