// The back-end of the browser tests: the real command dispatcher over a fresh
// temporary data folder and the in-memory platform backends, driven one call
// per line on stdin and answering one line per call on stdout.
//
//   in:  {"id":1,"cmd":"node_list","args":{},"label":"main"}
//        {"id":2,"host":"clipboard","text":"vless://..."}   (test control)
//   out: {"id":1,"ok":true,"value":[...]}  or  {"id":1,"ok":false,"error":"..."}
//
// With --upstream it also starts a plain SOCKS server of the test engine on a
// leased loopback port and gives the settings two leased ports, so that a
// node of that server can really be connected. The first line written is
// {"ready":true,"upstream_port":N}.

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "commands/update_services.hpp"
#include "core/connection/connect.hpp"
#include "core/connection/system_proxy.hpp"
#include "platform/clipboard/memory_clipboard.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

// The start-entry backend arrives with the settings commands; until it is
// there the autostart service stays null and its commands answer that.
#if __has_include("platform/autostart/memory_autostart.hpp")
#include "platform/autostart/memory_autostart.hpp"
#define VANTREL_HOST_HAS_AUTOSTART 1
#endif

namespace {

using nlohmann::json;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

// The tray and the windows of the desktop shell, as the tests see them.
class HostApp final : public vantrel::commands::AppHandle {
 public:
  vantrel::Result<void> update_tray_icon(bool /*connected*/) override { return {}; }
  void tray_tip_open_main() override {}
  void tip_ready() override {}
  void main_ready() override {}
  std::atomic<bool>& quit_flag() override { return quitting_; }
  void request_exit() override {}

 private:
  std::atomic<bool> quitting_{false};
};

// Latency tests reach only address literals (the tests use 127.0.0.1): no
// name server is asked.
class LiteralResolver final : public vantrel::HostResolver {
 public:
  std::expected<std::vector<asio::ip::address>, vantrel::ResolveError> resolve(
      const std::string& host) override {
    asio::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error)
      return std::unexpected(vantrel::ResolveError{.text = "no name lookups in the test host"});
    return std::vector<asio::ip::address>{address};
  }
};

class HostTray final : public vantrel::TrayIconSwitch {
 public:
  vantrel::Result<void> set_connected(bool /*connected*/) override { return {}; }
};

std::string answer_line(std::int64_t id, const vantrel::commands::Answer& answer) {
  if (answer.ok) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":)" +
           (answer.body.empty() ? std::string("null") : answer.body) + "}";
  }
  return json{{"id", id}, {"ok", false}, {"error", answer.body}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  bool upstream_wanted = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--upstream") upstream_wanted = true;
  }

  vantrel::test::TempDir data_dir;
  vantrel::test::TempDir engine_dir;
  auto output = std::make_shared<Output>();
  auto state = std::make_shared<vantrel::AppState>();
  auto proxy = std::make_shared<vantrel::MemoryProxyStore>();
  state->data_dir = data_dir.path();
  state->system_proxy = proxy;
  state->tray = std::make_shared<HostTray>();
  state->engine = {.sidecar = vantrel::test::xray_core_program(),
                   .resource_dir = vantrel::test::rule_data_dir(),
                   .exe_dir = {}};
  *state->proxy_backup.lock() = vantrel::take_proxy_snapshot(*proxy);

  std::optional<vantrel::test::EngineProcess> upstream;
  std::uint16_t upstream_port = 0;
  if (upstream_wanted) {
    auto started = vantrel::test::start_loopback_upstream(engine_dir.path());
    if (!started) {
      output->line(json{{"ready", false}, {"error", started.error().message}}.dump());
      return 1;
    }
    upstream_port = started->port;
    upstream.emplace(std::move(started->engine));
    auto settings = state->settings->lock();
    settings->socks_port = vantrel::test::free_loopback_port();
    settings->http_port = vantrel::test::free_loopback_port();
  }

  vantrel::Runtime runtime(std::make_shared<vantrel::SystemClock>());
  HostApp app;
  vantrel::MemoryClipboard clipboard;
  vantrel::commands::CommandServices services{
      .runtime = &runtime, .app = &app, .clipboard = &clipboard};
#ifdef VANTREL_HOST_HAS_AUTOSTART
  vantrel::MemoryAutostartEntry autostart([] {
    return vantrel::Result<std::filesystem::path>(std::filesystem::path("/usr/bin/vantrel"));
  });
  services.autostart = &autostart;
#endif
  // The IP-information services point at a closed loopback port, so exit-IP
  // and geo lookups fail at once and nothing leaves the machine.
  vantrel::commands::ProbeServices probes(runtime, std::make_shared<LiteralResolver>());
  probes.services = {.field_filter = "http://127.0.0.1:1",
                     .error_flag = "http://127.0.0.1:1",
                     .code_only = "http://127.0.0.1:1",
                     .ip_echo = "http://127.0.0.1:1"};
  probes.exit_ip = {.request_timeout = std::chrono::milliseconds(500),
                    .budget = std::chrono::milliseconds(1000)};
  probes.geo_request_timeout = std::chrono::milliseconds(500);
  services.probes = &probes;
  // The update server is a closed loopback port unless the test names one
  // in VANTREL_UPDATE_BASE; a hand-over starts /bin/true, never a script.
  vantrel::commands::UpdateServices updates;
  updates.context.env = [](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = vantrel::updater::process_env(name);
    if (name == "VANTREL_UPDATE_BASE" && !value) return std::string("http://127.0.0.1:1");
    return value;
  };
  updates.context.request_timeout = std::chrono::milliseconds(2000);
  updates.shell = "/bin/true";
  services.updates = &updates;
  vantrel::commands::Dispatcher dispatcher(services, vantrel::commands::command_table());
  dispatcher.register_state(state);

  output->line(json{{"ready", true}, {"upstream_port", upstream_port}}.dump());

  std::string text;
  while (std::getline(std::cin, text)) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.contains("id")) continue;
    const std::int64_t id = message.value("id", std::int64_t{0});
    if (message.contains("host")) {
      if (message.value("host", "") == "clipboard") {
        clipboard.text = message.value("text", "");
      }
      output->line(json{{"id", id}, {"ok", true}, {"value", nullptr}}.dump());
      continue;
    }
    const std::string command = message.value("cmd", "");
    const std::string args = message.contains("args") ? message["args"].dump() : "{}";
    const std::string label = message.value("label", "main");
    const bool accepted = dispatcher.invoke(
        command, args, label,
        [output, id](vantrel::commands::Answer answer) { output->line(answer_line(id, answer)); });
    if (!accepted) {
      output->line(
          json{{"id", id}, {"ok", false}, {"error", "Command " + command + " not found"}}.dump());
    }
  }

  vantrel::conn_stop(*state);
  runtime.join();
  return 0;
}
