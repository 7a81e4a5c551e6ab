// The whole connection with the real engine on loopback and the desktop's
// proxy setting in a private GSettings keyfile.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "core/connection/connect.hpp"
#include "core/connection/system_proxy.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Name = ProxyValueName;

// GLib reads these once, on the first GSettings use: set them before main.
const std::filesystem::path& config_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-e2e-gs-XXXXXX";
    const std::filesystem::path path = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // A copy that outlives the static above (atexit runs after its destructor).
    static const std::string* const folder = new std::string(path.string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return home;
}
const bool kEnvironmentReady = !config_home().empty();

class TrayRecorder : public TrayIconSwitch {
 public:
  Result<void> set_connected(bool) override { return {}; }
};

class ConnectionE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kEnvironmentReady);
    proxy_ = make_gsettings_proxy_store();
    for (auto name : {Name::Enable, Name::Server, Name::Override}) (void)proxy_->remove(name);

    const std::uint16_t upstream_port = test::free_loopback_port();
    auto upstream = test::EngineProcess::start(
        {.folder = upstream_dir_.path(),
         .name = "upstream",
         .config = test::loopback_socks_server_config(upstream_port).dump(),
         .ports = {upstream_port}});
    ASSERT_TRUE(upstream.has_value()) << upstream.error().message;
    upstream_.emplace(std::move(*upstream));

    state_->data_dir = data_dir_.path();
    state_->system_proxy = proxy_;
    state_->tray = std::make_shared<TrayRecorder>();
    state_->engine = {
        .sidecar = test::xray_core_program(), .resource_dir = test::rule_data_dir(), .exe_dir = {}};
    Settings settings;
    settings.socks_port = test::free_loopback_port();
    settings.http_port = test::free_loopback_port();
    *state_->settings->lock() = settings;
    Node node;
    node.id = "upstream";
    node.name = "Loopback";
    node.protocol = Protocol::Socks5;
    node.address = "127.0.0.1";
    node.port = upstream_port;
    state_->nodes->lock()->push_back(node);
  }

  void TearDown() override {
    conn_stop(*state_);
    runtime_.join();
  }

  void set_user_proxy() {
    ASSERT_TRUE(proxy_->write(Name::Enable, dword_value(1)));
    ASSERT_TRUE(proxy_->write(Name::Server, string_value("corp.example:3128")));
    ASSERT_TRUE(proxy_->write(Name::Override, string_value("<local>;intranet")));
    *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);
  }

  void expect_user_proxy() {
    EXPECT_EQ(proxy_->read(Name::Enable), dword_value(1));
    EXPECT_EQ(proxy_->read(Name::Server), string_value("corp.example:3128"));
    EXPECT_EQ(proxy_->read(Name::Override), string_value("<local>;intranet"));
  }

  bool logged(std::string_view line) {
    const auto lines = state_->log_ring->all();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !done()) {
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  Settings settings() { return state_->settings->snapshot(); }

  test::TempDir upstream_dir_;
  test::TempDir data_dir_;
  std::optional<test::EngineProcess> upstream_;
  std::shared_ptr<SystemProxyStore> proxy_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Runtime runtime_{std::make_shared<SystemClock>()};
};

TEST_F(ConnectionE2e, ConnectCarriesTrafficThroughTheDesktopProxyAndStopRestores) {
  set_user_proxy();
  test::LoopbackHttpServer target("hello through the engine");

  const auto status = conn_start(state_, runtime_, "upstream");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->state, ConnState::Running);
  EXPECT_TRUE(test::wait_for_port(settings().socks_port, 1s));
  EXPECT_TRUE(test::wait_for_port(settings().http_port, 1s));

  // The desktop's proxy now points at the engine's HTTP port ...
  EXPECT_EQ(proxy_->read(Name::Enable), dword_value(1));
  const auto server = proxy_->read(Name::Server);
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->data, format_text("127.0.0.1:{}", settings().http_port));
  // ... and traffic sent there arrives.
  const auto body = test::fetch_through_proxy(target.url("/"), "http://" + server->data);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(*body, "hello through the engine");

  const ConnStatus stopped = conn_stop(*state_);
  EXPECT_EQ(stopped.state, ConnState::Idle);
  expect_user_proxy();
  EXPECT_FALSE(proxy_flag_present(state_->data_dir));
}

TEST_F(ConnectionE2e, EngineKilledFromOutsideRestoresTheProxyAndResetsTheStatus) {
  set_user_proxy();
  ASSERT_TRUE(conn_start(state_, runtime_, "upstream"));
  const auto child = *state_->xray_child->lock();
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);

  ASSERT_TRUE(eventually([&] { return logged(texts::kXrayExitRestored); }));
  EXPECT_TRUE(logged(format_text(texts::kXrayExitLog, "None")));
  EXPECT_EQ(state_->conn.snapshot().state, ConnState::Idle);
  expect_user_proxy();
}

TEST_F(ConnectionE2e, PortHeldByAForeignProgramGivesTheTakenText) {
  auto holder = test::EngineProcess::start(
      {.folder = upstream_dir_.path(),
       .name = "holder",
       .config = test::loopback_socks_server_config(settings().socks_port).dump(),
       .ports = {settings().socks_port}});
  ASSERT_TRUE(holder.has_value()) << holder.error().message;
  const auto status = conn_start(state_, runtime_, "upstream");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message,
            format_text(texts::kPortsTaken, settings().socks_port, settings().http_port));
  EXPECT_TRUE(holder->running());
  EXPECT_FALSE(proxy_->read(Name::Enable).has_value());
}

TEST_F(ConnectionE2e, CrashFlagAtStartSwitchesTheProxyOff) {
  ASSERT_TRUE(enable_system_proxy(*proxy_, settings().http_port));
  write_proxy_flag(state_->data_dir);
  recover_system_proxy_after_crash(*proxy_, state_->data_dir);
  EXPECT_EQ(proxy_->read(Name::Enable), dword_value(0));
  EXPECT_FALSE(proxy_flag_present(state_->data_dir));
  EXPECT_EQ(take_proxy_snapshot(*proxy_),
            (ProxyBackup{format_text("127.0.0.1:{}", settings().http_port), "<local>", false}));
}

}  // namespace
}  // namespace vantrel
