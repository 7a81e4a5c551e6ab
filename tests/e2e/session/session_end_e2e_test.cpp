// The end of the desktop session while connected, each case on a display (an
// X server, or a Wayland compositor) and a session bus of the test's own:
// the display goes first, the bus goes first, or the session manager ends
// the session. Afterwards the user's
// proxy is back (on the keyfile backend and on dconf; with dconf and the bus
// gone first no write is possible, and the next start gives it back) and no
// engine runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "import/new_node.hpp"
#include "platform/process/child_process.hpp"
#include "records/node.hpp"
#include "support/desktop_harness.hpp"
#include "support/engine_harness.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

enum class Backend { Keyfile, Dconf };

const char* backend_name(Backend backend) {
  return backend == Backend::Keyfile ? "keyfile" : "dconf";
}

// The first line of a child's standard output that starts with `prefix`,
// waiting for it (bounded); the child's other lines are dropped.
std::optional<std::string> wait_for_line(SpawnedProcess& process, const std::string& prefix,
                                         std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = process.events->next_for(200ms);
    if (!event) continue;
    if (event->kind == ProcessEvent::Kind::Terminated) return std::nullopt;
    if (event->kind == ProcessEvent::Kind::Stdout && event->text.starts_with(prefix)) {
      return event->text;
    }
  }
  return std::nullopt;
}

// Whether a Unix socket accepts connections.
bool socket_accepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

// Whether a process's environment has the variable `name`.
bool environment_has(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.starts_with(name + "=")) return true;
  }
  return false;
}

// A desktop session of the test's own: a display (an Xvfb X server, or a
// headless Weston compositor for a Wayland-only session) and a session bus
// (dbus-daemon, which starts dconf-service on demand), with HOME and the
// XDG folders under one temporary folder.
class PrivateSession {
 public:
  explicit PrivateSession(const std::filesystem::path& root) : root_(root) {
    for (const char* name : {"home", "config", "data", "cache", "run"}) {
      std::filesystem::create_directories(root_ / name);
    }
    ::chmod((root_ / "run").c_str(), 0700);
  }
  ~PrivateSession() {
    end_bus();
    end_display();
  }

  // Starts the X server on a free display number.
  bool start_display() {
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
      const int number = 300 + static_cast<int>((::getpid() * 7 + attempt * 13) % 600);
      const std::string name = ":" + std::to_string(number);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
      auto server = spawn_process(SpawnRequest{
          .program = "/usr/bin/Xvfb",
          .args = {name, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}});
      if (!server) return false;
      const bool up = eventually(
          [&] {
            if (server->child->exited()) return true;
            ::Display* display = XOpenDisplay(name.c_str());
            if (display == nullptr) return false;
            XCloseDisplay(display);
            return true;
          },
          30s);
      if (up && !server->child->exited()) {
        x_server_ = std::move(*server);
        display_ = name;
      } else if (!server->child->exited()) {
        (void)server->child->kill();
      }
    }
    return !display_.empty();
  }

  // Starts a Wayland compositor instead; the session has no X display then.
  bool start_compositor() {
    auto args = folders();
    args.insert(args.end(), {"/usr/bin/weston", "--backend=headless-backend.so",
                             "--socket=" + std::string(kWaylandName), "--idle-time=0"});
    auto compositor = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
    if (!compositor) return false;
    x_server_ = std::move(*compositor);
    return eventually([&] { return socket_accepts(root_ / "run" / kWaylandName); }, 30s);
  }

  // Starts the session bus; its services (dconf-service) get this session's
  // folders.
  bool start_bus() {
    auto args = folders();
    args.insert(args.end(), {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto daemon = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
    if (!daemon) return false;
    bus_ = std::move(*daemon);
    const auto address = wait_for_line(bus_, "", 30s);
    if (!address) return false;
    address_ = *address;
    return true;
  }

  // The X server or the compositor closes, as at a logout.
  void end_display() {
    if (x_server_.child && !x_server_.child->exited()) {
      ::kill(x_server_.child->pid(), SIGTERM);
      if (!x_server_.child->wait_for(20s)) (void)x_server_.child->kill();
    }
  }
  void end_bus() {
    if (bus_.child && !bus_.child->exited()) {
      ::kill(bus_.child->pid(), SIGTERM);
      if (!bus_.child->wait_for(20s)) (void)bus_.child->kill();
    }
  }

  // HOME and the XDG folders, as `env` arguments.
  std::vector<std::string> folders() const {
    return {"HOME=" + (root_ / "home").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(),
            "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
  }
  // Everything a program of this session sees, as `env` arguments.
  std::vector<std::string> environment(Backend backend) const {
    // Options first: `env` takes what follows the first assignment as the command.
    auto args = std::vector<std::string>{
        "-u", "DISPLAY",    "-u", "WAYLAND_DISPLAY", "-u", "DESKTOP_AUTOSTART_ID",
        "-u", "GDK_BACKEND"};
    const auto own = folders();
    args.insert(args.end(), own.begin(), own.end());
    args.push_back(display_.empty() ? "WAYLAND_DISPLAY=" + std::string(kWaylandName)
                                    : "DISPLAY=" + display_);
    args.insert(args.end(),
                {"DBUS_SESSION_BUS_ADDRESS=" + address_,
                 std::string("GSETTINGS_BACKEND=") + backend_name(backend), "NO_AT_BRIDGE=1"});
    return args;
  }

  // Runs `gsettings` in this session; its standard output, or nothing when
  // it failed.
  std::optional<std::string> gsettings(Backend backend, std::vector<std::string> words) const {
    auto args = environment(backend);
    args.push_back("/usr/bin/gsettings");
    args.insert(args.end(), words.begin(), words.end());
    auto tool = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
    if (!tool) return std::nullopt;
    std::string out;
    while (auto event = tool->events->next_for(30s)) {
      if (event->kind == ProcessEvent::Kind::Stdout) out += event->text;
      if (event->kind == ProcessEvent::Kind::Terminated) {
        if (event->exit_code != 0) return std::nullopt;
        return out;
      }
    }
    return std::nullopt;
  }

  const std::string& address() const { return address_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  static constexpr const char* kWaylandName = "wayland-session";
  std::filesystem::path root_;
  SpawnedProcess x_server_;  // or the compositor
  SpawnedProcess bus_;
  std::string display_;
  std::string address_;
};

// The three keys that tell whose proxy the desktop points at.
struct ProxyState {
  std::optional<std::string> mode, host, port;
  bool operator==(const ProxyState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProxyState& state) {
  return out << state.mode.value_or("?") << " " << state.host.value_or("?") << ":"
             << state.port.value_or("?");
}

const ProxyState kUsersProxy{.mode = "'manual'", .host = "'user.proxy'", .port = "3128"};

class SessionEnd : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const {
    return root_.path() / "data" / "data" / "com.quorv.vantrel";
  }

  // A session (HOME and the XDG folders stay the same from one to the next).
  std::unique_ptr<PrivateSession> new_session(bool wayland = false) {
    auto session = std::make_unique<PrivateSession>(root_.path() / "data");
    if (wayland) {
      EXPECT_TRUE(session->start_compositor()) << "no compositor";
    } else {
      EXPECT_TRUE(session->start_display()) << "no X server";
    }
    EXPECT_TRUE(session->start_bus()) << "no session bus";
    return session;
  }

  // The user's own manual proxy, set as the desktop's settings panel would.
  void set_users_proxy(PrivateSession& session, Backend backend) {
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"set", "org.gnome.system.proxy", "mode", "manual"},
             {"set", "org.gnome.system.proxy.http", "host", "user.proxy"},
             {"set", "org.gnome.system.proxy.http", "port", "3128"},
             {"set", "org.gnome.system.proxy.https", "host", "user.proxy"},
             {"set", "org.gnome.system.proxy.https", "port", "3128"}}) {
      ASSERT_TRUE(session.gsettings(backend, words).has_value()) << words[2];
    }
  }

  // The program's record of a node and of a last connection to it, so that
  // it connects at start-up; the ports are this test's own.
  void prepare_auto_connect() {
    socks_ = reserve_loopback_port();
    http_ = reserve_loopback_port();
    std::filesystem::create_directories(data_dir());
    Node node = new_node("上游", Protocol::Socks5, "127.0.0.1", 9);
    std::ofstream(data_dir() / "nodes.json") << "[" << node_to_json(node) << "]";
    std::ofstream(data_dir() / "last-connection.json") << R"({"node_id":")" << node.id << R"("})";
    std::ofstream(data_dir() / "settings.json")
        << R"({"socks_port":)" << socks_->port() << R"(,"http_port":)" << http_->port()
        << R"(,"bypass_mainland":false,"autostart":false,"lang":"zh-CN"})";
  }

  ProxyState proxy(PrivateSession& session, Backend backend) const {
    auto get = [&](const char* schema, const char* key) {
      auto value = session.gsettings(backend, {"get", schema, key});
      while (value && !value->empty() && value->back() == '\n') value->pop_back();
      return value;
    };
    return ProxyState{.mode = get("org.gnome.system.proxy", "mode"),
                      .host = get("org.gnome.system.proxy.http", "host"),
                      .port = get("org.gnome.system.proxy.http", "port")};
  }

  SpawnedProcess start(PrivateSession& session, Backend backend,
                       std::vector<std::string> extra_env = {}) {
    auto args = session.environment(backend);
    args.insert(args.end(), extra_env.begin(), extra_env.end());
    args.push_back(VANTREL_PROGRAM);
    auto spawned = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
    EXPECT_TRUE(spawned.has_value());
    return spawned ? std::move(*spawned) : SpawnedProcess{};
  }

  // Connected by the start-up auto-connect: the proxy points at our port.
  void wait_until_connected(PrivateSession& session, Backend backend) {
    const ProxyState ours{
        .mode = "'manual'", .host = "'127.0.0.1'", .port = std::to_string(http_->port())};
    ASSERT_TRUE(eventually([&] { return proxy(session, backend) == ours; }, 90s))
        << "the auto-connect never switched the proxy on: " << proxy(session, backend);
    ASSERT_TRUE(engine_running());
  }

  std::optional<int> exit_code(SpawnedProcess& process, std::chrono::seconds limit = 60s) {
    return wait_for_exit(process, stderr_, limit);
  }

  bool engine_running() const {
    return !processes_with_argument((data_dir() / "runtime" / "xray-config.json").string()).empty();
  }

  void TearDown() override {
    for (auto* process : {&program_, &manager_}) {
      if (process->child && !process->child->exited()) (void)process->child->kill();
    }
    for (pid_t engine :
         processes_with_argument((data_dir() / "runtime" / "xray-config.json").string())) {
      ::kill(engine, SIGKILL);
    }
  }

  TempDir root_;
  std::optional<PortLease> socks_;
  std::optional<PortLease> http_;
  SpawnedProcess program_;
  SpawnedProcess manager_;
  std::string stderr_;
};

// What goes first: the X server, the Wayland compositor of a session
// without X, or the session bus.
enum class First { XServer, Compositor, Bus };

struct Case {
  First first;
  Backend backend;
};

class SessionEndOrder : public SessionEnd, public ::testing::WithParamInterface<Case> {};

TEST_P(SessionEndOrder, WhileConnectedTheProxyComesBackAndNoEngineRuns) {
  const auto [first, backend] = GetParam();
  auto session = new_session(first == First::Compositor);
  set_users_proxy(*session, backend);
  ASSERT_EQ(proxy(*session, backend), kUsersProxy);
  prepare_auto_connect();
  program_ = start(*session, backend);
  wait_until_connected(*session, backend);

  if (first == First::Bus) {
    session->end_bus();
  } else {
    session->end_display();
  }
  // The program ends by itself, before the rest of the session goes.
  const auto code = exit_code(program_);
  ASSERT_TRUE(code.has_value()) << "the program outlived its "
                                << (first == First::Bus ? "bus" : "display");
  EXPECT_EQ(*code, first == First::Bus ? 0 : 1) << stderr_;
  EXPECT_FALSE(engine_running()) << "an engine outlived the program";

  if (first == First::Bus && backend == Backend::Dconf) {
    // dconf writes only through its service on the bus: nothing could be
    // written, and the crash record stays for the next start.
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
    session.reset();
    session = new_session();
    std::filesystem::remove(data_dir() / "last-connection.json");  // it stays disconnected
    program_ = start(*session, backend);
    EXPECT_TRUE(eventually([&] { return proxy(*session, backend) == kUsersProxy; }, 90s))
        << "the next start did not give the proxy back: " << proxy(*session, backend);
    ::kill(program_.child->pid(), SIGTERM);
    EXPECT_EQ(exit_code(program_), 0) << stderr_;
    EXPECT_EQ(proxy(*session, backend), kUsersProxy);
    EXPECT_FALSE(engine_running());
    return;
  }
  session->end_bus();  // the rest of the session goes; the settings stay readable
  EXPECT_EQ(proxy(*session, backend), kUsersProxy);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
}

INSTANTIATE_TEST_SUITE_P(
    Logout, SessionEndOrder,
    ::testing::Values(Case{First::XServer, Backend::Keyfile}, Case{First::XServer, Backend::Dconf},
                      Case{First::Compositor, Backend::Keyfile},
                      Case{First::Compositor, Backend::Dconf}, Case{First::Bus, Backend::Keyfile},
                      Case{First::Bus, Backend::Dconf}),
    [](const ::testing::TestParamInfo<Case>& row) {
      const char* first = row.param.first == First::XServer      ? "XServerFirst"
                          : row.param.first == First::Compositor ? "WaylandCompositorFirst"
                                                                 : "BusFirst";
      return std::string(first) + (row.param.backend == Backend::Keyfile ? "Keyfile" : "Dconf");
    });

// With a session manager on the bus the program registers as its client and
// ends at its word, while the display and the bus still stand: the proxy is
// given back before the program confirms the end.
TEST_F(SessionEnd, TheSessionManagersEndOfSessionGivesTheProxyBackBeforeTheAnswer) {
  for (const bool logout : {true, false}) {
    SCOPED_TRACE(logout ? "QueryEndSession, then EndSession" : "Stop");
    constexpr Backend backend = Backend::Dconf;
    auto session = new_session();
    set_users_proxy(*session, backend);
    auto args = session->environment(backend);
    args.insert(args.end(), {"/usr/bin/python3", VANTREL_FAKE_SESSION_MANAGER});
    auto manager = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
    ASSERT_TRUE(manager.has_value());
    manager_ = std::move(*manager);
    ASSERT_TRUE(wait_for_line(manager_, "READY ").has_value());

    prepare_auto_connect();
    program_ = start(*session, backend, {"DESKTOP_AUTOSTART_ID=autostart-1234"});
    // Other clients may register too (the accessibility bus launcher).
    const auto registered = wait_for_line(manager_, "REGISTERED com.quorv.vantrel ");
    ASSERT_TRUE(registered.has_value()) << "the program never registered";
    std::istringstream words(*registered);
    std::string word, startup_id, client;
    words >> word >> word >> startup_id >> client;
    EXPECT_EQ(startup_id, "autostart-1234");
    wait_until_connected(*session, backend);
    // The id is the program's alone: its engine does not get it.
    for (pid_t engine :
         processes_with_argument((data_dir() / "runtime" / "xray-config.json").string())) {
      EXPECT_FALSE(environment_has(engine, "DESKTOP_AUTOSTART_ID"));
      EXPECT_TRUE(environment_has(engine, "XDG_RUNTIME_DIR")) << "its environment was read";
    }

    if (logout) {
      ::kill(manager_.child->pid(), SIGUSR1);
      EXPECT_EQ(wait_for_line(manager_, "RESPONSE QueryEndSession " + client),
                "RESPONSE QueryEndSession " + client + " true -");
      EXPECT_EQ(wait_for_line(manager_, "RESPONSE EndSession " + client),
                "RESPONSE EndSession " + client + " true -");
      // Confirmed only after the final exit.
      EXPECT_EQ(proxy(*session, backend), kUsersProxy);
      EXPECT_FALSE(engine_running());
    } else {
      ::kill(manager_.child->pid(), SIGUSR2);
    }
    EXPECT_EQ(exit_code(program_), 0) << stderr_;
    EXPECT_EQ(proxy(*session, backend), kUsersProxy);
    EXPECT_FALSE(engine_running());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
    ::kill(manager_.child->pid(), SIGTERM);
    EXPECT_TRUE(manager_.child->wait_for(20s));
    std::filesystem::remove_all(data_dir());
  }
}

}  // namespace
}  // namespace vantrel::test
