// The real program on an X display, started fresh a few times:
//   - start to tray item registered, start to main window shown;
//   - after the main window was opened and closed (the tip came and went):
//     our private memory (Private_Dirty of /proc/PID/smaps_rollup) and the
//     number of WebKit processes of ours still alive.
// Targets: no WebKit process left, under 40 MB private.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/ci/bench/shell/shell_tray_idle [runs]
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/desktop_harness.hpp"
#include "support/engine_harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

// Gives the figure in KiB, or -1 when the file cannot be opened or has no such line. The label is
// 14 characters long, so for "Private_Dirty:    5120 kB" stol gets the rest, skips the blanks and
// stops before the unit: 5120.
long private_dirty_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(14));
  }
  return -1;
}

// Descendants of `pid` whose name starts with "WebKit".
int webkit_descendants(int pid) {
  // Parent links are collected first and followed afterwards, since a child may be listed before
  // its parent.
  std::vector<std::pair<int, int>> parents;  // (pid, ppid)
  std::vector<std::pair<int, std::string>> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The name stands in brackets and may itself hold blanks or brackets, so it runs from the
    // first '(' to the last ')'. In "812 (WebKitWebProces) S 700" the text after ") " gives state
    // S and parent 700.
    const auto open = stat.find('('), close = stat.rfind(')');
    // A process that ended since the folder was listed leaves an empty text and is skipped here.
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    parents.emplace_back(std::stoi(id), ppid);
    names.emplace_back(std::stoi(id), stat.substr(open + 1, close - open - 1));
  }
  std::vector<int> ours = {pid};
  // The list grows while it is walked, so the loop goes by index; push_back may move the elements.
  // With pid 100 and the pairs (130, 120) and (120, 100), it becomes {100, 120} and then {100,
  // 120, 130}.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    for (const auto& [child, parent] : parents) {
      if (parent == ours[i]) ours.push_back(child);
    }
  }
  int count = 0;
  for (const auto& [id, name] : names) {
    // The kernel cuts names in stat to 15 characters, so only the common start is compared.
    if (id != pid && std::ranges::find(ours, id) != ours.end() && name.rfind("WebKit", 0) == 0) {
      ++count;
    }
  }
  return count;
}

struct Run {
  double tray_ms = 0;
  double window_ms = 0;
  long idle_private_kib = 0;
  int webkit_while_open = 0;
  int webkit_idle = 0;
};

// Fills `run` step by step and returns true only when the tray item and the main window both
// appeared; after false, the later fields still hold their zeros.
bool one_run(Run& run) {
  test::TestDisplay display;
  test::TrayHost host;
  if (!display.open() || !host.ready()) return false;
  test::TempDir root;
  for (const char* name : {"home", "config", "data", "run"}) {
    std::filesystem::create_directories(root.path() / name);
  }
  ::chmod((root.path() / "run").c_str(), 0700);
  // The clock starts after the display, tray host and folders are ready, so their set-up is not
  // measured. env replaces itself with the program, so the child's pid is the program's own.
  const auto start = Clock::now();
  auto program = spawn_process(SpawnRequest{
      .program = "/usr/bin/env",
      .args = {"HOME=" + (root.path() / "home").string(),
               "XDG_CONFIG_HOME=" + (root.path() / "config").string(),
               "XDG_DATA_HOME=" + (root.path() / "data").string(),
               "XDG_RUNTIME_DIR=" + (root.path() / "run").string(), "GSETTINGS_BACKEND=keyfile",
               "DBUS_SESSION_BUS_ADDRESS=" + host.address(), "NO_AT_BRIDGE=1", VANTREL_PROGRAM}});
  if (!program) return false;
  const auto item = host.wait_for_item(60s);
  if (!item) return false;
  run.tray_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::optional<test::XWindow> main;
  test::eventually([&] {
    auto found = display.find("Vantrel", program->child->pid());
    if (!found.empty()) main = found.front();
    return main.has_value();
  });
  if (!main) return false;
  run.window_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::g_usleep(2'000'000);  // let the page settle
  const int pid = program->child->pid();
  run.webkit_while_open = webkit_descendants(pid);

  display.request_close(*main);
  // The tip must be seen before its absence means anything: right after the close request it may
  // not exist yet, and the second wait would end at once. Neither result is checked, so a tip that
  // never shows costs time but does not fail the run.
  test::eventually([&] { return !display.find("Vantrel 提示", program->child->pid()).empty(); },
                   10s);
  test::eventually([&] { return display.find("Vantrel 提示", program->child->pid()).empty(); },
                   20s);
  ::g_usleep(3'000'000);  // tray idle
  // Covers the program's own process only; its WebKit processes are counted, not measured.
  run.idle_private_kib = private_dirty_kib(pid);
  run.webkit_idle = webkit_descendants(pid);

  test::TrayItem tray(host.bus(), item->first, item->second);
  tray.click("退出 Vantrel");
  if (!program->child->wait_for(30s)) (void)program->child->kill();
  return true;
}

// Sorts its own copy. An even count takes the upper middle value: {10, 20, 30, 40} gives index 2,
// so 30. An empty list gives 0.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which max raises to one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<double> tray, window, idle;
  int webkit_open = 0, webkit_idle = 0;
  for (int i = 0; i < runs; ++i) {
    Run run;
    if (!one_run(run)) {
      std::fprintf(stderr, "run %d failed (needs an X display, dbus-run-session and python3-gi)\n",
                   i);
      return 1;
    }
    tray.push_back(run.tray_ms);
    window.push_back(run.window_ms);
    idle.push_back(static_cast<double>(run.idle_private_kib) / 1024.0);
    // The worst run is kept, not the median, so a process left over in a single run still shows.
    webkit_open = std::max(webkit_open, run.webkit_while_open);
    webkit_idle = std::max(webkit_idle, run.webkit_idle);
  }
  std::printf("runs: %d\n", runs);
  std::printf("start to tray item registered: median %.0f ms\n", median(tray));
  std::printf("start to main window shown:    median %.0f ms\n", median(window));
  std::printf("WebKit processes, window open:  max %d\n", webkit_open);
  std::printf(
      "tray idle after open and close: private %.1f MB (median), WebKit processes %d "
      "(max)  [targets: < 40 MB, 0]\n",
      median(idle), webkit_idle);
  return 0;
}
