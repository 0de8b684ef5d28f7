// Tallies: the fit of a tally against tarvel_fit_create on the same values,
// bit for bit, for many samples, settings and splits into adds and merges;
// adds that fail leave the tally as it was; merges of other settings are
// refused; more than 2^31 values through merges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;

struct TallyDeleter {
  void operator()(tarvel_tally *t) const { tarvel_tally_free(t); }
};
using TallyPtr = std::unique_ptr<tarvel_tally, TallyDeleter>;

TallyPtr new_tally(const tarvel_settings &s) {
  tarvel_tally *t = nullptr;
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_create(&s, &t, &e), TARVEL_OK) << e.message;
  return TallyPtr(t);
}

FitPtr fit_of(const std::vector<double> &p, const tarvel_settings &s) {
  tarvel_fit *f = nullptr;
  tarvel_error e;
  EXPECT_EQ(tarvel_fit_create(p.data(), p.size(), &s, &f, &e), TARVEL_OK) << e.message;
  return FitPtr(f);
}

FitPtr fit_of(const tarvel_tally *t) {
  tarvel_fit *f = nullptr;
  tarvel_error e;
  EXPECT_EQ(tarvel_fit_from_tally(t, &f, &e), TARVEL_OK) << e.message;
  return FitPtr(f);
}

// Everything a host reads of a fit, compared bit for bit.
void expect_same_fit(const tarvel_fit *a, const tarvel_fit *b, const std::vector<double> &p,
                     const std::string &where) {
  ASSERT_NE(a, nullptr) << where;
  ASSERT_NE(b, nullptr) << where;
  EXPECT_EQ(tarvel_fit_r(a), tarvel_fit_r(b)) << where;
  EXPECT_EQ(tarvel_fit_k(a), tarvel_fit_k(b)) << where;
  EXPECT_EQ(bits(tarvel_fit_pi0(a)), bits(tarvel_fit_pi0(b))) << where;
  EXPECT_EQ(bits(tarvel_fit_pi0_raw(a)), bits(tarvel_fit_pi0_raw(b))) << where;
  EXPECT_EQ(bits(tarvel_fit_mse(a)), bits(tarvel_fit_mse(b))) << where;
  EXPECT_EQ(bits(tarvel_fit_pi0_se(a)), bits(tarvel_fit_pi0_se(b))) << where;
  EXPECT_EQ(tarvel_fit_n(a), tarvel_fit_n(b)) << where;
  EXPECT_EQ(tarvel_fit_n_missing(a), tarvel_fit_n_missing(b)) << where;
  EXPECT_EQ(tarvel_fit_warnings(a), tarvel_fit_warnings(b)) << where;
  EXPECT_EQ(tarvel_fit_null_sides(a), tarvel_fit_null_sides(b)) << where;
  EXPECT_EQ(bits(tarvel_fit_null_centre(a)), bits(tarvel_fit_null_centre(b))) << where;
  EXPECT_EQ(bits(tarvel_fit_null_centre_se(a)), bits(tarvel_fit_null_centre_se(b))) << where;
  EXPECT_EQ(bits(tarvel_fit_null_spread(a)), bits(tarvel_fit_null_spread(b))) << where;
  EXPECT_EQ(bits(tarvel_fit_null_spread_se(a)), bits(tarvel_fit_null_spread_se(b))) << where;
  for (int mode = TARVEL_Q_SAFE; mode <= TARVEL_Q_BH; ++mode) {
    EXPECT_EQ(bits(tarvel_fit_pi0_of_mode(a, mode)), bits(tarvel_fit_pi0_of_mode(b, mode))) << where;
    EXPECT_STREQ(tarvel_fit_pi0_of_mode_reason(a, mode), tarvel_fit_pi0_of_mode_reason(b, mode)) << where;
  }
  const std::size_t length = tarvel_fit_path_length(a);
  ASSERT_EQ(length, tarvel_fit_path_length(b)) << where;
  std::vector<int> ra(length), ka(length), rb(length), kb(length);
  std::vector<double> ca(length), cb(length);
  ASSERT_EQ(tarvel_fit_path(a, length, ra.data(), ka.data(), ca.data(), nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_fit_path(b, length, rb.data(), kb.data(), cb.data(), nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < length; ++i) {
    EXPECT_EQ(ra[i], rb[i]) << where << " path " << i;
    EXPECT_EQ(ka[i], kb[i]) << where << " path " << i;
    EXPECT_EQ(bits(ca[i]), bits(cb[i])) << where << " path " << i;
  }
  // Both densities on a grid and at the values, and the local FDR at the values.
  std::vector<double> x;
  for (int i = 0; i <= 200; ++i) x.push_back(i / 200.0);
  for (std::size_t i = 0; i < p.size() && i < 500; ++i) x.push_back(p[i]);
  std::vector<double> da(x.size()), db(x.size());
  for (int which : {TARVEL_DENSITY_BERNSTEIN, TARVEL_DENSITY_LFDR}) {
    ASSERT_EQ(tarvel_fit_density(a, which, x.data(), x.size(), da.data(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_fit_density(b, which, x.data(), x.size(), db.data(), nullptr), TARVEL_OK);
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_EQ(bits(da[i]), bits(db[i])) << where << " density " << which << " at " << x[i];
  }
  ASSERT_EQ(tarvel_lfdr(a, x.data(), x.size(), da.data(), nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_lfdr(b, x.data(), x.size(), db.data(), nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(da[i]), bits(db[i])) << where << " lfdr at " << x[i];
  ASSERT_EQ(tarvel_fit_null_p(a, x.data(), x.size(), da.data(), nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_fit_null_p(b, x.data(), x.size(), db.data(), nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(bits(da[i]), bits(db[i])) << where << " null p at " << x[i];
}

// The tally of p made by adds of random sizes into several shards, merged in
// a random order.
TallyPtr tally_in_pieces(const std::vector<double> &p, const tarvel_settings &s, SplitMix &rng) {
  const int shards = static_cast<int>(rng.between(1, 5));
  std::vector<TallyPtr> parts;
  for (int i = 0; i < shards; ++i) parts.push_back(new_tally(s));
  std::size_t at = 0;
  while (at < p.size()) {
    const std::size_t size = std::min<std::size_t>(p.size() - at, static_cast<std::size_t>(rng.between(1, 5000)));
    tarvel_tally *into = parts[static_cast<std::size_t>(rng.between(0, shards - 1))].get();
    tarvel_error e;
    EXPECT_EQ(tarvel_tally_add(into, p.data() + at, size, &e), TARVEL_OK) << e.message;
    at += size;
  }
  while (parts.size() > 1) {
    const std::size_t i = static_cast<std::size_t>(rng.between(0, static_cast<long long>(parts.size()) - 1));
    std::size_t j = static_cast<std::size_t>(rng.between(0, static_cast<long long>(parts.size()) - 2));
    if (j >= i) ++j;
    tarvel_error e;
    EXPECT_EQ(tarvel_tally_merge(parts[i].get(), parts[j].get(), &e), TARVEL_OK) << e.message;
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
  }
  return std::move(parts[0]);
}

struct Sample {
  const char *name;
  std::vector<double> values;
};

std::vector<Sample> samples() {
  SplitMix rng(2024);
  std::vector<Sample> out;
  auto uniform = [&](std::size_t n) {
    std::vector<double> v(n);
    for (double &x : v) x = rng.unit();
    return v;
  };
  auto mixture = [&](std::size_t n, double pi0) {
    std::vector<double> v(n);
    for (double &x : v) {
      x = rng.unit();
      if (!rng.chance(pi0)) x = std::pow(x, 6.0);
    }
    return v;
  };
  out.push_back({"one value", {0.3}});
  out.push_back({"two distinct values", {0.2, 0.7, 0.2, 0.7, 0.7}});
  out.push_back({"uniform 50", uniform(50)});
  out.push_back({"mixture 2000", mixture(2000, 0.8)});
  out.push_back({"mixture 30000", mixture(30000, 0.7)});
  out.push_back({"uniform 40000", uniform(40000)});
  // Rounded to two decimals: ties, exact 0 and 1, values on grid points.
  std::vector<double> rounded = mixture(25000, 0.9);
  for (double &x : rounded) x = std::round(x * 100.0) / 100.0;
  out.push_back({"rounded 25000", rounded});
  // Grid points j/k of many degrees and the doubles either side of them,
  // with NaN, -0.0, 0 and 1 among them.
  std::vector<double> edges;
  for (int k = 1; k <= 120; ++k)
    for (int j = 0; j <= k; ++j) {
      const double x = static_cast<double>(j) / k;
      edges.push_back(x);
      if (x > 0.0) edges.push_back(std::nextafter(x, 0.0));
      if (x < 1.0) edges.push_back(std::nextafter(x, 1.0));
    }
  // The edges of the null's coarse bins near 1 (1 - 2^-d) and either side.
  for (int d = 5; d <= 15; ++d) {
    const double x = 1.0 - std::ldexp(1.0, -d);
    for (double y : {x, std::nextafter(x, 0.0), std::nextafter(x, 1.0)}) edges.push_back(y);
  }
  for (int i = 0; i < 300; ++i) edges.push_back(std::numeric_limits<double>::quiet_NaN());
  edges.push_back(-0.0);
  edges.push_back(1.0);
  std::vector<double> shuffled = edges;
  for (std::size_t i = shuffled.size(); i > 1; --i)
    std::swap(shuffled[i - 1], shuffled[static_cast<std::size_t>(rng.between(0, static_cast<long long>(i) - 1))]);
  out.push_back({"grid points and neighbours", shuffled});
  std::vector<double> many_ones = mixture(20000, 0.6);
  for (std::size_t i = 0; i < many_ones.size(); i += 7) many_ones[i] = 1.0;
  out.push_back({"many ones 20000", many_ones});
  // Nulls whose z spreads wider than N(0, 1), two-sided, with alternatives:
  // an estimated null away from the uniform one.
  std::vector<double> wide(30000);
  for (double &x : wide) {
    const double u = 1.0 - rng.unit(), v = rng.unit();
    const double z = std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    x = std::erfc(std::fabs(rng.chance(0.9) ? 1.25 * z : z + 3.0) / std::sqrt(2.0));
  }
  out.push_back({"wide two-sided null 30000", wide});
  return out;
}

std::vector<std::pair<const char *, tarvel_settings>> settings_table() {
  std::vector<std::pair<const char *, tarvel_settings>> out;
  const tarvel_settings d = tarvel_settings_default();
  out.push_back({"defaults", d});
  tarvel_settings direct_raw = d;
  direct_raw.criterion = TARVEL_CRITERION_DIRECT;
  direct_raw.heights = TARVEL_HEIGHTS_RAW;
  out.push_back({"direct, raw heights", direct_raw});
  tarvel_settings wide = d;
  wide.k_start = 30;
  wide.k_limit = 160;
  wide.r_start = 5;
  wide.rise_tolerance = 3;
  out.push_back({"k_start 30, k_limit 160", wide});
  tarvel_settings fixed = d;
  fixed.patience = -1;
  fixed.k_start = 40;
  out.push_back({"no search, (2, 40)", fixed});
  tarvel_settings low = d;
  low.k_start = 3;
  low.k_limit = 3;
  out.push_back({"k_start 3, no upward phase", low});
  return out;
}

TEST(Tally, FitOfATallyIsTheFitOfItsValuesForAnySplit) {
  SplitMix rng(7);
  for (const Sample &sample : samples())
    for (const auto &named : settings_table()) {
      const tarvel_settings &s = named.second;
      const FitPtr whole = fit_of(sample.values, s);
      for (int split = 0; split < 3; ++split) {
        const TallyPtr t = tally_in_pieces(sample.values, s, rng);
        const FitPtr pieces = fit_of(t.get());
        expect_same_fit(whole.get(), pieces.get(), sample.values,
                        std::string(sample.name) + ", " + named.first + ", split " + std::to_string(split));
      }
    }
}

// With the empirical null a tally that holds its values gives the fit of
// its values for any split; one that counts them is refused, and so is a
// sample without an estimate of the null, in both forms alike.
TEST(Tally, EmpiricalNullOfATallyIsTheFitOfItsValuesOrRefused) {
  SplitMix rng(8);
  tarvel_settings s = tarvel_settings_default();
  s.null = TARVEL_NULL_EMPIRICAL;
  for (const Sample &sample : samples()) {
    tarvel_fit *made = nullptr;
    tarvel_error e;
    const tarvel_status direct = tarvel_fit_create(sample.values.data(), sample.values.size(), &s, &made, &e);
    const FitPtr whole(made);
    const TallyPtr t = tally_in_pieces(sample.values, s, rng);
    const bool held = sample.values.size() <= 12000;
    tarvel_fit *f = nullptr;
    const tarvel_status from = tarvel_fit_from_tally(t.get(), &f, &e);
    const FitPtr pieces(f);
    if (direct != TARVEL_OK || !held) {
      EXPECT_EQ(from, TARVEL_EINVAL) << sample.name;
      EXPECT_NE(std::strstr(e.message, "null = empirical: "), nullptr) << sample.name << ": " << e.message;
      continue;
    }
    ASSERT_EQ(from, TARVEL_OK) << sample.name << ": " << e.message;
    expect_same_fit(whole.get(), pieces.get(), sample.values, std::string(sample.name) + ", empirical null");
  }
}

TEST(Tally, CountsAndKeyAndSettings) {
  tarvel_settings s = tarvel_settings_default();
  s.k_limit = 60;
  const TallyPtr t = new_tally(s);
  const double p[] = {0.1, std::nan(""), 0.5, 1.0, std::nan("")};
  ASSERT_EQ(tarvel_tally_add(t.get(), p, 5, nullptr), TARVEL_OK);
  EXPECT_EQ(tarvel_tally_n(t.get()), 3u);
  EXPECT_EQ(tarvel_tally_n_missing(t.get()), 2u);
  EXPECT_EQ(tarvel_tally_settings(t.get()).k_limit, 60);
  EXPECT_STREQ(tarvel_tally_key(t.get()), "");
  ASSERT_EQ(tarvel_tally_set_key(t.get(), "chr7\tliver", nullptr), TARVEL_OK);
  EXPECT_STREQ(tarvel_tally_key(t.get()), "chr7\tliver");
  const std::string long_key(65536, 'x');
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_set_key(t.get(), long_key.c_str(), &e), TARVEL_EINVAL);
  EXPECT_NE(std::strstr(e.message, "65536 bytes"), nullptr) << e.message;
  EXPECT_STREQ(tarvel_tally_key(t.get()), "chr7\tliver");
  ASSERT_EQ(tarvel_tally_set_key(t.get(), nullptr, nullptr), TARVEL_OK);
  EXPECT_STREQ(tarvel_tally_key(t.get()), "");

  tarvel_settings bad = s;
  bad.r_start = 1;
  tarvel_tally *none = reinterpret_cast<tarvel_tally *>(&e);
  EXPECT_EQ(tarvel_tally_create(&bad, &none, &e), TARVEL_EINVAL);
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(std::strstr(e.message, "r_start"), nullptr) << e.message;

  const TallyPtr empty = new_tally(s);
  tarvel_fit *f = reinterpret_cast<tarvel_fit *>(&e);
  EXPECT_EQ(tarvel_fit_from_tally(empty.get(), &f, &e), TARVEL_EINVAL);
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(std::strstr(e.message, "no values"), nullptr) << e.message;
}

// A value outside [0, 1] is refused with its position among all the values
// the tally has seen, and the tally is as it was: an add that then gives the
// rest of the values yields the fit of the good values alone.  Failing adds
// are tried while the tally holds values, across the change to counts and
// once it counts.
TEST(Tally, AFailedAddLeavesTheTallyAsItWas) {
  const tarvel_settings s = tarvel_settings_default();
  SplitMix rng(99);
  std::vector<double> good(30000);
  for (double &x : good) x = rng.unit() < 0.8 ? rng.unit() : std::pow(rng.unit(), 5.0);
  good[17] = std::nan("");
  const FitPtr whole = fit_of(good, s);
  for (std::size_t first : {std::size_t{100}, std::size_t{12000}, std::size_t{20000}}) {
    for (double bad : {-0.5, 1.5, std::numeric_limits<double>::infinity()}) {
      const TallyPtr t = new_tally(s);
      ASSERT_EQ(tarvel_tally_add(t.get(), good.data(), first, nullptr), TARVEL_OK);
      // The next 10000 good values, then a bad one.
      std::vector<double> batch(good.begin() + static_cast<std::ptrdiff_t>(first),
                                good.begin() + static_cast<std::ptrdiff_t>(first + 10000));
      batch.push_back(bad);
      tarvel_error e;
      ASSERT_EQ(tarvel_tally_add(t.get(), batch.data(), batch.size(), &e), TARVEL_EINVAL);
      const std::string expected = "p[10000] = " + std::string(bad == 1.5 ? "1.5" : bad < 0 ? "-0.5" : "inf") +
                                   " (value " + std::to_string(first + 10000) + " of the tally";
      EXPECT_NE(std::string(e.message).find(expected), std::string::npos) << e.message;
      EXPECT_EQ(tarvel_tally_n(t.get()) + tarvel_tally_n_missing(t.get()), first);
      ASSERT_EQ(tarvel_tally_add(t.get(), good.data() + first, good.size() - first, nullptr), TARVEL_OK);
      const FitPtr after = fit_of(t.get());
      expect_same_fit(whole.get(), after.get(), good, "bad value after " + std::to_string(first));
    }
  }
}

TEST(Tally, MergeRefusesOtherSettingsAndItself) {
  tarvel_settings a = tarvel_settings_default();
  tarvel_settings b = a;
  b.k_limit = 200;
  const TallyPtr ta = new_tally(a), tb = new_tally(b);
  const double p[] = {0.2, 0.4};
  ASSERT_EQ(tarvel_tally_add(ta.get(), p, 2, nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_tally_add(tb.get(), p, 1, nullptr), TARVEL_OK);
  tarvel_error e;
  EXPECT_EQ(tarvel_tally_merge(ta.get(), tb.get(), &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "tally of other settings: k_limit 100 and 200");
  EXPECT_EQ(tarvel_tally_n(ta.get()), 2u);
  EXPECT_EQ(tarvel_tally_merge(ta.get(), ta.get(), &e), TARVEL_EINVAL);
  EXPECT_EQ(tarvel_tally_n(ta.get()), 2u);
  b = a;
  b.criterion = TARVEL_CRITERION_DIRECT;
  const TallyPtr tc = new_tally(b);
  EXPECT_EQ(tarvel_tally_merge(ta.get(), tc.get(), &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "tally of other settings: criterion approx and direct");
  b = a;
  b.null = TARVEL_NULL_EMPIRICAL;
  const TallyPtr td = new_tally(b);
  EXPECT_EQ(tarvel_tally_merge(ta.get(), td.get(), &e), TARVEL_EINVAL);
  EXPECT_STREQ(e.message, "tally of other settings: null theoretical and empirical");
  EXPECT_EQ(tarvel_tally_n(ta.get()), 2u);
}

// More than 2^31 values through a tally without an array of them: the tally
// of a chunk merged 2049 times into one (2^31 + 2^20 values).  The same
// merges below 2^31 give the same fit as the adds of the values themselves,
// and above it the counts carry on exactly: the fit reads them as doubles.
TEST(Tally, MoreValuesThanAnIntHoldsThroughMerges) {
  const tarvel_settings s = tarvel_settings_default();
  SplitMix rng(5);
  std::vector<double> chunk(std::size_t{1} << 20);
  for (double &x : chunk) x = rng.unit() < 0.9 ? rng.unit() : std::pow(rng.unit(), 8.0);
  const TallyPtr one = new_tally(s);
  ASSERT_EQ(tarvel_tally_add(one.get(), chunk.data(), chunk.size(), nullptr), TARVEL_OK);

  // Eight copies by adds and by merges: the same fit.
  const TallyPtr added = new_tally(s), merged = new_tally(s);
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(tarvel_tally_add(added.get(), chunk.data(), chunk.size(), nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_tally_merge(merged.get(), one.get(), nullptr), TARVEL_OK);
  }
  expect_same_fit(fit_of(added.get()).get(), fit_of(merged.get()).get(), chunk, "8 copies");

  const TallyPtr big = new_tally(s);
  const std::uint64_t copies = 2049;
  for (std::uint64_t i = 0; i < copies; ++i) ASSERT_EQ(tarvel_tally_merge(big.get(), one.get(), nullptr), TARVEL_OK);
  EXPECT_EQ(tarvel_tally_n(big.get()), copies * chunk.size());
  const FitPtr f = fit_of(big.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tarvel_fit_n(f.get()), copies * chunk.size());
  // The distribution is the chunk's: the same pair and nearly the same pi0
  // (only the criterion's variance term, divided by n, differs).
  const FitPtr base = fit_of(one.get());
  EXPECT_NEAR(tarvel_fit_pi0(f.get()), tarvel_fit_pi0(base.get()), 0.05);
  EXPECT_GT(tarvel_fit_k(f.get()), 3);
  EXPECT_TRUE(std::isfinite(tarvel_fit_pi0_se(f.get())));
  EXPECT_LT(tarvel_fit_pi0_se(f.get()), tarvel_fit_pi0_se(base.get()));
  EXPECT_EQ(tarvel_fit_warnings(f.get()) & ~TARVEL_WARN_K_AT_BOUND, 0u);
}

}  // namespace
