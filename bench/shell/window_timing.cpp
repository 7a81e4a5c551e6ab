// The main window of the real program as a user meets it, 2,000 nodes in
// the store, fresh starts:
//   - program started -> window mapped, and -> ready view (the start's whole
//     wait; the mapping may be seen late by up to the tray item's
//     registration, which the start waits for);
//   - window mapped -> first content of the page on screen (the window's
//     blank time), -> the splash starting to fade, -> ready view painted
//     (splash gone);
//   - CPU of the program and its WebKit processes for a while after that;
//   - click on "+ 添加节点" -> dialog painted, for the first and a second
//     opening; whether a second, impatient click during the first opening
//     leaves the dialog open;
//   - close -> tip: how long the tip is on screen blank, and how long its
//     text is readable;
//   - the window rebuilt from the tray: ready view, then CPU as above.
// Targets: ready <= 700 ms; dialog <= 100 ms every time; tip never blank and
// readable >= 2.5 s; CPU <= 1 % of a core (connected or not), the same after
// a rebuild.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/ci/bench/shell/shell_window_timing
// [--runs 5] [--idle-seconds 30] [--connected | --node-down] [--geo-cached]
// [--program PATH] [--shots DIR]
// --connected: connected at start through a node that is up on a network
// that reaches nothing (each request through it fails at once); --node-down:
// through a node whose port is closed (each request is tried for about a
// second by the engine before it fails).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "desktop_run.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vantrel;
using vantrel::bench::ms_between;
using Steady = std::chrono::steady_clock;

struct Figures {
  std::vector<double> start_mapped_ms, start_ready_ms, blank_ms, fade_ms, ready_ms, cpu_pct, first_dialog_ms, second_dialog_ms, stayed_open,
      tip_blank_ms, tip_readable_ms, rebuilt_ready_ms, rebuilt_cpu_pct;
};

// Polls `done` every 5 ms up to `limit`; the time it first held.
std::optional<Steady::time_point> poll(const std::function<bool()>& done,
                                       std::chrono::milliseconds limit) {
  const auto deadline = Steady::now() + limit;
  while (Steady::now() < deadline) {
    if (done()) return Steady::now();
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

int channel_sum(unsigned colour) {
  return static_cast<int>((colour >> 16 & 0xff) + (colour >> 8 & 0xff) + (colour & 0xff));
}

// The page's overlay (70 % black) over the main area's left margin.
bool overlay_shown(const test::TestDisplay& display, const test::XWindow& main) {
  const auto colour = display.pixel(main.x + 6, main.y + main.height / 2);
  return colour && channel_sum(*colour) < 3 * 110;
}

// The whole family's share of a core over `length`; each process's share
// goes to the standard error stream.
double cpu_percent(pid_t root, std::chrono::seconds length) {
  std::map<pid_t, double> before;
  for (const auto& [pid, name] : vantrel::bench::process_family(root)) {
    if (auto figures = vantrel::bench::proc_figures(pid)) before[pid] = figures->cpu_s;
  }
  const auto start = Steady::now();
  std::this_thread::sleep_for(length);
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  double total = 0;
  for (const auto& [pid, name] : vantrel::bench::process_family(root)) {
    const auto figures = vantrel::bench::proc_figures(pid);
    if (!figures) continue;
    const double used = figures->cpu_s - (before.contains(pid) ? before[pid] : 0);
    total += used;
    std::fprintf(stderr, "  %s %d: %.1f %%\n", name.c_str(), pid, used / seconds * 100.0);
  }
  return total / seconds * 100.0;
}

// Where screenshots of the window as first seen, the ready view, the dialog
// and the tip go (--shots).
std::filesystem::path shots;

void screenshot(const test::TestDisplay& display, const test::XWindow& window, const char* name) {
  if (!shots.empty()) {
    (void)display.screenshot(shots / name, window.x, window.y, window.width, window.height);
  }
}

// Mapped -> ready view; the ready time, or nothing. With `out`, also mapped
// -> the page's first content on screen (the window's blank time) and mapped
// -> the splash starting to fade out.
std::optional<double> ready_after_map(vantrel::bench::DesktopRun& run,
                                      std::optional<test::XWindow>* main,
                                      Figures* out = nullptr,
                                      Steady::time_point* mapped_at = nullptr) {
  std::optional<Steady::time_point> mapped = poll(
      [&] {
        auto found = run.display().find("Vantrel", run.pid());
        if (!found.empty()) *main = found.front();
        return !found.empty();
      },
      60s);
  if (!mapped) return std::nullopt;
  if (mapped_at != nullptr) *mapped_at = *mapped;
  if (out != nullptr) {
    // The first content of the page: more than one colour in the window.
    const test::XWindow& w = **main;
    if (auto painted = poll([&] { return run.display().painted(w.x, w.y, w.width, w.height); }, 30s)) {
      out->blank_ms.push_back(ms_between(*mapped, *painted));
      screenshot(run.display(), w, "first-paint.png");
    }
  }
  // The splash painted, then leaving: its fade has begun.
  if (poll([&] { return vantrel::bench::splash_shown(run.display(), **main); }, 30s)) {
    auto fading = poll([&] { return !vantrel::bench::splash_shown(run.display(), **main); }, 30s);
    if (fading && out != nullptr) out->fade_ms.push_back(ms_between(*mapped, *fading));
  }
  auto ready = poll([&] { return vantrel::bench::ready_view_painted(run.display(), **main); }, 30s);
  if (!ready) return std::nullopt;
  return ms_between(*mapped, *ready);
}

bool failed(const char* step) {
  std::fprintf(stderr, "failed: %s\n", step);
  return false;
}

bool one_run(const vantrel::bench::ProgramOptions& options, std::chrono::seconds idle,
             Figures& out) {
  vantrel::bench::DesktopRun run(options);
  if (!run.ready()) return failed("start");
  // The program's start as the user's launch: the time of the spawn.
  const auto launched = Steady::now();
  if (!run.start()) return failed("start");
  std::optional<test::XWindow> main;
  Steady::time_point mapped;
  auto ready = ready_after_map(run, &main, &out, &mapped);
  if (!ready) return failed("ready view");
  out.ready_ms.push_back(*ready);
  out.start_mapped_ms.push_back(ms_between(launched, mapped));
  out.start_ready_ms.push_back(ms_between(launched, mapped) + *ready);
  screenshot(run.display(), *main, "ready.png");
  out.cpu_pct.push_back(cpu_percent(run.pid(), idle));

  // "+ 添加节点" is the toolbar's last button, at the right of the title row.
  const int add_x = main->x + main->width - 70;
  const int add_y = main->y + 80;
  for (int opening = 0; opening < 2; ++opening) {
    const auto clicked = Steady::now();
    run.display().click(add_x, add_y);
    // At the first opening a second, impatient click follows 150 ms later,
    // as a user gives it when nothing seems to happen.
    bool second_click = opening != 0;
    std::optional<Steady::time_point> shown;
    poll(
        [&] {
          if (!shown && overlay_shown(run.display(), *main)) shown = Steady::now();
          if (!second_click && Steady::now() - clicked >= 150ms) {
            run.display().click(add_x, add_y);
            second_click = true;
          }
          return shown && second_click;
        },
        10s);
    if (!shown && opening == 0) {
      // Opened and closed again by the second click between two looks.
      out.stayed_open.push_back(0);
      continue;
    }
    if (!shown) return failed("dialog shown");
    (opening == 0 ? out.first_dialog_ms : out.second_dialog_ms)
        .push_back(ms_between(clicked, *shown));
    std::this_thread::sleep_for(700ms);
    screenshot(run.display(), *main, "dialog.png");
    if (opening == 0) out.stayed_open.push_back(overlay_shown(run.display(), *main) ? 1 : 0);
    if (overlay_shown(run.display(), *main)) {
      // A press on the overlay beside the box closes the dialog.
      run.display().click(main->x + 6, main->y + main->height / 2);
      if (!poll([&] { return !overlay_shown(run.display(), *main); }, 10s)) return failed("dialog closed");
    }
    std::this_thread::sleep_for(500ms);
  }

  run.display().request_close(*main);
  std::optional<test::XWindow> tip;
  auto tip_mapped = poll(
      [&] {
        tip = run.tip();
        return tip.has_value();
      },
      10s);
  if (!tip_mapped) return failed("tip shown");
  auto tip_painted = poll(
      [&] { return run.display().painted(tip->x + 8, tip->y + 8, tip->width - 16, tip->height - 16); },
      5s);
  if (tip_painted) {
    std::this_thread::sleep_for(300ms);
    screenshot(run.display(), *tip, "tip.png");
  }
  auto tip_gone = poll([&] { return !run.tip().has_value(); }, 10s);
  if (!tip_painted || !tip_gone) return failed("tip painted and gone");
  out.tip_blank_ms.push_back(ms_between(*tip_mapped, *tip_painted));
  out.tip_readable_ms.push_back(ms_between(*tip_painted, *tip_gone));

  std::this_thread::sleep_for(1s);
  if (!run.start_second()) return failed("second start");
  auto rebuilt = ready_after_map(run, &main);
  if (!rebuilt) return failed("rebuilt ready view");
  out.rebuilt_ready_ms.push_back(*rebuilt);
  out.rebuilt_cpu_pct.push_back(cpu_percent(run.pid(), idle));
  run.quit();
  return true;
}

void print(const char* label, const std::vector<double>& values, const char* unit) {
  const auto s = vantrel::bench::spread_of(values);
  std::printf("%-44s median %8.1f %s  (min %.1f, max %.1f, n=%zu)\n", label, s.median, unit,
              s.low, s.high, values.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int idle_seconds = 30;
  vantrel::bench::ProgramOptions options{.program = VANTREL_PROGRAM};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--connected") options.connected = true;
    else if (flag == "--node-down") options.connected = options.node_down = true;
    else if (flag == "--geo-cached") options.geo_cached = true;
    else if (i + 1 < argc && flag == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && flag == "--idle-seconds") idle_seconds = std::atoi(argv[++i]);
    else if (i + 1 < argc && flag == "--program") options.program = argv[++i];
    else if (i + 1 < argc && flag == "--shots") shots = argv[++i];
  }
  Figures figures;
  for (int i = 0; i < runs; ++i) {
    if (!one_run(options, std::chrono::seconds(idle_seconds), figures)) {
      std::fprintf(stderr, "run %d failed (needs an X display and dbus-run-session)\n", i + 1);
      return 1;
    }
    std::fprintf(stderr, "run %d done\n", i + 1);
  }
  std::printf("runs: %d, 2000 nodes, %s%s, CPU over %d s\n", runs,
              !options.connected   ? "not connected"
              : options.node_down ? "connected through a node that is down"
                                  : "connected through a node that reaches nothing",
              options.geo_cached ? ", every address in the geo cache" : "", idle_seconds);
  print("program started -> window mapped", figures.start_mapped_ms, "ms");
  print("program started -> ready view, splash gone", figures.start_ready_ms, "ms");
  print("mapped -> first content on screen", figures.blank_ms, "ms");
  print("mapped -> splash starts to fade", figures.fade_ms, "ms");
  print("mapped -> ready view painted, splash gone", figures.ready_ms, "ms");
  print("CPU after the ready view (% of a core)", figures.cpu_pct, "%");
  print("click -> dialog painted, first opening", figures.first_dialog_ms, "ms");
  print("click -> dialog painted, second opening", figures.second_dialog_ms, "ms");
  print("dialog still open after a second click (1/0)", figures.stayed_open, "");
  print("close -> tip on screen but blank", figures.tip_blank_ms, "ms");
  print("tip text readable", figures.tip_readable_ms, "ms");
  print("rebuilt window: mapped -> ready view", figures.rebuilt_ready_ms, "ms");
  print("rebuilt window: CPU after ready (% of a core)", figures.rebuilt_cpu_pct, "%");
  return 0;
}
