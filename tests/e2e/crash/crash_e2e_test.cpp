// The user's desktop proxy survives a kill at any point of a connection:
// the life cycle runs in a separate process (crash_probe) over the real
// engine and the GSettings keyfile backend, is killed with SIGKILL at each
// point it passes (chosen by its own hook, not by timing), and a second
// start must give every proxy key back exactly as the user had it right
// before the connect (also when they changed it after start-up).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/connection/ports.hpp"
#include "core/connection/system_proxy.hpp"
#include "e2e/crash/user_settings.hpp"
#include "platform/process/child_process.hpp"
#include "support/engine_harness.hpp"

namespace vantrel {
namespace {

struct ProbeRun {
  std::optional<int> exit_code;  // none: ended by a signal
  std::string output;
  std::string errors;  // its standard error, which says why a run failed
};

// The run's output for a failure message.
std::string told(const ProbeRun& run) {
  return run.errors.empty() ? run.output : run.output + "standard error:\n" + run.errors;
}

// The user's setting at start-up and, when set, the one they switch to
// after start-up and before the connect.
struct CrashRow {
  const char* setting;
  const char* changed_to = nullptr;
};

void PrintTo(const CrashRow& row, std::ostream* out) {
  *out << row.setting;
  if (row.changed_to != nullptr) *out << " then " << row.changed_to;
}

class CrashE2e : public ::testing::TestWithParam<CrashRow> {
 protected:
  // Runs the probe with this test's private desktop setting.
  ProbeRun probe(std::vector<std::string> args) {
    std::vector<std::string> command = {"XDG_CONFIG_HOME=" + config_home_.path().string(),
                                        "GSETTINGS_BACKEND=keyfile", CRASH_PROBE_PATH};
    command.insert(command.end(), args.begin(), args.end());
    auto spawned = spawn_process({.program = "/usr/bin/env", .args = command});
    if (!spawned) {
      return ProbeRun{.exit_code = -1, .output = {}, .errors = spawned.error().message};
    }
    ProbeRun run;
    while (auto event = spawned->events->next()) {
      if (event->kind == ProcessEvent::Kind::Stdout) run.output += event->text + "\n";
      if (event->kind == ProcessEvent::Kind::Stderr) run.errors += event->text + "\n";
      if (event->kind == ProcessEvent::Kind::Terminated) {
        run.exit_code = event->exit_code;
        break;
      }
    }
    return run;
  }

  std::vector<std::string> connection_args(const std::filesystem::path& data,
                                           const std::string& kill_at) {
    std::vector<std::string> args = {"run",
            "--data",
            data.string(),
            "--socks",
            std::to_string(socks_),
            "--http",
            std::to_string(http_),
            "--kill",
            kill_at};
    if (GetParam().changed_to != nullptr) {
      args.insert(args.end(), {"--change", GetParam().changed_to});
    }
    return args;
  }

  std::string dump() { return probe({"dump"}).output; }

  test::TempDir config_home_;
  std::uint16_t socks_ = test::free_loopback_port();
  std::uint16_t http_ = test::free_loopback_port();
};

std::vector<std::string> passed_points(const std::string& output) {
  std::vector<std::string> points;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("point ")) points.push_back(line.substr(6));
  }
  return points;
}

TEST_P(CrashE2e, KillAtEveryPointOfAConnectionThenRestartGivesTheOriginalBack) {
  // What must come back: the user's values right before the connect.
  std::string original;
  if (GetParam().changed_to != nullptr) {
    ASSERT_EQ(probe({"set", GetParam().changed_to}).exit_code, 0);
    original = dump();
  }
  ASSERT_EQ(probe({"set", GetParam().setting}).exit_code, 0);
  if (original.empty()) original = dump();
  ASSERT_NE(original.find("org.gnome.system.proxy mode="), std::string::npos) << original;

  // A run without a kill passes every point and ends where it began.
  std::vector<std::string> points;
  std::string clean_run;
  {
    test::TempDir data;
    const ProbeRun clean = probe(connection_args(data.path(), "none"));
    ASSERT_EQ(clean.exit_code, 0) << told(clean);
    points = passed_points(clean.output);
    clean_run = told(clean);
    EXPECT_EQ(dump(), original);
  }
  for (const char* expected : {"step:EngineStarted", "step:ProxyFlagWritten", "after-write:1",
                               "running", "step:StopTaken", "stopped", "exit-step:StopTaken"}) {
    EXPECT_NE(std::find(points.begin(), points.end(), expected), points.end())
        << expected << "\n"
        << clean_run;
  }
  std::vector<std::string> distinct = points;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << clean_run;

  for (const auto& point : points) {
    SCOPED_TRACE(point);
    ASSERT_EQ(probe({"set", GetParam().setting}).exit_code, 0);
    test::TempDir data;
    const ProbeRun killed = probe(connection_args(data.path(), point));
    ASSERT_EQ(killed.exit_code, std::nullopt) << "not killed at " << point << ":\n"
                                              << told(killed);
    if (point == "running") {
      // The hard case: the dead program's proxy is on, pointing at its port.
      EXPECT_NE(dump().find("org.gnome.system.proxy mode='manual'"), std::string::npos);
    }
    // A start that finds the user's setting as the kill left it.
    const ProbeRun next = probe({"start", "--data", data.path().string(), "--socks",
                                 std::to_string(socks_), "--http", std::to_string(http_)});
    ASSERT_EQ(next.exit_code, 0) << told(next);
    EXPECT_EQ(dump(), original) << told(killed) << told(next);
    EXPECT_FALSE(proxy_flag_present(data.path()));
    EXPECT_FALSE(proxy_snapshot_persisted(data.path()));
    EXPECT_TRUE(port_free(socks_) && port_free(http_)) << told(killed) << told(next);
  }
}

// Whether `pid` is still an engine of the run with data folder `data` (a
// zombie or a pid taken by another process is not).
bool engine_alive(pid_t pid, const std::filesystem::path& data) {
  std::string command_line;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    command_line.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return false;  // it ended while being read (ESRCH)
  }
  return command_line.find((data / "runtime" / "xray-config.json").string()) != std::string::npos;
}

// The kernel ends the engine with the program: killed while connected, the
// program leaves no engine behind, and the next start still recovers the
// user's proxy.
using CrashEngine = CrashE2e;

TEST_P(CrashEngine, ASigkillWhileConnectedLeavesNoEngineBehind) {
  ASSERT_EQ(probe({"set", GetParam().setting}).exit_code, 0);
  const std::string original = dump();
  test::TempDir data;
  const ProbeRun killed = probe(connection_args(data.path(), "running"));
  ASSERT_EQ(killed.exit_code, std::nullopt) << told(killed);
  const auto at = killed.output.find("engine ");
  ASSERT_NE(at, std::string::npos) << told(killed);
  const pid_t engine = std::stoi(killed.output.substr(at + 7));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine_alive(engine, data.path()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(engine_alive(engine, data.path())) << "the engine outlived the program";

  const ProbeRun next = probe({"start", "--data", data.path().string(), "--socks",
                               std::to_string(socks_), "--http", std::to_string(http_)});
  ASSERT_EQ(next.exit_code, 0) << told(next);
  EXPECT_EQ(dump(), original) << told(killed) << told(next);
  EXPECT_TRUE(port_free(socks_) && port_free(http_));
}

INSTANTIATE_TEST_SUITE_P(UserSetting, CrashEngine, ::testing::Values(CrashRow{.setting = "manual"}),
                         [](const ::testing::TestParamInfo<CrashRow>& row) {
                           return std::string(row.param.setting);
                         });

INSTANTIATE_TEST_SUITE_P(UserSettings, CrashE2e,
                         ::testing::Values(CrashRow{.setting = "manual"},
                                           CrashRow{.setting = "none"},
                                           CrashRow{.setting = "none-old-host"},
                                           CrashRow{.setting = "auto"},
                                           CrashRow{.setting = "none", .changed_to = "manual"}),
                         [](const ::testing::TestParamInfo<CrashRow>& row) {
                           std::string name = row.param.setting;
                           if (row.param.changed_to != nullptr) {
                             name += std::string("_then_") + row.param.changed_to;
                           }
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantrel
