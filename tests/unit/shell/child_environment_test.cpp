// What the program sets for its own child processes stays out of the
// programs it starts for the user; what the user set is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "shell/child_environment.hpp"

namespace vantrel::shell {
namespace {

std::string launch_value(GAppLaunchContext* context, const char* name) {
  gchar** environment = g_app_launch_context_get_environment(context);
  const gchar* value = g_environ_getenv(environment, name);
  std::string out = value != nullptr ? value : "<unset>";
  g_strfreev(environment);
  return out;
}

TEST(ChildEnvironment, OwnSettingsReachOwnProcessesOnlyAndTheUsersStay) {
  ::unsetenv("VANTREL_TEST_OWN");
  ::setenv("VANTREL_TEST_USERS", "theirs", 1);
  set_for_own_processes("VANTREL_TEST_OWN", "1");
  set_for_own_processes("VANTREL_TEST_USERS", "ours");

  EXPECT_STREQ(std::getenv("VANTREL_TEST_OWN"), "1");
  EXPECT_STREQ(std::getenv("VANTREL_TEST_USERS"), "theirs");
  const auto own = names_set_for_own_processes();
  EXPECT_NE(std::ranges::find(own, "VANTREL_TEST_OWN"), own.end());
  EXPECT_EQ(std::ranges::find(own, "VANTREL_TEST_USERS"), own.end());
  GAppLaunchContext* context = new_user_launch_context();
  EXPECT_EQ(launch_value(context, "VANTREL_TEST_OWN"), "<unset>");
  EXPECT_EQ(launch_value(context, "VANTREL_TEST_USERS"), "theirs");
  g_object_unref(context);
}

}  // namespace
}  // namespace vantrel::shell
