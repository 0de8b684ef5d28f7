// What the library says of its settings and choices, which every host shows
// in its help and parses from its callers: each setting's default, bounds
// and description, and the words of every enumerated choice, checked
// against the calls that use them (tarvel_settings_set, tarvel_settings_range,
// tarvel_settings_set_text, tarvel_q_mode_parse, tarvel_adjust_parse).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tarvel_fdr.h"

namespace {

// The members in the order of tarvel_settings_name.
int tarvel_settings::*const kMembers[] = {&tarvel_settings::r_start,  &tarvel_settings::k_start,
                                          &tarvel_settings::k_limit,  &tarvel_settings::rise_tolerance,
                                          &tarvel_settings::patience, &tarvel_settings::criterion,
                                          &tarvel_settings::heights,  &tarvel_settings::null};

// Takes the settings by value, so each trial set changes only a copy; the same base can be probed
// again and again without one probe affecting the next. The error pointer is null because only the
// outcome counts here.
bool accepted(tarvel_settings s, const char *name, long long v) {
  return tarvel_settings_set(&s, name, v, nullptr) == TARVEL_OK;
}

// Exact, case-sensitive match against the names the library itself lists, so a bound that refers
// to a misspelled or renamed setting is caught.
bool is_setting(const char *name) {
  for (std::size_t i = 0; i < tarvel_settings_count(); ++i)
    if (std::strcmp(tarvel_settings_name(i), name) == 0) return true;
  return false;
}

// One line of text, no final period.
void expect_line(const char *text, const std::string &what) {
  // A fatal assertion in a helper returns from the helper only, and the calling test goes on. It
  // has to come before the std::string below, which must not be built from a null pointer.
  ASSERT_NE(text, nullptr) << what;
  const std::string t(text);
  EXPECT_FALSE(t.empty()) << what;
  EXPECT_EQ(t.find('\n'), std::string::npos) << what;
  EXPECT_NE(t.back(), '.') << what;
}

TEST(SettingsInfo, DefaultBoundsAndDescriptionOfEverySetting) {
  // The loop uses one index for both the library's names and kMembers, so a setting added to the
  // library without a member here must stop the test before the array is read past its end.
  ASSERT_EQ(tarvel_settings_count(), sizeof kMembers / sizeof kMembers[0]);
  const tarvel_settings d = tarvel_settings_default();
  for (std::size_t i = 0; i < tarvel_settings_count(); ++i) {
    const char *name = tarvel_settings_name(i);
    SCOPED_TRACE(name);
    tarvel_setting_info info;
    tarvel_error err;
    ASSERT_EQ(tarvel_settings_info(name, &info, &err), TARVEL_OK) << err.message;
    // err was never initialised, so an empty message here shows that the call clears it on success
    // too.
    EXPECT_STREQ(err.message, "");
    EXPECT_STREQ(info.name, name);
    expect_line(info.description, name);
    // Pairs the i-th name with the i-th member pointer. If the two orders drift apart, the
    // comparison is made against another setting's default.
    EXPECT_EQ(info.default_value, d.*kMembers[i]);
    // The default is valid, and the bounds hold the range at the defaults.
    long long lo = 0, hi = 0;
    ASSERT_EQ(tarvel_settings_range(&d, name, &lo, &hi, nullptr), TARVEL_OK);
    // Together the four checks order the values as info.lo <= lo <= default <= hi <= info.hi: the
    // range at the defaults may be narrower than the overall bounds but never reach outside them.
    EXPECT_LE(lo, info.default_value);
    EXPECT_LE(info.default_value, hi);
    EXPECT_LE(info.lo, lo);
    EXPECT_GE(info.hi, hi);
    // The bounds are tight: each is reached from some settings (k_start at
    // its highest lets r_start reach its own), and one step past either is
    // refused from any.
    tarvel_settings wide = d;
    // Two bases are needed because r_start is bounded by k_start: the highest r_start is refused
    // while k_start is at a smaller default and accepted once it is 1000.
    ASSERT_EQ(tarvel_settings_set(&wide, "k_start", 1000, nullptr), TARVEL_OK);
    EXPECT_TRUE(accepted(d, name, info.lo) || accepted(wide, name, info.lo));
    EXPECT_TRUE(accepted(d, name, info.hi) || accepted(wide, name, info.hi));
    // For k_limit the lower bound is INT_MIN, so the step past it does not fit an int. The value
    // travels as long long and must be refused, not wrapped round to a large positive number.
    EXPECT_FALSE(accepted(d, name, info.lo - 1) || accepted(wide, name, info.lo - 1));
    EXPECT_FALSE(accepted(d, name, info.hi + 1) || accepted(wide, name, info.hi + 1));
    // Null means that the bound is a plain number; otherwise it names the setting that supplies
    // the bound.
    if (info.lo_setting != nullptr) {
      EXPECT_TRUE(is_setting(info.lo_setting)) << info.lo_setting;
    }
    if (info.hi_setting != nullptr) {
      EXPECT_TRUE(is_setting(info.hi_setting)) << info.hi_setting;
    }
    // A choice of -1 marks a plain number. For an enumerated setting the values run from 0 without
    // gaps, so the upper bound is the word count less one: criterion has direct and approx, hence
    // bounds 0 and 1.
    if (info.choice >= 0) {
      EXPECT_EQ(info.lo, 0);
      EXPECT_EQ(info.hi, tarvel_choice_count(info.choice) - 1);
      EXPECT_STREQ(tarvel_choice_family(info.choice), name);
      EXPECT_EQ(tarvel_choice_default(info.choice), info.default_value);
    }
  }
  // r_start's upper bound is k_start, k_start's lower one may be r_start;
  // the plain numbers bound themselves.
  tarvel_setting_info r, k, limit;
  ASSERT_EQ(tarvel_settings_info("r_start", &r, nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_settings_info("k_start", &k, nullptr), TARVEL_OK);
  ASSERT_EQ(tarvel_settings_info("k_limit", &limit, nullptr), TARVEL_OK);
  EXPECT_STREQ(r.hi_setting, "k_start");
  EXPECT_EQ(r.lo_setting, nullptr);
  EXPECT_STREQ(k.lo_setting, "r_start");
  EXPECT_EQ(limit.lo_setting, nullptr);
  EXPECT_EQ(limit.hi_setting, nullptr);
  EXPECT_EQ(limit.lo, INT_MIN);
  EXPECT_EQ(r.choice, -1);
}

TEST(SettingsInfo, RefusesUnknownNamesAndNullPointers) {
  tarvel_setting_info info;
  // A non-zero pattern, so that a refused call that clears the struct is noticed as well as one
  // that fills it.
  std::memset(&info, 0x5a, sizeof info);
  const tarvel_setting_info before = info;
  const struct {
    const char *name;
    tarvel_setting_info *info;
    const char *piece;
  } cases[] = {{"k_limt", &info, "unknown setting \"k_limt\""},
               {"K_LIMIT", &info, "unknown setting"},
               {nullptr, &info, "name: must not be NULL"},
               {"k_limit", nullptr, "info = NULL"}};
  for (const auto &c : cases) {
    tarvel_error err;
    EXPECT_EQ(tarvel_settings_info(c.name, c.info, &err), TARVEL_EINVAL);
    EXPECT_EQ(err.status, TARVEL_EINVAL);
    EXPECT_NE(std::string(err.message).find(c.piece), std::string::npos) << err.message;
    // The error pointer is optional: without it the status must be the same.
    EXPECT_EQ(tarvel_settings_info(c.name, c.info, nullptr), TARVEL_EINVAL);
  }
  // Checked once after the loop, so it covers each refused call above that was given &info.
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// Every word of every family, written out here from the constants.
struct Word {
  int family;
  int value;
  const char *word;
};
// A word added to the library needs a row here, since the number of rows per family is compared
// with tarvel_choice_count. Case matters: the adjust method is "BH", the q-value mode "bh".
const std::vector<Word> kWords = {
    {TARVEL_CHOICE_CRITERION, TARVEL_CRITERION_DIRECT, "direct"},
    {TARVEL_CHOICE_CRITERION, TARVEL_CRITERION_APPROX, "approx"},
    {TARVEL_CHOICE_HEIGHTS, TARVEL_HEIGHTS_RAW, "raw"},
    {TARVEL_CHOICE_HEIGHTS, TARVEL_HEIGHTS_SMOOTHED, "smoothed"},
    {TARVEL_CHOICE_NULL, TARVEL_NULL_THEORETICAL, "theoretical"},
    {TARVEL_CHOICE_NULL, TARVEL_NULL_EMPIRICAL, "empirical"},
    {TARVEL_CHOICE_Q_MODE, TARVEL_Q_SAFE, "safe"},
    {TARVEL_CHOICE_Q_MODE, TARVEL_Q_ADAPTIVE, "adaptive"},
    {TARVEL_CHOICE_Q_MODE, TARVEL_Q_BH, "bh"},
    {TARVEL_CHOICE_DENSITY, TARVEL_DENSITY_BERNSTEIN, "bernstein"},
    {TARVEL_CHOICE_DENSITY, TARVEL_DENSITY_LFDR, "lfdr"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_HOLM, "holm"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_HOCHBERG, "hochberg"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_HOMMEL, "hommel"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_BONFERRONI, "bonferroni"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_BH, "BH"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_BY, "BY"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_TSBH, "TSBH"},
    {TARVEL_CHOICE_ADJUST, TARVEL_ADJUST_TSBKY, "TSBKY"},
};

TEST(Choices, WordsReadBackAndAgreeWithTheCallsThatUseThem) {
  // Rows seen per family, indexed by the family constant; the adjust family, for example, ends at
  // 8.
  int counted[TARVEL_CHOICE_FAMILIES] = {};
  for (const Word &w : kWords) {
    SCOPED_TRACE(w.word);
    ++counted[w.family];
    EXPECT_STREQ(tarvel_choice_name(w.family, w.value), w.word);
    expect_line(tarvel_choice_description(w.family, w.value), w.word);
    // No word has the value -7, so a parse that reports success without storing anything fails
    // below.
    int v = -7;
    tarvel_error err;
    ASSERT_EQ(tarvel_choice_parse(w.family, w.word, &v, &err), TARVEL_OK) << err.message;
    EXPECT_EQ(v, w.value);
    EXPECT_STREQ(err.message, "");
    switch (w.family) {
      case TARVEL_CHOICE_Q_MODE:
        EXPECT_STREQ(tarvel_q_mode_name(w.value), w.word);
        break;
      case TARVEL_CHOICE_ADJUST:
        EXPECT_STREQ(tarvel_adjust_name(w.value), w.word);
        break;
      case TARVEL_CHOICE_DENSITY:
        break;
      default: {
        // The settings' words are those tarvel_settings_set_text takes.
        tarvel_settings s = tarvel_settings_default();
        // An enumerated setting and its choice family share one name, so the family's name can be
        // passed as the setting.
        const char *setting = tarvel_choice_family(w.family);
        ASSERT_EQ(tarvel_settings_set_text(&s, setting, w.word, nullptr), TARVEL_OK);
        // Stays -1, which equals no word's value, if the name matches no setting.
        long long got = -1;
        for (std::size_t i = 0; i < tarvel_settings_count(); ++i)
          if (std::strcmp(tarvel_settings_name(i), setting) == 0) got = s.*kMembers[i];
        EXPECT_EQ(got, w.value);
      }
    }
  }
  // Probes both ends of each family: heights has two words, so values -1 and 2 must give null.
  for (int f = 0; f < TARVEL_CHOICE_FAMILIES; ++f) {
    EXPECT_EQ(tarvel_choice_count(f), counted[f]) << f;
    EXPECT_EQ(tarvel_choice_name(f, -1), nullptr);
    EXPECT_EQ(tarvel_choice_name(f, counted[f]), nullptr);
    EXPECT_EQ(tarvel_choice_description(f, counted[f]), nullptr);
    ASSERT_NE(tarvel_choice_family(f), nullptr);
  }
  // Families out of range get neutral answers: null, a count of 0, and a default of -1, which
  // cannot be mistaken for a word's value.
  for (int f : {-1, TARVEL_CHOICE_FAMILIES, INT_MAX}) {
    EXPECT_EQ(tarvel_choice_family(f), nullptr);
    EXPECT_EQ(tarvel_choice_count(f), 0);
    EXPECT_EQ(tarvel_choice_name(f, 0), nullptr);
    EXPECT_EQ(tarvel_choice_description(f, 0), nullptr);
    EXPECT_EQ(tarvel_choice_default(f), -1);
  }
}

TEST(Choices, DefaultsAreTheLibrarys) {
  const tarvel_settings d = tarvel_settings_default();
  EXPECT_EQ(tarvel_choice_default(TARVEL_CHOICE_CRITERION), d.criterion);
  EXPECT_EQ(tarvel_choice_default(TARVEL_CHOICE_HEIGHTS), d.heights);
  EXPECT_EQ(tarvel_choice_default(TARVEL_CHOICE_NULL), d.null);
  // The remaining three families have no member in tarvel_settings, so their defaults are pinned
  // to constants. Changing one in the library has to be matched here.
  EXPECT_EQ(tarvel_choice_default(TARVEL_CHOICE_Q_MODE), TARVEL_Q_SAFE);
  EXPECT_EQ(tarvel_choice_default(TARVEL_CHOICE_DENSITY), TARVEL_DENSITY_BERNSTEIN);
  EXPECT_EQ(tarvel_choice_default(TARVEL_CHOICE_ADJUST), TARVEL_ADJUST_BH);
}

// The readings beyond the exact words (any case for the q-value modes, R's
// alias for BH) and the refusals, which leave the value untouched.
TEST(Choices, ParseAcceptsTheAliasesAndRefusesTheRest) {
  // The message is compared only for refused rows. The text "family = 6" spells out
  // TARVEL_CHOICE_FAMILIES, so adding a family changes that row too.
  const struct {
    int family;
    const char *text;
    int value;            // -1: refused
    const char *message;  // the refusal's message, or a piece of it
  } cases[] = {
      {TARVEL_CHOICE_Q_MODE, "SAFE", TARVEL_Q_SAFE, ""},
      {TARVEL_CHOICE_Q_MODE, "Adaptive", TARVEL_Q_ADAPTIVE, ""},
      {TARVEL_CHOICE_ADJUST, "fdr", TARVEL_ADJUST_BH, ""},
      {TARVEL_CHOICE_CRITERION, "Approx", -1, "criterion \"Approx\": must be direct or approx"},
      {TARVEL_CHOICE_HEIGHTS, "smooth", -1, "heights \"smooth\": must be raw or smoothed"},
      {TARVEL_CHOICE_NULL, "", -1, "null \"\": must be theoretical or empirical"},
      {TARVEL_CHOICE_DENSITY, "Bernstein", -1, "density \"Bernstein\": must be bernstein or lfdr"},
      {TARVEL_CHOICE_DENSITY, nullptr, -1, "density NULL: must be bernstein or lfdr"},
      {TARVEL_CHOICE_Q_MODE, "storey", -1, "q-value mode \"storey\": must be safe, adaptive or bh"},
      {TARVEL_CHOICE_ADJUST, "bh", -1, "adjust method \"bh\""},
      {TARVEL_CHOICE_FAMILIES, "approx", -1, "family = 6"},
      {-1, "approx", -1, "family = -1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "NULL");
    // Set afresh for each row; otherwise a value stored by an accepted row would remain and break
    // the untouched check of a later refusal.
    int v = -7;
    tarvel_error err;
    const tarvel_status st = tarvel_choice_parse(c.family, c.text, &v, &err);
    if (c.value >= 0) {
      EXPECT_EQ(st, TARVEL_OK) << err.message;
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(st, TARVEL_EINVAL);
      EXPECT_EQ(err.status, TARVEL_EINVAL);
      EXPECT_EQ(v, -7);
      EXPECT_NE(std::string(err.message).find(c.message), std::string::npos) << err.message;
      EXPECT_EQ(tarvel_choice_parse(c.family, c.text, &v, nullptr), TARVEL_EINVAL);
    }
  }
  tarvel_error err;
  // The family and the word are both valid, so the null result pointer alone causes the refusal.
  EXPECT_EQ(tarvel_choice_parse(TARVEL_CHOICE_NULL, "empirical", nullptr, &err), TARVEL_EINVAL);
  EXPECT_NE(std::string(err.message).find("value = NULL"), std::string::npos) << err.message;
}

}  // namespace
