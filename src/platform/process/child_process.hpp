#pragma once
// Child processes with their output as events.
//
// A started child has two handles: the ChildProcess (to end it or wait for
// it) and the ProcessEvents receiver (its output lines, then one termination
// event). A reader thread of our own drains both pipes for the whole life of
// the child, whether or not anybody takes the events, so a chatty child never
// blocks on a full pipe. Only that thread reaps, and only our own pid; there
// is no process-wide SIGCHLD handling.
//
// The child inherits exactly three descriptors: standard input (/dev/null)
// and the write ends of its two output pipes; everything else is closed in
// the child before exec.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel {

struct ProcessEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };

  Kind kind = Kind::Stdout;
  // Stdout/Stderr: one output line without its line end (invalid UTF-8 is
  // kept as it came). Error: a text about reading the child.
  std::string text;
  // Terminated: the exit code, or nothing when a signal ended the child.
  std::optional<int> exit_code;
};

namespace detail {
struct ProcessShared;
}

class ProcessEvents {
 public:
  explicit ProcessEvents(std::shared_ptr<detail::ProcessShared> shared);
  ~ProcessEvents();
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;

  // The next event, blocking; nothing once the termination event has been
  // taken or after close().
  std::optional<ProcessEvent> next();
  // The same with a time limit; nothing when it passed without an event.
  std::optional<ProcessEvent> next_for(std::chrono::milliseconds limit);
  // Stops listening: queued and later events are dropped. The child's pipes
  // keep being drained. Also done by the destructor.
  void close();

 private:
  std::shared_ptr<detail::ProcessShared> shared_;
};

class ChildProcess {
 public:
  explicit ChildProcess(std::shared_ptr<detail::ProcessShared> shared);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Releasing the handle does not end the process.
  ~ChildProcess() = default;

  int pid() const;
  // Sends SIGKILL unless the child has already been reaped; the signal goes
  // through a pidfd, so it can never reach a process that reused the pid.
  // Ok also when the child was already gone.
  Result<void> kill();
  // Whether the child has been reaped.
  bool exited() const;
  // Waits up to `limit` for the child to be reaped; true when it was.
  bool wait_for(std::chrono::milliseconds limit) const;

 private:
  std::shared_ptr<detail::ProcessShared> shared_;
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args = {};
  // Empty: the parent's working directory.
  std::filesystem::path working_dir = {};
  // Names left out of the environment the child gets (the rest is ours).
  std::vector<std::string> unset_env = {};
};

struct SpawnedProcess {
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<ProcessEvents> events;
};

// Starts `program` (a path, not searched for) with `args` after argv[0] and
// the parent's environment (less `unset_env`). Fails with the OS error text
// when the pipes, the working directory or the program itself cannot be had.
Result<SpawnedProcess> spawn_process(const SpawnRequest& request);

}  // namespace vantrel
