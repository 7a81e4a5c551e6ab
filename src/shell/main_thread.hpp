#pragma once
// Handing work to the GTK main thread from any thread.
//
// `call` waits for the work's result (the tray picture switch: the caller
// waits). Once the main loop has ended, `close` fails every waiting caller
// and every later call at once: the final exit runs on the main thread and
// waits for a connect in progress, whose worker may be waiting here, so a
// call left pending would never return.

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "util/result.hpp"

namespace vantrel::shell {

class MainThreadPort {
 public:
  // Built on the main thread; `context` is the main loop's (null: default).
  explicit MainThreadPort(GMainContext* context = nullptr);
  ~MainThreadPort();
  MainThreadPort(const MainThreadPort&) = delete;
  MainThreadPort& operator=(const MainThreadPort&) = delete;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `work` on the main thread (at once when called there) and returns
  // its result; after close(), returns `closed` without running it.
  Result<void> call(std::function<Result<void>()> work, Error closed);
  // Runs `work` on the main thread later (at once when called there). Work
  // handed in from another thread after close(), or still queued then, never
  // runs and is never destroyed: it is kept until the process ends, with
  // whatever it holds (what only the main thread may release is not let go
  // on another).
  void post(std::function<void()> work);
  // Runs `work` on the main thread from its loop, never at once, also when
  // called there (for work that must not run inside the caller's signal,
  // such as destroying the web view that is delivering the call). After
  // close(), as post().
  void defer(std::function<void()> work);
  // Main thread, after the loop ended.
  void close();

  struct Pending;

 private:
  GMainContext* context_;
  std::thread::id main_thread_;
  std::mutex mutex_;
  bool closed_ = false;
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
  std::set<std::shared_ptr<Pending>> pending_;
};

}  // namespace vantrel::shell
