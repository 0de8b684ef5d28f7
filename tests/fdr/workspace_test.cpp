// Fits made with a workspace against the same fits made without one: every
// result the header names, bit for bit, over samples of every size the
// search treats differently and over the settings that change what a pass
// reads, with one workspace reused across all of them in two orders (so
// that values kept for one sample and setting are read by the others); the
// fit of a tally; and a workspace that two threads use at once, which must
// either give the right fit or refuse the call, never a wrong fit.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fdr_support.h"
#include "tarvel_fdr.h"

namespace {

using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;

struct WorkspaceDeleter {
  void operator()(tarvel_workspace *ws) const { tarvel_workspace_free(ws); }
};
using WorkspacePtr = std::unique_ptr<tarvel_workspace, WorkspaceDeleter>;

WorkspacePtr new_workspace() {
  tarvel_workspace *ws = nullptr;
  EXPECT_EQ(tarvel_workspace_create(&ws, nullptr), TARVEL_OK);
  return WorkspacePtr(ws);
}

// Every result of a fit as 64-bit words: the figures, the warnings, the
// null, the path, both densities on a sweep, the q-values of every mode and
// the local FDR of the sample.
std::vector<std::uint64_t> words_of(const tarvel_fit *fit, const std::vector<double> &p) {
  std::vector<std::uint64_t> w;
  auto add = [&](double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    w.push_back(b);
  };
  w.push_back(static_cast<std::uint64_t>(tarvel_fit_r(fit)));
  w.push_back(static_cast<std::uint64_t>(tarvel_fit_k(fit)));
  w.push_back(tarvel_fit_warnings(fit));
  w.push_back(tarvel_fit_n(fit));
  w.push_back(tarvel_fit_n_missing(fit));
  w.push_back(static_cast<std::uint64_t>(tarvel_fit_null_used(fit)));
  for (double v : {tarvel_fit_pi0(fit), tarvel_fit_pi0_raw(fit), tarvel_fit_mse(fit), tarvel_fit_pi0_se(fit),
                   tarvel_fit_pi0_q(fit), tarvel_fit_null_centre(fit), tarvel_fit_null_spread(fit)})
    add(v);
  const std::size_t length = tarvel_fit_path_length(fit);
  std::vector<int> r(length), k(length);
  std::vector<double> c(length);
  EXPECT_EQ(tarvel_fit_path(fit, length, r.data(), k.data(), c.data(), nullptr), TARVEL_OK);
  for (std::size_t i = 0; i < length; ++i) {
    w.push_back(static_cast<std::uint64_t>(r[i]) << 32 | static_cast<std::uint32_t>(k[i]));
    add(c[i]);
  }
  std::vector<double> x;
  for (int i = 0; i <= 200; ++i) x.push_back(i / 200.0);
  std::vector<double> out(x.size());
  for (int which : {TARVEL_DENSITY_BERNSTEIN, TARVEL_DENSITY_LFDR}) {
    EXPECT_EQ(tarvel_fit_density(fit, which, x.data(), x.size(), out.data(), nullptr), TARVEL_OK);
    for (double v : out) add(v);
  }
  std::vector<double> q(p.size());
  for (int mode : {TARVEL_Q_SAFE, TARVEL_Q_ADAPTIVE, TARVEL_Q_BH})
    if (tarvel_fit_qvalues(fit, mode, p.data(), p.size(), q.data(), nullptr) == TARVEL_OK)
      for (double v : q) add(v);
  if (tarvel_lfdr(fit, p.data(), p.size(), q.data(), nullptr) == TARVEL_OK)
    for (double v : q) add(v);
  return w;
}

// Samples of the sizes and shapes the search treats differently: a few
// values (searches that run to large degrees), ties, exact 0 and 1, NaN,
// a strong signal, and enough values for the grid layout of the sample.
std::vector<std::vector<double>> samples() {
  std::vector<std::vector<double>> all;
  SplitMix rng(2024);
  for (int n : {1, 2, 3, 4, 7, 30, 200, 1000, 5000}) {
    std::vector<double> p(static_cast<std::size_t>(n));
    for (double &v : p) v = rng.unit();
    all.push_back(p);
    // A signal near 0 and a rounded, tied copy with NaN, 0 and 1 in it.
    for (double &v : p) v = rng.unit() < 0.3 ? std::pow(rng.unit(), 8.0) : v;
    all.push_back(p);
    for (double &v : p) v = std::round(v * 50.0) / 50.0;
    if (n >= 4) {
      p[0] = NAN;
      p[1] = 0.0;
      p[2] = 1.0;
    }
    all.push_back(p);
  }
  return all;
}

std::vector<tarvel_settings> settings_table() {
  std::vector<tarvel_settings> s(6, tarvel_settings_default());
  s[1].criterion = TARVEL_CRITERION_DIRECT;
  s[2].heights = TARVEL_HEIGHTS_RAW;
  s[3].criterion = TARVEL_CRITERION_DIRECT;
  s[3].heights = TARVEL_HEIGHTS_RAW;
  s[3].k_limit = 40;
  s[4].k_start = 30;
  s[4].k_limit = 150;
  s[4].rise_tolerance = 4;
  s[5].r_start = 3;
  s[5].k_start = 5;
  s[5].patience = -1;  // no search: the starting pair alone
  return s;
}

TEST(Workspace, FitsWithOneAreTheBitsOfFitsWithout) {
  const auto all = samples();
  const auto settings = settings_table();
  std::vector<std::vector<std::uint64_t>> plain;
  for (const auto &p : all)
    for (const tarvel_settings &s : settings) {
      tarvel_fit *fit = nullptr;
      ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), &s, &fit, nullptr), TARVEL_OK);
      plain.push_back(words_of(fit, p));
      tarvel_fit_free(fit);
    }
  // One workspace for everything, through the cases forwards and then
  // backwards: the second sweep reads what the first kept and must add
  // nothing to it.
  const WorkspacePtr ws = new_workspace();
  EXPECT_EQ(tarvel_workspace_bytes(ws.get()), 0u);
  std::size_t after_first = 0;
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (std::size_t c = 0; c < plain.size(); ++c) {
      const std::size_t i = sweep == 0 ? c : plain.size() - 1 - c;
      const auto &p = all[i / settings.size()];
      const tarvel_settings &s = settings[i % settings.size()];
      tarvel_fit *fit = nullptr;
      tarvel_error err;
      ASSERT_EQ(tarvel_fit_create_with(p.data(), p.size(), &s, ws.get(), &fit, &err), TARVEL_OK) << err.message;
      const FitPtr owned(fit);
      EXPECT_EQ(words_of(fit, p), plain[i]) << "sample " << i / settings.size() << " (n = " << p.size()
                                            << "), settings " << i % settings.size() << ", sweep " << sweep;
    }
    if (sweep == 0) after_first = tarvel_workspace_bytes(ws.get());
  }
  EXPECT_GT(after_first, 0u);
  EXPECT_EQ(tarvel_workspace_bytes(ws.get()), after_first);
  EXPECT_LE(after_first, std::size_t{64} << 20);
}

// The fit of a tally, with the values it holds (few) and with counts (many),
// and the fit of values refused for what they are: the workspace changes
// neither the fit nor the failure.
TEST(Workspace, TallyFitsAndFailuresAreThoseWithout) {
  SplitMix rng(7);
  const WorkspacePtr ws = new_workspace();
  for (std::size_t n : {std::size_t{3}, std::size_t{500}, std::size_t{60000}}) {
    std::vector<double> p(n);
    for (double &v : p) v = rng.unit() < 0.2 ? rng.unit() * 1e-3 : rng.unit();
    tarvel_tally *tally = nullptr;
    ASSERT_EQ(tarvel_tally_create(nullptr, &tally, nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_tally_add(tally, p.data(), p.size(), nullptr), TARVEL_OK);
    tarvel_fit *plain = nullptr, *with = nullptr;
    ASSERT_EQ(tarvel_fit_from_tally(tally, &plain, nullptr), TARVEL_OK);
    ASSERT_EQ(tarvel_fit_from_tally_with(tally, ws.get(), &with, nullptr), TARVEL_OK);
    EXPECT_EQ(words_of(with, p), words_of(plain, p)) << "n = " << n;
    tarvel_fit_free(plain);
    tarvel_fit_free(with);
    tarvel_tally_free(tally);
  }
  const double bad[] = {0.5, 1.5};
  tarvel_error plain_err, with_err;
  tarvel_fit *fit = reinterpret_cast<tarvel_fit *>(&plain_err);  // overwritten with NULL
  EXPECT_EQ(tarvel_fit_create(bad, 2, nullptr, &fit, &plain_err), TARVEL_EINVAL);
  EXPECT_EQ(fit, nullptr);
  fit = reinterpret_cast<tarvel_fit *>(&with_err);
  EXPECT_EQ(tarvel_fit_create_with(bad, 2, nullptr, ws.get(), &fit, &with_err), TARVEL_EINVAL);
  EXPECT_EQ(fit, nullptr);
  EXPECT_STREQ(with_err.message, plain_err.message);
  // NULL for the workspace is the plain call; NULL out pointers are refused.
  const double ok[] = {0.1, 0.4, 0.9};
  EXPECT_EQ(tarvel_fit_create_with(ok, 3, nullptr, nullptr, &fit, nullptr), TARVEL_OK);
  tarvel_fit_free(fit);
  EXPECT_EQ(tarvel_fit_create_with(ok, 3, nullptr, ws.get(), nullptr, nullptr), TARVEL_EINVAL);
  EXPECT_EQ(tarvel_workspace_create(nullptr, &with_err), TARVEL_EINVAL);
  EXPECT_NE(std::string(with_err.message).find("workspace"), std::string::npos) << with_err.message;
  tarvel_workspace_free(nullptr);
  EXPECT_EQ(tarvel_workspace_bytes(nullptr), 0u);
}

// One workspace used by two threads at the same moment (which the header
// says not to do): each call either makes the right fit or is refused with
// TARVEL_EINVAL and a message that says why, and the workspace stays good
// for the calls after.
TEST(Workspace, SharedByTwoThreadsAtOnceIsRefusedNeverWrong) {
  SplitMix rng(11);
  std::vector<std::vector<double>> p(2);
  for (auto &s : p) {
    s.resize(400);
    for (double &v : s) v = rng.unit();
  }
  std::vector<std::vector<std::uint64_t>> want;
  for (const auto &s : p) {
    tarvel_fit *fit = nullptr;
    ASSERT_EQ(tarvel_fit_create(s.data(), s.size(), nullptr, &fit, nullptr), TARVEL_OK);
    want.push_back(words_of(fit, s));
    tarvel_fit_free(fit);
  }
  const WorkspacePtr ws = new_workspace();
  std::atomic<int> refused{0}, wrong{0}, other{0};
  auto run = [&](int t) {
    for (int round = 0; round < 12; ++round) {
      tarvel_fit *fit = nullptr;
      tarvel_error err;
      const tarvel_status st = tarvel_fit_create_with(p[t].data(), p[t].size(), nullptr, ws.get(), &fit, &err);
      if (st == TARVEL_OK) {
        if (words_of(fit, p[t]) != want[static_cast<std::size_t>(t)]) ++wrong;
        tarvel_fit_free(fit);
      } else if (st == TARVEL_EINVAL && fit == nullptr && std::strstr(err.message, "workspace: in use") != nullptr) {
        ++refused;
      } else {
        ++other;
      }
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // Free again: a call now is not refused, and gives the right fit.
  tarvel_fit *fit = nullptr;
  ASSERT_EQ(tarvel_fit_create_with(p[0].data(), p[0].size(), nullptr, ws.get(), &fit, nullptr), TARVEL_OK);
  EXPECT_EQ(words_of(fit, p[0]), want[0]);
  tarvel_fit_free(fit);
}

}  // namespace
