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

 private:
  std::atomic<bool> quitting_{false};
};

// The final exit, on the main thread once the loop has ended:
//   1. waits for a connect in progress (`connect_mutex`), so an engine that
//      is still starting cannot outlive the program or switch the proxy on
//      after it was given back;
//   2. takes the engine out of `xray_child`, ends it (an error is ignored)
//      and waits up to `reap_limit` for it to be gone;
//   3. restores the start-up proxy snapshot, in every case.
// Returns the connect lock still held: the caller ends the process while
// holding it, so no queued connect can start afterwards.
[[nodiscard]] std::unique_lock<std::mutex> final_exit(
    AppState& state, std::chrono::milliseconds reap_limit = std::chrono::seconds(3));

}  // namespace vantrel::shell
