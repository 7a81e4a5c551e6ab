#pragma once
// Children that must not outlive the program, however it ends (the engine).
//
// A child started here gets SIGKILL as its parent-death signal before it
// execs, so the kernel ends it when the program dies, also by SIGKILL or a
// crash that runs none of our code. SIGKILL, not SIGTERM: it cannot be
// caught, ignored or delayed (by a wrapper that has not yet exec'd, or an
// engine still closing its connections), it is what our own stop sends,
// and the engine keeps nothing a graceful end would save (its
// configuration is ours, its output went to our pipes). A child whose
// parent died before the signal was set ends at once instead.
//
// The kernel sends that signal when the *thread* that started the child
// ends, not the process: every child is therefore started from the
// spawner's own thread, which lives as long as the spawner (the program's
// state owns one, so its engines live at most as long as the program).
// Destroying the spawner ends that thread, and with it the children it
// started. Otherwise a child is the same as one of spawn_process: its
// output as events, three descriptors, our environment less `unset_env`.

#include <memory>

#include "platform/process/child_process.hpp"
#include "util/result.hpp"

namespace vantrel {

class ChildSpawner {
 public:
  // The thread starts with the first spawn.
  ChildSpawner();
  ~ChildSpawner();
  ChildSpawner(const ChildSpawner&) = delete;
  ChildSpawner& operator=(const ChildSpawner&) = delete;

  // As spawn_process, but tied to the program as above. Any thread; blocks
  // until the child runs (or could not start).
  Result<SpawnedProcess> spawn(const SpawnRequest& request);

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace vantrel
