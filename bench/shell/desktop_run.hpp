#pragma once
// The real program on the X display of the run, as the window benchmarks
// start it: a private home, the fake tray host's session bus, a store of
// generated nodes, optionally a connection that comes up by itself; and the
// readings of /proc that they take of it and of its WebKit processes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"
#include "support/desktop_harness.hpp"
#include "support/engine_harness.hpp"
#include "offline_socks_node.hpp"

namespace vantrel::bench {

// One process's figures: private memory (Private_Clean + Private_Dirty),
// anonymous memory, PSS, all of /proc/PID/smaps_rollup, and CPU time (user +
// system). Private_Clean also counts library code that no other process maps
// at the moment (a program in the tray, its WebKit processes gone), so it
// moves with the rest of the machine; anonymous memory is the process's own.
struct ProcFigures {
  long private_kib = 0;
  long anonymous_kib = 0;
  long pss_kib = 0;
  double cpu_s = 0;
};

// The program and its descendants: pid -> the name the kernel gives it.
std::map<pid_t, std::string> process_family(pid_t root);

// Nothing when the process is gone.
std::optional<ProcFigures> proc_figures(pid_t pid);

// The WebKit processes of the program (names starting with "WebKit").
std::vector<pid_t> webkit_processes(pid_t root);

struct ProgramOptions {
  std::filesystem::path program;  // the vantrel executable
  int nodes = 2000;
  // One node is a local SOCKS node, connected at start. It is up and
  // answers every request "network unreachable" (OfflineSocksNode), or with
  // `node_down` its port is closed: the engine then tries each request to it
  // for about a second before giving up.
  bool connected = false;
  bool node_down = false;
  // geo-cache.json already knows every node's address (the state of a user
  // whose lookups succeeded), so no lookup is made.
  bool geo_cached = false;
};

// A private home with the store, and the program started in it.
class DesktopRun {
 public:
  explicit DesktopRun(ProgramOptions options);
  ~DesktopRun();
  DesktopRun(const DesktopRun&) = delete;
  DesktopRun& operator=(const DesktopRun&) = delete;

  bool ready() const { return display_.open() && host_.ready(); }
  test::TestDisplay& display() { return display_; }
  test::TrayHost& host() { return host_; }

  // Starts the program; false when it could not be started.
  bool start();
  pid_t pid() const;
  // The main window, waiting for it (bounded).
  std::optional<test::XWindow> wait_for_main(std::chrono::milliseconds limit);
  // The tip window when it is on screen now.
  std::optional<test::XWindow> tip() const;
  // Starts the program a second time, which hands over to the first one
  // (its main window is shown), and waits for that second start to end.
  bool start_second();
  // The tray item's activation, as the host sends it for a click on the
  // icon; true when the program answered.
  bool activate();
  // The tray's quit, then the process's end (bounded; killed after that).
  void quit();

 private:
  std::vector<std::string> environment() const;

  ProgramOptions options_;
  test::TestDisplay display_;
  test::TrayHost host_;
  test::TempDir root_;
  std::optional<OfflineSocksNode> node_;
  std::optional<test::PortLease> socks_;
  std::optional<test::PortLease> http_;
  SpawnedProcess program_;
  std::optional<std::pair<std::string, std::string>> item_;
};

// The main window's page has painted its ready view: the header's left end,
// white under the splash's #f5f6f4 once the splash has faded out.
bool ready_view_painted(const test::TestDisplay& display, const test::XWindow& main);
// The splash is on screen: the same point shows the splash's own colour.
bool splash_shown(const test::TestDisplay& display, const test::XWindow& main);

// Median, lowest and highest of a list.
struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};
Spread spread_of(std::vector<double> values);

double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to);

}  // namespace vantrel::bench
