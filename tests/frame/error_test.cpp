// ErrorMessage: three lines on standard error, exit status 1, and the
// message written character for character.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/expect.h"
#include "support/child.h"
#include "tarvel.h"

namespace {

using tarvel_test::ends_fatally;
using tarvel_test::run_child;

class ErrorMessageText : public ::testing::TestWithParam<const char *> {};

TEST_P(ErrorMessageText, WritesThreeLinesAndExitsWithOne) {
  const std::string message = GetParam();
  const auto r = run_child([&] { ErrorMessage(message.c_str()); });
  EXPECT_TRUE(ends_fatally(r, message));
}

// An empty message leaves an empty middle line; format directives are not
// interpreted (a %n or %s taken as a directive would read an argument that
// is not there).
INSTANTIATE_TEST_SUITE_P(Texts, ErrorMessageText,
                         ::testing::Values("Bad x in Routine betai", "", "%s %d %n", "100% %% %", "tab\there",
                                           "allocation failure in dvector()"));

TEST(ErrorMessage, FramingLinesAreExact) {
  const auto r = run_child([] { ErrorMessage("m"); });
  EXPECT_EQ(r.err, "Run-Time Error...\nm\n...now exiting to system...\n");
  EXPECT_EQ(r.out, "");
}

// The process ends through the C library's exit: handlers registered with
// atexit run, and output still buffered in the host's streams is flushed.
// An immediate _exit would lose both.
TEST(ErrorMessage, EndsThroughExitFlushingTheHostsStreams) {
  const auto r = run_child([] {
    std::atexit([] { std::fputs("[atexit]", stdout); });
    std::fputs("pending", stdout);  // a pipe: fully buffered, not yet written
    ErrorMessage("from the host");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "pending[atexit]");
  EXPECT_EQ(r.err, tarvel_test::fatal_text("from the host"));
}

}  // namespace
