/*
 * Writes a throwaway home with JSON stores for the program, launches the executable against it
 * through /usr/bin/env, and watches it from outside by X windows, tray calls and /proc. The order
 * is constructor, start(), then the window and tray calls: start() fills program_ and item_, on
 * which pid(), activate() and quit() depend. The free functions keep no state: the /proc readers
 * parse the text afresh at each call, and a process that vanishes between listing and reading
 * drops out of the result.
 */
#include "desktop_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/bench_common.hpp"
#include "import/new_node.hpp"
#include "records/node.hpp"

namespace vantrel::bench {
namespace {

using namespace std::chrono_literals;

// The whole of a /proc file; empty when the process has gone, even halfway
// through the reading.
std::string proc_text(const std::string& path) {
  try {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::pair<pid_t, std::string>> parent_and_name(pid_t pid, pid_t* parent) {
  const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
  // The name lies between the first '(' and the last ')', since it may itself hold spaces and
  // brackets: "42 (a) b) S 7" gives the name "a) b", state S and parent 7. A zombie counts as
  // gone.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  rest >> state >> *parent;
  if (state == 'Z') return std::nullopt;
  return std::pair{pid, stat.substr(open + 1, close - open - 1)};
}

}  // namespace

// Takes one listing of /proc, then walks it breadth first from `root`, so the order of the listing
// does not matter. A root that is gone or a zombie gets no entry.
std::map<pid_t, std::string> process_family(pid_t root) {
  std::vector<std::tuple<pid_t, pid_t, std::string>> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t parent = 0;
    if (auto found = parent_and_name(std::stoi(id), &parent)) {
      all.emplace_back(found->first, parent, found->second);
    }
  }
  std::map<pid_t, std::string> family;
  std::vector<pid_t> queue = {root};
  // By index, because push_back inside the loop can move the queue's storage. If 10 is the parent
  // of 11 and 11 of 12, the queue grows to 10, 11, 12.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    for (const auto& [pid, parent, name] : all) {
      if (pid == queue[i]) family[pid] = name;
      if (parent == queue[i]) queue.push_back(pid);
    }
  }
  return family;
}

std::optional<ProcFigures> proc_figures(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  ProcFigures figures;
  std::istringstream rollup(proc_text(base + "/smaps_rollup"));
  std::string line;
  // Set by the Pss line alone: without it an empty rollup would pass for a process that uses 0
  // KiB.
  bool any = false;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key >> value)) continue;  // the heading line
    if (key == "Pss:") figures.pss_kib = value, any = true;
    if (key == "Anonymous:") figures.anonymous_kib = value;
    // Summed over two lines: 120 clean and 300 dirty give 420 KiB.
    if (key == "Private_Clean:" || key == "Private_Dirty:") figures.private_kib += value;
  }
  const auto cpu = process_cpu_seconds(pid);
  if (!any || !cpu) return std::nullopt;
  figures.cpu_s = *cpu;
  return figures;
}

std::vector<pid_t> webkit_processes(pid_t root) {
  std::vector<pid_t> found;
  for (const auto& [pid, name] : process_family(root)) {
    if (pid != root && name.rfind("WebKit", 0) == 0) found.push_back(pid);
  }
  return found;
}

DesktopRun::DesktopRun(ProgramOptions options) : options_(std::move(options)) {
  for (const char* name : {"home", "config", "data", "run"}) {
    std::filesystem::create_directories(root_.path() / name);
  }
  ::chmod((root_.path() / "run").c_str(), 0700);
  const auto data = root_.path() / "data" / "com.quorv.vantrel";
  std::filesystem::create_directories(data);
  std::ofstream nodes(data / "nodes.json");
  nodes << "[";
  std::string connect_id;
  for (int i = 0; i < options_.nodes; ++i) {
    Node node = generated_node(i);
    // The local node takes the place of node 0 and connect_id comes from it, so a connected run
    // needs `nodes` to be at least 1. The listener has to exist before its port is read; with
    // `node_down` node_ stays empty and the entry points at port 9.
    if (options_.connected && i == 0) {
      if (!options_.node_down) node_.emplace();
      node = new_node("本地 SOCKS", Protocol::Socks5, "127.0.0.1", node_ ? node_->port() : 9);
      connect_id = node.id;
    }
    nodes << (i == 0 ? "" : ",") << node_to_json(node);
  }
  nodes << "]";
  nodes.close();
  if (options_.geo_cached) {
    std::ofstream cache(data / "geo-cache.json");
    cache << "{\n";
    for (int i = 0; i < options_.nodes; ++i) {
      // These have to match the addresses in nodes.json, so generated_node(i) must give the same
      // address for the same i both times.
      const std::string address =
          options_.connected && i == 0 ? "127.0.0.1" : generated_node(i).address;
      cache << (i == 0 ? "" : ",\n") << "  \"" << address
            << "\": {\"country\": \"日本\", \"city\": \"东京\", \"code\": \"JP\"}";
    }
    cache << "\n}";
  }
  if (options_.connected) {
    socks_ = test::reserve_loopback_port();
    http_ = test::reserve_loopback_port();
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before start() can run.
    std::ofstream(data / "last-connection.json") << R"({"node_id":")" << connect_id << R"("})";
    std::ofstream(data / "settings.json")
        << R"({"socks_port":)" << socks_->port() << R"(,"http_port":)" << http_->port()
        << R"(,"bypass_mainland":false,"autostart":false,"lang":"zh-CN"})";
  }
}

DesktopRun::~DesktopRun() {
  // The body runs before the members are destroyed, so the program is killed while its bus, node
  // and home still exist.
  if (program_.child && !program_.child->exited()) (void)program_.child->kill();
}

std::vector<std::string> DesktopRun::environment() const {
  return {"HOME=" + (root_.path() / "home").string(),
          "XDG_CONFIG_HOME=" + (root_.path() / "config").string(),
          "XDG_DATA_HOME=" + (root_.path() / "data").string(),
          "XDG_RUNTIME_DIR=" + (root_.path() / "run").string(),
          "GSETTINGS_BACKEND=keyfile",
          "DBUS_SESSION_BUS_ADDRESS=" + host_.address(),
          "NO_AT_BRIDGE=1"};
}

bool DesktopRun::start() {
  auto args = environment();
  args.push_back(options_.program.string());
  // env replaces itself with the program, so the child's pid is the program's own.
  auto spawned = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
  if (!spawned) return false;
  // Stored before the wait: a program that shows no tray item within 60 s makes start() false, and
  // the destructor still ends it.
  program_ = std::move(*spawned);
  item_ = host_.wait_for_item(60s);
  return item_.has_value();
}

pid_t DesktopRun::pid() const { return program_.child ? program_.child->pid() : 0; }

std::optional<test::XWindow> DesktopRun::wait_for_main(std::chrono::milliseconds limit) {
  std::optional<test::XWindow> main;
  // The result can be ignored: `main` stays empty when the limit passes.
  test::eventually(
      [&] {
        auto found = display_.find("Vantrel", pid());
        if (!found.empty()) main = found.front();
        return main.has_value();
      },
      limit);
  return main;
}

std::optional<test::XWindow> DesktopRun::tip() const {
  auto found = display_.find("Vantrel 提示", pid());
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool DesktopRun::start_second() {
  // The same home and bus as the first start. The new process stays in a local, so program_ and
  // item_ go on naming the first one.
  auto args = environment();
  args.push_back(options_.program.string());
  auto spawned = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
  if (!spawned) return false;
  return spawned->child->wait_for(30s);
}

bool DesktopRun::activate() {
  if (!item_) return false;
  test::TrayItem tray(host_.bus(), item_->first, item_->second);
  return tray.call_item("Activate", g_variant_new("(ii)", 0, 0));
}

void DesktopRun::quit() {
  if (!program_.child || !item_) return;
  test::TrayItem tray(host_.bus(), item_->first, item_->second);
  tray.click("退出 Vantrel");
  // The click's own result is not looked at; what counts is whether the process ends within 30 s.
  if (!program_.child->wait_for(30s)) (void)program_.child->kill();
}

bool ready_view_painted(const test::TestDisplay& display, const test::XWindow& main) {
  // While the splash fades the point has a colour in between, such as 0xfafaf9, and both this and
  // splash_shown() are false, as they are when the pixel cannot be read.
  const auto colour = display.pixel(main.x + 4, main.y + 4);
  return colour && *colour == 0xffffff;
}

bool splash_shown(const test::TestDisplay& display, const test::XWindow& main) {
  const auto colour = display.pixel(main.x + 4, main.y + 4);
  return colour && *colour == 0xf5f6f4;
}

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  // Sorting puts the lowest value first and the highest last: {30, 10, 20} gives low 10 and high
  // 30. The list is a copy, so the caller's order stays.
  std::ranges::sort(values);
  return {median(values), values.front(), values.back()};
}

double ms_between(std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace vantrel::bench
