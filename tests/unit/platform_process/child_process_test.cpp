/*
 * Starts a small helper program in its different modes and checks what arrives through the two
 * handles of a SpawnedProcess: events carries output lines and the termination, child answers for
 * the process itself. The first group of tests uses spawn_process directly, the second sends the
 * same kind of request through a ChildSpawner, whose own thread starts the child. Events are
 * consumed as they are read, so a test collects them once, up to the termination, and then
 * examines the list.
 */
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/process/child_spawner.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kHelper = CHILD_HELPER_PATH;

SpawnedProcess start(std::vector<std::string> args, std::filesystem::path cwd = {}) {
  auto spawned = spawn_process({.program = kHelper, .args = std::move(args), .working_dir = cwd});
  EXPECT_TRUE(spawned.has_value()) << spawned.error().message;
  return *spawned;
}

// Every event up to and including the termination, with a time limit.
std::vector<ProcessEvent> collect(ProcessEvents& events) {
  std::vector<ProcessEvent> all;
  // The 10 seconds apply to each wait, not to the whole run. On a timeout the list ends without a
  // Terminated event, which is why callers check the kind of the last one.
  while (auto event = events.next_for(10s)) {
    all.push_back(*event);
    if (event->kind == ProcessEvent::Kind::Terminated) break;
  }
  return all;
}

// Reads on to the termination even after the line has come, so the remaining events are used up
// when this returns.
std::string first_stdout_line(ProcessEvents& events) {
  for (const auto& event : collect(events)) {
    if (event.kind == ProcessEvent::Kind::Stdout) return event.text;
  }
  return "<none>";
}

TEST(ChildProcess, DeliversLinesPerStreamThenTheExitCode) {
  auto process = start({"talk", "7"});
  const auto events = collect(*process.events);
  // Sorted by stream because stdout and stderr are separate pipes: order is checked within each,
  // not between them. "tail" has no line end and must still arrive as a line.
  std::vector<std::string> out;
  std::vector<std::string> err;
  for (const auto& event : events) {
    if (event.kind == ProcessEvent::Kind::Stdout) out.push_back(event.text);
    if (event.kind == ProcessEvent::Kind::Stderr) err.push_back(event.text);
  }
  EXPECT_EQ(out, (std::vector<std::string>{"out-1", "out-2", "tail"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err-1"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ProcessEvent::Kind::Terminated);
  EXPECT_EQ(events.back().exit_code, 7);
  EXPECT_FALSE(process.events->next_for(50ms).has_value());
  EXPECT_TRUE(process.child->exited());
}

TEST(ChildProcess, InheritsNoDescriptorButItsPipes) {
  // A descriptor this process opened without O_CLOEXEC must not leak.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Below 3 the test would prove nothing, since the child has 0, 1 and 2 anyway; this also catches
  // a failed open, which gives -1.
  ASSERT_GE(leaky, 3);
  auto process = start({"fds"});
  EXPECT_EQ(first_stdout_line(*process.events), "0 1 2");
  ::close(leaky);
}

TEST(ChildProcess, RunsInTheRequestedFolder) {
  // getcwd reports a path without symbolic links, so the expected folder must be resolved the same
  // way.
  const auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
  auto process = start({"cwd"}, folder);
  EXPECT_EQ(first_stdout_line(*process.events), folder.string());
}

TEST(ChildProcess, KillEndsItWithoutExitCodeAndIsHarmlessAfterwards) {
  auto process = start({"sleep"});
  EXPECT_FALSE(process.child->exited());
  ASSERT_TRUE(process.child->kill());
  const auto events = collect(*process.events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ProcessEvent::Kind::Terminated);
  // A child ended by a signal has no exit code, so the event carries none rather than 0.
  EXPECT_EQ(events.back().exit_code, std::nullopt);
  ASSERT_TRUE(process.child->wait_for(5s));
  // The pid is reaped and may belong to anybody now: killing again sends nothing.
  EXPECT_TRUE(process.child->kill());
}

TEST(ChildProcess, KeepsDrainingWhenNobodyListens) {
  // Far more than a pipe holds: the child can only finish if we keep reading.
  auto process = start({"flood", "4000000"});
  // The helper writes 40000 lines of 100 bytes. With the events closed, the output must still be
  // read and dropped, or the child would block on a full pipe and the wait below would time out.
  process.events->close();
  EXPECT_TRUE(process.child->wait_for(20s));
  EXPECT_FALSE(process.events->next_for(10ms).has_value());
}

TEST(ChildProcess, ReleasingTheHandlesDoesNotEndTheChild) {
  auto process = start({"sleep"});
  const int pid = process.child->pid();
  // This copy is the only handle kept, to observe the child and end it after process is cleared.
  auto child = process.child;
  process = {};
  EXPECT_FALSE(child->wait_for(100ms));
  // Signal 0 delivers nothing and only checks that the pid still exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  ASSERT_TRUE(child->kill());
  EXPECT_TRUE(child->wait_for(5s));
}

TEST(ChildProcess, StartFailuresAreErrors) {
  struct Case {
    std::string_view what;
    SpawnRequest request;
  };
  // The rows fail for different reasons: no such file, no such folder although the program exists,
  // and a file without execute permission. Each must come back as an error of spawn_process, not
  // as a child that starts and then terminates.
  const Case cases[] = {
      {.what = "missing program", .request = {.program = "/nonexistent/xray-core"}},
      {.what = "missing folder",
       .request = {.program = kHelper, .args = {"cwd"}, .working_dir = "/nonexistent/dir"}},
      {.what = "not executable", .request = {.program = "/etc/hostname"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    const auto spawned = spawn_process(row.request);
    ASSERT_FALSE(spawned.has_value());
    EXPECT_NE(spawned.error().message.find("(os error"), std::string::npos);
  }
}

// The engine's way to start: the same child as spawn_process gives, with
// the same descriptors, folder, output and exit code.
TEST(ChildSpawner, StartsTheChildAsSpawnProcessDoes) {
  ::setenv("VANTREL_TEST_SPAWN_NAME", "ours", 1);  // before the spawner's thread
  ChildSpawner spawner;
  const auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
  struct Case {
    std::string_view what;
    SpawnRequest request;
    std::string first_line;
  };
  // The two environment rows differ only in unset_env: the same variable must reach the child in
  // one and be absent in the other.
  const Case cases[] = {
      {.what = "descriptors", .request = {.program = kHelper, .args = {"fds"}}, .first_line = "0 1 2"},
      {.what = "folder",
       .request = {.program = kHelper, .args = {"cwd"}, .working_dir = folder},
       .first_line = folder.string()},
      {.what = "output", .request = {.program = kHelper, .args = {"talk", "7"}}, .first_line = "out-1"},
      {.what = "environment",
       .request = {.program = kHelper, .args = {"env", "VANTREL_TEST_SPAWN_NAME"}},
       .first_line = "ours"},
      {.what = "environment less unset_env",
       .request = {.program = kHelper,
                   .args = {"env", "VANTREL_TEST_SPAWN_NAME"},
                   .unset_env = {"VANTREL_TEST_SPAWN_NAME"}},
       .first_line = "<unset>"},
  };
  // A descriptor this process opened without O_CLOEXEC must not leak.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    auto spawned = spawner.spawn(row.request);
    ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
    const auto events = collect(*spawned->events);
    // first_stdout_line would use up the events, and the exit code is needed as well, so the list
    // is searched here.
    std::string first = "<none>";
    for (const auto& event : events) {
      if (event.kind == ProcessEvent::Kind::Stdout) {
        first = event.text;
        break;
      }
    }
    EXPECT_EQ(first, row.first_line);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, ProcessEvent::Kind::Terminated);
    EXPECT_EQ(events.back().exit_code, row.what == "output" ? 7 : 0);
  }
  ::close(leaky);
}

// Its thread blocks every signal and this process ignores one: the child
// still starts with nothing blocked or ignored.
TEST(ChildSpawner, TheChildStartsWithDefaultSignals) {
  struct sigaction ignore {};
  struct sigaction previous {};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
  // inherit this unless it is reset on the way.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &previous);
  ChildSpawner spawner;
  // The old action is put back before the first ASSERT, because leaving the test early would keep
  // SIGUSR1 ignored for later tests.
  auto spawned = spawner.spawn({.program = kHelper, .args = {"signals"}});
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
  // Each mask has one bit per signal, with signal n at bit n-1. Where SIGUSR1 is 10, an inherited
  // ignore would show as 0000000000000200.
  EXPECT_EQ(first_stdout_line(*spawned->events), "blocked 0000000000000000 ignored 0000000000000000");
}

// The failure arises on the spawner's thread and must still reach the caller as the result of
// spawn.
TEST(ChildSpawner, StartFailuresAreErrors) {
  ChildSpawner spawner;
  const SpawnRequest requests[] = {
      {.program = "/nonexistent/xray-core"},
      {.program = kHelper, .args = {"cwd"}, .working_dir = "/nonexistent/dir"},
      {.program = "/etc/hostname"},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.program.string() + " in " + request.working_dir.string());
    const auto spawned = spawner.spawn(request);
    ASSERT_FALSE(spawned.has_value());
    EXPECT_NE(spawned.error().message.find("(os error"), std::string::npos);
  }
}

// The kernel ends the child when the thread that started it ends: that is
// the spawner's own, not the caller's, so a caller's short-lived thread
// takes nothing with it, and the spawner's end ends the child (as the
// program's end does, however it ends).
TEST(ChildSpawner, TheChildEndsWithTheSpawnerNotWithTheCallingThread) {
  // Held by pointer so that the test can end the spawner midway while the handles of the child
  // live on.
  auto spawner = std::make_unique<ChildSpawner>();
  // Starts as a failure, so the assertion after the join holds only if the thread stored a started
  // process.
  Result<SpawnedProcess> spawned = fail("not started");
  std::thread caller([&] { spawned = spawner->spawn({.program = kHelper, .args = {"sleep"}}); });
  caller.join();
  ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
  // The calling thread is already gone here; a child tied to it would end within this second.
  EXPECT_FALSE(spawned->child->wait_for(1s)) << "ended with the thread that asked for it";

  spawner.reset();
  EXPECT_TRUE(spawned->child->wait_for(30s)) << "outlived the spawner";
  // The events stay readable after the spawner is destroyed, and the termination must still be
  // delivered through them.
  const auto events = collect(*spawned->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, ProcessEvent::Kind::Terminated);
  EXPECT_EQ(events.back().exit_code, std::nullopt) << "ended by a signal";
}

}  // namespace
}  // namespace vantrel
