// The version a host sees at run time is the one it was compiled against:
// tarvel_version() of libtarvel_fdr returns TARVEL_VERSION_STRING of the
// generated tarvel_version.h, and that string is the three numbers.
#include <gtest/gtest.h>

#include <string>

#include "tarvel_fdr.h"
#include "tarvel_version.h"

namespace {

TEST(HostVersion, LibraryReportsTheHeadersVersion) {
  ASSERT_NE(tarvel_version(), nullptr);
  EXPECT_EQ(std::string(tarvel_version()), TARVEL_VERSION_STRING);
  EXPECT_EQ(std::string(TARVEL_VERSION_STRING), std::to_string(TARVEL_VERSION_MAJOR) + "." +
                                                    std::to_string(TARVEL_VERSION_MINOR) + "." +
                                                    std::to_string(TARVEL_VERSION_PATCH));
  // The same pointer each time: a fixed text, not a buffer.
  EXPECT_EQ(tarvel_version(), tarvel_version());
}

}  // namespace
