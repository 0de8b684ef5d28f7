// tarvel_fit_groups: every group's results against the single fit of that
// group's values (tarvel_fit_create and the calls on it), bit for bit, over
// samples with empty, tiny, all-missing and refused groups and every way of
// choosing the q-values' pi0; the same results whatever ranges of groups
// the calls are cut into and on how many threads; every bad argument
// refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fdr/fdr_support.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::beta_mixture;
using tarvel_fdr_test::bits;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;

// NaN plays two roles here: in a sample it is a missing p-value, and as pi0 or truncated_at it
// means the option is not given, so the code tests for it with std::isnan rather than ==.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The results of a call, owned.
struct Results {
  // Each array starts with a recognisable fill (-1, 'x', 7, 0xdead), so an entry the call leaves
  // unwritten shows up in a comparison. In the initialiser list n(groups, 7) sets the member,
  // while the n inside the parentheses of q and lfdr is the parameter, the number of values.
  explicit Results(std::size_t groups, std::size_t n, bool per_value = true)
      : status(groups, -1), messages(groups * TARVEL_MESSAGE_SIZE, 'x'), n(groups, 7), n_missing(groups, 7),
        r(groups, -1), k(groups, -1), pi0(groups, -1), pi0_raw(groups, -1), pi0_se(groups, -1), mse(groups, -1),
        rmse(groups, -1), pi0_q(groups, -1), warnings(groups, 0xdead), null_used(groups, -1),
        q(per_value ? n : 0, -1), lfdr(per_value ? n : 0, -1) {}

  // The arrays from group g and value v on.
  tarvel_group_results at(std::size_t g, std::size_t v) {
    // The pointers borrow from the vectors, so this Results must outlive the call and its vectors
    // must not be resized meanwhile. Arrays with one entry per group move by g, messages by g
    // whole slots, and q and lfdr by v, which has to be the offset of group g's first value for
    // the two to agree.
    tarvel_group_results out;
    out.status = status.data() + g;
    out.messages = messages.data() + g * TARVEL_MESSAGE_SIZE;
    out.n = n.data() + g;
    out.n_missing = n_missing.data() + g;
    out.r = r.data() + g;
    out.k = k.data() + g;
    out.pi0 = pi0.data() + g;
    out.pi0_raw = pi0_raw.data() + g;
    out.pi0_se = pi0_se.data() + g;
    out.mse = mse.data() + g;
    out.rmse = rmse.data() + g;
    out.pi0_q = pi0_q.data() + g;
    out.warnings = warnings.data() + g;
    out.null_used = null_used.data() + g;
    // An empty vector goes in as NULL, the way a caller leaves out a result, and no pointer
    // arithmetic is done on it.
    out.q = q.empty() ? nullptr : q.data() + v;
    out.lfdr = lfdr.empty() ? nullptr : lfdr.data() + v;
    return out;
  }
  tarvel_group_results all() { return at(0, 0); }

  // Reads up to the first NUL, so it may be called only after the group's message has been
  // written: the 'x' fill holds no terminator.
  std::string message(std::size_t g) const { return std::string(messages.data() + g * TARVEL_MESSAGE_SIZE); }

  std::vector<int> status;
  std::vector<char> messages;
  std::vector<std::uint64_t> n, n_missing;
  std::vector<int> r, k;
  std::vector<double> pi0, pi0_raw, pi0_se, mse, rmse, pi0_q;
  std::vector<unsigned> warnings;
  std::vector<int> null_used;
  std::vector<double> q, lfdr;
};

// How a call chooses its values and the pi0 of its q-values.
struct Options {
  const char *name;
  tarvel_settings settings;
  int q_mode;
  double pi0;           // NaN: the mode's
  double truncated_at;  // NaN: none
};

// Uses EXPECT because an ASSERT cannot return from a function with a result; a refused setting
// marks the test as failed and the settings are still returned.
tarvel_settings with(const char *name, long long value) {
  tarvel_settings s = tarvel_settings_default();
  tarvel_error err;
  EXPECT_EQ(tarvel_settings_set(&s, name, value, &err), TARVEL_OK) << err.message;
  return s;
}

// RangesAndThreadsGiveTheSameBits picks its options from this list by position (index 3, the given
// pi0 with raw heights), so add new entries at the end.
std::vector<Options> all_options() {
  const tarvel_settings d = tarvel_settings_default();
  return {
      {"defaults", d, TARVEL_Q_SAFE, kNaN, kNaN},
      {"adaptive", d, TARVEL_Q_ADAPTIVE, kNaN, kNaN},
      {"bh, direct criterion", with("criterion", TARVEL_CRITERION_DIRECT), TARVEL_Q_BH, kNaN, kNaN},
      {"given pi0, raw heights", with("heights", TARVEL_HEIGHTS_RAW), TARVEL_Q_SAFE, 0.8, kNaN},
      {"truncated", with("k_limit", 40), TARVEL_Q_SAFE, kNaN, 0.5},
      {"empirical null", with("null", TARVEL_NULL_EMPIRICAL), TARVEL_Q_SAFE, kNaN, kNaN},
      {"empirical null, given pi0", with("null", TARVEL_NULL_EMPIRICAL), TARVEL_Q_ADAPTIVE, 0.9, kNaN},
  };
}

// Groups of every kind one after another: empty, one value, all missing,
// a few values, ties, values only near 0 (a pi0 of 0), a value outside
// [0, 1], a null wider than N(0, 1), and random sizes; offsets beside them.
struct Sample {
  std::vector<double> p;
  // The leading 0 makes offsets one longer than the number of groups: group g holds the values
  // from offsets[g] up to, not including, offsets[g + 1]. Adding an empty group repeats the last
  // offset, so the first add({}) gives {0, 0}.
  std::vector<std::size_t> offsets{0};
  void add(const std::vector<double> &values) {
    p.insert(p.end(), values.begin(), values.end());
    offsets.push_back(p.size());
  }
  std::size_t groups() const { return offsets.size() - 1; }
};

// The order of the add calls is part of the contract with the tests, which address groups by
// number: 0 is the empty one, 2 the all-missing one and 6 the refused one.
Sample make_sample(std::uint64_t seed) {
  SplitMix g(seed);
  Sample s;
  s.add({});
  s.add({0.25});
  s.add({kNaN, kNaN, kNaN});
  s.add({0.01, kNaN, 0.4, 0.9, 0.2});
  std::vector<double> ties = beta_mixture(1500, 0.8, 0.3, seed + 1);
  // Rounds to multiples of 0.05, so 1500 values share at most 21 distinct ones: 0.337 * 20 = 6.74
  // rounds to 7 and gives 0.35.
  for (double &x : ties) x = std::round(x * 20) / 20;
  s.add(ties);
  std::vector<double> near_zero(1200);
  for (double &x : near_zero) x = g.unit() * 1e-3;
  s.add(near_zero);
  std::vector<double> refused = beta_mixture(300, 0.9, 0.5, seed + 2);
  // The position 123 comes back in the first test, which expects the message of group 6 to name
  // p[123].
  refused[123] = 1.5;
  s.add(refused);
  // A two-sided null of spread 1.4: z = 1.4 |N(0, 1)|, p = 2 (1 - Phi(z)).
  std::vector<double> wide(4000);
  for (double &x : wide) {
    // The Box-Muller formula turns two uniform draws into one normal draw, here stretched by 1.4.
    // A standard normal draw of 1.4 becomes z = 1.96, whose p-value against N(0, 1) is about 0.05
    // instead of about 0.16, so small p-values are too frequent for the theoretical null.
    const double z = 1.4 * std::sqrt(-2 * std::log(1 - g.unit())) * std::cos(6.283185307179586 * g.unit());
    x = std::erfc(std::fabs(z) / std::sqrt(2.0));
  }
  s.add(wide);
  // With the 8 groups above these make 32, which keeps the cut points of the range test, up to 27,
  // inside the sample.
  for (int i = 0; i < 24; ++i) {
    const std::size_t m = static_cast<std::size_t>(g.between(0, 3) == 0 ? g.between(1, 40) : g.between(200, 2500));
    std::vector<double> v = beta_mixture(m, 0.6 + 0.4 * g.unit(), 0.2 + 0.5 * g.unit(), g.next());
    for (double &x : v)
      if (g.chance(0.03)) x = kNaN;
    s.add(v);
  }
  return s;
}

// What the single fit of one group's values gives, as a caller of
// tarvel_fit_create and the calls on the fit would get it; the values
// divided by the truncation point first.
Results single(const double *given, std::size_t m, const Options &o) {
  Results out(1, m);
  // A copy, because the truncation step below writes its result over its input and the caller's
  // sample must stay as it is.
  std::vector<double> v(given, given + m);
  tarvel_error err;
  tarvel_status st = TARVEL_OK;
  // From here on each step runs only while st is TARVEL_OK, so the first failure skips the rest
  // and its message is still in err at the end.
  if (!std::isnan(o.truncated_at)) st = tarvel_truncated_pvalues(v.data(), m, o.truncated_at, v.data(), &err);
  tarvel_fit *made = nullptr;
  if (st == TARVEL_OK) st = tarvel_fit_create(m ? v.data() : nullptr, m, &o.settings, &made, &err);
  // Takes the fit over before any step that can fail, so the early return below needs no cleanup
  // of its own.
  FitPtr fit(made);
  std::vector<double> q(m), lfdr(m);
  if (st == TARVEL_OK) {
    if (std::isnan(o.pi0)) {
      st = tarvel_fit_qvalues(fit.get(), o.q_mode, v.data(), m, q.data(), &err);
    } else {
      // tarvel_qvalues is not given the fit, so with a given pi0 the values first go through the
      // fit's null and the q-values are computed from the mapped ones. The lfdr call further down
      // does get the fit and therefore takes the unmapped v.
      std::vector<double> mapped(m);
      st = tarvel_fit_null_p(fit.get(), v.data(), m, mapped.data(), &err);
      if (st == TARVEL_OK) st = tarvel_qvalues(mapped.data(), m, o.pi0, q.data(), &err);
    }
  }
  if (st == TARVEL_OK)
    st = std::isnan(o.pi0) ? tarvel_lfdr(fit.get(), v.data(), m, lfdr.data(), &err)
                           : tarvel_lfdr_at_pi0(fit.get(), o.pi0, v.data(), m, lfdr.data(), &err);
  out.status[0] = st;
  std::uint64_t missing = 0;
  // Counted from the values as given, not taken from the fit, so the count exists even when no fit
  // was made and can check the fit's own count when there is one.
  for (std::size_t i = 0; i < m; ++i) missing += std::isnan(given[i]) ? 1 : 0;
  // What a failed group must look like: only the status, the message and the two counts carry
  // information, the integers are 0 and the doubles NaN. A failure in the q-value or lfdr step
  // also discards the estimates of a fit that had succeeded. For the group of three NaN this gives
  // n = 0 and n_missing = 3.
  if (st != TARVEL_OK) {
    // The zeros supply the terminator, since the memcpy below copies only strlen bytes.
    std::memset(out.messages.data(), 0, TARVEL_MESSAGE_SIZE);
    std::memcpy(out.messages.data(), err.message, std::strlen(err.message));
    out.n[0] = m - missing;
    out.n_missing[0] = missing;
    out.r[0] = out.k[0] = out.null_used[0] = 0;
    out.warnings[0] = 0;
    for (double *x : {&out.pi0[0], &out.pi0_raw[0], &out.pi0_se[0], &out.mse[0], &out.rmse[0], &out.pi0_q[0]})
      *x = kNaN;
    out.q.assign(m, kNaN);
    out.lfdr.assign(m, kNaN);
    return out;
  }
  EXPECT_EQ(tarvel_fit_n(fit.get()) + tarvel_fit_n_missing(fit.get()), m);
  EXPECT_EQ(tarvel_fit_n_missing(fit.get()), missing);
  out.messages[0] = '\0';
  out.n[0] = tarvel_fit_n(fit.get());
  out.n_missing[0] = tarvel_fit_n_missing(fit.get());
  out.r[0] = tarvel_fit_r(fit.get());
  out.k[0] = tarvel_fit_k(fit.get());
  out.pi0[0] = tarvel_fit_pi0(fit.get());
  out.pi0_raw[0] = tarvel_fit_pi0_raw(fit.get());
  out.pi0_se[0] = tarvel_fit_pi0_se(fit.get());
  out.mse[0] = tarvel_fit_mse(fit.get());
  out.rmse[0] = tarvel_fit_rmse(fit.get());
  // The pi0 the q-values were computed with: the mode's own, or the given one unchanged.
  out.pi0_q[0] = std::isnan(o.pi0) ? tarvel_fit_pi0_of_mode(fit.get(), o.q_mode) : o.pi0;
  out.warnings[0] = tarvel_fit_warnings(fit.get());
  out.null_used[0] = tarvel_fit_null_used(fit.get());
  out.q = q;
  out.lfdr = lfdr;
  return out;
}

// Group g of got equals the single fit, every field and value bit for bit.
void expect_group(const Results &got, std::size_t g, std::size_t from, const Results &want, const std::string &what) {
  SCOPED_TRACE(what + ", group " + std::to_string(g));
  EXPECT_EQ(got.status[g], want.status[0]);
  EXPECT_EQ(got.message(g), want.message(0));
  EXPECT_EQ(got.n[g], want.n[0]);
  EXPECT_EQ(got.n_missing[g], want.n_missing[0]);
  EXPECT_EQ(got.r[g], want.r[0]);
  EXPECT_EQ(got.k[g], want.k[0]);
  EXPECT_EQ(got.warnings[g], want.warnings[0]);
  EXPECT_EQ(got.null_used[g], want.null_used[0]);
  // Pointers to members let one loop cover the six doubles. They are compared as bits because ==
  // calls two NaN unequal, which would fail each refused group, and calls 0.0 and -0.0 equal.
  const std::vector<double> Results::*floats[] = {&Results::pi0, &Results::pi0_raw, &Results::pi0_se,
                                                  &Results::mse, &Results::rmse, &Results::pi0_q};
  for (auto field : floats) EXPECT_EQ(bits((got.*field)[g]), bits((want.*field)[0]));
  // Differences are counted first, so a group of thousands of wrong values reports one failure for
  // q and one for lfdr instead of one per value.
  std::size_t q_differ = 0, lfdr_differ = 0;
  for (std::size_t i = 0; i < want.q.size(); ++i) {
    q_differ += bits(got.q[from + i]) != bits(want.q[i]);
    lfdr_differ += bits(got.lfdr[from + i]) != bits(want.lfdr[i]);
  }
  EXPECT_EQ(q_differ, 0u);
  EXPECT_EQ(lfdr_differ, 0u);
}

// For each set of options, one call fits the whole sample and is then checked group by group
// against single(). Groups that fail do not fail the call: it still returns TARVEL_OK and reports
// their number through failed.
TEST(FitGroups, EachGroupIsTheSingleFitOfItsValues) {
  const Sample base = make_sample(11);
  // Guards against a hollow pass: if no group ended up using the empirical null, the two empirical
  // options would not have exercised the mapped values at all.
  bool mapped = false;
  for (const Options &o : all_options()) {
    // Truncated p-values lie at or below the truncation point: every value
    // scaled down to it (the refused value stays above it).
    Sample s = base;
    // With the point at 0.5, 0.25 becomes 0.125 and dividing by the point restores it, while the
    // refused 1.5 becomes 0.75, still above 0.5.
    if (!std::isnan(o.truncated_at))
      for (double &x : s.p) x *= o.truncated_at;
    Results got(s.groups(), s.p.size());
    const tarvel_group_results out = got.all();
    std::size_t failed = 12345;
    tarvel_error err;
    ASSERT_EQ(tarvel_fit_groups(s.p.data(), s.p.size(), s.offsets.data(), s.groups(), &o.settings, o.q_mode, o.pi0,
                                o.truncated_at, &out, &failed, &err),
              TARVEL_OK)
        << o.name << ": " << err.message;
    // err is not initialised above, so this also requires the call to write an empty message on
    // success.
    EXPECT_STREQ(err.message, "");
    std::size_t count = 0;
    for (std::size_t g = 0; g < s.groups(); ++g) {
      const std::size_t from = s.offsets[g], m = s.offsets[g + 1] - from;
      const Results want = single(s.p.data() + from, m, o);
      expect_group(got, g, from, want, o.name);
      count += want.status[0] != TARVEL_OK;
      mapped |= want.null_used[0] == TARVEL_NULL_EMPIRICAL;
    }
    EXPECT_EQ(failed, count) << o.name;
    // The empty, the all-missing and the refused group fail in every call.
    EXPECT_GE(count, 3u) << o.name;
    EXPECT_NE(got.message(0).find("no values"), std::string::npos) << got.message(0);
    EXPECT_EQ(got.n_missing[2], 3u);
    // rfind with position 0 tests for a prefix. The index in the message counts from the start of
    // the group, not of the whole sample, just as a single fit would report it.
    EXPECT_EQ(got.message(6).rfind("p[123] = ", 0), 0u) << got.message(6);
  }
  // The samples reach a fit of mapped values.
  EXPECT_TRUE(mapped);
}

// The same results from calls on ranges of the groups, on one thread or on
// several at once, and with the results not asked for left NULL.
TEST(FitGroups, RangesAndThreadsGiveTheSameBits) {
  const Sample s = make_sample(23);
  const Options o = all_options()[3];
  Results whole(s.groups(), s.p.size());
  const tarvel_group_results out = whole.all();
  ASSERT_EQ(tarvel_fit_groups(s.p.data(), s.p.size(), s.offsets.data(), s.groups(), &o.settings, o.q_mode, o.pi0,
                              o.truncated_at, &out, nullptr, nullptr),
            TARVEL_OK);
  // Each list holds group numbers, and neighbouring entries bound one call. The range from 0 to 1
  // is the empty group alone, a call with one group and no values; 5 to 6 and 9 to 10 are calls on
  // a single group.
  const std::vector<std::vector<std::size_t>> cuts = {{0, 1, s.groups()}, {0, 5, 6, 17, s.groups()},
                                                      {0, 3, 9, 10, 20, 27, s.groups()}};
  for (const auto &cut : cuts)
    for (bool threaded : {false, true}) {
      Results parts(s.groups(), s.p.size());
      // Starts as an error, so a range whose call never ran cannot pass for a success.
      std::vector<tarvel_status> st(cut.size() - 1, TARVEL_EINTERNAL);
      // Safe to run concurrently without a lock because the sample and options are only read, and
      // call j writes only st[j] and its own stretch of parts. It stores the status instead of
      // asserting, as an ASSERT in here would leave only the lambda.
      auto call = [&](std::size_t j) {
        const std::size_t a = cut[j], b = cut[j + 1], from = s.offsets[a];
        // Takes one offset more than the range has groups, the last one closing the final group,
        // and shifts them all to start at 0, which the call demands. For the range from 3 to 9,
        // offsets 4, 9, ... become 0, 5, ..., and the values and results start at from = 4.
        std::vector<std::size_t> local(s.offsets.begin() + a, s.offsets.begin() + b + 1);
        for (std::size_t &x : local) x -= from;
        const tarvel_group_results range = parts.at(a, from);
        st[j] = tarvel_fit_groups(s.p.data() + from, local.back(), local.data(), b - a, &o.settings, o.q_mode,
                                  o.pi0, o.truncated_at, &range, nullptr, nullptr);
      };
      std::vector<std::thread> threads;
      for (std::size_t j = 0; j + 1 < cut.size(); ++j) {
        if (threaded)
          threads.emplace_back(call, j);
        else
          call(j);
      }
      // Must come before the ASSERTs below: they return from the test on failure, and destroying a
      // thread that is still joinable terminates the program.
      for (std::thread &t : threads) t.join();
      for (tarvel_status x : st) ASSERT_EQ(x, TARVEL_OK);
      EXPECT_EQ(parts.status, whole.status);
      // Compares the full message slots, so unlike message() it also covers the bytes after the
      // terminator.
      EXPECT_EQ(parts.messages, whole.messages);
      EXPECT_EQ(parts.n, whole.n);
      EXPECT_EQ(parts.r, whole.r);
      EXPECT_EQ(parts.k, whole.k);
      EXPECT_EQ(parts.warnings, whole.warnings);
      for (auto field : {&Results::pi0, &Results::pi0_se, &Results::pi0_q, &Results::q, &Results::lfdr})
        for (std::size_t i = 0; i < (whole.*field).size(); ++i)
          ASSERT_EQ(bits((parts.*field)[i]), bits((whole.*field)[i])) << i;
    }
  // The status alone, nothing else asked for: the same statuses.
  std::vector<int> status(s.groups(), -1);
  // The braces set all pointers to NULL, so only status, assigned next, is asked for.
  tarvel_group_results only{};
  only.status = status.data();
  std::size_t failed = 0;
  ASSERT_EQ(tarvel_fit_groups(s.p.data(), s.p.size(), s.offsets.data(), s.groups(), &o.settings, o.q_mode, o.pi0,
                              o.truncated_at, &only, &failed, nullptr),
            TARVEL_OK);
  EXPECT_EQ(status, whole.status);
  EXPECT_GE(failed, 3u);
}

// Every bad argument: the status, a message that names the argument, and
// nothing written.
TEST(FitGroups, BadArgumentsAreRefusedWithNothingWritten) {
  // The valid call that the cases start from: six values in three groups of two, none and four.
  const std::vector<double> p = {0.1, 0.5, 0.9, 0.3, kNaN, 0.7};
  const std::vector<std::size_t> offsets = {0, 2, 2, 6};
  // Only k_start is changed, yet the case expects a message about r_start, a field left at its
  // default.
  const tarvel_settings bad_settings = [] {
    tarvel_settings s = tarvel_settings_default();
    s.k_start = 1;
    return s;
  }();
  struct Case {
    const char *name;
    const double *p;
    std::size_t n;
    std::vector<std::size_t> offsets;
    bool null_offsets, null_out, null_status;
    const tarvel_settings *settings;
    int q_mode;
    double pi0, truncated_at;
    int alias;  // 1: q is p; 2: lfdr is q; 3: n overlaps n_missing
    const char *message;
  };
  // Each case departs from the valid call in one argument, so the refusal can only come from that
  // one. The last field is a part of the expected message, not necessarily the whole.
  const Case cases[] = {
      {"null out", p.data(), 6, offsets, false, true, false, nullptr, 0, kNaN, kNaN, 0, "out: must not be NULL"},
      {"null status", p.data(), 6, offsets, false, false, true, nullptr, 0, kNaN, kNaN, 0,
       "out->status: must not be NULL"},
      {"null p", nullptr, 6, offsets, false, false, false, nullptr, 0, kNaN, kNaN, 0,
       "p: must not be NULL when n (6) > 0"},
      {"null offsets", p.data(), 6, offsets, true, false, false, nullptr, 0, kNaN, kNaN, 0,
       "offsets: must not be NULL (groups + 1 = 4 offsets)"},
      {"first offset", p.data(), 6, {1, 2, 2, 6}, false, false, false, nullptr, 0, kNaN, kNaN, 0,
       "offsets[0] = 1: must be 0"},
      {"decreasing", p.data(), 6, {0, 3, 2, 6}, false, false, false, nullptr, 0, kNaN, kNaN, 0,
       "offsets[2] = 2: below offsets[1] = 3 (offsets must not decrease)"},
      {"beyond n", p.data(), 6, {0, 7, 7, 7}, false, false, false, nullptr, 0, kNaN, kNaN, 0,
       "offsets[1] = 7: above n = 6, the number of values"},
      {"short of n", p.data(), 6, {0, 2, 2, 5}, false, false, false, nullptr, 0, kNaN, kNaN, 0,
       "offsets[3] = 5 (offsets[groups]): must be n = 6, the number of values"},
      {"settings", p.data(), 6, offsets, false, false, false, &bad_settings, 0, kNaN, kNaN, 0, "r_start = 2"},
      {"q_mode", p.data(), 6, offsets, false, false, false, nullptr, 3, kNaN, kNaN, 0,
       "q_mode = 3: must be TARVEL_Q_SAFE (0), TARVEL_Q_ADAPTIVE (1) or TARVEL_Q_BH (2)"},
      {"pi0 zero", p.data(), 6, offsets, false, false, false, nullptr, 0, 0.0, kNaN, 0,
       "pi0 = 0: must be in (0, 1], or NaN for the pi0 of q_mode"},
      {"pi0 above 1", p.data(), 6, offsets, false, false, false, nullptr, 0, 1.5, kNaN, 0, "pi0 = 1.5: must be in"},
      {"truncation", p.data(), 6, offsets, false, false, false, nullptr, 0, kNaN, -0.5, 0,
       "truncated_at = -0.5: must be in (0, 1], or NaN for values as they are"},
      {"q is p", p.data(), 6, offsets, false, false, false, nullptr, 0, kNaN, kNaN, 1,
       "out->q overlaps p: the arrays must be distinct"},
      {"lfdr is q", p.data(), 6, offsets, false, false, false, nullptr, 0, kNaN, kNaN, 2,
       "out->lfdr overlaps out->q: the arrays must be distinct"},
      {"n overlaps n_missing", p.data(), 6, offsets, false, false, false, nullptr, 0, kNaN, kNaN, 3,
       "out->n_missing overlaps out->n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t groups = c.offsets.size() - 1;
    Results res(groups, 6);
    const Results untouched(groups, 6);
    // The case where q is p points the output at this copy, so that a stray write would not spoil
    // p for the cases after it.
    std::vector<double> p_copy = p;
    tarvel_group_results out = res.all();
    if (c.null_status) out.status = nullptr;
    if (c.alias == 1) out.q = p_copy.data();
    if (c.alias == 2) out.lfdr = out.q;
    // A partial overlap: n_missing starts at the second entry of n, so the two pointers differ and
    // comparing them for equality would not find it.
    if (c.alias == 3) out.n_missing = out.n + 1;
    const double *values = c.p == nullptr ? nullptr : (c.alias == 1 ? p_copy.data() : c.p);
    std::size_t failed = 99;
    tarvel_error err;
    const tarvel_status st =
        tarvel_fit_groups(values, c.n, c.null_offsets ? nullptr : c.offsets.data(), groups, c.settings, c.q_mode,
                          c.pi0, c.truncated_at, c.null_out ? nullptr : &out, &failed, &err);
    EXPECT_EQ(st, TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    EXPECT_NE(std::string(err.message).find(c.message), std::string::npos) << err.message;
    // The count is an output too, and must keep its starting value when the call is refused.
    EXPECT_EQ(failed, 99u);
    EXPECT_EQ(res.status, untouched.status);
    EXPECT_EQ(res.messages, untouched.messages);
    EXPECT_EQ(res.n, untouched.n);
    for (std::size_t i = 0; i < res.q.size(); ++i) {
      EXPECT_EQ(bits(res.q[i]), bits(-1.0));
      EXPECT_EQ(bits(res.lfdr[i]), bits(-1.0));
    }
    // Compared as bytes because p contains a NaN, which would make an == on the vectors false even
    // for an untouched copy.
    EXPECT_EQ(std::memcmp(p_copy.data(), p.data(), sizeof(double) * p.size()), 0);
  }
  // No groups and no values is a call with nothing to do.
  const std::size_t zero = 0;
  int status = -1;
  tarvel_group_results out{};
  out.status = &status;
  std::size_t failed = 99;
  EXPECT_EQ(tarvel_fit_groups(nullptr, 0, &zero, 0, nullptr, TARVEL_Q_SAFE, kNaN, kNaN, &out, &failed, nullptr),
            TARVEL_OK);
  // Unlike a refused call, this one succeeds and does write the count, while status has no group
  // to receive and stays at -1.
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(status, -1);
}

}  // namespace
