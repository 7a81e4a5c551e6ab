// The GSettings backend seen from outside: the desktop's own tool reads what
// the backend wrote.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "support/keyfile_env.hpp"

namespace vantrel {
namespace {

// Output of `gsettings get <schema> <key>` under this binary's environment.
std::string gsettings_get(const std::string& schema, const std::string& key) {
  const std::string command = "gsettings get " + schema + " " + key + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(GSettingsProxyStore, DesktopToolReadsWhatWasWritten) {
  ASSERT_FALSE(test_support::keyfile_config_home().empty());
  auto store = make_gsettings_proxy_store();
  ASSERT_TRUE(store->write(ProxyValueName::Enable, dword_value(1)));
  ASSERT_TRUE(store->write(ProxyValueName::Server, string_value("127.0.0.1:10819")));
  ASSERT_TRUE(store->write(ProxyValueName::Override, string_value("<local>;corp.example")));
  store->broadcast();

  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "port"), "10819");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "port"), "10819");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "ignore-hosts"),
            "['localhost', '127.0.0.0/8', '::1', 'corp.example']");

  ASSERT_TRUE(store->write(ProxyValueName::Enable, dword_value(0)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'none'");
  for (auto name : {ProxyValueName::Enable, ProxyValueName::Server, ProxyValueName::Override}) {
    EXPECT_TRUE(store->remove(name));
  }
}

TEST(GSettingsProxyStore, RefusesValuesItCannotHold) {
  struct Case {
    ProxyValueName name;
    ProxyValue value;
  };
  const Case cases[] = {
      {.name = ProxyValueName::Enable, .value = string_value("1")},
      {.name = ProxyValueName::Enable, .value = ProxyValue{ProxyValueType::Dword, "\x01"}},
      {.name = ProxyValueName::Server, .value = dword_value(1)},
      {.name = ProxyValueName::Server, .value = string_value("no-port")},
      {.name = ProxyValueName::Server, .value = string_value("host:65536")},
      {.name = ProxyValueName::Server, .value = string_value("::1:80")},
      {.name = ProxyValueName::Server, .value = string_value("ftp=a:1")},
      {.name = ProxyValueName::Server, .value = string_value("http=a:1;http=b:2")},
      {.name = ProxyValueName::Server, .value = string_value("http=a:1;")},
      {.name = ProxyValueName::Override, .value = ProxyValue{ProxyValueType::MultiString, "a"}},
  };
  auto store = make_gsettings_proxy_store();
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(proxy_value_name_text(row.name)) + " = " + row.value.data);
    EXPECT_FALSE(store->write(row.name, row.value).has_value());
    EXPECT_FALSE(store->read(row.name).has_value());
  }
}

// Sets the mode from inside this process, as the desktop's own settings
// panel would, so the backend's view is current without a main loop.
void set_mode(const char* mode) {
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(settings, "mode", mode);
  g_settings_sync();
  g_object_unref(settings);
}

// Sets one key from inside this process, as the desktop's settings panel
// would.
void set_server(const char* schema, const char* host, int port) {
  GSettings* settings = g_settings_new(schema);
  g_settings_set_string(settings, "host", host);
  g_settings_set_int(settings, "port", port);
  g_settings_sync();
  g_object_unref(settings);
}

// Different http and https proxies of the user come back as they were after
// the program pointed both at itself.
TEST(GSettingsProxyStore, DistinctHttpAndHttpsServersSurviveAnOverwrite) {
  ASSERT_FALSE(test_support::keyfile_config_home().empty());
  auto store = make_gsettings_proxy_store();
  set_server("org.gnome.system.proxy.http", "web.example", 3128);
  set_server("org.gnome.system.proxy.https", "tls.example", 3129);
  const auto users = store->read(ProxyValueName::Server);
  ASSERT_TRUE(users.has_value()) << users.error().message;
  EXPECT_EQ(*users, string_value("http=web.example:3128;https=tls.example:3129"));

  ASSERT_TRUE(store->write(ProxyValueName::Server, string_value("127.0.0.1:10819")));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  ASSERT_TRUE(store->write(ProxyValueName::Server, *users));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "host"), "'web.example'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "port"), "3128");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "host"), "'tls.example'");
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "port"), "3129");

  // Only http set: https goes back to having none.
  ASSERT_TRUE(store->write(ProxyValueName::Server, string_value("http=web.example:3128")));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.https", "host"), "''");
  EXPECT_TRUE(store->remove(ProxyValueName::Server));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy.http", "host"), "''");
}

// A user on automatic (PAC) configuration gets it back after the manual
// switch went on and off, even when a new process (the start after a crash)
// switches it off.
TEST(GSettingsProxyStore, SwitchingManualOffBringsBackTheAutomaticMode) {
  ASSERT_FALSE(test_support::keyfile_config_home().empty());
  const auto memory = test_support::keyfile_config_home() / "replaced-mode";
  set_mode("auto");

  ASSERT_TRUE(make_gsettings_proxy_store(memory)->write(ProxyValueName::Enable, dword_value(1)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_TRUE(std::filesystem::exists(memory));
  EXPECT_EQ(std::filesystem::status(memory).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto after_restart = make_gsettings_proxy_store(memory);
  auto enable = after_restart->read(ProxyValueName::Enable);
  ASSERT_TRUE(enable.has_value());
  EXPECT_EQ(*enable, dword_value(1));
  ASSERT_TRUE(after_restart->write(ProxyValueName::Enable, dword_value(0)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'auto'");
  EXPECT_FALSE(std::filesystem::exists(memory));

  // Off while automatic leaves the automatic mode alone; a manual switch that
  // replaced "none" goes back to "none".
  ASSERT_TRUE(after_restart->write(ProxyValueName::Enable, dword_value(0)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'auto'");
  set_mode("none");
  ASSERT_TRUE(after_restart->write(ProxyValueName::Enable, dword_value(1)));
  ASSERT_TRUE(after_restart->write(ProxyValueName::Enable, dword_value(0)));
  EXPECT_EQ(gsettings_get("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_TRUE(after_restart->remove(ProxyValueName::Enable));
}

}  // namespace
}  // namespace vantrel
