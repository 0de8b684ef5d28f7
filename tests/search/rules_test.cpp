// The rules of the search, with errors chosen by the test: the scans over r
// within a pass, the choice at the end of a pass and the two phases over k.
// A fake criterion records the r values it is asked for and answers from a
// table.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "search/rules.h"

namespace {

using tarvel::search::settle_pass;
using tarvel::search::run_phases;
using tarvel::search::scan;
using tarvel::search::State;

// Ordered comparisons with NaN are false, so a NaN error can neither count as a rise nor pass as
// an error at most the best so far. EXPECT_EQ on a NaN would fail as well, which is why the tables
// below use it for input errors but not in an expected state.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Answers with a fixed error per r and appends each r to `asked`, repeats included, so the list
// gives both the order and the number of questions. The record lives in the object itself: a scan
// that worked on a copy would leave the caller's `asked` empty.
struct FakeCriterion {
  std::map<int, double> errors;  // by r; every other r has the error `otherwise`
  double otherwise = 1.0;
  std::vector<int> asked;

  double operator()(int r) {
    asked.push_back(r);
    const auto it = errors.find(r);
    return it == errors.end() ? otherwise : it->second;
  }
};

// One pass for k as est_rk runs it: the scans into lists with room for
// k + 2 entries, then the choice.  Returns the number of stored candidates.
int one_pass(int k, int rise_tolerance, FakeCriterion &criterion, State &state, std::vector<int> *stored = nullptr) {
  // Both lists start out filled with -1, which is neither an r nor an error used in the tables. An
  // entry that scan counted but did not write would therefore show up as -1 in `stored`.
  std::vector<double> cand_err(static_cast<std::size_t>(k) + 2, -1.0);
  std::vector<int> cand_r(static_cast<std::size_t>(k) + 2, -1);
  // state.best_r serves as the centre of the scans, so the winner of one pass decides where the
  // next one starts. settle_pass may change it, hence the scan has to come first.
  const int t = scan(k, state.best_r, rise_tolerance, criterion, cand_err.data(), cand_r.data());
  // Only the first t entries were written by the scan; the rest of the k + 2 is still the filler.
  if (stored != nullptr) stored->assign(cand_r.begin(), cand_r.begin() + t);
  settle_pass(k, t, cand_err.data(), cand_r.data(), state);
  return t;
}

// One pass with its expected course. `order` is compared with both the r values asked for and
// those stored, so it must include the last candidate, although that one cannot win.
struct ScanCase {
  const char *name;
  int k;
  int best_r;
  int rise_tolerance;
  std::map<int, double> errors;  // every other r has the error 1.0
  std::vector<int> order;        // the r values asked for, in order
  int winner;                    // the r chosen by the pass
};

// The case with afresh-counted rises, traced for k = 12, centre 6, tolerance 1: going down, 0.4 to
// 0.5 at r = 4 is the first rise and 0.4 to 0.5 at r = 2 the second. Going up the count restarts:
// r = 7 rises from 0.5 to 0.6, r = 8 falls, r = 9 rises to 0.7 and, as the second rise, exceeds
// the tolerance. So 10 and 11 are not asked, and r = 5 wins its tie at 0.4 with r = 3 because it
// was stored earlier.
TEST(Scan, OrderOfTheCandidatesAndTheWinner) {
  const ScanCase cases[] = {
      {"down from 4, then up to 9; the last stored (r = 9) takes no part",
       10, 4, 4, {{9, 0.01}}, {4, 3, 2, 5, 6, 7, 8, 9}, 4},
      {"four rises are tolerated by a tolerance of 4",
       10, 4, 4, {{4, 0.9}, {3, 0.8}, {2, 0.7}, {5, 1.1}, {6, 1.2}, {7, 1.3}, {8, 1.4}, {9, 0.01}},
       {4, 3, 2, 5, 6, 7, 8, 9}, 2},
      {"the fourth rise ends the scan under a tolerance of 3",
       10, 4, 3, {{4, 0.9}, {3, 0.8}, {2, 0.7}, {5, 1.1}, {6, 1.2}, {7, 1.3}, {8, 1.4}, {9, 0.01}},
       {4, 3, 2, 5, 6, 7, 8}, 2},
      {"centre beyond k - 1: down from 9 only; r = 2 takes no part",
       10, 12, 5, {{2, 0.01}}, {9, 8, 7, 6, 5, 4, 3, 2}, 9},
      {"centre k - 1: no ascending scan", 10, 9, 0, {}, {9, 8, 7, 6, 5, 4, 3, 2}, 9},
      {"k = 4, centre 2: r = 2 then 3, and 2 wins", 4, 2, 0, {{2, 0.5}, {3, 0.01}}, {2, 3}, 2},
      {"k = 4, centre 3: r = 3 then 2, and 3 wins", 4, 3, 0, {{3, 0.5}, {2, 0.01}}, {3, 2}, 3},
      {"k = 4, centre far above: r = 3 then 2, and 3 wins", 4, 40, 0, {{3, 0.5}, {2, 0.01}}, {3, 2}, 3},
      {"the rise to the second candidate is not counted; the first ascending one is compared with r = 4",
       10, 6, 0, {{6, 0.5}, {5, 0.6}, {4, 0.7}, {7, 0.65}, {8, 0.66}}, {6, 5, 4, 7, 8}, 6},
      {"the first ascending candidate rises above r = 4", 10, 6, 0,
       {{6, 0.5}, {5, 0.6}, {4, 0.7}, {7, 0.75}}, {6, 5, 4, 7}, 6},
      {"falls after the second candidate are no rises", 10, 6, 0,
       {{6, 0.5}, {5, 0.6}, {4, 0.55}, {3, 0.5}, {2, 0.4}}, {6, 5, 4, 3, 2, 7}, 2},
      {"equal errors are no rises", 8, 4, 0, {}, {4, 3, 2, 5, 6, 7}, 4},
      {"a comparison with NaN is no rise", 8, 5, 0,
       {{5, 0.5}, {4, 0.6}, {3, kNaN}, {2, 0.9}, {6, 0.8}, {7, kNaN}}, {5, 4, 3, 2, 6, 7}, 5},
      {"the ascending scan counts its rises afresh", 12, 6, 1,
       {{6, 0.5}, {5, 0.4}, {4, 0.5}, {3, 0.4}, {2, 0.5}, {7, 0.6}, {8, 0.5}, {9, 0.7}, {10, 0.1}, {11, 0.1}},
       {6, 5, 4, 3, 2, 7, 8, 9}, 5},
      {"a descending candidate wins a tie with an ascending one", 8, 4, 3,
       {{4, 0.5}, {3, 0.3}, {2, 0.6}, {5, 0.3}, {6, 0.7}, {7, 0.1}}, {4, 3, 2, 5, 6, 7}, 3},
      {"within the ascending scan the smaller r wins a tie", 9, 2, 3,
       {{2, 0.9}, {3, 0.4}, {4, 0.6}, {5, 0.4}, {6, 0.8}, {7, 0.9}, {8, 0.1}}, {2, 3, 4, 5, 6, 7, 8}, 3},
      {"NaN errors rank after every number", 8, 4, 5,
       {{4, kNaN}, {3, kNaN}, {2, 0.9}, {5, kNaN}, {6, 0.95}}, {4, 3, 2, 5, 6, 7}, 2},
  };
  for (const ScanCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeCriterion criterion;
    criterion.errors = c.errors;
    State state;
    state.best_r = c.best_r;
    // No case has k = 99, so finding c.k here afterwards proves that the pass replaced the pair.
    state.best_k = 99;
    std::vector<int> stored;
    const int t = one_pass(c.k, c.rise_tolerance, criterion, state, &stored);
    EXPECT_EQ(criterion.asked, c.order);
    EXPECT_EQ(stored, c.order);
    EXPECT_EQ(t, static_cast<int>(c.order.size()));
    EXPECT_EQ(state.best_r, c.winner);
    EXPECT_EQ(state.best_k, c.k);
    // Each case has a candidate with an error of at most 100.0, the starting best_err, so its pass
    // must count as an improvement.
    EXPECT_EQ(state.stale_passes, 0);
  }
}

// The states list best_err, best_r, best_k and stale_passes in that order. In {kNaN, 0.7, 0.6,
// 0.1} the final 0.1 is left out and NaN loses to the numbers, so 0.6 at r = 2 is chosen.
struct ChooseCase {
  const char *name;
  State before;
  std::vector<double> cand_err;  // the last entry takes no part
  std::vector<int> cand_r;
  State after;
};

TEST(Choice, ComparesTheBestOfThePassWithTheBestSoFar) {
  const ChooseCase cases[] = {
      {"an equal error replaces the earlier pair", {0.25, 7, 12, 2}, {0.3, 0.25, 0.01}, {5, 4, 3}, {0.25, 4, 11, 0}},
      {"a larger error leaves it and counts a stale pass", {0.25, 7, 12, 2}, {0.3, 0.2500000001, 0.01}, {5, 4, 3},
       {0.25, 7, 12, 3}},
      {"the starting value 100.0 is accepted", {100.0, 5, 20, 0}, {100.0, 100.5}, {3, 2}, {100.0, 3, 11, 0}},
      {"errors above 100.0 keep the starting pair", {100.0, 5, 20, 0}, {150.0, 101.0, 0.1}, {4, 3, 2},
       {100.0, 5, 20, 1}},
      {"a NaN minimum is stale", {100.0, 5, 20, 4}, {kNaN, kNaN, 0.1}, {4, 3, 2}, {100.0, 5, 20, 5}},
      {"a NaN ahead of numbers does not hide them", {100.0, 5, 20, 4}, {kNaN, 0.7, 0.6, 0.1}, {4, 3, 2, 5},
       {0.6, 2, 11, 0}},
  };
  for (const ChooseCase &c : cases) {
    SCOPED_TRACE(c.name);
    State s = c.before;
    // Every case is settled as k = 11, a value that no `before` state holds, so a best_k of 11
    // marks an accepted pass and any other value a stale one.
    settle_pass(11, static_cast<int>(c.cand_err.size()), c.cand_err.data(), c.cand_r.data(), s);
    EXPECT_EQ(s.best_err, c.after.best_err);
    EXPECT_EQ(s.best_r, c.after.best_r);
    EXPECT_EQ(s.best_k, c.after.best_k);
    EXPECT_EQ(s.stale_passes, c.after.stale_passes);
  }
}

// A whole search over fake passes: the error of every candidate of the pass
// for k is error_of_k(k), so each pass is either an improvement or stale.
struct Search {
  std::vector<int> ks;
  State state;
};

// Runs both phases with real scans and choices. All candidates of a pass share one error, so no
// rise occurs and the tolerance of 2 has no effect; only the sequence of k and the stale count are
// under test.
Search search(int r_start, int k_start, int k_limit, int patience, const std::function<double(int)> &error_of_k) {
  Search out;
  out.state.best_r = r_start;
  out.state.best_k = k_start;
  // one_pass updates the state that run_phases hands in, and the stale count kept there is what
  // gets measured against the patience.
  run_phases(k_start, k_limit, patience, out.state, [&](int k, State &s) {
    out.ks.push_back(k);
    FakeCriterion criterion;
    criterion.otherwise = error_of_k(k);
    one_pass(k, 2, criterion, s);
    return true;
  });
  return out;
}

std::function<double(int)> table(std::map<int, double> by_k, double otherwise) {
  // The map is captured by value because the returned function outlives the argument it was built
  // from; a reference would dangle.
  return [by_k, otherwise](int k) {
    const auto it = by_k.find(k);
    return it == by_k.end() ? otherwise : it->second;
  };
}

struct PhaseCase {
  const char *name;
  int k_start;
  int k_limit;
  int patience;
  std::function<double(int)> error_of_k;
  std::vector<int> ks;  // the passes run, in order
  int best_k;
};

// Traced for the case where an improvement resets the count, with patience 1: k = 10 is accepted
// at 0.5, 9 is stale, 8 is accepted at 0.4 and clears the count, 7 and 6 are stale. Two stale
// passes exceed the patience, so k = 5 with its 0.1 is never reached and 8 stays best.
TEST(Phases, SequenceOfPasses) {
  const auto always_better = table({}, 0.5);  // equal errors replace: every pass improves
  const PhaseCase cases[] = {
      {"a negative patience runs no pass", 10, 20, -1, always_better, {}, 10},
      {"k_start = 3: no downward pass, upward from 4", 3, 6, 5, always_better, {4, 5}, 5},
      {"k_start = 4: the downward phase is one pass", 4, 5, 5, always_better, {4}, 4},
      {"k_limit below k_start: no upward pass", 4, -100, 5, always_better, {4}, 4},
      {"k_limit = k_start + 1: no upward pass", 7, 8, 5, always_better, {7, 6, 5, 4}, 4},
      {"down to 4, then up to k_limit - 1", 7, 11, 0, always_better, {7, 6, 5, 4, 8, 9, 10}, 10},
      {"patience 0: the downward phase ends at its first stale pass, the upward one still runs", 10, 14, 0,
       table({{10, 0.5}}, 0.7), {10, 9, 11}, 10},
      {"patience 1: the upward phase counts afresh", 10, 14, 1, table({{10, 0.5}}, 0.7), {10, 9, 8, 11, 12}, 10},
      {"an improvement resets the count", 10, 11, 1,
       table({{10, 0.5}, {9, 0.6}, {8, 0.4}, {7, 0.6}, {6, 0.6}, {5, 0.1}}, 0.7), {10, 9, 8, 7, 6}, 8},
      {"no error at most 100.0 keeps the starting pair", 8, 10, 1, table({}, 150.0), {8, 7, 9}, 8},
      {"NaN errors are stale", 8, 10, 0, table({}, kNaN), {8, 9}, 8},
      {"k_start below 3 with no room above: nothing runs", 2, 3, 4, always_better, {}, 2},
  };
  for (const PhaseCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Search s = search(5, c.k_start, c.k_limit, c.patience, c.error_of_k);
    EXPECT_EQ(s.ks, c.ks);
    EXPECT_EQ(s.state.best_k, c.best_k);
  }
}

// Passes do run here, at k = 8, 7 and 9, but 150.0 is above the starting best_err of 100.0, so
// none of them may touch any part of the pair or that error.
TEST(Phases, StartingPairSurvivesWhenNothingImproves) {
  const Search s = search(5, 8, 10, 1, table({}, 150.0));
  EXPECT_EQ(s.state.best_r, 5);
  EXPECT_EQ(s.state.best_k, 8);
  EXPECT_EQ(s.state.best_err, 100.0);
}

TEST(Phases, TheLargestStartDoesNotOverflow) {
  // Only the bookkeeping of k is exercised: a stale pass at INT_MAX ends the
  // downward phase, and k_start + 1 is beyond every k_limit.
  std::vector<int> ks;
  State state;
  run_phases(INT_MAX, INT_MAX, 0, state, [&](int k, State &s) {
    ks.push_back(k);
    // Counting the stale pass by hand stands in for one_pass, whose lists of k + 2 entries would
    // be enormous at this k.
    ++s.stale_passes;
    return true;
  });
  EXPECT_EQ(ks, std::vector<int>{INT_MAX});
  ks.clear();
  // Starting two below the maximum leaves room for exactly one upward pass: INT_MAX - 1 is below
  // the limit, while INT_MAX itself is not.
  run_phases(INT_MAX - 2, INT_MAX, 0, state, [&](int k, State &s) {
    ks.push_back(k);
    ++s.stale_passes;
    return true;
  });
  EXPECT_EQ(ks, (std::vector<int>{INT_MAX - 2, INT_MAX - 1}));
}

}  // namespace
