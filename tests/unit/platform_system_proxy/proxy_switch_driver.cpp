// Switches the desktop proxy on and back again, as the program does, while a
// GLib consumer in another process watches the keys and reports every state
// it sees. Runs on whatever GSettings backend the environment names
// (GSETTINGS_BACKEND, XDG_CONFIG_HOME; for dconf, the session bus of
// DBUS_SESSION_BUS_ADDRESS).
//
//   proxy_switch_driver watch
//       the consumer: prints "ready", then one line per state it sees,
//       "<mode> <http host>:<port> <https host>:<port>", whenever a key of
//       the three schemas changes
//   proxy_switch_driver drive <user mode> <our port> <cycles>
//       sets the user's proxy (that mode, 10.9.9.9:3128 for both
//       protocols), starts the consumer, then switches on and restores
//       <cycles> times, each time until the consumer has seen the whole new
//       state; prints "state <line>" for each line of the consumer, then
//       "done" (exit 0), or "error <text>" (exit 1)
#include <gio/gio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/connection/system_proxy.hpp"
#include "platform/process/child_process.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "state/app_state.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kSchemas[3] = {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                                     "org.gnome.system.proxy.https"};

std::string text_key(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

struct Watched {
  GSettings* schemas[3] = {};
  std::string last;
};

std::string state_of(const Watched& watched) {
  std::string line = text_key(watched.schemas[0], "mode");
  for (int i = 1; i < 3; ++i) {
    line += " " + text_key(watched.schemas[i], "host") + ":" +
            std::to_string(g_settings_get_int(watched.schemas[i], "port"));
  }
  return line;
}

void report(Watched& watched) {
  std::string line = state_of(watched);
  if (line == watched.last) return;
  watched.last = line;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int watch() {
  Watched watched;
  for (int i = 0; i < 3; ++i) {
    watched.schemas[i] = g_settings_new(kSchemas[i]);
    // Reading a key once subscribes to its changes.
    (void)state_of(watched);
    g_signal_connect(watched.schemas[i], "changed",
                     G_CALLBACK(+[](GSettings*, const gchar*, gpointer data) {
                       report(*static_cast<Watched*>(data));
                     }),
                     &watched);
  }
  std::printf("ready\n");
  report(watched);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // ended by the driver
  return 0;
}

int fail(const std::string& text) {
  std::printf("error %s\n", text.c_str());
  return 1;
}

// The consumer's lines, forwarded as they come.
class Consumer {
 public:
  explicit Consumer(vantrel::SpawnedProcess process) : process_(std::move(process)) {}
  ~Consumer() {
    if (process_.child) (void)process_.child->kill();
  }
  // Waits until the consumer reports `line` (bounded).
  bool wait_for(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (last_ != line) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      auto event = process_.events->next_for(100ms);
      if (!event) continue;
      if (event->kind == vantrel::ProcessEvent::Kind::Terminated) return false;
      if (event->kind != vantrel::ProcessEvent::Kind::Stdout) continue;
      last_ = event->text;
      if (last_ != "ready") std::printf("state %s\n", last_.c_str());
    }
    return true;
  }

 private:
  vantrel::SpawnedProcess process_;
  std::string last_;
};

bool set_user_proxy(const std::string& mode) {
  bool ok = true;
  GSettings* proxy = g_settings_new(kSchemas[0]);
  ok = g_settings_set_string(proxy, "mode", mode.c_str()) && ok;
  g_object_unref(proxy);
  for (int i = 1; i < 3; ++i) {
    GSettings* server = g_settings_new(kSchemas[i]);
    ok = g_settings_set_string(server, "host", "10.9.9.9") && ok;
    ok = g_settings_set_int(server, "port", 3128) && ok;
    g_object_unref(server);
  }
  g_settings_sync();
  return ok;
}

int drive(const std::string& user_mode, int port, int cycles) {
  vantrel::adopt_default_settings_backend();
  if (!set_user_proxy(user_mode)) return fail("the user's proxy was not taken");
  const std::string user = user_mode + " 10.9.9.9:3128 10.9.9.9:3128";
  const std::string ours =
      "manual 127.0.0.1:" + std::to_string(port) + " 127.0.0.1:" + std::to_string(port);

  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("no path of our own");
  auto spawned = vantrel::spawn_process({.program = self, .args = {"watch"}});
  if (!spawned) return fail(spawned.error().message);
  Consumer consumer(std::move(*spawned));
  if (!consumer.wait_for("ready") || !consumer.wait_for(user)) {
    return fail("the consumer did not see the user's proxy");
  }

  std::string folder_pattern =
      (std::filesystem::temp_directory_path() / "vantrel-switch-XXXXXX").string();
  if (mkdtemp(folder_pattern.data()) == nullptr) return fail("no data folder");
  vantrel::AppState state;
  state.data_dir = folder_pattern;
  state.system_proxy = vantrel::make_gsettings_proxy_store(state.data_dir / "proxy-mode-memory");
  *state.proxy_backup.lock() = vantrel::take_proxy_snapshot(*state.system_proxy);
  int result = 0;
  for (int cycle = 0; cycle < cycles && result == 0; ++cycle) {
    if (auto on = vantrel::switch_system_proxy_on(state, static_cast<std::uint16_t>(port)); !on) {
      result = fail("switch-on: " + on.error().message);
    } else if (!consumer.wait_for(ours)) {
      result = fail("the consumer never saw our proxy");
    } else {
      vantrel::restore_system_proxy(state);
      if (!consumer.wait_for(user)) result = fail("the consumer never saw the user's proxy again");
    }
  }
  std::filesystem::remove_all(state.data_dir, error);
  if (result == 0) std::printf("done\n");
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "watch") return watch();
  if (mode == "drive" && argc == 5) return drive(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: proxy_switch_driver watch | drive <mode> <port> <cycles>\n");
  return 2;
}
