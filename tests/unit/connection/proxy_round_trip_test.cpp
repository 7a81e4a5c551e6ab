// The user's desktop proxy setting through a switch-on and back, over the
// GSettings backend on a private keyfile: by a restore in the same run and by
// the crash recovery of a new start. Every key of the proxy schemas must read
// back as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/connection/system_proxy.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "state/app_state.hpp"
#include "support/desktop_proxy_keys.hpp"
#include "support/keyfile_env.hpp"

namespace vantrel {
namespace {

using test::ProxyKeyValue;

// One desktop setting to start from. Each key is given as child schema, key name and value, where
// an empty child means org.gnome.system.proxy itself. Values are in GVariant text form, so strings
// carry their own single quotes.
struct UserSetting {
  std::string_view what;
  std::vector<ProxyKeyValue> keys;
};

// Builds the GVariant text of an array with 300 entries, from 'host-0.corp.example' to
// 'host-299.corp.example'; the separator goes before every entry but the first.
std::string long_ignore_list() {
  std::string list = "[";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) list += ", ";
    list += "'host-" + std::to_string(i) + ".corp.example'";
  }
  return list + "]";
}

// The rows hold values that a conversion to one server text and one bypass text could lose: an
// empty host beside a set one, a port without a host, separators inside names, an empty list
// against a list with one empty entry, and a changed order. Backslashes are escaped twice, for C++
// and for GVariant: the eight in the back-slash row are four in the GVariant text and two in the
// stored value.
std::vector<UserSetting> user_settings() {
  return {
      {.what = "manual with an ignore list",
       .keys = {{"", "mode", "'manual'"},
                {"http", "host", "'10.1.2.3'"},
                {"http", "port", "3128"},
                {"https", "host", "'10.1.2.3'"},
                {"https", "port", "3128"},
                {"", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.corp']"}}},
      {.what = "mode none", .keys = {{"", "mode", "'none'"}}},
      {.what = "mode none with an old host",
       .keys = {{"", "mode", "'none'"},
                {"http", "host", "'old.example'"},
                {"http", "port", "8080"}}},
      {.what = "automatic with a PAC address",
       .keys = {{"", "mode", "'auto'"}, {"", "autoconfig-url", "'http://wpad.example/proxy.pac'"}}},
      {.what = "nothing of the user's", .keys = {}},
      {.what = "empty http host, https proxy.lan",
       .keys = {{"", "mode", "'manual'"},
                {"http", "host", "''"},
                {"http", "port", "8080"},
                {"https", "host", "'proxy.lan'"},
                {"https", "port", "3128"}}},
      {.what = "port 0 and a port without a host",
       .keys = {{"", "mode", "'manual'"},
                {"http", "host", "'zero.example'"},
                {"http", "port", "0"},
                {"https", "port", "4443"}}},
      {.what = "IPv6 hosts",
       .keys = {{"", "mode", "'manual'"},
                {"http", "host", "'fd00::1'"},
                {"http", "port", "3128"},
                {"https", "host", "'[::1]'"},
                {"https", "port", "3129"}}},
      {.what = "hosts with the separators in them",
       .keys = {{"http", "host", "'a;b=c]d\\\\e'"}, {"http", "port", "1"}}},
      {.what = "empty ignore list", .keys = {{"", "mode", "'manual'"}, {"", "ignore-hosts", "[]"}}},
      {.what = "long ignore list", .keys = {{"", "ignore-hosts", long_ignore_list()}}},
      {.what = "ignore entries that look like our syntax",
       .keys =
           {{"", "ignore-hosts",
             "['<local>', 'a;b', 'back\\\\\\\\slash', '', '::1', 'localhost', '127.0.0.0/8']"}}},
      {.what = "one empty ignore entry", .keys = {{"", "ignore-hosts", "['']"}}},
      {.what = "the three loopback entries out of order",
       .keys = {{"", "ignore-hosts", "['::1', 'localhost', '127.0.0.0/8']"}}},
  };
}

// Each test has one data folder, while start() may be called several times on it. A later start
// therefore finds the files an earlier one left, as after a crash.
class ProxyRoundTrip : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so no proxy key is touched unless the
  // keyfile environment is ready.
  void SetUp() override {
    ASSERT_TRUE(test_support::kKeyfileEnvironmentReady);
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-roundtrip-XXXXXX";
    data_dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(data_dir_); }

  // The program as it runs: the backend with its mode memory in the data
  // folder, and the start-up steps (recovery, then snapshot).
  std::shared_ptr<AppState> start() {
    auto state = std::make_shared<AppState>();
    state->data_dir = data_dir_;
    state->system_proxy = make_gsettings_proxy_store(data_dir_ / "proxy-mode-memory");
    // Recovery has to come first: a snapshot taken before it would record the proxy values of the
    // crashed run as the user's own.
    recover_system_proxy_after_crash(*state->system_proxy, data_dir_);
    *state->proxy_backup.lock() = take_proxy_snapshot(*state->system_proxy, data_dir_);
    return state;
  }

  // The rows of a test share the folder, so a flag or snapshot left by one row would trigger a
  // recovery in the next row's start.
  void expect_no_files() {
    EXPECT_FALSE(proxy_flag_present(data_dir_));
    EXPECT_FALSE(proxy_snapshot_persisted(data_dir_));
  }

  std::filesystem::path data_dir_;
};

TEST_F(ProxyRoundTrip, RestoreInTheSameRunGivesEveryKeyBack) {
  for (const auto& setting : user_settings()) {
    SCOPED_TRACE(std::string(setting.what));
    ASSERT_TRUE(test::set_user_proxy_keys(setting.keys));
    const test::ProxyKeys before = test::read_proxy_keys();
    auto state = start();
    ASSERT_TRUE(switch_system_proxy_on(*state, 10819));
    // Shows that the switch-on really changed the desktop for rows whose mode was 'none' or
    // 'auto'; otherwise a restore that did nothing could pass.
    EXPECT_EQ(test::read_proxy_keys().at("org.gnome.system.proxy mode"), "'manual'");
    restore_system_proxy(*state);
    // Comparing against an empty description makes a failure print the keys that differ.
    EXPECT_EQ(test::describe_differences(before, test::read_proxy_keys()), "");
    expect_no_files();
  }
}

// The state of the first start is a temporary that is gone after the switch-on statement, so only
// the desktop keys and the data folder reach the second start.
TEST_F(ProxyRoundTrip, RecoveryAfterACrashGivesEveryKeyBack) {
  for (const auto& setting : user_settings()) {
    SCOPED_TRACE(std::string(setting.what));
    ASSERT_TRUE(test::set_user_proxy_keys(setting.keys));
    const test::ProxyKeys before = test::read_proxy_keys();
    // The running program switches on and dies without a restore ...
    ASSERT_TRUE(switch_system_proxy_on(*start(), 10819));
    // ... and the next start gives the user's setting back and takes the
    // user's values as its snapshot.
    auto next = start();
    EXPECT_EQ(test::describe_differences(before, test::read_proxy_keys()), "");
    expect_no_files();
    // A second round on another port tests the snapshot taken after the recovery: had it captured
    // the values of the dead run, this restore would not give the user's keys back.
    ASSERT_TRUE(switch_system_proxy_on(*next, 10820));
    restore_system_proxy(*next);
    EXPECT_EQ(test::describe_differences(before, test::read_proxy_keys()), "");
  }
}

}  // namespace
}  // namespace vantrel
