#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/process/child_spawner.hpp"
#include "platform/process/detail/death_signal_spawn.hpp"
#include "platform/process/detail/posix_spawn.hpp"
#include "util/os_error.hpp"

namespace vantrel {

namespace detail {

// State shared by the child handle, the receiver and the reader thread.
struct ProcessShared {
  pid_t pid = -1;
  int pidfd = -1;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool reaped = false;
  bool listening = true;
  bool finished = false;  // the termination event has been queued
  std::deque<ProcessEvent> queue;

  ~ProcessShared() {
    if (pidfd >= 0) ::close(pidfd);
  }

  void push(ProcessEvent event) {
    std::lock_guard lock(mutex);
    if (event.kind == ProcessEvent::Kind::Terminated) finished = true;
    if (!listening) return;
    // A receiver that stopped taking events must not grow memory without end.
    constexpr std::size_t kMaxQueued = 20000;
    // The oldest event goes, so the termination event, which is pushed last, is not lost to the
    // limit.
    if (queue.size() >= kMaxQueued) queue.pop_front();
    queue.push_back(std::move(event));
    changed.notify_all();
  }
};

}  // namespace detail

namespace {

using detail::ProcessShared;

constexpr std::size_t kMaxLine = 64 * 1024;

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Splits one pipe's bytes into lines.
struct LineSplitter {
  ProcessEvent::Kind kind;
  std::string pending;

  // Unfinished text stays in pending between calls, so "ab" and then "c\n" give one line "abc". A
  // line over 65536 bytes goes out in pieces of that size; one of exactly 65536 ends at its
  // newline without an extra empty event.
  void feed(std::string_view bytes, ProcessShared& shared) {
    for (char c : bytes) {
      if (c == '\n' || pending.size() >= kMaxLine) {
        emit(shared);
        if (c == '\n') continue;
      }
      pending.push_back(c);
    }
  }
  void emit(ProcessShared& shared) {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    shared.push(ProcessEvent{kind, std::move(pending), std::nullopt});
    // A moved-from string has an unspecified value, so it is emptied before reuse.
    pending.clear();
  }
  void finish(ProcessShared& shared) {
    if (!pending.empty()) emit(shared);
  }
};

// Reads what `fd` holds now; false at end of file or on an error.
bool read_available(int fd, LineSplitter& splitter, ProcessShared& shared) {
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)), shared);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // An empty pipe that still has a writer gives EAGAIN because spawn_process made the read end
    // non-blocking; otherwise read would hang here and the child's exit would go unseen.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

void reader_loop(std::shared_ptr<ProcessShared> shared, int out_fd, int err_fd) {
  LineSplitter out{ProcessEvent::Kind::Stdout, {}};
  LineSplitter err{ProcessEvent::Kind::Stderr, {}};
  bool out_open = true;
  bool err_open = true;
  bool exited = false;
  while (!exited) {
    // poll skips negative descriptors. A pipe at its end would otherwise report a hang-up at once
    // on each round and keep the loop spinning.
    pollfd fds[3] = {{out_open ? out_fd : -1, POLLIN, 0},
                     {err_open ? err_fd : -1, POLLIN, 0},
                     {shared->pidfd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      shared->push(ProcessEvent{ProcessEvent::Kind::Error, last_os_error().message, {}});
      break;
    }
    // Any event counts, not just POLLIN: a closed pipe with nothing left may report only a
    // hang-up, and the read then finds the end of file.
    if (out_open && fds[0].revents != 0) out_open = read_available(out_fd, out, *shared);
    if (err_open && fds[1].revents != 0) err_open = read_available(err_fd, err, *shared);
    if (fds[2].revents != 0) exited = true;
  }
  // Whatever the child wrote before it ended is in the pipes now; a
  // grandchild that keeps them open must not hold the termination back.
  if (out_open) read_available(out_fd, out, *shared);
  if (err_open) read_available(err_fd, err, *shared);
  out.finish(*shared);
  err.finish(*shared);
  ::close(out_fd);
  ::close(err_fd);

  int status = 0;
  pid_t reaped = -1;
  {
    // Reaping under the lock: kill() holds it too, so it never signals a
    // pid that has been reaped (and could be reused).
    std::lock_guard lock(shared->mutex);
    do {
      reaped = ::waitpid(shared->pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    shared->reaped = true;
    // This wakes wait_for. The termination event follows after the lock is released, since push
    // takes the same mutex, so exited() can be true shortly before that event is queued.
    shared->changed.notify_all();
  }
  std::optional<int> code;
  if (reaped == shared->pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  shared->push(ProcessEvent{ProcessEvent::Kind::Terminated, {}, code});
}

// Closes the ends it still holds, which covers the early returns of spawn_process. An end that is
// closed or handed to the reader thread must be set to -1, or it would be closed twice.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

}  // namespace

ProcessEvents::ProcessEvents(std::shared_ptr<detail::ProcessShared> shared)
    : shared_(std::move(shared)) {}

ProcessEvents::~ProcessEvents() { close(); }

std::optional<ProcessEvent> ProcessEvents::next() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(
      lock, [&] { return !shared_->queue.empty() || !shared_->listening || shared_->finished; });
  // The queue decides, not the flags: lines still queued when finished is set are handed out
  // first.
  if (shared_->queue.empty()) return std::nullopt;
  ProcessEvent event = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return event;
}

std::optional<ProcessEvent> ProcessEvents::next_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait_for(lock, limit, [&] {
    return !shared_->queue.empty() || !shared_->listening || shared_->finished;
  });
  if (shared_->queue.empty()) return std::nullopt;
  ProcessEvent event = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return event;
}

void ProcessEvents::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->listening = false;
  shared_->queue.clear();
  shared_->changed.notify_all();
}

ChildProcess::ChildProcess(std::shared_ptr<detail::ProcessShared> shared)
    : shared_(std::move(shared)) {}

int ChildProcess::pid() const { return shared_->pid; }

Result<void> ChildProcess::kill() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->reaped) return {};
  if (send_pidfd_signal(shared_->pidfd, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(last_os_error());
  }
  return {};
}

bool ChildProcess::exited() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->reaped;
}

bool ChildProcess::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // Watches the flag and does not call waitpid, which would take the exit status away from
  // reader_loop.
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->reaped; });
}

namespace {

// Starts a child through `launch` (given the request and the write ends of
// the two output pipes) and hands its output to a reader thread of its own.
template <typename Launch>
Result<SpawnedProcess> start_child(const SpawnRequest& request, Launch launch) {
  Pipe out;
  Pipe err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  out.read_end = fds[0];
  out.write_end = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
  err.read_end = fds[0];
  err.write_end = fds[1];

  auto spawned = launch(request, out.write_end, err.write_end);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  auto shared = std::make_shared<ProcessShared>();
  shared->pid = pid;
  shared->pidfd = open_pidfd(pid);
  if (shared->pidfd < 0) {
    // Cannot happen for our own unreaped child short of fd exhaustion; the
    // child is ended and reaped here so it does not linger.
    const Error error = last_os_error();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::unexpected(error);
  }
  ::close(out.write_end);
  out.write_end = -1;
  ::close(err.write_end);
  err.write_end = -1;
  for (int fd : {out.read_end, err.read_end}) ::fcntl(fd, F_SETFL, O_NONBLOCK);

  std::thread(reader_loop, shared, out.read_end, err.read_end).detach();
  out.read_end = -1;
  err.read_end = -1;
  return SpawnedProcess{std::make_shared<ChildProcess>(shared),
                        std::make_shared<ProcessEvents>(shared)};
}

}  // namespace

Result<SpawnedProcess> spawn_process(const SpawnRequest& request) {
  return start_child(request, [](const SpawnRequest& what, int out, int err) {
    return detail::posix_spawn_program(what, {.stdout_fd = out, .stderr_fd = err});
  });
}

// One job at a time, run on the spawner's thread, which keeps every signal
// blocked (so no handler of ours ever runs on it, nor in a child while it
// shares our memory).
struct ChildSpawner::Thread {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool ending = false;
  std::thread thread;

  void run() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return ending || !jobs.empty(); });
      if (jobs.empty()) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
};

ChildSpawner::ChildSpawner() : thread_(std::make_unique<Thread>()) {}

ChildSpawner::~ChildSpawner() {
  {
    std::lock_guard lock(thread_->mutex);
    thread_->ending = true;
    thread_->changed.notify_all();
  }
  if (thread_->thread.joinable()) thread_->thread.join();
}

Result<SpawnedProcess> ChildSpawner::spawn(const SpawnRequest& request) {
  std::promise<Result<SpawnedProcess>> started;
  auto answer = started.get_future();
  {
    std::lock_guard lock(thread_->mutex);
    if (!thread_->thread.joinable()) thread_->thread = std::thread([this] { thread_->run(); });
    thread_->jobs.push_back([&] {
      try {
        started.set_value(start_child(request, [](const SpawnRequest& what, int out, int err) {
          return detail::spawn_with_death_signal(what, out, err, SIGKILL);
        }));
      } catch (...) {
        started.set_exception(std::current_exception());
      }
    });
    thread_->changed.notify_all();
  }
  return answer.get();
}

}  // namespace vantrel
