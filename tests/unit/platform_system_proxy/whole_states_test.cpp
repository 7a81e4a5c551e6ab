// A GLib consumer that watches the desktop proxy keys, in another process,
// while the proxy is switched on and given back again and again: every
// state it sees is whole. Each server schema holds the host and port of one
// proxy, never the host of one with the port of the other, and the switch
// (the mode) is on with our address only, never with the address of before.
// On GLib's keyfile backend and on dconf, the desktops' own, with its
// service on a private session bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 25;
constexpr const char* kPort = "10819";
const std::string kUsers = "10.9.9.9:3128";
const std::string kOurs = std::string("127.0.0.1:") + kPort;

struct DriverRun {
  std::vector<std::string> states;
  std::string output;
  std::optional<int> exit_code;
};

DriverRun drive(bool dconf, const std::string& user_mode) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-keys-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(pattern.data());
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> args = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                                   "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                   std::string("GSETTINGS_BACKEND=") + (dconf ? "dconf" : "keyfile")};
  // dconf's service is started by the private bus, with its environment.
  if (dconf) args.insert(args.end(), {"/usr/bin/dbus-run-session", "--"});
  args.insert(args.end(), {SWITCH_DRIVER_PATH, "drive", user_mode, kPort, std::to_string(kCycles)});
  DriverRun run;
  auto spawned = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
  if (!spawned) {
    run.output = spawned.error().message;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = spawned->events->next_for(200ms);
    if (!event) continue;
    if (event->kind == ProcessEvent::Kind::Terminated) {
      run.exit_code = event->exit_code.value_or(-1);
      break;
    }
    run.output += event->text + "\n";
    if (event->kind == ProcessEvent::Kind::Stdout && event->text.starts_with("state ")) {
      run.states.push_back(event->text.substr(6));
    }
  }
  if (!run.exit_code) (void)spawned->child->kill();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return run;
}

// Empty when `state` ("<mode> <http> <https>") is whole, else why not.
std::string judge(const std::string& state, const std::string& user_mode) {
  std::istringstream parts(state);
  std::string mode, http, https;
  parts >> mode >> http >> https;
  for (const std::string& server : {http, https}) {
    if (server != kUsers && server != kOurs) return "a mixed server " + server;
  }
  if (user_mode == "manual") return mode == "manual" ? "" : "the mode left manual";
  if (mode != "none" && mode != "manual") return "an unknown mode";
  if (mode == "manual" && (http != kOurs || https != kOurs)) {
    return "the switch on with an address that is not ours";
  }
  return "";
}

TEST(DesktopProxyKeys, AConsumerSeesOnlyWholeStatesAtEverySwitch) {
  struct Case {
    const char* backend;
    bool dconf;
    const char* user_mode;  // the user's mode; both protocols on 10.9.9.9:3128
  };
  const Case cases[] = {
      {"keyfile", false, "none"},
      {"keyfile", false, "manual"},
      {"dconf", true, "none"},
      {"dconf", true, "manual"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.backend) + ", the user's mode " + row.user_mode);
    const DriverRun run = drive(row.dconf, row.user_mode);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    ASSERT_NE(run.output.find("done"), std::string::npos) << run.output;
    int ours = 0;
    for (const std::string& state : run.states) {
      EXPECT_EQ(judge(state, row.user_mode), "") << "seen: " << state;
      ours += state == "manual " + kOurs + " " + kOurs;
    }
    EXPECT_GE(ours, kCycles) << "every switch-on was seen whole";
  }
}

}  // namespace
}  // namespace vantrel
