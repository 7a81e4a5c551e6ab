#include "shell/main_thread.hpp"

#include <atomic>
#include <condition_variable>
#include <optional>
#include <vector>

namespace vantrel::shell {

struct MainThreadPort::Pending {
  MainThreadPort* port = nullptr;
  std::function<Result<void>()> work;
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result<void>> result;
  bool aborted = false;

  // The first result wins: a later call changes neither the result nor the aborted mark.
  void finish(Result<void> value, bool abort = false) {
    std::lock_guard lock(mutex);
    if (!result) {
      result = std::move(value);
      aborted = abort;
    }
    done_cv.notify_all();
  }
};

namespace {

struct Posted {
  std::function<void()> work;
  // Cleared when the port closes: work queued before then is dropped.
  std::shared_ptr<std::atomic<bool>> open;
};

// Work that can no longer run, kept for as long as the process lives and
// never destroyed: what it holds may be the main thread's alone to release
// (a page's request waiting for its answer), and letting go of it on the
// caller's thread would lose that release rather than do it. The port closes
// only once the main loop has ended, shortly before the process ends, so
// what is kept is the little work that comes in after that.
void keep_unrun(std::function<void()> work) {
  struct Kept {
    std::mutex mutex;
    std::vector<std::function<void()>> work;
  };
  static auto* kept = new Kept;  // outlives every thread that may hand work in
  std::lock_guard lock(kept->mutex);
  kept->work.push_back(std::move(work));
}

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  if (posted->open->load()) {
    posted->work();
  } else {
    keep_unrun(std::move(posted->work));
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

MainThreadPort::MainThreadPort(GMainContext* context)
    : context_(context != nullptr ? context : g_main_context_default()),
      main_thread_(std::this_thread::get_id()) {}

MainThreadPort::~MainThreadPort() { close(); }

Result<void> MainThreadPort::call(std::function<Result<void>()> work, Error closed) {
  // Waiting here on the main thread would block the very loop that has to run the work.
  if (on_main_thread()) return work();
  auto pending = std::make_shared<Pending>();
  pending->port = this;
  pending->work = std::move(work);
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock as the insert, so a record is either refused here or seen by
    // close(); none is left waiting.
    if (closed_) return std::unexpected(std::move(closed));
    pending_.insert(pending);
  }
  post([this, pending] {
    {
      std::lock_guard lock(mutex_);
      if (pending_.erase(pending) == 0) return;  // failed by close()
    }
    // Runs without mutex_ held, so the work may use the port itself.
    pending->finish(pending->work());
  });
  std::unique_lock lock(pending->mutex);
  pending->done_cv.wait(lock, [&] { return pending->result.has_value(); });
  if (pending->aborted) return std::unexpected(std::move(closed));
  return *pending->result;
}

void MainThreadPort::post(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  defer(std::move(work));
}

void MainThreadPort::defer(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return keep_unrun(std::move(work));
  }
  // Always through a source: g_main_context_invoke would run the work right
  // here when no thread owns the context at this moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new Posted{std::move(work), open_}, free_posted);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void MainThreadPort::close() {
  std::set<std::shared_ptr<Pending>> failed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_->store(false);
    // Swapped out so the callers are woken without mutex_ held; a second close(), as from the
    // destructor, finds the set empty.
    failed.swap(pending_);
  }
  for (const auto& pending : failed) pending->finish(std::unexpected(Error{}), true);
}

}  // namespace vantrel::shell
