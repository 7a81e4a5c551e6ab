// The real program left running for a while, its memory and CPU sampled
// from /proc (smaps_rollup and stat) for it and for each of its WebKit
// processes, in three phases:
//   1. the main window open, 2,000 nodes, the page polling (not connected);
//   2. the window closed to the tray;
//   3. ten rounds of showing the window again (a second start hands over),
//      waiting for the ready view and closing it.
// For 1 and 2 it prints each process's private, anonymous memory and PSS at the start
// and the end of the phase, the growth per hour (least squares over the
// samples after the first minute, and of the floor of the samples, which
// the collectors' passing peaks do not move) and its CPU as a share of one
// core; for 3
// the program's private memory after each close.
// Targets: growth under 1 MB an hour for every process in phases 1 and 2;
// after ten rounds private memory within 2 MB of after the first.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/ci/bench/shell/shell_window_soak
// [--open-minutes 30] [--tray-minutes 10] [--rounds 10] [--every 30] [--program PATH]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "desktop_run.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vantrel;
using Steady = std::chrono::steady_clock;

struct Series {
  std::string name;
  std::vector<double> at_s;
  std::vector<double> private_mb;
  std::vector<double> anonymous_mb;
  std::vector<double> pss_mb;
  double cpu_first = -1;
  double cpu_last = 0;
};

// Slope of y over x in units per hour, x in seconds; samples before `from_s`
// are left out (start-up settling).
double per_hour(const std::vector<double>& x, const std::vector<double>& y, double from_s) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] < from_s) continue;
    n += 1;
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  if (n < 3 || d == 0) return 0;
  return (n * sxy - sx * sy) / d * 3600.0;
}

// The same for the floor of the series: the lowest value of each run of
// `group` samples, which a collector's passing peaks do not move.
double floor_per_hour(const std::vector<double>& x, const std::vector<double>& y, double from_s,
                      std::size_t group = 10) {
  std::vector<double> fx, fy;
  for (std::size_t i = 0; i < x.size(); i += group) {
    std::size_t low = i;
    for (std::size_t j = i; j < std::min(x.size(), i + group); ++j) {
      if (y[j] < y[low]) low = j;
    }
    if (x[low] >= from_s) {
      fx.push_back(x[low]);
      fy.push_back(y[low]);
    }
  }
  return per_hour(fx, fy, from_s);
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

// Samples the program's family every `every` for `length`; prints a line
// per sample and the phase's summary.
void sample_phase(const char* phase, pid_t root, std::chrono::seconds length,
                  std::chrono::seconds every) {
  std::map<pid_t, Series> series;
  const auto start = Steady::now();
  double load_sum = 0;
  int load_count = 0;
  while (true) {
    const double at = std::chrono::duration<double>(Steady::now() - start).count();
    std::printf("[%s %6.0fs]", phase, at);
    for (const auto& [pid, name] : vantrel::bench::process_family(root)) {
      if (pid != root && name.rfind("WebKit", 0) != 0) continue;  // the engine and helpers
      const auto figures = vantrel::bench::proc_figures(pid);
      if (!figures) continue;
      Series& s = series[pid];
      s.name = pid == root ? "vantrel" : name;
      s.at_s.push_back(at);
      s.private_mb.push_back(static_cast<double>(figures->private_kib) / 1024.0);
      s.anonymous_mb.push_back(static_cast<double>(figures->anonymous_kib) / 1024.0);
      s.pss_mb.push_back(static_cast<double>(figures->pss_kib) / 1024.0);
      if (s.cpu_first < 0) s.cpu_first = figures->cpu_s;
      s.cpu_last = figures->cpu_s;
      std::printf("  %s %d: %.1f/%.1f MB", s.name.c_str(), pid, s.private_mb.back(),
                  s.pss_mb.back());
    }
    load_sum += load_average();
    ++load_count;
    std::printf("\n");
    std::fflush(stdout);
    if (Steady::now() - start >= length) break;
    std::this_thread::sleep_for(every);
  }
  const double length_s = std::chrono::duration<double>(Steady::now() - start).count();
  std::printf("== %s: %.1f min, %zu processes, load average %.1f (mean)\n", phase,
              length_s / 60.0, series.size(), load_count ? load_sum / load_count : 0.0);
  std::printf("   %-22s %9s %9s %11s %11s %9s %9s %11s %9s %9s %11s %8s\n", "process",
              "priv0 MB", "priv1 MB", "priv MB/h", "floor MB/h", "anon0 MB", "anon1 MB",
              "anon MB/h", "pss0 MB", "pss1 MB", "pss MB/h", "CPU %");
  for (const auto& [pid, s] : series) {
    const double span = s.at_s.back() - s.at_s.front();
    std::printf("   %-22s %9.1f %9.1f %11.2f %11.2f %9.1f %9.1f %11.2f %9.1f %9.1f %11.2f %8.2f\n",
                (s.name + " " + std::to_string(pid)).c_str(), s.private_mb.front(),
                s.private_mb.back(), per_hour(s.at_s, s.private_mb, 60),
                floor_per_hour(s.at_s, s.private_mb, 60), s.anonymous_mb.front(),
                s.anonymous_mb.back(), per_hour(s.at_s, s.anonymous_mb, 60), s.pss_mb.front(),
                s.pss_mb.back(), per_hour(s.at_s, s.pss_mb, 60),
                span > 0 ? (s.cpu_last - s.cpu_first) / span * 100.0 : 0.0);
  }
  std::fflush(stdout);
}

bool wait_ready(vantrel::bench::DesktopRun& run, std::optional<test::XWindow>* main) {
  *main = run.wait_for_main(60s);
  if (!*main) return false;
  return test::eventually([&] { return vantrel::bench::ready_view_painted(run.display(), **main); },
                          60s);
}

bool close_to_tray(vantrel::bench::DesktopRun& run, const test::XWindow& main) {
  run.display().request_close(main);
  test::eventually([&] { return run.tip().has_value(); }, 10s);
  return test::eventually([&] { return !run.tip() && run.display().find("Vantrel", run.pid()).empty(); },
                          30s);
}

long private_kib(pid_t pid) {
  const auto figures = vantrel::bench::proc_figures(pid);
  return figures ? figures->private_kib : -1;
}

long anonymous_kib(pid_t pid) {
  const auto figures = vantrel::bench::proc_figures(pid);
  return figures ? figures->anonymous_kib : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int open_minutes = 30;
  int tray_minutes = 10;
  int rounds = 10;
  int every = 30;
  std::string program = VANTREL_PROGRAM;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--open-minutes") open_minutes = std::atoi(argv[i + 1]);
    else if (flag == "--tray-minutes") tray_minutes = std::atoi(argv[i + 1]);
    else if (flag == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (flag == "--every") every = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--program") program = argv[i + 1];
  }
  // The fake tray host's bus must outlive the whole soak.
  const int total_s = (open_minutes + tray_minutes) * 60 + rounds * 60 + 600;
  ::setenv("FAKE_WATCHER_SECONDS", std::to_string(total_s).c_str(), 1);
  vantrel::bench::DesktopRun run({.program = program, .nodes = 2000});
  if (!run.ready() || !run.start()) {
    std::fprintf(stderr, "the program did not start (needs an X display and dbus-run-session)\n");
    return 1;
  }
  std::printf("program %s, 2000 nodes, sample every %d s, %ld cores\n", program.c_str(), every,
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::optional<test::XWindow> main;
  if (!wait_ready(run, &main)) {
    std::fprintf(stderr, "the ready view was never painted\n");
    return 1;
  }
  if (open_minutes > 0) {
    sample_phase("open", run.pid(), std::chrono::minutes(open_minutes), std::chrono::seconds(every));
  }
  if (!close_to_tray(run, *main)) {
    std::fprintf(stderr, "the window did not close to the tray\n");
    return 1;
  }
  if (tray_minutes > 0) {
    sample_phase("tray", run.pid(), std::chrono::minutes(tray_minutes), std::chrono::seconds(every));
  }
  std::vector<long> after;
  std::vector<long> after_anonymous;
  for (int round = 0; round < rounds; ++round) {
    if (!run.start_second() || !wait_ready(run, &main)) {
      std::fprintf(stderr, "round %d: the window did not come back\n", round + 1);
      return 1;
    }
    std::this_thread::sleep_for(5s);
    if (!close_to_tray(run, *main)) {
      std::fprintf(stderr, "round %d: the window did not close\n", round + 1);
      return 1;
    }
    std::this_thread::sleep_for(3s);
    after.push_back(private_kib(run.pid()));
    after_anonymous.push_back(anonymous_kib(run.pid()));
    std::printf("[rounds] after round %d: vantrel private %.1f MB, anonymous %.1f MB, "
                "WebKit processes left %zu\n",
                round + 1, static_cast<double>(after.back()) / 1024.0,
                static_cast<double>(after_anonymous.back()) / 1024.0,
                vantrel::bench::webkit_processes(run.pid()).size());
    std::fflush(stdout);
  }
  if (!after.empty()) {
    std::printf("== rounds: %d; private after the first %.1f MB, after the last %.1f MB, "
                "difference %+.2f MB  [target: within 2 MB]\n",
                rounds, static_cast<double>(after.front()) / 1024.0,
                static_cast<double>(after.back()) / 1024.0,
                static_cast<double>(after.back() - after.front()) / 1024.0);
    std::printf("== rounds: anonymous after the first %.1f MB, after the last %.1f MB, "
                "difference %+.2f MB\n",
                static_cast<double>(after_anonymous.front()) / 1024.0,
                static_cast<double>(after_anonymous.back()) / 1024.0,
                static_cast<double>(after_anonymous.back() - after_anonymous.front()) / 1024.0);
  }
  run.quit();
  return 0;
}
