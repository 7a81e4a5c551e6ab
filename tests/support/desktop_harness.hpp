#pragma once
// Running the real program on the test's X display and session bus: a fake
// StatusNotifierWatcher inside its own dbus-run-session, the program's
// windows found through the X server, its tray item read and clicked over
// D-Bus, and screenshots of the display.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_process.hpp"
#include "util/result.hpp"

struct _XDisplay;

namespace vantrel::test {

// A private session bus with the fake watcher on it (or, with `watcher`
// false, with no tray host at all).
class TrayHost {
 public:
  explicit TrayHost(bool watcher = true);
  ~TrayHost();
  bool ready() const { return bus_ != nullptr; }
  const std::string& address() const { return address_; }
  GDBusConnection* bus() const { return bus_; }

  // Waits for the next item that registers: its bus name and object path.
  std::optional<std::pair<std::string, std::string>> wait_for_item(std::chrono::seconds limit);
  // The watcher gives its name up and takes it again, as a desktop shell
  // that restarts; items must register anew (wait_for_item).
  bool restart_watcher() const;

 private:
  SpawnedProcess session_;
  int watcher_pid_ = 0;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
};

struct MenuItem {
  int id = 0;
  std::string label;
};

// One picture of an IconPixmap: ARGB32 in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

// A PNG file as an IconPixmap picture; nothing when it cannot be read.
std::optional<Pixmap> pixmap_of_png(const std::filesystem::path& file);
// Saves the picture as PNG, to look at.
bool save_pixmap(const Pixmap& pixmap, const std::filesystem::path& file);

// Counts the item's signals on the host's bus; they are taken in whenever
// a count is read.
class SignalCount {
 public:
  SignalCount(GDBusConnection* bus, const std::string& sender, const std::string& path);
  ~SignalCount();
  SignalCount(const SignalCount&) = delete;
  SignalCount& operator=(const SignalCount&) = delete;
  int of(const std::string& signal);

 private:
  GDBusConnection* bus_;
  GMainContext* context_;
  unsigned subscription_ = 0;
  std::map<std::string, int> counts_;
};

// A registered tray item, read over the bus.
class TrayItem {
 public:
  TrayItem(GDBusConnection* bus, std::string name, std::string path)
      : bus_(bus),
        name_(std::move(name)),
        path_(std::move(path)),
        signals_(bus_ != nullptr ? std::make_shared<SignalCount>(bus_, name_, path_) : nullptr) {}
  // A text property of org.kde.StatusNotifierItem ("IconName", "Title", ...).
  std::optional<std::string> text_property(const char* property) const;
  std::optional<bool> bool_property(const char* property) const;
  // The ToolTip property's title text.
  std::optional<std::string> tooltip() const;
  // The IconPixmap property; nothing when it cannot be read.
  std::optional<std::vector<Pixmap>> pixmaps() const;
  // Calls a method of org.kde.StatusNotifierItem ("Activate", "Scroll", ...)
  // with these arguments, as the host does on a click; true when answered.
  bool call_item(const char* method, GVariant* args) const;
  SignalCount* signals() const { return signals_.get(); }
  // The menu's top-level items, in order (com.canonical.dbusmenu GetLayout).
  std::vector<MenuItem> menu() const;
  // Sends the "clicked" event to the item with this label; returns once the
  // program has run the item's action.
  bool click(const std::string& label) const;

 private:
  std::optional<std::string> menu_path() const;
  std::optional<GVariant*> property(const char* property) const;
  GDBusConnection* bus_;
  std::string name_;
  std::string path_;
  std::shared_ptr<SignalCount> signals_;
};

struct XWindow {
  unsigned long id = 0;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};

// The X display of the test run. Open it before starting the program: while
// a test holds it, the server does not reset under the program.
class TestDisplay {
 public:
  TestDisplay();
  ~TestDisplay();
  bool open() const { return display_ != nullptr; }
  int width() const;
  int height() const;
  // Viewable top-level windows with this exact title; with `pid`, only those
  // of that process (_NET_WM_PID), since tests share the display.
  std::vector<XWindow> find(const std::string& title, int pid = 0) const;
  // A left click at a point of the screen (XTest), as a user's.
  void click(int x, int y) const;
  // Asks the window to close, as a window manager's close button does.
  void request_close(const XWindow& window) const;
  // Whether the rectangle shows more than one colour (a page has painted).
  bool painted(int x, int y, int width, int height) const;
  // The colour of one point of the screen as 0xRRGGBB.
  std::optional<std::uint32_t> pixel(int x, int y) const;
  // Saves the rectangle of the screen as PNG.
  bool screenshot(const std::filesystem::path& file, int x, int y, int width, int height) const;

 private:
  ::_XDisplay* display_ = nullptr;
};

// Waits (bounded) until `done` holds, checking every 50 ms.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::g_usleep(50'000);
  }
  return true;
}

// Runs the default main context (the test's own GTK and bus work) until
// `done` holds or `limit` passes; false on the limit.
template <typename F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::g_main_context_iteration(nullptr, FALSE);
    ::g_usleep(1'000);
  }
  return true;
}

inline void spin_a_while(std::chrono::milliseconds span) {
  spin_until([] { return false; }, span);
}

// Processes of this user whose command line holds `needle`.
std::vector<pid_t> processes_with_argument(const std::string& needle);

// The exit code of `process`, waiting for it at most `limit`; the lines it
// writes to standard error meanwhile are appended to `stderr_text`.
std::optional<int> wait_for_exit(SpawnedProcess& process, std::string& stderr_text,
                                 std::chrono::seconds limit);

// Reads `group`/`key` of a GSettings keyfile, unquoted; nothing when absent.
std::optional<std::string> keyfile_value(const std::filesystem::path& keyfile,
                                         const std::string& group, const std::string& key);

}  // namespace vantrel::test
