// Bad input to every function of libtarvel_fdr.  Each call must return its
// status, with and without a tarvel_error; the message must name what was
// wrong (the argument, its value and, for a value out of range, the allowed
// range); nothing may be written to standard output or standard error; no
// output array may be touched; and the process goes on.  Memory refusals
// are produced for real in child processes under an address-space limit.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fdr_support.h"
#include "support/child.h"
#include "support/expect.h"

namespace {

using tarvel_fdr_test::bits;
using tarvel_fdr_test::CapturedStdio;
using tarvel_fdr_test::est_rk_pair;
using tarvel_fdr_test::FitPtr;
using tarvel_fdr_test::SplitMix;
using tarvel_test::address_space_with_headroom;
using tarvel_test::ChildResult;
using tarvel_test::run_child;
using tarvel_test::SharedArray;

constexpr double kInf = std::numeric_limits<double>::infinity();
// std::nan is not constexpr, so this constant is const where kInf is constexpr. It stands ahead of
// kBadSamples, which uses it, because objects at namespace scope in one file are initialised in
// the order they are written.
const double kNaN = std::nan("");
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A call of the library with the caller's tarvel_error (which may be NULL).
using Call = std::function<tarvel_status(tarvel_error *)>;

// What observe() saw of one call made twice; refused() and succeeded() judge it. The message comes
// from the first run, since the second has no tarvel_error to hold one, while out and err hold the
// text of both runs together.
struct Outcome {
  tarvel_status status = TARVEL_OK;          // returned with a tarvel_error
  tarvel_status recorded = TARVEL_OK;        // written into it
  tarvel_status without_error = TARVEL_OK;   // returned with NULL
  bool terminated = false;                   // the message has its NUL
  std::string message;
  std::string out, err;                      // standard output and error
};

// Runs call twice, with a tarvel_error filled with junk and with NULL, with
// the standard streams captured.
Outcome observe(const Call &call) {
  Outcome o;
  tarvel_error e;
  // Filling the whole struct with 'x' leaves no NUL in the message, so a call that writes no
  // message, or one without its terminator, is found by the memchr below instead of passing on
  // leftover zeros.
  std::memset(&e, 'x', sizeof e);
  // 77 is a status no test here asks for. If the library returns a status but does not store it,
  // recorded stays 77 and both refused() and succeeded() report the difference.
  e.status = static_cast<tarvel_status>(77);
  {
    CapturedStdio captured;
    // The call runs twice, so a closure given to observe() must bear that: one that creates a fit
    // has to reset or free its pointer at its own start, as the tests of tarvel_fit_create do.
    o.status = call(&e);
    o.without_error = call(nullptr);
    std::tie(o.out, o.err) = captured.finish();
  }
  o.recorded = e.status;
  // The search stays within the array. The message is turned into a std::string after a NUL was
  // found, because reading an unterminated one would run past the end of the struct.
  o.terminated = std::memchr(e.message, '\0', sizeof e.message) != nullptr;
  if (o.terminated) o.message = e.message;
  return o;
}

// The call failed with `want` both ways, left a message holding every piece,
// and wrote nothing to the standard streams.
::testing::AssertionResult refused(const Outcome &o, tarvel_status want, const std::vector<std::string> &pieces) {
  // Puts the status and the message in front of each failure text, so whichever check fails first
  // still shows what the library answered.
  auto fail = [&] {
    return ::testing::AssertionFailure() << "status " << o.status << " (want " << want << "), message \""
                                         << o.message << "\": ";
  };
  if (o.status != want) return fail() << "wrong status";
  if (o.recorded != want) return fail() << "tarvel_error.status is " << o.recorded;
  if (o.without_error != want) return fail() << "with a NULL tarvel_error the status is " << o.without_error;
  if (!o.terminated) return fail() << "message not NUL-terminated";
  if (o.message.empty()) return fail() << "empty message";
  // Pieces are plain substrings: "r_start = 1" would also be found in "r_start = 11", and "2" in
  // many messages. A test that needs the exact wording compares o.message itself, as
  // TheMessageOfRStartBelowItsRange does. An empty list still demands a non-empty message, from
  // the check above.
  for (const std::string &piece : pieces)
    if (o.message.find(piece) == std::string::npos) return fail() << "the message lacks \"" << piece << "\"";
  if (!o.out.empty()) return fail() << "standard output: \"" << o.out << "\"";
  if (!o.err.empty()) return fail() << "standard error: \"" << o.err << "\"";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult succeeded(const Outcome &o) {
  // The counterpart of refused(): the returned status, the recorded one and the one returned
  // without a tarvel_error must all be TARVEL_OK, and neither the message nor the two streams may
  // hold text.
  if (o.status != TARVEL_OK || o.recorded != TARVEL_OK || o.without_error != TARVEL_OK)
    return ::testing::AssertionFailure() << "status " << o.status << "/" << o.recorded << "/" << o.without_error
                                         << ", message \"" << o.message << "\"";
  if (!o.message.empty()) return ::testing::AssertionFailure() << "message on success: \"" << o.message << "\"";
  if (!o.out.empty() || !o.err.empty())
    return ::testing::AssertionFailure() << "output \"" << o.out << "\" / \"" << o.err << "\"";
  return ::testing::AssertionSuccess();
}

// Gives a reference to the member called name, so tests driven by tables can read and write
// settings directly. Writing through it passes by the range checks of tarvel_settings_set, which
// is how the tests build a struct that tarvel_settings_check must refuse.
int &field(tarvel_settings &s, const std::string &name) {
  if (name == "r_start") return s.r_start;
  if (name == "k_start") return s.k_start;
  if (name == "k_limit") return s.k_limit;
  if (name == "rise_tolerance") return s.rise_tolerance;
  if (name == "patience") return s.patience;
  if (name == "criterion") return s.criterion;
  if (name == "heights") return s.heights;
  if (name == "null") return s.null;
  ADD_FAILURE() << "no setting " << name;
  // An unknown name has already failed the test at this point. The dummy gives the caller
  // something valid to read or write, so the test can run on to its end without touching a real
  // setting.
  static thread_local int none = 0;
  return none;
}

// Asks the library's own list instead of kNames. FdrBadSet uses it to tell rows that are wrong by
// name from rows that are wrong by value. The name must not be NULL, since strcmp reads it.
bool field_known(const char *name) {
  for (std::size_t i = 0; i < tarvel_settings_count(); ++i)
    if (tarvel_settings_name(i) != nullptr && std::strcmp(tarvel_settings_name(i), name) == 0) return true;
  return false;
}

bool same_settings(const tarvel_settings &a, const tarvel_settings &b) {
  return a.r_start == b.r_start && a.k_start == b.k_start && a.k_limit == b.k_limit &&
         a.rise_tolerance == b.rise_tolerance && a.patience == b.patience && a.criterion == b.criterion &&
         a.heights == b.heights;
}

// 2000 valid p-values: a uniform part and a part near 0.
std::vector<double> valid_sample(std::size_t n = 2000) {
  // The seed is fixed, so every call with the same n gives the same values, and a test may build
  // the sample anew instead of passing it around.
  SplitMix g(42);
  std::vector<double> p(n);
  for (double &x : p) {
    // u is drawn before the choice and used by both branches. Cubing moves a value towards 0 and
    // keeps it inside [0, 1]: 0.5 becomes 0.125 and 0.1 becomes 0.001.
    const double u = g.unit();
    x = g.chance(0.7) ? u : u * u * u;
  }
  return p;
}

// In the order of tarvel_settings_name, since NamesAndDefaults compares the two index by index. A
// new setting needs an entry here, a branch in field(), the count in that test and, if it is
// chosen by words, is_choice() and choice_words().
const char *const kNames[] = {"r_start", "k_start", "k_limit", "rise_tolerance", "patience", "criterion", "heights", "null"};

// The capture behind every silence check sees writes to both streams, from
// the C streams and from the descriptors alike.
TEST(FdrHarness, CaptureSeesBothStreams) {
  CapturedStdio captured;
  (void)!write(STDOUT_FILENO, "!", 1);
  std::printf("to stdout");  // left in the buffer: finish() flushes it
  std::fputs("to stderr", stderr);
  const auto text = captured.finish();
  ASSERT_TRUE(captured.ok());
  // The "!" comes first although both texts go to standard output: write() reaches the descriptor
  // at once, while the printf text waits in the C buffer until finish() flushes it.
  EXPECT_EQ(text.first, "!to stdout");
  EXPECT_EQ(text.second, "to stderr");
}

// A message that would not fit is cut short inside the buffer.
TEST(FdrSettings, LongUnknownNameIsCutShort) {
  // The name alone is 4000 characters long, so a message quoting it in full could not fit. The
  // start of the name must survive the cut, which is what the piece "qqqq" looks for.
  const std::string name(4000, 'q');
  tarvel_settings s = tarvel_settings_default();
  const Outcome o = observe([&](tarvel_error *e) { return tarvel_settings_set(&s, name.c_str(), 1, e); });
  EXPECT_TRUE(refused(o, TARVEL_EINVAL, {"qqqq"}));
  // Strictly less, because size() does not count the NUL, which needs a place in the buffer too.
  EXPECT_LT(o.message.size(), static_cast<std::size_t>(TARVEL_MESSAGE_SIZE));
}

// ---- the settings ---------------------------------------------------------------

TEST(FdrSettings, NamesAndDefaults) {
  // ASSERT rather than EXPECT: the loop below relies on there being eight names.
  ASSERT_EQ(tarvel_settings_count(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_NE(tarvel_settings_name(i), nullptr) << i;
    EXPECT_STREQ(tarvel_settings_name(i), kNames[i]);
  }
  // 8 is the first index past the end. The largest size_t is tried as well, as it would turn into
  // -1 if the index were handled as a signed number.
  EXPECT_EQ(tarvel_settings_name(8), nullptr);
  EXPECT_EQ(tarvel_settings_name(static_cast<std::size_t>(-1)), nullptr);
  const tarvel_settings d = tarvel_settings_default();
  EXPECT_EQ(d.r_start, 2);
  EXPECT_EQ(d.k_start, 10);
  EXPECT_EQ(d.k_limit, 100);
  EXPECT_EQ(d.rise_tolerance, 2);
  EXPECT_EQ(d.patience, 2);
  EXPECT_EQ(d.criterion, TARVEL_CRITERION_APPROX);
  EXPECT_EQ(d.heights, TARVEL_HEIGHTS_SMOOTHED);
  EXPECT_EQ(d.null, TARVEL_NULL_THEORETICAL);
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_check(&d, e); })));
}

// The ranges the search needs: r_start 2 ... k_start, k_start 3 ... 1000
// (and not below r_start), k_limit at most 1000, rise_tolerance at least 0,
// patience any int, criterion and heights 0 ... 1.
TEST(FdrSettings, Ranges) {
  tarvel_settings s = tarvel_settings_default();
  // Reads s by reference, so the calls further down see the new k_start and r_start. Both bounds
  // start at 12345, which is none of the expected values, so a bound the library forgot to write
  // would show.
  auto range = [&](const char *name) {
    long long lo = 12345, hi = 12345;
    EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_range(&s, name, &lo, &hi, e); })))
        << name;
    return std::make_pair(lo, hi);
  };
  EXPECT_EQ(range("r_start"), std::make_pair(2LL, 10LL));
  EXPECT_EQ(range("k_start"), std::make_pair(3LL, 1000LL));
  // For k_limit the upper end alone is fixed here, and for rise_tolerance the lower end alone; the
  // other ends are left open on purpose of the comparison and are exercised, whatever they are, by
  // EachBoundAndOneBeyondIt.
  EXPECT_EQ(range("k_limit").second, 1000LL);
  EXPECT_EQ(range("rise_tolerance").first, 0LL);
  EXPECT_EQ(range("patience"), std::make_pair(static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
  EXPECT_EQ(range("criterion"), std::make_pair(0LL, 1LL));
  EXPECT_EQ(range("heights"), std::make_pair(0LL, 1LL));
  s.k_start = 500;
  // The two ranges depend on each other. r_start may go up to the current k_start, here 500, and
  // k_start may go down to the larger of 3 and the current r_start: 3 with the default r_start of
  // 2, but 40 once r_start is 40.
  EXPECT_EQ(range("r_start"), std::make_pair(2LL, 500LL));
  s.r_start = 40;
  EXPECT_EQ(range("k_start"), std::make_pair(40LL, 1000LL));
}

// Checks the whole sentence, not pieces of it, and checks it for the three ways a setting reaches
// the library: in the struct, by name with a number, and by name with text. A change to the
// wording in one of them breaks this test.
TEST(FdrSettings, TheMessageOfRStartBelowItsRange) {
  tarvel_settings s = tarvel_settings_default();
  s.r_start = 1;
  const Outcome o = observe([&](tarvel_error *e) { return tarvel_settings_check(&s, e); });
  EXPECT_TRUE(refused(o, TARVEL_EINVAL, {}));
  EXPECT_EQ(o.message, "r_start = 1: must be 2 ... k_start (10)");
  tarvel_settings t = tarvel_settings_default();
  const Outcome by_name = observe([&](tarvel_error *e) { return tarvel_settings_set(&t, "r_start", 1, e); });
  EXPECT_TRUE(refused(by_name, TARVEL_EINVAL, {}));
  EXPECT_EQ(by_name.message, "r_start = 1: must be 2 ... k_start (10)");
  const Outcome by_text = observe([&](tarvel_error *e) { return tarvel_settings_set_text(&t, "r_start", "1", e); });
  EXPECT_TRUE(refused(by_text, TARVEL_EINVAL, {}));
  EXPECT_EQ(by_text.message, "r_start = 1: must be 2 ... k_start (10)");
  EXPECT_TRUE(same_settings(t, tarvel_settings_default()));
}

// Settings out of range in the struct, refused by tarvel_settings_check and
// by tarvel_fit_create alike.
struct BadSettings {
  const char *label;
  std::vector<std::pair<const char *, int>> changes;  // applied to the defaults, in order
  std::vector<std::string> pieces;                    // the message holds each
};

// GoogleTest finds PrintTo by argument-dependent lookup and prints the label of a failing row;
// without it the parameter would be shown as raw bytes.
void PrintTo(const BadSettings &c, std::ostream *os) { *os << c.label; }

// The labels become test names, so they must be unique and made of letters, digits and
// underscores. Which field is blamed follows from the order of the struct: with k_start = 2 the
// default r_start of 2 still fits 2 ... 2, so k_start is named with 3 ... 1000, whereas k_start =
// 7 below r_start = 8 makes r_start the first field out of range.
const std::vector<BadSettings> kBadSettings = {
    {"r_start_below", {{"r_start", 1}}, {"r_start = 1", "2", "k_start (10)"}},
    {"r_start_zero", {{"r_start", 0}}, {"r_start = 0", "k_start (10)"}},
    {"r_start_int_min", {{"r_start", INT_MIN}}, {"r_start = -2147483648"}},
    {"r_start_above_k_start", {{"r_start", 11}}, {"r_start = 11", "k_start (10)"}},
    {"r_start_int_max", {{"r_start", INT_MAX}}, {"r_start = 2147483647", "k_start (10)"}},
    {"k_start_below", {{"k_start", 2}}, {"k_start = 2", "3", "1000"}},
    {"k_start_below_the_lowest", {{"k_start", 2}}, {"k_start = 2", "3 ... 1000"}},
    // k_start below r_start: r_start comes first in the struct and is named.
    {"k_start_negative", {{"k_start", -10}}, {"r_start = 2", "k_start (-10)"}},
    {"k_start_above", {{"k_start", 1001}}, {"k_start = 1001", "1000"}},
    {"k_start_int_max", {{"k_start", INT_MAX}}, {"k_start = 2147483647", "1000"}},
    {"k_start_below_r_start", {{"k_start", 20}, {"r_start", 8}, {"k_start", 7}}, {"r_start = 8", "k_start (7)"}},
    {"k_limit_above", {{"k_limit", 1001}}, {"k_limit = 1001", "1000"}},
    {"k_limit_int_max", {{"k_limit", INT_MAX}}, {"k_limit = 2147483647", "1000"}},
    {"rise_tolerance_below", {{"rise_tolerance", -1}}, {"rise_tolerance = -1", "0"}},
    {"rise_tolerance_int_min", {{"rise_tolerance", INT_MIN}}, {"rise_tolerance = -2147483648", "0"}},
    {"criterion_below", {{"criterion", -1}}, {"criterion = -1", "\"approx\"", "\"direct\""}},
    {"criterion_above", {{"criterion", 2}}, {"criterion = 2", "\"approx\"", "\"direct\""}},
    {"heights_below", {{"heights", -1}}, {"heights = -1", "\"smoothed\"", "\"raw\""}},
    {"heights_above", {{"heights", 2}}, {"heights = 2", "\"smoothed\"", "\"raw\""}},
    {"heights_int_max", {{"heights", INT_MAX}}, {"heights = 2147483647"}},
    // The first field out of range in the order of the struct is named.
    {"first_of_two_named", {{"heights", 9}, {"k_limit", 5000}}, {"k_limit = 5000"}},
    {"first_of_all_named",
     {{"r_start", -5}, {"k_start", 0}, {"k_limit", 2000}, {"rise_tolerance", -2}, {"criterion", 3}, {"heights", 3}},
     {"r_start = -5"}},
};

class FdrBadSettings : public ::testing::TestWithParam<BadSettings> {};

TEST_P(FdrBadSettings, RefusedByCheckAndByFit) {
  const BadSettings &c = GetParam();
  tarvel_settings s = tarvel_settings_default();
  // The changes go straight into the struct through field(), because tarvel_settings_set would
  // refuse them and the bad values would never reach the functions under test.
  for (const auto &change : c.changes) field(s, change.first) = change.second;
  const Outcome checked = observe([&](tarvel_error *e) { return tarvel_settings_check(&s, e); });
  EXPECT_TRUE(refused(checked, TARVEL_EINVAL, c.pieces));

  // The sample is valid, so the settings are the one thing tarvel_fit_create can object to.
  const std::vector<double> p = valid_sample(300);
  tarvel_fit *fit = nullptr;
  const Outcome fitted = observe([&](tarvel_error *e) {
    // Set again on each of the two runs, so that the NULL checked at the end was stored by the
    // library and is not left over from before. The address is a mere marker: the test neither
    // reads through it nor frees it.
    fit = reinterpret_cast<tarvel_fit *>(&fit);  // anything but NULL
    return tarvel_fit_create(p.data(), p.size(), &s, &fit, e);
  });
  EXPECT_TRUE(refused(fitted, TARVEL_EINVAL, c.pieces));
  // Both functions must give the same sentence, so a caller who checks first and one who fits at
  // once learn the same thing.
  EXPECT_EQ(fitted.message, checked.message);
  EXPECT_EQ(fit, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Struct, FdrBadSettings, ::testing::ValuesIn(kBadSettings),
                         [](const ::testing::TestParamInfo<BadSettings> &info) { return std::string(info.param.label); });

// The criterion and the heights: their words, and the values they stand for.
bool is_choice(const std::string &name) { return name == "criterion" || name == "heights" || name == "null"; }
// The words carry their quotation marks, because the messages quote them. That keeps a search for
// "raw" from matching inside some other word.
std::vector<std::string> choice_words(const std::string &name) {
  if (name == "null") return {"\"empirical\"", "\"theoretical\""};
  return name == "criterion" ? std::vector<std::string>{"\"approx\"", "\"direct\""}
                             : std::vector<std::string>{"\"smoothed\"", "\"raw\""};
}

// Every setting just outside its range on either side, as the library
// reports the range, is refused and names the bound it broke (the criterion
// and the heights name their two words); the bounds themselves are
// accepted, as numbers and, for all but the two choices, as text.
TEST(FdrSettings, EachBoundAndOneBeyondIt) {
  // Two starting points, because some bounds move with the other settings. The defaults give
  // r_start 2 ... 10 and k_start 3 ... 1000; the second set, with r_start 7 and k_start 300, gives
  // 2 ... 300 and 7 ... 1000.
  for (const tarvel_settings base : {tarvel_settings_default(), tarvel_settings{7, 300, 20, 0, -1, 0, 0, 0}}) {
    for (const char *name : kNames) {
      long long lo = 0, hi = 0;
      // The bounds come from the library, so this test does not repeat the numbers; it shows that
      // the reported range and the range enforced by check, set and set_text agree. The numbers
      // themselves are fixed in the test Ranges.
      ASSERT_EQ(tarvel_settings_range(&base, name, &lo, &hi, nullptr), TARVEL_OK) << name;
      ASSERT_LE(lo, hi) << name;
      for (const long long bound : {lo, hi}) {
        SCOPED_TRACE(testing::Message() << name << " = " << bound);
        // The settings are ints while the range is reported in long long. A bound that does not
        // fit would be changed by the cast below, and the test would then try some other value
        // than the one it names.
        if (bound < INT_MIN || bound > INT_MAX) {
          ADD_FAILURE() << "a bound outside the int range";
          continue;
        }
        // The three ways in start from a fresh copy of base each time, so a value accepted by one
        // cannot hide a failure of the next.
        tarvel_settings s = base;
        field(s, name) = static_cast<int>(bound);
        EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_check(&s, e); })));
        tarvel_settings t = base;
        EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_set(&t, name, bound, e); })));
        EXPECT_EQ(field(t, name), bound);
        // The settings chosen by words are not tried with digits as text; their words have a test
        // of their own, TextsThatAreAccepted.
        if (is_choice(name)) continue;
        t = base;
        const std::string text = std::to_string(bound);
        EXPECT_TRUE(succeeded(
            observe([&](tarvel_error *e) { return tarvel_settings_set_text(&t, name, text.c_str(), e); })));
        EXPECT_EQ(field(t, name), bound);
      }
      // The arithmetic is in long long, so one below INT_MIN and one above INT_MAX exist as
      // values: for patience the two are -2147483649 and 2147483648.
      for (const long long beyond : {lo - 1, hi + 1}) {
        SCOPED_TRACE(testing::Message() << name << " = " << beyond);
        // The message has to name the end that was crossed, so a value one below lo looks for lo
        // and a value one above hi looks for hi.
        const long long broken = beyond < lo ? lo : hi;
        // The upper bound of r_start is written as "k_start (K)".
        std::vector<std::string> pieces = {std::string(name) + " = " + std::to_string(beyond)};
        if (is_choice(name)) {
          for (const std::string &w : choice_words(name)) pieces.push_back(w);
        } else {
          pieces.push_back(std::to_string(broken));
        }
        tarvel_settings t = base;
        EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_settings_set(&t, name, beyond, e); }),
                            TARVEL_EINVAL, pieces));
        // A refused set must leave the struct as it was, so that a caller can report the error and
        // go on with the old settings.
        EXPECT_TRUE(same_settings(t, base));
        if (!is_choice(name)) {
          const std::string text = std::to_string(beyond);
          EXPECT_TRUE(
              refused(observe([&](tarvel_error *e) { return tarvel_settings_set_text(&t, name, text.c_str(), e); }),
                      TARVEL_EINVAL, pieces));
          EXPECT_TRUE(same_settings(t, base));
        }
        // A value outside the int range cannot be stored in the struct at all, so for patience
        // this part is skipped on both sides. For k_start one below its range the blame depends on
        // base: with r_start 7, k_start = 6 makes "r_start = 7" with "k_start (6)" the expected
        // text, while with r_start 2, k_start = 2 is blamed itself.
        if (beyond >= INT_MIN && beyond <= INT_MAX) {
          tarvel_settings s = base;
          field(s, name) = static_cast<int>(beyond);
          // In the struct, k_start below r_start breaks r_start, the first
          // field out of range.
          if (std::string(name) == "k_start" && beyond < base.r_start)
            pieces = {"r_start = " + std::to_string(base.r_start), "k_start (" + std::to_string(beyond) + ")"};
          EXPECT_TRUE(
              refused(observe([&](tarvel_error *e) { return tarvel_settings_check(&s, e); }), TARVEL_EINVAL, pieces));
        }
      }
    }
  }
}

// Raising both ends of the search: k_start first, then r_start.
TEST(FdrSettings, SetKStartBeforeRStart) {
  tarvel_settings s = tarvel_settings_default();
  // With k_start still 10, r_start may not pass 10. Doing the two steps the other way round is
  // therefore refused, although the final pair of 1000 and 1000 is valid.
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_settings_set(&s, "r_start", 1000, e); }),
                      TARVEL_EINVAL, {"r_start = 1000", "k_start (10)"}));
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_set(&s, "k_start", 1000, e); })));
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_set(&s, "r_start", 1000, e); })));
  // Equal values are allowed: r_start may reach k_start but not pass it.
  EXPECT_EQ(s.r_start, 1000);
  EXPECT_EQ(s.k_start, 1000);
  // k_start may not drop below r_start now.
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_settings_set(&s, "k_start", 999, e); }),
                      TARVEL_EINVAL, {"k_start = 999", "1000"}));
  // With r_start at 1000 the range of k_start has shrunk to the single value 1000, so even 999 is
  // refused, and the refusal must not have changed it.
  EXPECT_EQ(s.k_start, 1000);
}

// tarvel_settings_set: names that are no setting, and values beyond the int
// range that would land inside the range if they were cut to an int.
struct BadSet {
  const char *label;
  const char *name;
  long long value;
  std::vector<std::string> pieces;
};

void PrintTo(const BadSet &c, std::ostream *os) { *os << c.label; }

// Adding 2^32 leaves the low 32 bits as they are: 2^32 + 10 = 4294967306 would become the
// perfectly valid k_start 10 if it were cut to an int. The pieces ask for the full figure, which
// shows that the check is made before any narrowing. Sums such as 1LL + INT_MAX are formed in long
// long, where they do not overflow.
const std::vector<BadSet> kBadSets = {
    {"name_with_dash", "r-start", 2, {"r-start"}},
    {"name_upper_case", "K_START", 10, {"K_START"}},
    {"name_empty", "", 10, {}},
    {"name_with_space", "k_start ", 10, {"k_start "}},
    {"name_prefix", "k", 10, {"\"k\""}},
    {"name_longer", "patience2", 1, {"patience2"}},
    {"name_null", nullptr, 1, {"name"}},
    {"r_start_beyond_int", "r_start", (1LL << 32) + 5, {"r_start = 4294967301"}},
    {"k_start_cut_to_10", "k_start", (1LL << 32) + 10, {"k_start = 4294967306", "1000"}},
    {"k_start_llong_max", "k_start", LLONG_MAX, {"k_start = 9223372036854775807", "1000"}},
    {"k_start_llong_min", "k_start", LLONG_MIN, {"k_start = -9223372036854775808", "3"}},
    {"k_limit_cut_to_100", "k_limit", (1LL << 32) + 100, {"k_limit = 4294967396", "1000"}},
    {"rise_tolerance_beyond_int", "rise_tolerance", 1LL + INT_MAX, {"rise_tolerance = 2147483648"}},
    {"patience_above_int", "patience", 1LL + INT_MAX, {"patience = 2147483648", "2147483647"}},
    {"patience_below_int", "patience", -1LL + INT_MIN, {"patience = -2147483649", "-2147483648"}},
    {"criterion_cut_to_1", "criterion", (1LL << 32) + 1, {"criterion = 4294967297", "approx", "direct"}},
    {"heights_cut_to_0", "heights", 1LL << 32, {"heights = 4294967296", "smoothed", "raw"}},
};

class FdrBadSet : public ::testing::TestWithParam<BadSet> {};

TEST_P(FdrBadSet, RefusedAndSettingsUnchanged) {
  const BadSet &c = GetParam();
  tarvel_settings s = tarvel_settings_default();
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_settings_set(&s, c.name, c.value, e); }),
                      TARVEL_EINVAL, c.pieces));
  EXPECT_TRUE(same_settings(s, tarvel_settings_default()));
  // The rows left after this line are those with an unknown name, which tarvel_settings_range must
  // refuse as well. A row with a known name is wrong by its value, which that function does not
  // take, so it has nothing to refuse there. NULL is tested first because field_known() hands the
  // name to strcmp.
  if (c.name == nullptr || field_known(c.name)) return;
  long long lo = 0, hi = 0;
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_settings_range(&s, c.name, &lo, &hi, e); }),
                      TARVEL_EINVAL, c.pieces));
}

INSTANTIATE_TEST_SUITE_P(ByName, FdrBadSet, ::testing::ValuesIn(kBadSets),
                         [](const ::testing::TestParamInfo<BadSet> &info) { return std::string(info.param.label); });

// tarvel_settings_set_text: text that is no decimal integer, integers beyond
// the range of long long and of int, and the words of the criterion and the
// heights misspelt or given to the wrong setting.
struct BadText {
  const char *label;
  const char *name;
  const char *text;
  std::vector<std::string> pieces;
};

void PrintTo(const BadText &c, std::ostream *os) { *os << c.label; }

// The integers cover two limits. 9223372036854775808 is one more than LLONG_MAX and cannot be read
// as a long long at all; 2147483648 can be read but fits no int, so its message has the "name =
// value" form of a range error. Words must match in full: "aprox" and "approxx" are both refused,
// and so is a word that belongs to the other setting.
const std::vector<BadText> kBadTexts = {
    {"empty", "k_start", "", {"k_start"}},
    {"letters", "k_start", "abc", {"k_start", "abc"}},
    {"trailing_letter", "k_start", "5x", {"k_start", "5x"}},
    {"leading_letter", "k_start", "x5", {"k_start", "x5"}},
    {"decimal_point", "k_start", "10.5", {"k_start", "10.5"}},
    {"trailing_point", "k_start", "10.", {"k_start", "10."}},
    {"exponent", "k_start", "1e2", {"k_start", "1e2"}},
    {"hexadecimal", "k_start", "0x10", {"k_start", "0x10"}},
    {"two_signs", "patience", "--5", {"patience", "--5"}},
    {"two_numbers", "patience", "5 5", {"patience", "5 5"}},
    {"sign_only", "patience", "-", {"patience"}},
    {"above_long_long", "k_start", "9223372036854775808", {"k_start", "9223372036854775808"}},
    {"below_long_long", "k_start", "-9223372036854775809", {"k_start", "-9223372036854775809"}},
    {"far_above_long_long", "patience", "99999999999999999999999", {"patience", "99999999999999999999999"}},
    {"above_int", "patience", "2147483648", {"patience = 2147483648"}},
    {"below_int", "patience", "-2147483649", {"patience = -2147483649"}},
    {"k_start_word", "k_start", "approx", {"k_start", "approx"}},
    {"k_start_above", "k_start", "1001", {"k_start = 1001", "1000"}},
    {"k_limit_above", "k_limit", "1001", {"k_limit = 1001", "1000"}},
    {"criterion_typo_short", "criterion", "aprox", {"criterion", "aprox", "approx", "direct"}},
    {"criterion_typo_long", "criterion", "approxx", {"criterion", "approxx"}},
    {"criterion_typo_direct", "criterion", "direc", {"criterion", "direc"}},
    {"criterion_typo_direct_long", "criterion", "directt", {"criterion", "directt"}},
    {"criterion_heights_word", "criterion", "smoothed", {"criterion", "smoothed"}},
    {"criterion_raw", "criterion", "raw", {"criterion", "raw"}},
    {"criterion_two", "criterion", "2", {"criterion"}},
    {"criterion_empty", "criterion", "", {"criterion"}},
    {"heights_typo_short", "heights", "smooth", {"heights", "smooth", "smoothed", "raw"}},
    {"heights_typo_long", "heights", "smoothedd", {"heights", "smoothedd"}},
    {"heights_typo_raw", "heights", "rw", {"heights", "rw"}},
    {"heights_criterion_word", "heights", "approx", {"heights", "approx"}},
    {"heights_direct", "heights", "direct", {"heights", "direct"}},
    {"heights_minus_one", "heights", "-1", {"heights"}},
    {"unknown_name", "criteria", "approx", {"criteria"}},
    {"null_name", nullptr, "5", {"name"}},
    {"null_text", "k_start", nullptr, {"k_start"}},
};

class FdrBadText : public ::testing::TestWithParam<BadText> {};

TEST_P(FdrBadText, RefusedAndSettingsUnchanged) {
  const BadText &c = GetParam();
  tarvel_settings s = tarvel_settings_default();
  // The text may be NULL or empty here as well; those rows ask for the name of the setting in the
  // message, since there is no text worth quoting.
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_settings_set_text(&s, c.name, c.text, e); }),
                      TARVEL_EINVAL, c.pieces));
  EXPECT_TRUE(same_settings(s, tarvel_settings_default()));
}

INSTANTIATE_TEST_SUITE_P(ByText, FdrBadText, ::testing::ValuesIn(kBadTexts),
                         [](const ::testing::TestParamInfo<BadText> &info) { return std::string(info.param.label); });

TEST(FdrSettings, TextsThatAreAccepted) {
  struct Good {
    const char *name;
    const char *text;
    int value;
  };
  const Good kGood[] = {
      {"criterion", "approx", TARVEL_CRITERION_APPROX}, {"criterion", "direct", TARVEL_CRITERION_DIRECT},
      {"heights", "smoothed", TARVEL_HEIGHTS_SMOOTHED},    {"heights", "raw", TARVEL_HEIGHTS_RAW},
      {"null", "theoretical", TARVEL_NULL_THEORETICAL}, {"null", "empirical", TARVEL_NULL_EMPIRICAL},
      {"k_start", "1000", 1000},                        {"k_limit", "1000", 1000},
      {"k_limit", "4", 4},                              {"patience", "-3", -3},
      {"patience", "-2147483648", INT_MIN},             {"patience", "2147483647", INT_MAX},
      {"rise_tolerance", "0", 0},                       {"r_start", "10", 10},
  };
  for (const Good &g : kGood) {
    SCOPED_TRACE(testing::Message() << g.name << " \"" << g.text << "\"");
    tarvel_settings s = tarvel_settings_default();
    // Start from the other value, so that the change shows.
    if (std::strcmp(g.name, "criterion") == 0 || std::strcmp(g.name, "heights") == 0) field(s, g.name) = 1 - g.value;
    // The expected struct is the starting one with a single field changed, so the comparison below
    // also notices a call that sets the right field and disturbs another one it compares.
    tarvel_settings want = s;
    field(want, g.name) = g.value;
    EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_set_text(&s, g.name, g.text, e); })));
    EXPECT_TRUE(same_settings(s, want));
  }
}

// Calls with NULL for the settings themselves. The other arguments are valid, so the message has
// to speak of "settings".
TEST(FdrSettings, NullSettings) {
  long long lo = 0, hi = 0;
  const tarvel_settings d = tarvel_settings_default();
  const std::vector<std::pair<const char *, Call>> calls = {
      {"check", [](tarvel_error *e) { return tarvel_settings_check(nullptr, e); }},
      {"set", [](tarvel_error *e) { return tarvel_settings_set(nullptr, "k_start", 20, e); }},
      {"set_text", [](tarvel_error *e) { return tarvel_settings_set_text(nullptr, "k_start", "20", e); }},
      {"range", [&](tarvel_error *e) { return tarvel_settings_range(nullptr, "k_start", &lo, &hi, e); }},
  };
  for (const auto &c : calls) EXPECT_TRUE(refused(observe(c.second), TARVEL_EINVAL, {"settings"})) << c.first;
  // Either bound of tarvel_settings_range may be left out.
  lo = hi = 0;
  // With one pointer left out, the other bound must still be delivered; lo and hi were set to 0
  // just before, so 1000 and 3 can come from these two calls alone.
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_range(&d, "k_start", nullptr, &hi, e); })));
  EXPECT_EQ(hi, 1000);
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_settings_range(&d, "k_start", &lo, nullptr, e); })));
  EXPECT_EQ(lo, 3);
}

// ---- the sample of tarvel_fit_create ------------------------------------------------

struct BadSample {
  const char *label;
  std::size_t n;                             // the length passed
  std::vector<std::pair<std::size_t, double>> changes;  // p[i] = x on a valid sample of n values
  bool null_p;
  std::vector<std::string> pieces;
};

void PrintTo(const BadSample &c, std::ostream *os) { *os << c.label; }

// Builds the changes that turn all n values into NaN, leaving a sample with no value to fit.
std::vector<std::pair<std::size_t, double>> all_nan(std::size_t n) {
  std::vector<std::pair<std::size_t, double>> c;
  for (std::size_t i = 0; i < n; ++i) c.push_back({i, std::nan("")});
  return c;
}

// A bad value is named by its index in the caller's array, with missing values counted: in
// "negative_after_nan" two NaN stand earlier and the index is still 1234. The value must be
// printed with enough digits to be told from the bound, since the double just above 1 would read
// as "1" with six digits; it has to appear as 1.0000000000000002.
const std::vector<BadSample> kBadSamples = {
    {"empty", 0, {}, false, {}},
    {"empty_null", 0, {}, true, {}},
    {"null_with_values", 5, {}, true, {}},
    {"one_nan", 1, all_nan(1), false, {}},
    {"all_nan", 100, all_nan(100), false, {}},
    {"negative", 2000, {{1234, -0.25}}, false, {"1234", "-0.25"}},
    {"negative_after_nan", 2000, {{10, kNaN}, {11, kNaN}, {1234, -0.25}}, false, {"1234", "-0.25"}},
    {"tiny_negative", 2000, {{1777, -std::numeric_limits<double>::denorm_min()}}, false, {"1777", "e-324"}},
    {"above_one", 2000, {{777, 1.5}}, false, {"777", "1.5"}},
    {"just_above_one", 2000, {{1999, std::nextafter(1.0, 2.0)}}, false, {"1999", "1.0000000000000002"}},
    {"largest_double", 2000, {{1555, DBL_MAX}}, false, {"1555", "e+308"}},
    {"plus_infinity", 2000, {{500, kInf}}, false, {"500", "inf"}},
    {"minus_infinity", 2000, {{1500, -kInf}}, false, {"1500", "-inf"}},
    {"first_value_bad", 10, {{0, 2.0}}, false, {"2"}},
    {"only_value_bad", 1, {{0, -1.0}}, false, {"-1"}},
};

class FdrBadSample : public ::testing::TestWithParam<BadSample> {};

TEST_P(FdrBadSample, RefusedWithNoFit) {
  const BadSample &c = GetParam();
  std::vector<double> p = valid_sample(c.n);
  // Applied one after another to a valid sample. With n = 0 there are no changes, so nothing is
  // indexed in the empty vector.
  for (const auto &change : c.changes) p[change.first] = change.second;
  tarvel_fit *fit = nullptr;
  const Outcome o = observe([&](tarvel_error *e) {
    // As for the bad settings, the pointer starts as something other than NULL on both runs, so a
    // NULL afterwards shows that the library cleared it.
    fit = reinterpret_cast<tarvel_fit *>(&fit);  // anything but NULL
    return tarvel_fit_create(c.null_p ? nullptr : p.data(), c.n, nullptr, &fit, e);
  });
  EXPECT_TRUE(refused(o, TARVEL_EINVAL, c.pieces));
  EXPECT_EQ(fit, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Samples, FdrBadSample, ::testing::ValuesIn(kBadSamples),
                         [](const ::testing::TestParamInfo<BadSample> &info) { return std::string(info.param.label); });

TEST(FdrFitCreate, NullFitPointer) {
  const std::vector<double> p = valid_sample(100);
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_fit_create(p.data(), p.size(), nullptr, nullptr, e); }),
                      TARVEL_EINVAL, {}));
}

// Edge values that are valid: -0.0 is 0, exact 0s and 1s, NaN beside a
// single value.
TEST(FdrFitCreate, EdgeValuesThatAreValid) {
  struct Case {
    const char *label;
    std::vector<double> p;
  };
  std::vector<double> zeros(500, 0.0), negative_zeros(500, -0.0);
  std::vector<double> mixed = valid_sample(1000), mixed_negative_zero = mixed;
  // Every seventh value, from index 0 on, becomes 0.0 in one copy and -0.0 in the other. The two
  // samples are the same elsewhere, so any difference between their fits comes from the sign of
  // zero.
  for (std::size_t i = 0; i < mixed.size(); i += 7) {
    mixed[i] = 0.0;
    mixed_negative_zero[i] = -0.0;
  }
  // The comparison after the loop picks cases by position: 5 and 6 are the zeros and negative
  // zeros, 7 and 8 the two mixed samples. A case added before them shifts these numbers.
  const Case cases[] = {
      {"one_value", {0.5}},
      {"one_value_beside_nan", {kNaN, 0.25, kNaN}},
      {"exact_ends", {0.0, 1.0, 0.0, 1.0, 0.5}},
      {"all_ones", std::vector<double>(300, 1.0)},
      {"negative_zero", {-0.0}},
      {"zeros", zeros},
      {"negative_zeros", negative_zeros},
      {"mixed", mixed},
      {"mixed_negative_zero", mixed_negative_zero},
  };
  // Keeps the fits alive past the loop, in the order of cases, so that pairs of them can be
  // compared afterwards.
  std::vector<FitPtr> fits;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    tarvel_fit *fit = nullptr;
    const Outcome o = observe([&](tarvel_error *e) {
      // observe() makes the call twice and both succeed, so the fit of the first run is freed here
      // before the second replaces it; otherwise it would leak.
      tarvel_fit_free(fit);
      fit = nullptr;
      return tarvel_fit_create(c.p.data(), c.p.size(), nullptr, &fit, e);
    });
    // The fit gets its owner before the first assertion, because a failing ASSERT leaves the
    // function at once.
    fits.emplace_back(fit);
    EXPECT_TRUE(succeeded(o));
    ASSERT_NE(fit, nullptr);
    const std::vector<double> v = tarvel_fdr_test::without_nan(c.p);
    // The counts refer to the values without NaN: {NaN, 0.25, NaN} must report n = 1 and two
    // missing values.
    EXPECT_EQ(tarvel_fit_n(fit), v.size());
    EXPECT_EQ(tarvel_fit_n_missing(fit), c.p.size() - v.size());
    // The pair the search should find is computed separately by est_rk_pair from the values
    // without NaN and the default settings, which are what a NULL settings pointer must amount to.
    const std::pair<int, int> rk = est_rk_pair(v, tarvel_settings_default());
    EXPECT_EQ(tarvel_fit_r(fit), rk.first);
    EXPECT_EQ(tarvel_fit_k(fit), rk.second);
    EXPECT_GE(tarvel_fit_pi0(fit), 0.0);
    EXPECT_LE(tarvel_fit_pi0(fit), 1.0);
  }
  // -0.0 gives the fit of 0.0, bit for bit.
  for (const auto &pair : {std::make_pair(5, 6), std::make_pair(7, 8)}) {
    const tarvel_fit *a = fits[static_cast<std::size_t>(pair.first)].get();
    const tarvel_fit *b = fits[static_cast<std::size_t>(pair.second)].get();
    if (a == nullptr || b == nullptr) continue;
    EXPECT_EQ(tarvel_fit_r(a), tarvel_fit_r(b));
    EXPECT_EQ(tarvel_fit_k(a), tarvel_fit_k(b));
    // Compared by bits, since == holds between 0.0 and -0.0 and would miss a sign that slipped
    // through from the input.
    EXPECT_EQ(bits(tarvel_fit_pi0_raw(a)), bits(tarvel_fit_pi0_raw(b)));
    EXPECT_EQ(bits(tarvel_fit_mse(a)), bits(tarvel_fit_mse(b)));
  }
}

// The largest degree the settings allow works: k_start 1000 and k_limit
// 1000, with and without a search, also with r_start at its upper bound.
TEST(FdrFitCreate, LargestDegree) {
  const std::vector<double> p = valid_sample(2000);
  // The first two rows have patience -1, which means no search; the third has patience 0 and
  // searches. The second also puts r_start at 1000, the highest value k_start allows.
  const tarvel_settings cases[] = {
      {2, 1000, 1000, 2, -1, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
      {1000, 1000, 1000, 0, -1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_RAW, TARVEL_NULL_THEORETICAL},
      {2, 1000, 1000, 0, 0, TARVEL_CRITERION_APPROX, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL},
  };
  for (const tarvel_settings &s : cases) {
    SCOPED_TRACE(testing::Message() << "r_start " << s.r_start << ", patience " << s.patience);
    tarvel_fit *raw = nullptr;
    const Outcome o = observe([&](tarvel_error *e) {
      tarvel_fit_free(raw);
      raw = nullptr;
      return tarvel_fit_create(p.data(), p.size(), &s, &raw, e);
    });
    const FitPtr fit(raw);
    EXPECT_TRUE(succeeded(o));
    ASSERT_NE(fit, nullptr);
    const std::pair<int, int> rk = est_rk_pair(p, s);
    EXPECT_EQ(tarvel_fit_r(fit.get()), rk.first);
    EXPECT_EQ(tarvel_fit_k(fit.get()), rk.second);
    // Without a search the result is simply the starting pair: r_start and k_start = 1000.
    if (s.patience < 0) {
      EXPECT_EQ(tarvel_fit_r(fit.get()), s.r_start);
      EXPECT_EQ(tarvel_fit_k(fit.get()), 1000);
    }
    // Finite results show that no intermediate product or power overflowed at degree 1000.
    EXPECT_TRUE(std::isfinite(tarvel_fit_pi0_raw(fit.get())));
    EXPECT_TRUE(std::isfinite(tarvel_fit_mse(fit.get())));
  }
}

// More than 2147483647 values remain: fitted from their tally, in memory
// that does not grow with them.  The 2^31 zeros are the kernel's zero page,
// so they cost address space but no memory; a child under a limit of that
// address space plus a little keeps a wrong path from growing without bound.
TEST(FdrFitCreate, MoreValuesThanAnIntHoldsAreFittedFromTheirTally) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  // 2^31 zeros (one more than an int holds) from zero pages, then 513 NaN.
  const std::size_t n = (std::size_t{1} << 31) + 513;
  const std::size_t bytes = n * sizeof(double);
  // MAP_NORESERVE asks the kernel not to set swap space aside for the 16 GiB. The mapping is
  // writable because the NaN are stored at its end.
  void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "cannot map 16 GiB of address space";
  madvise(map, bytes, MADV_HUGEPAGE);  // fewer faults where it is available
  double *values = static_cast<double *>(map);
  // Writes to the last 513 values alone, which is 4104 bytes. Storing zeros in the rest would give
  // those pages real memory; reading them does not.
  for (std::size_t i = n - 513; i < n; ++i) values[i] = std::nan("");
  // Shared memory, because the child's ordinary variables are its own copies and the parent would
  // not see what is written to them.
  SharedArray<double> result(6);
  ASSERT_TRUE(result.ok());
  // If the child ends before the fit returns, the -1 stays and the comparison with TARVEL_OK
  // fails.
  result[0] = -1;
  const ChildResult r = run_child(
      [&] {
        // A limit of 240 seconds of processor time. A loop whose int counter wraps round on 2^31
        // values might never end; the child is then stopped by a signal, which the parent reports,
        // and the test run does not hang.
        struct rlimit cpu = {240, 240};
        setrlimit(RLIMIT_CPU, &cpu);
        tarvel_fit *fit = nullptr;
        tarvel_error e;
        result[0] = tarvel_fit_create(values, n, nullptr, &fit, &e);
        result[1] = static_cast<double>(tarvel_fit_n(fit));
        result[2] = static_cast<double>(tarvel_fit_n_missing(fit));
        result[3] = tarvel_fit_pi0(fit);
        result[4] = (tarvel_fit_warnings(fit) & TARVEL_WARN_DEGENERATE) != 0;
        // lfdr starts at -1, which is no valid result, so a call that fails or writes nothing is
        // noticed by the parent.
        double lfdr = -1.0, p0 = 0.0;
        tarvel_lfdr(fit, &p0, 1, &lfdr, nullptr);
        result[5] = lfdr;
        tarvel_fit_free(fit);
      },
      address_space_with_headroom(64 * kMiB));
  // The mapping is released after the child has ended and before the assertions, so a failing
  // ASSERT does not leave 16 GiB of address space taken for the tests that follow.
  munmap(map, bytes);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(result[0], TARVEL_OK);
  // The count, 2147483648, passes through a double without loss, since doubles hold all integers
  // up to 2^53.
  EXPECT_EQ(result[1], static_cast<double>(n - 513));
  EXPECT_EQ(result[2], 513.0);
  EXPECT_EQ(result[3], 1.0);  // one distinct value: degenerate, pi0 reported as 1
  EXPECT_EQ(result[4], 1.0);
  EXPECT_EQ(result[5], 1.0);
}

// ---- the other functions -------------------------------------------------------

class FdrBadCalls : public ::testing::Test {
 protected:
  // Each test of this fixture gets a fit of its own made with the default settings. The ASSERT
  // keeps the test body from running without one.
  void SetUp() override {
    p_ = valid_sample(2000);
    tarvel_fit *raw = nullptr;
    ASSERT_EQ(tarvel_fit_create(p_.data(), p_.size(), nullptr, &raw, nullptr), TARVEL_OK);
    fit_.reset(raw);
  }

  // 16 valid values in [0, 1], with bad put at index 13.
  static std::vector<double> points_with(double bad) {
    // The points are i / 15, from 0 to 1. The bad value stands near the end, behind thirteen valid
    // ones, so a function that wrote its results while still checking the input would already have
    // changed out[0] ... out[12].
    std::vector<double> x(16);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i) / 15.0;
    x[13] = bad;
    return x;
  }

  std::vector<double> p_;
  FitPtr fit_;
};

// Negative, so it cannot be a q-value, an lfdr or a density, and exactly representable, so
// comparing with == is exact.
constexpr double kSentinel = -12345.5;

struct ValueCase {
  const char *label;
  double value;
  std::vector<std::string> pieces;
};

// Values outside [0, 1] at index 13 of an array of 16, as x of
// tarvel_fit_density and p of tarvel_lfdr, tarvel_qvalues and
// tarvel_fit_qvalues.
const std::vector<ValueCase> kBadPoints = {
    {"above_one", 1.5, {"13", "1.5"}},
    {"just_above_one", 1.0000000000000002, {"13", "1.0000000000000002"}},
    {"negative", -0.5, {"13", "-0.5"}},
    {"tiny_negative", -1e-300, {"13", "e-300"}},
    {"plus_infinity", kInf, {"13", "inf"}},
    {"minus_infinity", -kInf, {"13", "-inf"}},
};

TEST_F(FdrBadCalls, PointsOutsideTheUnitInterval) {
  const tarvel_fit *f = fit_.get();
  for (const ValueCase &c : kBadPoints) {
    const std::vector<double> x = points_with(c.value);
    // The functions differ in their arguments, so each is wrapped to take just the output array
    // and the tarvel_error; one loop then makes the same demands of all of them.
    const std::vector<std::pair<std::string, std::function<tarvel_status(double *, tarvel_error *)>>> calls = {
        {"density bernstein",
         [&](double *out, tarvel_error *e) {
           return tarvel_fit_density(f, TARVEL_DENSITY_BERNSTEIN, x.data(), x.size(), out, e);
         }},
        {"density lfdr",
         [&](double *out, tarvel_error *e) {
           return tarvel_fit_density(f, TARVEL_DENSITY_LFDR, x.data(), x.size(), out, e);
         }},
        {"lfdr", [&](double *out, tarvel_error *e) { return tarvel_lfdr(f, x.data(), x.size(), out, e); }},
        {"lfdr_at_pi0",
         [&](double *out, tarvel_error *e) { return tarvel_lfdr_at_pi0(f, 0.5, x.data(), x.size(), out, e); }},
        {"qvalues", [&](double *out, tarvel_error *e) { return tarvel_qvalues(x.data(), x.size(), 0.5, out, e); }},
        {"fit_qvalues safe",
         [&](double *out, tarvel_error *e) {
           return tarvel_fit_qvalues(f, TARVEL_Q_SAFE, x.data(), x.size(), out, e);
         }},
        {"fit_qvalues bh",
         [&](double *out, tarvel_error *e) { return tarvel_fit_qvalues(f, TARVEL_Q_BH, x.data(), x.size(), out, e); }},
    };
    for (const auto &call : calls) {
      SCOPED_TRACE(testing::Message() << call.first << ", " << c.label);
      // A fresh array for each function, so that a stray write is blamed on the call that made it.
      std::vector<double> out(x.size(), kSentinel);
      EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return call.second(out.data(), e); }), TARVEL_EINVAL,
                          c.pieces));
      for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel) << "out[" << i << "] written";
    }
  }
}

// In place (the output array is the input array), a refused call leaves the
// input as it was.
TEST_F(FdrBadCalls, InPlaceRefusalLeavesTheInput) {
  const std::vector<double> x = points_with(2.5);
  // The untouched x is what a is compared with. Since a is both input and output, the library has
  // to finish checking before it stores its first result.
  std::vector<double> a = x;
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_qvalues(a.data(), a.size(), 0.7, a.data(), e); }),
                      TARVEL_EINVAL, {"2.5"}));
  EXPECT_EQ(a, x);
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_lfdr(fit_.get(), a.data(), a.size(), a.data(), e); }),
                      TARVEL_EINVAL, {"2.5"}));
  EXPECT_EQ(a, x);
}

TEST_F(FdrBadCalls, ArgumentsOutOfRange) {
  const tarvel_fit *f = fit_.get();
  // All sixteen points are valid here, so the argument under test is the one thing wrong with each
  // call.
  const std::vector<double> x = points_with(0.5);
  std::vector<double> out(x.size(), kSentinel);
  std::vector<double> q(x.size(), 0.01);
  std::size_t count = 0;
  double largest = 0.0;
  struct Case {
    const char *label;
    Call call;
    std::vector<std::string> pieces;
  };
  // This and the next lambdas build a call for one bad value. That value is captured by copy,
  // because the parameter is gone by the time the call is made; the arrays are captured by
  // reference and live until the end of the test.
  auto qv = [&](double pi0) {
    return [&, pi0](tarvel_error *e) { return tarvel_qvalues(x.data(), x.size(), pi0, out.data(), e); };
  };
  auto density = [&](int which) {
    return [&, which](tarvel_error *e) { return tarvel_fit_density(f, which, x.data(), x.size(), out.data(), e); };
  };
  auto mode = [&](int m) {
    return [&, m](tarvel_error *e) { return tarvel_fit_qvalues(f, m, x.data(), x.size(), out.data(), e); };
  };
  auto decide = [&](double alpha) {
    return [&, alpha](tarvel_error *e) {
      return tarvel_discoveries(x.data(), q.data(), x.size(), alpha, &count, &largest, e);
    };
  };
  auto lfdr_at = [&](double pi0) {
    return [&, pi0](tarvel_error *e) { return tarvel_lfdr_at_pi0(f, pi0, x.data(), x.size(), out.data(), e); };
  };
  // tarvel_check_level takes the name to use in its message, here "--fdr", so a program can have
  // the option named as its user typed it. The rows for it look for that name in place of "alpha".
  auto level = [&](double alpha) { return [alpha](tarvel_error *e) { return tarvel_check_level(alpha, "--fdr", e); }; };
  // The allowed interval is (0, 1] for pi0 and for the levels, so 0 and -0.0 are refused while 1
  // is not. NaN needs rows of its own because all its comparisons are false: a test written as "x
  // <= 0 or x > 1" would let it through.
  const Case cases[] = {
      {"pi0_zero", qv(0.0), {"pi0", "0"}},
      {"pi0_negative_zero", qv(-0.0), {"pi0"}},
      {"pi0_negative", qv(-0.5), {"pi0", "-0.5"}},
      {"pi0_just_above_one", qv(1.0000000000000002), {"pi0", "1.0000000000000002"}},
      {"pi0_nan", qv(kNaN), {"pi0", "nan"}},
      {"pi0_infinity", qv(kInf), {"pi0", "inf"}},
      {"density_which_2", density(2), {"which", "2"}},
      {"density_which_negative", density(-1), {"which", "-1"}},
      {"density_which_large", density(1000000), {"which", "1000000"}},
      {"qvalues_mode_3", mode(3), {"mode", "3"}},
      {"qvalues_mode_negative", mode(-1), {"mode", "-1"}},
      {"alpha_zero", decide(0.0), {"alpha", "0"}},
      {"alpha_negative", decide(-0.05), {"alpha", "-0.05"}},
      {"alpha_above_one", decide(1.5), {"alpha", "1.5"}},
      {"alpha_nan", decide(kNaN), {"alpha", "nan"}},
      {"alpha_minus_infinity", decide(-kInf), {"alpha", "-inf"}},
      {"lfdr_pi0_zero", lfdr_at(0.0), {"pi0", "0", "(0, 1]"}},
      {"lfdr_pi0_negative", lfdr_at(-0.25), {"pi0", "-0.25"}},
      {"lfdr_pi0_just_above_one", lfdr_at(1.0000000000000002), {"pi0", "1.0000000000000002"}},
      {"lfdr_pi0_nan", lfdr_at(kNaN), {"pi0", "nan"}},
      {"lfdr_pi0_negative_nan", lfdr_at(-kNaN), {"pi0", "nan"}},
      {"lfdr_pi0_infinity", lfdr_at(kInf), {"pi0", "inf"}},
      {"level_zero", level(0.0), {"--fdr", "0", "(0, 1]"}},
      {"level_above_one", level(1.5), {"--fdr", "1.5"}},
      {"level_nan", level(-kNaN), {"--fdr", "nan"}},
      {"level_tenth_below_zero", level(-0.1), {"--fdr", "-0.1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::fill(out.begin(), out.end(), kSentinel);
    const Outcome o = observe(c.call);
    EXPECT_TRUE(refused(o, TARVEL_EINVAL, c.pieces));
    // The value is named as the caller wrote it ("nan", not "-nan").
    if (std::strstr(c.label, "nan") != nullptr) {
      // The sign of a NaN carries no meaning, yet printf may show it as "-nan". Rows are picked by
      // "nan" in their label, so a new row with a NaN needs it in its label to be checked here.
      EXPECT_EQ(o.message.find("-nan"), std::string::npos) << o.message;
    }
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel) << "out[" << i << "] written";
  }
}

// One pointer is NULL per call and the rest are valid. No wording is asked for, but the message
// must not be empty, and out must keep its sentinels even when the missing pointer is the input.
TEST_F(FdrBadCalls, NullPointers) {
  const tarvel_fit *f = fit_.get();
  const std::vector<double> x = points_with(0.5);
  std::vector<double> out(x.size(), kSentinel);
  const std::size_t m = x.size();
  std::size_t count = 0;
  double largest = 0.0;
  const std::vector<std::pair<const char *, Call>> calls = {
      {"density fit", [&](tarvel_error *e) { return tarvel_fit_density(nullptr, 0, x.data(), m, out.data(), e); }},
      {"density x", [&](tarvel_error *e) { return tarvel_fit_density(f, 0, nullptr, m, out.data(), e); }},
      {"density out", [&](tarvel_error *e) { return tarvel_fit_density(f, 0, x.data(), m, nullptr, e); }},
      {"qvalues p", [&](tarvel_error *e) { return tarvel_qvalues(nullptr, m, 0.5, out.data(), e); }},
      {"qvalues q", [&](tarvel_error *e) { return tarvel_qvalues(x.data(), m, 0.5, nullptr, e); }},
      {"fit_qvalues fit", [&](tarvel_error *e) { return tarvel_fit_qvalues(nullptr, 0, x.data(), m, out.data(), e); }},
      {"fit_qvalues p", [&](tarvel_error *e) { return tarvel_fit_qvalues(f, 0, nullptr, m, out.data(), e); }},
      {"fit_qvalues q", [&](tarvel_error *e) { return tarvel_fit_qvalues(f, 0, x.data(), m, nullptr, e); }},
      {"discoveries p",
       [&](tarvel_error *e) { return tarvel_discoveries(nullptr, x.data(), m, 0.05, &count, &largest, e); }},
      {"discoveries q",
       [&](tarvel_error *e) { return tarvel_discoveries(x.data(), nullptr, m, 0.05, &count, &largest, e); }},
      {"discoveries count",
       [&](tarvel_error *e) { return tarvel_discoveries(x.data(), x.data(), m, 0.05, nullptr, &largest, e); }},
      {"lfdr fit", [&](tarvel_error *e) { return tarvel_lfdr(nullptr, x.data(), m, out.data(), e); }},
      {"lfdr p", [&](tarvel_error *e) { return tarvel_lfdr(f, nullptr, m, out.data(), e); }},
      {"lfdr out", [&](tarvel_error *e) { return tarvel_lfdr(f, x.data(), m, nullptr, e); }},
      {"lfdr_at_pi0 fit", [&](tarvel_error *e) { return tarvel_lfdr_at_pi0(nullptr, 0.5, x.data(), m, out.data(), e); }},
      {"lfdr_at_pi0 p", [&](tarvel_error *e) { return tarvel_lfdr_at_pi0(f, 0.5, nullptr, m, out.data(), e); }},
      {"lfdr_at_pi0 out", [&](tarvel_error *e) { return tarvel_lfdr_at_pi0(f, 0.5, x.data(), m, nullptr, e); }},
      {"path fit", [&](tarvel_error *e) { return tarvel_fit_path(nullptr, 100, nullptr, nullptr, nullptr, e); }},
      {"q_mode_parse mode", [&](tarvel_error *e) { return tarvel_q_mode_parse("safe", nullptr, e); }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.first);
    EXPECT_TRUE(refused(observe(c.second), TARVEL_EINVAL, {}));
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], kSentinel) << "out[" << i << "] written";
  }
}

// Nothing to do is no error: empty arrays give success.
TEST_F(FdrBadCalls, EmptyArraysSucceed) {
  const tarvel_fit *f = fit_.get();
  // The arrays hold one valid element though the calls are told there are none, so a function that
  // handles one element regardless of the length would overwrite the sentinel.
  const double x[1] = {0.5};
  double out[1] = {kSentinel};
  // Starts at 99 so that the 0 expected below must have been stored by tarvel_discoveries. With no
  // discoveries there is no largest p-value, which is reported as NaN.
  std::size_t count = 99;
  double largest = 0.0;
  const std::vector<std::pair<const char *, Call>> calls = {
      {"density", [&](tarvel_error *e) { return tarvel_fit_density(f, 1, x, 0, out, e); }},
      {"qvalues", [&](tarvel_error *e) { return tarvel_qvalues(x, 0, 0.5, out, e); }},
      {"fit_qvalues", [&](tarvel_error *e) { return tarvel_fit_qvalues(f, 0, x, 0, out, e); }},
      {"lfdr", [&](tarvel_error *e) { return tarvel_lfdr(f, x, 0, out, e); }},
      {"lfdr_at_pi0", [&](tarvel_error *e) { return tarvel_lfdr_at_pi0(f, 0.5, x, 0, out, e); }},
      {"discoveries", [&](tarvel_error *e) { return tarvel_discoveries(x, x, 0, 0.05, &count, &largest, e); }},
  };
  for (const auto &c : calls) {
    EXPECT_TRUE(succeeded(observe(c.second))) << c.first;
    EXPECT_EQ(out[0], kSentinel) << c.first;
  }
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(std::isnan(largest));
}

// The path needs room for all of it: a size one short is refused with both
// figures named and nothing written; NULL arrays are skipped.
TEST_F(FdrBadCalls, PathIntoTooSmallArrays) {
  const tarvel_fit *f = fit_.get();
  const std::size_t length = tarvel_fit_path_length(f);
  // With a length of at least 2 the sizes 0 and length - 1 are two different cases, and length - 1
  // cannot wrap round below 0.
  ASSERT_GT(length, 1u);
  EXPECT_EQ(tarvel_fit_path_length(nullptr), 0u);
  std::vector<int> r(length, -1), k(length, -1);
  std::vector<double> c(length, kSentinel);
  for (std::size_t size : {std::size_t{0}, length - 1}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    // Both figures must be in the message, the size given and the size needed, so that the caller
    // can see how much room to make.
    EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_fit_path(f, size, r.data(), k.data(), c.data(), e); }),
                        TARVEL_EINVAL, {"size", std::to_string(size), std::to_string(length)}));
    for (std::size_t i = 0; i < length; ++i) {
      EXPECT_EQ(r[i], -1);
      EXPECT_EQ(k[i], -1);
      EXPECT_EQ(c[i], kSentinel);
    }
  }
  // Any of the three arrays may be left out, even all of them; the size is still checked against
  // the whole path.
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_fit_path(f, length, nullptr, nullptr, nullptr, e); })));
  EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_fit_path(f, length, nullptr, nullptr, c.data(), e); })));
  for (std::size_t i = 0; i < length; ++i) EXPECT_TRUE(std::isfinite(c[i])) << i;
  EXPECT_EQ(r[0], -1);
}

// q-value modes by name: the three names in any case; anything else is
// refused with the name and the names allowed, and the mode left alone.
TEST(FdrQModes, NamesAndParsing) {
  const struct {
    const char *text;
    int mode;
  } good[] = {{"safe", TARVEL_Q_SAFE}, {"adaptive", TARVEL_Q_ADAPTIVE}, {"bh", TARVEL_Q_BH},
              {"SAFE", TARVEL_Q_SAFE}, {"Adaptive", TARVEL_Q_ADAPTIVE}, {"BH", TARVEL_Q_BH}};
  for (const auto &g : good) {
    // -1 is no mode, so a parse that reports success without storing anything fails the next
    // comparison.
    int mode = -1;
    EXPECT_TRUE(succeeded(observe([&](tarvel_error *e) { return tarvel_q_mode_parse(g.text, &mode, e); }))) << g.text;
    EXPECT_EQ(mode, g.mode) << g.text;
  }
  EXPECT_STREQ(tarvel_q_mode_name(TARVEL_Q_SAFE), "safe");
  EXPECT_STREQ(tarvel_q_mode_name(TARVEL_Q_ADAPTIVE), "adaptive");
  EXPECT_STREQ(tarvel_q_mode_name(TARVEL_Q_BH), "bh");
  for (int m : {-1, 3, 100}) EXPECT_EQ(tarvel_q_mode_name(m), nullptr) << m;
  for (const char *bad : {"", "saf", "safer", "bh ", " bh", "BHY", "storey"}) {
    // 7 is no mode either; after a refusal it must still be there, so a caller's default survives
    // a misspelt name.
    int mode = 7;
    EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_q_mode_parse(bad, &mode, e); }), TARVEL_EINVAL,
                        {std::string("\"") + bad + "\"", "safe", "adaptive", "bh"}))
        << bad;
    EXPECT_EQ(mode, 7) << bad;
  }
  int mode = 7;
  EXPECT_TRUE(refused(observe([&](tarvel_error *e) { return tarvel_q_mode_parse(nullptr, &mode, e); }), TARVEL_EINVAL,
                      {"NULL", "safe"}));
  EXPECT_EQ(mode, 7);
  // The upper end 1 belongs to the range, and there is no smallest level above 0: even 1e-300 is
  // accepted.
  EXPECT_TRUE(succeeded(observe([](tarvel_error *e) { return tarvel_check_level(1.0, "alpha", e); })));
  EXPECT_TRUE(succeeded(observe([](tarvel_error *e) { return tarvel_check_level(1e-300, "alpha", e); })));
  // An unknown mode or no fit: no pi0 and no reason.
  EXPECT_TRUE(std::isnan(tarvel_fit_pi0_of_mode(nullptr, TARVEL_Q_SAFE)));
  EXPECT_EQ(tarvel_fit_pi0_of_mode_reason(nullptr, TARVEL_Q_SAFE), nullptr);
  const std::vector<double> p = valid_sample(100);
  tarvel_fit *raw = nullptr;
  ASSERT_EQ(tarvel_fit_create(p.data(), p.size(), nullptr, &raw, nullptr), TARVEL_OK);
  const FitPtr fit(raw);
  for (int m : {-1, 3}) {
    EXPECT_TRUE(std::isnan(tarvel_fit_pi0_of_mode(raw, m))) << m;
    EXPECT_EQ(tarvel_fit_pi0_of_mode_reason(raw, m), nullptr) << m;
  }
}

// ---- memory refused ---------------------------------------------------------------

// What a child reports through shared memory.
struct ChildReport {
  // The report consists of plain numbers and a fixed array, because it lies in memory shared by
  // two processes. A std::string would keep its text on the child's own heap, where the parent
  // cannot read it.
  int status;
  int fit_is_null;
  int r, k;       // the pair, on success
  int untouched;  // the output array kept its sentinels
  int went_on;    // the child ran on after the call
  char message[TARVEL_MESSAGE_SIZE];
};

constexpr std::size_t kLargeN = 10000000;

// Runs body in a child limited to its mappings plus headroom; body fills
// the report.
ChildReport in_child(const std::function<void(ChildReport &)> &body, std::size_t headroom, ChildResult &r) {
  SharedArray<ChildReport> shared(1);
  ChildReport report{};
  // -1 stands for "no answer yet": if the child ends before the library returns, the status is
  // neither TARVEL_OK nor TARVEL_ENOMEM and the test fails.
  report.status = -1;
  if (!shared.ok()) {
    ADD_FAILURE() << "no shared memory";
    return report;
  }
  // The starting values must be in shared memory before the child runs, since the child overwrites
  // just the parts it gets to.
  shared[0] = report;
  r = run_child(
      [&] {
        body(shared[0]);
        // Set after body has returned, so it stays 0 when the library ends the process, whether by
        // exit, abort or a crash.
        shared[0].went_on = 1;
      },
      address_space_with_headroom(headroom));
  return shared[0];
}

void fit_in(ChildReport &rep, const std::vector<double> &p, const tarvel_settings &s) {
  // Any address but NULL, so that fit_is_null below shows a NULL stored by the library. It is
  // freed after a success alone, when it has become a real fit.
  tarvel_fit *fit = reinterpret_cast<tarvel_fit *>(&rep);
  tarvel_error e;
  rep.status = tarvel_fit_create(p.data(), p.size(), &s, &fit, &e);
  rep.fit_is_null = fit == nullptr;
  // Copies the whole array, not a string, so that a missing terminator arrives in the parent as it
  // was and clean_child() can find it.
  std::memcpy(rep.message, e.message, sizeof rep.message);
  if (rep.status == TARVEL_OK) {
    rep.r = tarvel_fit_r(fit);
    rep.k = tarvel_fit_k(fit);
    tarvel_fit_free(fit);
  }
}

::testing::AssertionResult clean_child(const ChildResult &r, const ChildReport &rep) {
  // Checks from the outside in: how the child ended, what it printed, whether it ran past the
  // call, and last whether its message has a NUL. Callers use EXPECT with this before they print
  // rep.message.
  if (!r.exited) return ::testing::AssertionFailure() << "ended by signal " << r.signal;
  if (r.status != 0) return ::testing::AssertionFailure() << "exit status " << r.status << ", stderr " << r.err;
  if (!r.out.empty() || !r.err.empty())
    return ::testing::AssertionFailure() << "output \"" << r.out << "\" / \"" << r.err << "\"";
  if (rep.went_on != 1) return ::testing::AssertionFailure() << "the child did not go on after the call";
  if (std::memchr(rep.message, '\0', sizeof rep.message) == nullptr)
    return ::testing::AssertionFailure() << "message not terminated";
  return ::testing::AssertionSuccess();
}

struct MemoryCase {
  const char *label;
  std::vector<double> p;
  tarvel_settings settings;
};

// The sample of 10,000,000 values with NaN among them: the values the fit
// keeps (80 MB) are more than the free memory the allocator of this process
// may hold on to (at most 64 MB), so whatever holds them must be mapped anew.
std::vector<MemoryCase> memory_cases() {
  std::vector<MemoryCase> cases(2);
  cases[0].label = "large_with_nan";
  cases[0].p = valid_sample(kLargeN);
  // One value in a thousand is missing: 10,000 NaN, which leaves 9,990,000 values, or about 79.9
  // million bytes.
  for (std::size_t i = 0; i < kLargeN; i += 1000) cases[0].p[i] = kNaN;
  cases[0].settings = tarvel_settings_default();
  cases[1].label = "largest_k";
  cases[1].p = valid_sample(1000);
  // The other way to need memory: a sample of 1000 values takes 8000 bytes, and the degree is
  // fixed at 1000, since patience -1 means no search.
  cases[1].settings = {2, 1000, 1000, 1, -1, TARVEL_CRITERION_DIRECT, TARVEL_HEIGHTS_SMOOTHED, TARVEL_NULL_THEORETICAL};
  return cases;
}

// Fits under address-space limits from tight to loose.  Each either
// succeeds with the pair of an unlimited fit, or fails with TARVEL_ENOMEM,
// no fit and a message; the child is never ended by the library, writes
// nothing and goes on.  At least the tight limits must refuse something,
// and every fit succeeds with room to spare.
TEST(FdrRefusedMemory, FitsUnderAddressSpaceLimits) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  int refusals = 0;
  for (const MemoryCase &c : memory_cases()) {
    tarvel_fit *raw = nullptr;
    // The fit without a limit is made in the parent, first, and gives the pair that a successful
    // child must reproduce. A limit may cost the result, but it may not change it.
    ASSERT_EQ(tarvel_fit_create(c.p.data(), c.p.size(), &c.settings, &raw, nullptr), TARVEL_OK) << c.label;
    const FitPtr want(raw);
    // From 256 KiB to 1 GiB on top of what the process has mapped already. The middle values
    // matter most: there some allocations succeed before one is refused, so the library has to
    // clean up half-way.
    for (std::size_t headroom : {kMiB / 4, 2 * kMiB, 16 * kMiB, 1024 * kMiB}) {
      SCOPED_TRACE(testing::Message() << c.label << ", headroom " << headroom / 1024 << " KiB");
      ChildResult r;
      const ChildReport rep = in_child([&](ChildReport &out) { fit_in(out, c.p, c.settings); }, headroom, r);
      EXPECT_TRUE(clean_child(r, rep));
      if (rep.status == TARVEL_OK) {
        EXPECT_EQ(rep.r, tarvel_fit_r(want.get()));
        EXPECT_EQ(rep.k, tarvel_fit_k(want.get()));
        EXPECT_EQ(rep.message[0], '\0');
      } else {
        EXPECT_EQ(rep.status, TARVEL_ENOMEM) << rep.message;
        EXPECT_EQ(rep.fit_is_null, 1);
        EXPECT_NE(rep.message[0], '\0');
        // At the largest headroom a refusal is an error in itself; below it, either outcome is
        // accepted.
        EXPECT_LT(headroom, 1024 * kMiB) << rep.message;
        ++refusals;
      }
    }
  }
  // If no limit was tight enough, the failure branch above never ran and the test would have shown
  // nothing about refused memory.
  EXPECT_GT(refusals, 0) << "no limit refused any memory";
}

TEST(FdrRefusedMemory, QValuesOfALargeSample) {
  TARVEL_SKIP_WITHOUT_ADDRESS_LIMIT();
  const std::vector<double> p = valid_sample(kLargeN);
  // Allocated before the child starts, so the input and output, 80 MB each, count as existing
  // mappings. The headroom of 1 MiB is then all that is left for the library's own working memory.
  std::vector<double> q(kLargeN, kSentinel);
  ChildResult r;
  const ChildReport rep = in_child(
      [&](ChildReport &c) {
        tarvel_error e;
        c.status = tarvel_qvalues(p.data(), kLargeN, 0.8, q.data(), &e);
        std::memcpy(c.message, e.message, sizeof c.message);
        // Judged inside the child: its writes go to its own copy of q, so the parent's array would
        // look untouched whatever happened. The comparison is by bits, which a NaN cannot slip
        // past either.
        c.untouched = 1;
        for (double v : q)
          if (bits(v) != bits(kSentinel)) c.untouched = 0;
      },
      kMiB, r);
  EXPECT_TRUE(clean_child(r, rep));
  EXPECT_EQ(rep.status, TARVEL_ENOMEM) << rep.message;
  EXPECT_EQ(rep.untouched, 1);
  EXPECT_NE(rep.message[0], '\0');
}

// ---- texts ------------------------------------------------------------------------

TEST(FdrTexts, StatusTexts) {
  EXPECT_STREQ(tarvel_status_text(TARVEL_OK), "success");
  EXPECT_STREQ(tarvel_status_text(TARVEL_EINVAL), "invalid argument");
  std::vector<std::string> seen;
  for (tarvel_status s : {TARVEL_OK, TARVEL_EINVAL, TARVEL_ENOMEM, TARVEL_ENOCONV, TARVEL_EINTERNAL}) {
    const char *t = tarvel_status_text(s);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(std::strlen(t), 0u);
    EXPECT_STRNE(t, "unknown status") << s;
    // Each text is compared with those before it, so two statuses sharing a text are found. A new
    // status has to be added to the list above to be covered.
    for (const std::string &other : seen) EXPECT_NE(other, t);
    seen.push_back(t);
  }
  // Numbers outside the listed statuses, negative ones and the extremes of int among them, must
  // give the fallback text instead of reading beyond a table.
  for (int s : {-1, 5, 99, INT_MAX, INT_MIN})
    EXPECT_STREQ(tarvel_status_text(static_cast<tarvel_status>(s)), "unknown status") << s;
}

TEST(FdrTexts, WarningTexts) {
  std::vector<std::string> seen;
  // Walks the single bits 1, 2, 4 ... up to TARVEL_WARN_ALL, so a warning added to that mask is
  // visited without a change here; the count of 11 below then has to follow.
  for (unsigned bit = 1; bit <= TARVEL_WARN_ALL; bit <<= 1) {
    const char *t = tarvel_warning_text(bit);
    ASSERT_NE(t, nullptr) << bit;
    const std::string text = t;
    EXPECT_FALSE(text.empty());
    // A warning text is a single line, so a caller can print it with a prefix and a line end of
    // its own.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    for (const std::string &other : seen) EXPECT_NE(other, text);
    seen.push_back(text);
  }
  EXPECT_EQ(seen.size(), 11u);
  // The function takes exactly one known bit. Refused are no bit at all, two bits together (3 and
  // 0x11), the full mask, and bits past the eleventh, of which 0x800 is the first.
  for (unsigned w : {0u, 3u, 0x11u, TARVEL_WARN_ALL, 0x800u, 0x80000000u, ~0u})
    EXPECT_EQ(tarvel_warning_text(w), nullptr) << w;
}

TEST(FdrTexts, Version) { EXPECT_STREQ(tarvel_version(), TARVEL_FDR_EXPECTED_VERSION); }

}  // namespace
