// The real program on the test's X display: tray item, windows, close to the
// tray, a second start, and both ways out (the tray's quit item and the
// desktop's end signal), each of which gives the user's proxy back when the
// program had taken it, leaves it exactly as the user left it otherwise, and
// leaves no engine behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "import/new_node.hpp"
#include "platform/process/child_process.hpp"
#include "records/node.hpp"
#include "support/desktop_harness.hpp"
#include "support/engine_harness.hpp"
#include "texts.hpp"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kScreens = std::filesystem::path(VANTREL_BINARY_DIR) / "screens";
const std::filesystem::path kIcons = std::filesystem::path(VANTREL_SOURCE_DIR) / "config" / "icons";

// The one picture the item shows, as an IconPixmap.
std::optional<Pixmap> only_pixmap(const TrayItem& tray) {
  auto list = tray.pixmaps();
  if (!list || list->size() != 1) return std::nullopt;
  return list->front();
}

bool same_picture(const std::optional<Pixmap>& shown, const std::filesystem::path& png) {
  const auto expected = pixmap_of_png(png);
  return shown && expected && shown->width == expected->width &&
         shown->height == expected->height && shown->argb == expected->argb;
}

// A text file of /proc, empty when the process is gone.
std::string proc_text(pid_t pid, const char* name) {
  std::string text;
  try {
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / name,
                     std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    text.clear();
  }
  return text;
}

// The descendants of `root` whose kernel name starts with `prefix`.
std::vector<pid_t> descendants_named(pid_t root, const std::string& prefix) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_text(std::stoi(name), "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 4));  // after ") S "
    pid_t parent = 0;
    rest >> parent;
    all[std::stoi(name)] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    for (pid_t up = info.first; up > 1 && all.contains(up); up = all[up].first) {
      if (up != root) continue;
      if (info.second.starts_with(prefix)) found.push_back(pid);
      break;
    }
  }
  return found;
}

// Whether the process's environment holds the entry `entry` ("NAME=value").
bool environment_holds(pid_t pid, const std::string& entry) {
  const std::string environ = proc_text(pid, "environ");
  std::size_t at = 0;
  while (at < environ.size()) {
    const std::size_t end = std::min(environ.find('\0', at), environ.size());
    if (environ.compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The program with a home of its own: HOME, the XDG folders, the desktop
// proxy in a GSettings keyfile holding the user's own proxy, and its own
// copy of the executable with the test engine and rule data beside it.
class ShellProgram : public ::testing::Test {
 protected:
  // Everything the program reads at start-up must be in place before start() is called, so it is
  // all made here. A failed ASSERT in SetUp keeps the test body from running, while TearDown still
  // runs.
  void SetUp() override {
    ASSERT_TRUE(display_.open()) << "needs the X display of the test run";
    ASSERT_TRUE(host_.ready()) << "the fake tray host did not start";
    // The first four folders are what start() hands over as HOME and the XDG variables; the fifth
    // holds the executable. The program's own folder under "data" is deliberately not among them,
    // because some tests check that it never appears.
    for (const char* name : {"home", "config", "data", "run", "bin"}) {
      std::filesystem::create_directories(root_.path() / name);
    }
    ::chmod((root_.path() / "run").c_str(), 0700);
    const auto bin = root_.path() / "bin";
    std::error_code linked;
    // A hard link costs no copying but cannot cross file systems. The error code keeps that case
    // from throwing, and the next line then makes a real copy.
    std::filesystem::create_hard_link(VANTREL_PROGRAM, bin / "vantrel", linked);
    if (linked) std::filesystem::copy_file(VANTREL_PROGRAM, bin / "vantrel");
    // The engine and rule data the build puts beside the program.
    const std::filesystem::path built = std::filesystem::path(VANTREL_PROGRAM).parent_path();
    // Without an error code, copy_file throws when a file is absent, so an incomplete build fails
    // the test here and not later as a connection that never comes up.
    for (const char* file : {"xray-core", "geoip.dat", "geosite.dat"}) {
      std::filesystem::copy_file(built / file, bin / file);
    }
    // This must come before the first start: it is the state that the tests later expect to get
    // back.
    write_user_proxy();
  }

  void TearDown() override {
    // A test that stopped at a failed assertion leaves its program running, so it is ended here.
    // The child pointer is null when no start succeeded, and a program that has already exited is
    // not killed again.
    if (program_.child && !program_.child->exited()) (void)program_.child->kill();
  }

  // Lies under the XDG_DATA_HOME that start() passes. In these tests only prepare_auto_connect()
  // creates it ahead of the program, so in the others its presence shows that the program wrote
  // there.
  std::filesystem::path data_dir() const { return root_.path() / "data" / "com.quorv.vantrel"; }
  // The place where the GSettings keyfile backend keeps its values, below the XDG_CONFIG_HOME that
  // start() passes.
  std::filesystem::path keyfile() const {
    return root_.path() / "config" / "glib-2.0" / "settings" / "keyfile";
  }

  void write_user_proxy(const std::string& mode = "manual") {
    std::filesystem::create_directories(keyfile().parent_path());
    std::ofstream(keyfile()) << "[system/proxy]\nmode='" << mode << "'\n\n"
                             << "[system/proxy/http]\nhost='user.proxy'\nport=3128\n\n"
                                "[system/proxy/https]\nhost='user.proxy'\nport=3128\n";
  }

  // The user changes one key with the desktop's settings tool while the
  // program runs: another process, writing the same keyfile.
  struct UserKey {
    std::string schema;
    std::string key;
    std::string value;
  };
  void user_sets(const std::vector<UserKey>& keys) {
    for (const auto& [schema, key, value] : keys) {
      auto tool = spawn_process(SpawnRequest{
          .program = "/usr/bin/env",
          .args = {"XDG_CONFIG_HOME=" + (root_.path() / "config").string(),
                   "GSETTINGS_BACKEND=keyfile", "gsettings", "set", schema, key, value}});
      ASSERT_TRUE(tool.has_value());
      ASSERT_EQ(exit_code(*tool), 0) << "gsettings set " << schema << " " << key;
    }
  }

  // Every proxy key the program may write, as the keyfile holds it.
  std::map<std::string, std::optional<std::string>> proxy_keys() {
    std::map<std::string, std::optional<std::string>> keys;
    for (const char* key : {"mode", "ignore-hosts"}) {
      keys[key] = keyfile_value(keyfile(), "system/proxy", key);
    }
    for (const char* group : {"system/proxy/http", "system/proxy/https"}) {
      for (const char* key : {"host", "port"}) {
        keys[std::string(group) + "/" + key] = keyfile_value(keyfile(), group, key);
      }
    }
    return keys;
  }

  // The tray's quit item, once the item's menu is there. The program may
  // end before its answer to the click goes out, so an ended program counts.
  bool quit_from_tray(const TrayItem& tray) {
    return eventually([&] {
      return tray.click(std::string(texts::kTrayQuit)) || program_.child->exited();
    });
  }

  // The header's connect / disconnect button (the page's right-aligned
  // "连接" / "断开"): clicked once it shows the wanted state, enabled.
  enum class Header { Connect, Disconnect };
  bool click_header_button(const XWindow& main, Header wanted) {
    const int x = main.x + main.width - 20;
    const int y = main.y + 24;
    const bool ready = eventually(
        [&] {
          const auto rgb = display_.pixel(x, y);
          if (!rgb) return false;
          const std::uint32_t r = *rgb >> 16, g = *rgb >> 8 & 0xff, b = *rgb & 0xff;
          // Dark for "连接", red for "断开"; a disabled button is paler.
          // "连接" also waits for the first node's row: the splash stops
          // waiting for the start-up refresh after 2 s, and a click before
          // the list is in has no node to connect.
          if (wanted == Header::Connect) {
            return r < 0x50 && g < 0x50 && b < 0x60 &&
                   display_.painted(main.x + 16, main.y + 152, 80, 32);
          }
          return r > 0xe0 && g < 0x70 && b < 0x70;
        },
        60s);
    if (ready) display_.click(x - 20, y);
    return ready;
  }

  // A node and the record of a last connection to it, so the program
  // connects by itself at start-up; the ports are this test's own. The
  // node's address does not matter unless traffic is to pass (`upstream`).
  // Without `last_connection` the node is only in the list.
  void prepare_auto_connect(std::uint16_t upstream = 9, bool last_connection = true) {
    socks_ = reserve_loopback_port();
    http_ = reserve_loopback_port();
    ASSERT_TRUE(socks_ && http_);
    std::filesystem::create_directories(data_dir());
    Node node = new_node("上游", Protocol::Socks5, "127.0.0.1", upstream);
    std::ofstream(data_dir() / "nodes.json") << "[" << node_to_json(node) << "]";
    if (last_connection) {
      std::ofstream(data_dir() / "last-connection.json") << R"({"node_id":")" << node.id << R"("})";
    }
    std::ofstream(data_dir() / "settings.json")
        << R"({"socks_port":)" << socks_->port() << R"(,"http_port":)" << http_->port()
        << R"(,"bypass_mainland":false,"autostart":false,"lang":"zh-CN"})";
  }

  // Runs the program through /usr/bin/env, which takes NAME=value arguments and then the command.
  // The variables reach the program without changing the test's own environment. Because env
  // replaces itself with the program, the child's pid is the program's pid, which the window
  // searches and the signal test depend on.
  SpawnedProcess start(std::vector<std::string> extra_env = {}) {
    std::vector<std::string> args = {
        "HOME=" + (root_.path() / "home").string(),
        "XDG_CONFIG_HOME=" + (root_.path() / "config").string(),
        "XDG_DATA_HOME=" + (root_.path() / "data").string(),
        "XDG_RUNTIME_DIR=" + (root_.path() / "run").string(),
        "GSETTINGS_BACKEND=keyfile",
        "DBUS_SESSION_BUS_ADDRESS=" + host_.address(),
        "NO_AT_BRIDGE=1",
    };
    // Extra variables must stand before the program's path, since env passes whatever follows the
    // path to the program as arguments. Coming after the fixed ones, they also win when a name is
    // repeated.
    args.insert(args.end(), extra_env.begin(), extra_env.end());
    args.push_back((root_.path() / "bin" / "vantrel").string());
    auto spawned = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
    // An ASSERT cannot be used in a function that returns a value, so a failed spawn is recorded
    // here and an empty process is returned.
    EXPECT_TRUE(spawned.has_value());
    return spawned ? std::move(*spawned) : SpawnedProcess{};
  }

  // The program's exit code, waiting for it (bounded).
  std::optional<int> exit_code(SpawnedProcess& process, std::chrono::seconds limit = 60s) {
    return wait_for_exit(process, stderr_, limit);
  }

  TrayItem wait_for_tray() {
    auto item = host_.wait_for_item(60s);
    EXPECT_TRUE(item.has_value()) << "the tray item never registered; " << describe();
    // The failure is already recorded by the line above; the item with a null bus only gives the
    // function something to return.
    return item ? TrayItem(host_.bus(), item->first, item->second) : TrayItem(nullptr, "", "");
  }

  std::optional<XWindow> wait_for_window(const std::string& title) {
    std::optional<XWindow> window;
    eventually([&] {
      // The pid narrows the search to the first program, so a window of the same title from
      // another process is not taken for it.
      auto found = display_.find(title, program_.child ? program_.child->pid() : 0);
      if (!found.empty()) window = found.front();
      return window.has_value();
    });
    // Empty after a timeout. The result of eventually() is not needed, as the optional says the
    // same, and callers have to check it before reading the window.
    return window;
  }

  // Reads the file once, without waiting, so it belongs after exit_code(), when the program can no
  // longer write.
  void expect_user_proxy() {
    EXPECT_EQ(keyfile_value(keyfile(), "system/proxy", "mode"), "manual");
    EXPECT_EQ(keyfile_value(keyfile(), "system/proxy/http", "host"), "user.proxy");
    EXPECT_EQ(keyfile_value(keyfile(), "system/proxy/http", "port"), "3128");
  }

  // An engine is recognised by the path of its config on the command line. That path lies in this
  // test's own folder, so engines started by anyone else are not counted.
  bool engine_running() const {
    return !processes_with_argument((data_dir() / "runtime" / "xray-config.json").string()).empty();
  }

  // Text for failure messages. It takes events out of the program's queue, so an exit event read
  // here no longer reaches exit_code(); gtest evaluates the streamed text only when the check has
  // failed.
  std::string describe() {
    std::ostringstream out;
    std::ifstream in(keyfile());
    out << "keyfile:\n" << in.rdbuf() << "\ndata:";
    std::error_code ignored;
    // With the error code, a data folder that does not exist gives an empty walk instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir(), ignored)) {
      out << " " << entry.path().lexically_relative(data_dir()).string();
    }
    // Ends at the first 10 ms without an event, so a program that is still running does not hold
    // it up.
    while (program_.events) {
      auto event = program_.events->next_for(10ms);
      if (!event) break;
      out << "\n" << event->text;
    }
    return out.str();
  }

  // Connected by the start-up auto-connect: the proxy points at our port.
  void wait_until_connected() {
    // The backend writes key by key: wait for all of them.
    ASSERT_TRUE(eventually(
        [&] {
          // The user's own proxy is "manual" as well, so the mode alone would be true from the
          // start. The port and host are what show the switch from user.proxy:3128 to our
          // listener.
          return keyfile_value(keyfile(), "system/proxy/http", "port") ==
                     std::to_string(http_->port()) &&
                 keyfile_value(keyfile(), "system/proxy/http", "host") == "127.0.0.1" &&
                 keyfile_value(keyfile(), "system/proxy", "mode") == "manual";
        },
        60s))
        << "the auto-connect never switched the proxy on; " << describe();
    EXPECT_TRUE(engine_running());
  }

  // Members are destroyed in reverse order, so the process handle goes before the folder, the tray
  // host and the display that the program uses.
  TestDisplay display_;
  TrayHost host_;
  TempDir root_;
  std::optional<PortLease> socks_;
  std::optional<PortLease> http_;
  SpawnedProcess program_;
  std::string stderr_;
};

TEST_F(ShellProgram, StartsWithItsTrayItemAndMainWindow) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  EXPECT_EQ(tray.text_property("Id"), "vantrel-tray");
  EXPECT_EQ(tray.text_property("Title"), "Vantrel");
  EXPECT_EQ(tray.text_property("Category"), "ApplicationStatus");
  EXPECT_EQ(tray.text_property("Status"), "Active");
  EXPECT_EQ(tray.bool_property("ItemIsMenu"), false) << "a left click is ours, not the menu's";
  EXPECT_EQ(tray.text_property("Menu"), "/MenuBar");
  EXPECT_EQ(tray.tooltip(), texts::kTrayTooltip);
  // The picture travels as pixels: no name, and no file written anywhere.
  EXPECT_EQ(tray.text_property("IconName"), "");
  const auto picture = only_pixmap(tray);
  EXPECT_TRUE(same_picture(picture, kIcons / "tray-disconnected.png"));
  if (picture) {
    EXPECT_TRUE(save_pixmap(*picture, kScreens / "tray-disconnected.png"));
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path(), ignored)) {
    EXPECT_NE(entry.path().extension(), ".png") << entry.path();
  }
  EXPECT_FALSE(std::filesystem::exists("vantrel-tray-disconnected.png"));
  const auto menu = tray.menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, texts::kTrayShow);
  EXPECT_EQ(menu[1].label, texts::kTrayQuit);

  const auto main = wait_for_window("Vantrel");
  ASSERT_TRUE(main.has_value()) << "the main window never showed";
  // The page paints a little after the window maps.
  eventually([&] { return display_.painted(main->x, main->y, main->width, main->height); }, 15s);
  ::g_usleep(2'000'000);  // past the page's start-up splash, for the picture only
  EXPECT_TRUE(display_.screenshot(kScreens / "main-window.png", main->x, main->y, main->width,
                                  main->height));

  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

// The web processes inherit the system allocator and the script engine
// without its compilers (see the program's entry).
TEST_F(ShellProgram, ItsWebProcessesRunOnTheSystemAllocatorWithoutTheScriptCompilers) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  ASSERT_TRUE(wait_for_window("Vantrel").has_value()) << "the main window never showed";
  const pid_t pid = program_.child->pid();
  std::vector<pid_t> web;
  EXPECT_TRUE(eventually(
      [&] {
        web = descendants_named(pid, "WebKitWebProc");
        return !web.empty();
      },
      30s));
  for (pid_t child : web) {
    EXPECT_TRUE(environment_holds(child, "Malloc=1")) << child;
    EXPECT_TRUE(environment_holds(child, "JSC_useJIT=false")) << child;
  }
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

TEST_F(ShellProgram, ClosingLeavesTheTrayAndTheTipThenASecondStartBringsTheWindowBack) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  const auto main = wait_for_window("Vantrel");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(tray.tooltip(), texts::kTrayTooltip);
  EXPECT_EQ(tray.signals()->of("NewToolTip"), 0);

  // The tip's three seconds start on its page, after this request.
  const auto closed_at = std::chrono::steady_clock::now();
  display_.request_close(*main);
  const auto tip = wait_for_window(std::string(texts::kTipTitle));
  ASSERT_TRUE(tip.has_value()) << "the tip never showed";
  EXPECT_TRUE(display_.find("Vantrel", program_.child->pid()).empty()) << "the main window is gone";
  // Bottom right of the work area (the whole screen here, no panels).
  EXPECT_EQ(tip->width, 300);
  EXPECT_EQ(tip->height, 80);
  EXPECT_EQ(tip->x, display_.width() - 300 - 16);
  EXPECT_EQ(tip->y, display_.height() - 80 - 12);
  eventually(
      [&] { return display_.painted(tip->x + 1, tip->y + 1, tip->width - 2, tip->height - 2); },
      2500ms);
  EXPECT_TRUE(display_.screenshot(kScreens / "tip-window.png", tip->x - 40, tip->y - 40,
                                  tip->width + 56, tip->height + 52));
  EXPECT_EQ(tray.tooltip(), texts::kTrayBackgroundTooltip);
  EXPECT_GE(tray.signals()->of("NewToolTip"), 1) << "the host is told of the new tooltip";
  EXPECT_EQ(tray.text_property("Title"), "Vantrel");

  ASSERT_TRUE(eventually(
      [&] { return display_.find(std::string(texts::kTipTitle), program_.child->pid()).empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, 3000ms)
      << "the tip stays its three seconds";
  EXPECT_EQ(tray.text_property("Id"), "vantrel-tray") << "the tray item lives on";
  EXPECT_FALSE(program_.child->exited());

  auto second = start();
  EXPECT_EQ(exit_code(second), 0);
  EXPECT_TRUE(wait_for_window("Vantrel").has_value()) << "the first instance's window came back";
  EXPECT_EQ(tray.menu().size(), 2u);

  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

TEST_F(ShellProgram, ClickingTheTipBringsTheMainWindowBackAndClosesTheTip) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  auto main = wait_for_window("Vantrel");
  ASSERT_TRUE(main.has_value());
  // The tip closes itself three seconds after its page starts, and on a
  // loaded machine the click can come later than that. Such a click reaches
  // nothing and no main window comes; a second start brings the window back
  // and the round is tried again. A click that never works fails every round.
  bool came_back = false;
  for (int round = 0; round < 3 && !came_back; ++round) {
    display_.request_close(*main);
    const auto tip = wait_for_window(std::string(texts::kTipTitle));
    ASSERT_TRUE(tip.has_value());
    // Its page asks for the main window when it is clicked, once it has painted.
    if (eventually(
            [&] { return display_.painted(tip->x + 1, tip->y + 1, tip->width - 2, tip->height - 2); },
            2500ms)) {
      display_.click(tip->x + tip->width / 2, tip->y + tip->height / 2);
      main = wait_for_window("Vantrel");
      came_back = main.has_value();
    }
    if (!came_back) {
      ASSERT_TRUE(eventually(
          [&] { return display_.find(std::string(texts::kTipTitle), program_.child->pid()).empty(); }));
      auto second = start();
      EXPECT_EQ(exit_code(second), 0);
      main = wait_for_window("Vantrel");
      ASSERT_TRUE(main.has_value()) << "a second start brings the window back";
    }
  }
  EXPECT_TRUE(came_back) << "the main window came back on a click";
  EXPECT_TRUE(eventually(
      [&] { return display_.find(std::string(texts::kTipTitle), program_.child->pid()).empty(); },
      2s))
      << "closed at once, before its own three seconds";
  EXPECT_FALSE(program_.child->exited());
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

TEST_F(ShellProgram, QuitFromTheTrayGivesTheProxyBackAndEndsTheEngine) {
  prepare_auto_connect();
  program_ = start();
  TrayItem tray = wait_for_tray();
  wait_until_connected();
  EXPECT_TRUE(eventually([&] {
    return same_picture(only_pixmap(tray), kIcons / "tray-connected.png");
  })) << "the auto-connect switches the tray picture";
  EXPECT_GE(tray.signals()->of("NewIcon"), 1) << "the host is told of the new picture";
  if (const auto picture = only_pixmap(tray)) {
    EXPECT_TRUE(save_pixmap(*picture, kScreens / "tray-connected.png"));
  }

  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
  expect_user_proxy();
  EXPECT_FALSE(engine_running());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
}

// The user changes their proxy while the program runs and has never
// connected: whichever way the program ends, the change stays exactly as
// made (the program writes nothing).
TEST_F(ShellProgram, AChangeOfTheUsersWhileNeverConnectedStaysThroughEveryWayOut) {
  struct Case {
    std::string_view what;
    std::string mode_at_start;
    std::vector<UserKey> change;
  };
  const Case cases[] = {
      {.what = "switches a manual proxy on",
       .mode_at_start = "none",
       .change = {{"org.gnome.system.proxy", "mode", "manual"}}},
      {.what = "switches it off",
       .mode_at_start = "manual",
       .change = {{"org.gnome.system.proxy", "mode", "none"}}},
      {.what = "changes the HTTP host",
       .mode_at_start = "manual",
       .change = {{"org.gnome.system.proxy.http", "host", "other.proxy"}}},
  };
  for (const auto& row : cases) {
    for (const bool by_signal : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (by_signal ? ", then SIGTERM" : ", then the tray's quit"));
      write_user_proxy(row.mode_at_start);
      program_ = start();
      TrayItem tray = wait_for_tray();  // start-up, its snapshot included, is done
      user_sets(row.change);
      const std::string changed = read_text_file(keyfile());
      if (by_signal) {
        ::kill(program_.child->pid(), SIGTERM);
      } else {
        ASSERT_TRUE(quit_from_tray(tray));
      }
      EXPECT_EQ(exit_code(program_), 0) << stderr_;
      EXPECT_EQ(read_text_file(keyfile()), changed);
      EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
      EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-snapshot.json"));
    }
  }
}

// A change the user makes after start-up and before a connect is what the
// program gives back: after the disconnect, and after a quit while connected.
TEST_F(ShellProgram, AChangeBeforeAConnectIsWhatComesBackAfterTheConnection) {
  for (const bool quit_while_connected : {false, true}) {
    SCOPED_TRACE(quit_while_connected ? "quit while connected" : "disconnect, then quit");
    write_user_proxy();
    prepare_auto_connect(9, /*last_connection=*/false);
    program_ = start();
    TrayItem tray = wait_for_tray();
    const auto main = wait_for_window("Vantrel");
    ASSERT_TRUE(main.has_value());
    user_sets({{"org.gnome.system.proxy.http", "host", "changed.proxy"},
               {"org.gnome.system.proxy.http", "port", "8080"},
               {"org.gnome.system.proxy", "ignore-hosts", "['localhost', 'intranet']"}});
    const auto changed = proxy_keys();
    ASSERT_EQ(changed.at("system/proxy/http/host"), "changed.proxy");

    ASSERT_TRUE(click_header_button(*main, Header::Connect)) << describe();
    wait_until_connected();
    if (!quit_while_connected) {
      ASSERT_TRUE(click_header_button(*main, Header::Disconnect)) << describe();
      EXPECT_TRUE(eventually([&] { return proxy_keys() == changed; }, 60s)) << describe();
      EXPECT_FALSE(engine_running());
    }
    ASSERT_TRUE(quit_from_tray(tray));
    EXPECT_EQ(exit_code(program_), 0) << stderr_;
    EXPECT_EQ(proxy_keys(), changed) << describe();
    EXPECT_FALSE(engine_running());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
    std::filesystem::remove_all(data_dir());
  }
}

TEST_F(ShellProgram, TheLeftClickBringsTheClosedWindowBackAndLeavesAnOpenOneInPlace) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  const auto main = wait_for_window("Vantrel");
  ASSERT_TRUE(main.has_value());
  const int pid = program_.child->pid();

  // Open: the same window, brought forward rather than built again.
  ASSERT_TRUE(tray.call_item("Activate", g_variant_new("(ii)", 10, 10)));
  ASSERT_TRUE(tray.click(std::string(texts::kTrayShow)));
  const auto open = display_.find("Vantrel", pid);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.front().id, main->id);

  // Closed to the tray: the right click and the wheel do nothing...
  display_.request_close(*main);
  ASSERT_TRUE(eventually([&] { return display_.find("Vantrel", pid).empty(); }));
  EXPECT_TRUE(tray.call_item("SecondaryActivate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(tray.call_item("Scroll", g_variant_new("(is)", 120, "vertical")));
  EXPECT_TRUE(tray.call_item("ContextMenu", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(tray.tooltip().has_value());  // one more round trip behind them
  EXPECT_TRUE(display_.find("Vantrel", pid).empty());
  // ...and the left click brings a new window.
  ASSERT_TRUE(tray.call_item("Activate", g_variant_new("(ii)", 10, 10)));
  const auto back = wait_for_window("Vantrel");
  ASSERT_TRUE(back.has_value()) << "the left click did not bring the window back";
  EXPECT_NE(back->id, main->id) << "built anew";

  // The menu's show item does the same once the window is closed again.
  display_.request_close(*back);
  ASSERT_TRUE(eventually([&] { return display_.find("Vantrel", pid).empty(); }));
  ASSERT_TRUE(tray.click(std::string(texts::kTrayShow)));
  EXPECT_TRUE(wait_for_window("Vantrel").has_value()) << "the show item did not bring it back";
  EXPECT_EQ(display_.find("Vantrel", pid).size(), 1u);

  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

TEST_F(ShellProgram, TheItemRegistersAgainWhenTheWatcherRestarts) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  ASSERT_TRUE(host_.restart_watcher());
  const auto again = host_.wait_for_item(60s);
  ASSERT_TRUE(again.has_value()) << "the item did not register with the new watcher; "
                                 << describe();
  TrayItem item(host_.bus(), again->first, again->second);
  EXPECT_EQ(item.text_property("Id"), "vantrel-tray");
  EXPECT_TRUE(same_picture(only_pixmap(item), kIcons / "tray-disconnected.png"));
  EXPECT_EQ(item.menu().size(), 2u);
  ASSERT_TRUE(quit_from_tray(item));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

TEST_F(ShellProgram, AsBuiltItCarriesTrafficThroughTheEngineAndGivesTheProxyBackExactly) {
  // An upstream SOCKS5 server (the test engine) and a page behind it.
  const auto upstream_port = reserve_loopback_port();
  const auto access_log = root_.path() / "upstream-access.log";
  auto upstream = EngineProcess::start(
      {.folder = root_.path(),
       .name = "upstream",
       .config = loopback_socks_server_config(upstream_port.port(), access_log).dump(),
       .ports = {upstream_port.port()}});
  ASSERT_TRUE(upstream.has_value()) << upstream.error().message;
  LoopbackHttpServer page("through the engine");

  prepare_auto_connect(upstream_port.port());
  program_ = start();
  TrayItem tray = wait_for_tray();
  wait_until_connected();

  const auto body =
      fetch_through_proxy(page.url("/"), "http://127.0.0.1:" + std::to_string(http_->port()));
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(*body, "through the engine");
  EXPECT_TRUE(eventually([&] { return !read_text_file(access_log).empty(); }))
      << "the request went through the upstream server";

  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
  // Every key as the user had it, and nothing of ours left.
  EXPECT_EQ(keyfile_value(keyfile(), "system/proxy", "mode"), "manual");
  for (const char* group : {"system/proxy/http", "system/proxy/https"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(keyfile_value(keyfile(), group, "host"), "user.proxy");
    EXPECT_EQ(keyfile_value(keyfile(), group, "port"), "3128");
  }
  EXPECT_EQ(keyfile_value(keyfile(), "system/proxy", "ignore-hosts"), std::nullopt);
  EXPECT_FALSE(engine_running());
}

TEST_F(ShellProgram, TheEndSignalTakesTheSameWayOutEvenWhenSentTwice) {
  prepare_auto_connect();
  program_ = start();
  wait_for_tray();
  wait_until_connected();

  ::kill(program_.child->pid(), SIGTERM);
  ::kill(program_.child->pid(), SIGTERM);
  // Zero shows that the program ended by itself: a process killed by the signal has no such exit
  // code. The second signal must not cut short the return of the proxy.
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
  expect_user_proxy();
  EXPECT_FALSE(engine_running());
}

// Killed outright while connected, so that none of its own code runs: the
// kernel ends its engine with it, and the next start gives the proxy back.
TEST_F(ShellProgram, ASigkillWhileConnectedLeavesNoEngineAndTheNextStartGivesTheProxyBack) {
  prepare_auto_connect();
  program_ = start();
  wait_for_tray();
  wait_until_connected();

  ::kill(program_.child->pid(), SIGKILL);
  EXPECT_EQ(exit_code(program_), -1) << "ended by the signal";
  EXPECT_TRUE(eventually([&] { return !engine_running(); }, 20s))
      << "the engine outlived the program";

  // Without the record the next start does not connect again: what it
  // leaves is its crash recovery's work alone.
  std::filesystem::remove(data_dir() / "last-connection.json");
  program_ = start();
  TrayItem tray = wait_for_tray();
  expect_user_proxy();
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
  expect_user_proxy();
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "sysproxy-owned.flag"));
}

TEST_F(ShellProgram, TheSelftestRunsBesideARunningInstanceAndLeavesItAlone) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  const auto main = wait_for_window("Vantrel");
  ASSERT_TRUE(main.has_value());
  display_.request_close(*main);
  ASSERT_TRUE(eventually([&] { return display_.find("Vantrel", program_.child->pid()).empty(); }));

  // Its update check goes nowhere but a closed loopback port.
  std::vector<std::string> args = {
      "TMPDIR=" + root_.path().string(), "VANTREL_UPDATE_BASE=http://127.0.0.1:9/",
      (root_.path() / "bin" / "vantrel").string(), "--update-selftest"};
  auto selftest = spawn_process(SpawnRequest{.program = "/usr/bin/env", .args = args});
  ASSERT_TRUE(selftest.has_value());
  EXPECT_EQ(exit_code(*selftest), 0);
  EXPECT_TRUE(display_.find("Vantrel", program_.child->pid()).empty())
      << "no hand-over: the window stays closed";
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

TEST_F(ShellProgram, APortableFlagBesideTheProgramKeepsItsDataThere) {
  std::ofstream(root_.path() / "bin" / "portable.flag") << "";
  program_ = start();
  TrayItem tray = wait_for_tray();
  EXPECT_TRUE(std::filesystem::is_directory(root_.path() / "bin" / "data"));
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "bin" / "data" / ".vantrel_write_probe"));
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "the per-user folder stays untouched";
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

// Without its single-instance guard the program does not run beside a
// possible first instance: one line on standard error, exit code 1, and
// nothing of the data folder or the desktop proxy touched.
TEST_F(ShellProgram, WithoutTheSingleInstanceGuardItRefusesToRun) {
  const auto folder = root_.path() / "run" / "com.quorv.vantrel";
  struct Case {
    std::string_view what;
    std::function<int()> prepare;  // a descriptor to close afterwards, or -1
  };
  const Case cases[] = {
      {.what = "the runtime folder is a file",
       .prepare =
           [&] {
             std::ofstream(folder) << "";
             return -1;
           }},
      {.what = "the lock is held by a process that never answers",
       .prepare =
           [&] {
             std::filesystem::create_directories(folder);
             ::chmod(folder.c_str(), 0700);
             const int fd = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return fd;
           }},
  };
  const std::string before = read_text_file(keyfile());
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    std::filesystem::remove_all(folder);
    const int held = row.prepare();
    stderr_.clear();
    program_ = start();
    EXPECT_EQ(exit_code(program_, 90s), 1);
    EXPECT_NE(stderr_.find("Vantrel is not started: it cannot make sure that no other instance"),
              std::string::npos)
        << stderr_;
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
    EXPECT_EQ(read_text_file(keyfile()), before);
    if (held >= 0) ::close(held);
  }
}

// A start with another runtime folder (another XDG_RUNTIME_DIR) cannot reach
// the running instance's guard, but shares its data folder and desktop
// proxy: the data folder's own lock refuses it as the guard refuses.
TEST_F(ShellProgram, ASecondStartUnderAnotherRuntimeFolderIsRefusedOnTheSameDataFolder) {
  program_ = start();
  TrayItem tray = wait_for_tray();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(data_dir() / "instance.lock"); }));
  const auto other_run = root_.path() / "run-other";
  std::filesystem::create_directories(other_run);
  ::chmod(other_run.c_str(), 0700);
  stderr_.clear();
  auto second = start({"XDG_RUNTIME_DIR=" + other_run.string()});
  EXPECT_EQ(exit_code(second, 90s), 1) << "a second instance ran on the same data folder";
  if (second.child && !second.child->exited()) (void)second.child->kill();
  EXPECT_NE(stderr_.find("Vantrel is not started: it cannot make sure that no other instance"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("another instance runs on the data folder"), std::string::npos)
      << stderr_;
  EXPECT_FALSE(program_.child->exited());
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
}

// A Wayland session with XWayland: both displays are named, and the program
// runs on X11, where the tip's placement holds. The Wayland socket here
// accepts and never answers, so a program that tried it would hang there.
TEST_F(ShellProgram, WithBothWaylandAndXItRunsOnX11) {
  const auto socket_path = root_.path() / "run" / "wayland-test";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 8), 0);

  program_ = start({"WAYLAND_DISPLAY=wayland-test", "XDG_SESSION_TYPE=wayland"});
  TrayItem tray = wait_for_tray();
  EXPECT_TRUE(wait_for_window("Vantrel").has_value()) << "the main window is on the X display";
  EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0)
      << "nothing of the program connected to the Wayland display";
  ASSERT_TRUE(quit_from_tray(tray));
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
  ::close(listener);
}

TEST_F(ShellProgram, AMissingWebRuntimeIsAWarningAndExitCodeZero) {
  program_ = start({"VANTREL_SIMULATE_NO_WEBVIEW2="});
  const auto box = wait_for_window(std::string(texts::kNoWebviewCaption));
  ASSERT_TRUE(box.has_value()) << "the warning never showed";
  EXPECT_TRUE(display_.screenshot(kScreens / "missing-runtime.png", box->x, box->y, box->width,
                                  box->height));
  display_.request_close(*box);  // as "No"
  EXPECT_EQ(exit_code(program_), 0) << stderr_;
  // The data folder was not prepared by this test, so finding it would mean that start-up had gone
  // on past the warning.
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing of the program started";
}

}  // namespace
}  // namespace vantrel::test
