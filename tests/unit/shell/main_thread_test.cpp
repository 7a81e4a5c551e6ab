#include "shell/main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vantrel::shell {
namespace {

void run_pending_sources() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// Work handed to the port from a worker, with the port open, closed after
// the work was queued, or closed before it came in. Work that can no longer
// run is kept with what it holds: a page's request in it may be released on
// the main thread only, and the leak check of the sanitizer build at the
// program's exit finds it still referenced.
TEST(MainThreadPort, WorkFromAnotherThreadRunsOnTheMainThreadOrIsKeptUnrunOnceClosed) {
  enum class Close { Never, AfterQueued, BeforeHandedIn };
  struct Case {
    std::string name;
    Close close;
    bool runs;
  };
  const Case cases[] = {
      {"open", Close::Never, true},
      {"closed with the work queued", Close::AfterQueued, false},
      {"closed before the work came in", Close::BeforeHandedIn, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainThreadPort port;
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    std::atomic<bool> ran = false;
    std::atomic<bool> ran_on_main = false;
    const auto main_id = std::this_thread::get_id();
    if (c.close == Close::BeforeHandedIn) port.close();
    std::thread worker([&, held = std::move(held)]() mutable {
      port.post([&, held = std::move(held)] {
        ran = true;
        ran_on_main = std::this_thread::get_id() == main_id;
      });
    });
    worker.join();
    if (c.close == Close::AfterQueued) port.close();
    run_pending_sources();
    EXPECT_EQ(ran.load(), c.runs);
    EXPECT_EQ(ran_on_main.load(), c.runs);
    // Run and let go of, or kept with what it holds.
    EXPECT_EQ(watch.expired(), c.runs);
  }
}

}  // namespace
}  // namespace vantrel::shell
