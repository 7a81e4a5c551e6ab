#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "shell/run.hpp"
#include "shell/runtime_check.hpp"

namespace vantrel::shell {
namespace {

TEST(SelftestSwitch, IsOnlyTheWholeExactArgumentInAnyPosition) {
  struct Case {
    std::vector<std::string_view> args;
    bool selftest;
  };
  const Case cases[] = {
      {{"/usr/bin/vantrel", "--update-selftest"}, true},
      {{"/usr/bin/vantrel", "-x", "--update-selftest", "y"}, true},
      {{"--update-selftest"}, true},  // even in the program's own place
      {{"/usr/bin/vantrel"}, false},
      {{"/usr/bin/vantrel", "--Update-Selftest"}, false},
      {{"/usr/bin/vantrel", "--update-selftest=1"}, false},
      {{"/usr/bin/vantrel", "x--update-selftest"}, false},
      {{"/usr/bin/vantrel", "--update-selftest "}, false},
  };
  for (const Case& c : cases) {
    // back() needs at least one argument, so a row must never have an empty list.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(has_selftest_switch(c.args), c.selftest);
  }
}

TEST(GdkBackends, X11FirstWheneverAnXDisplayIsNamed) {
  EXPECT_EQ(preferred_gdk_backends(":0"), "x11,*");
  EXPECT_EQ(preferred_gdk_backends("localhost:10.0"), "x11,*");
  EXPECT_EQ(preferred_gdk_backends(""), std::nullopt);
}

// Null is the unset case and differs from the empty string, which is a set value.
TEST(RuntimeCheck, AnySetValueIncludingEmptyCountsAsMissing) {
  EXPECT_FALSE(runtime_counts_as_missing(nullptr));
  EXPECT_TRUE(runtime_counts_as_missing(""));
  EXPECT_TRUE(runtime_counts_as_missing("1"));
  EXPECT_FALSE(runtime_counts_as_missing("\xff\xfe")) << "not UTF-8 counts as not set";
}

}  // namespace
}  // namespace vantrel::shell
