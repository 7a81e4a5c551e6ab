#pragma once
// How the running program ends.
//
// Every exit request (the tray's quit item, the update hand-over, the
// desktop's end signals) passes the gate: it is refused unless the quit flag
// is set, so closing windows never ends the program. The final exit then
// ends the engine and gives the user's proxy back, on every way out.

#include <atomic>
#include <chrono>
#include <mutex>

namespace vantrel {
struct AppState;
}

namespace vantrel::shell {

// The process's quit flag, owned by the shell. Any thread.
class ExitGate {
 public:
  // Sequentially consistent, so a request made after it always sees it.
  void set_quitting() { quitting_.store(true); }
  bool quitting() const { return quitting_.load(); }
  // An exit request is let through only while the flag is set.
  bool allow_exit() const { return quitting(); }
  // The flag itself, for the update hand-over (commands::AppHandle::quit_flag).
  std::atomic<bool>& flag() { return quitting_; }

 private:
  std::atomic<bool> quitting_{false};
};

// The final exit, on the main thread once the loop has ended:
//   1. the connection is released for the exit (release_connection_for_exit:
//      a running engine is ended, a connect in progress is told to stop, the
//      user's proxy is written back, in every case) -- without waiting;
//   2. then, for at most `connect_limit`, the connect lock is taken, so a
//      connect that was still starting has ended its own engine before the
//      process goes.
// Returns the connect lock (held unless the limit passed): the caller ends
// the process while holding it, so no queued connect can start afterwards.
[[nodiscard]] std::unique_lock<std::mutex> final_exit(
    AppState& state, std::chrono::milliseconds connect_limit = std::chrono::seconds(8));

}  // namespace vantrel::shell
