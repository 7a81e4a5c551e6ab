/*
 * Starts a small helper program through spawn_process and checks what the caller gets to see of
 * it. A started process comes as two handles: events delivers the output lines and at last the
 * termination, while child is used to kill it and to wait for it. Tests that look at output call
 * start and then collect, which reads until the termination. The handles work apart from each
 * other, so events can be closed or dropped while the child runs on.
 */
#include "platform/process/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// The path comes from a macro that the build has to define.
const std::filesystem::path kHelper = CHILD_HELPER_PATH;

SpawnedProcess start(std::vector<std::string> args, std::filesystem::path cwd = {}) {
  auto spawned = spawn_process({.program = kHelper, .args = std::move(args), .working_dir = cwd});
  EXPECT_TRUE(spawned.has_value()) << spawned.error().message;
  return *spawned;
}

// Every event up to and including the termination, with a time limit.
std::vector<ProcessEvent> collect(ProcessEvents& events) {
  std::vector<ProcessEvent> all;
  // The limit holds for each wait, not for the whole loop. If no event comes in time the loop ends
  // as well, so a list whose last entry is not Terminated means the end was never seen.
  while (auto event = events.next_for(10s)) {
    all.push_back(*event);
    if (event->kind == ProcessEvent::Kind::Terminated) break;
  }
  return all;
}

std::string first_stdout_line(ProcessEvents& events) {
  for (const auto& event : collect(events)) {
    if (event.kind == ProcessEvent::Kind::Stdout) return event.text;
  }
  return "<none>";
}

TEST(ChildProcess, DeliversLinesPerStreamThenTheExitCode) {
  auto process = start({"talk", "7"});
  const auto events = collect(*process.events);
  // The streams are gathered apart because stdout and stderr are separate pipes, and the order
  // between them is not fixed.
  std::vector<std::string> out;
  std::vector<std::string> err;
  for (const auto& event : events) {
    if (event.kind == ProcessEvent::Kind::Stdout) out.push_back(event.text);
    if (event.kind == ProcessEvent::Kind::Stderr) err.push_back(event.text);
  }
  // "tail" has no line end, but still arrives as a line once the stream is over.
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
  // Descriptors 0 to 2 are expected in the child anyway, so a leak of one of those would go
  // unnoticed.
  ASSERT_GE(leaky, 3);
  auto process = start({"fds"});
  EXPECT_EQ(first_stdout_line(*process.events), "0 1 2");
  ::close(leaky);
}

TEST(ChildProcess, RunsInTheRequestedFolder) {
  // The child prints the folder with symbolic links resolved, so the expected path must be
  // resolved too.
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
  // A signal ended the child, so there is no exit code to report.
  EXPECT_EQ(events.back().exit_code, std::nullopt);
  ASSERT_TRUE(process.child->wait_for(5s));
  // The pid is reaped and may belong to anybody now: killing again sends nothing.
  EXPECT_TRUE(process.child->kill());
}

TEST(ChildProcess, KeepsDrainingWhenNobodyListens) {
  // Far more than a pipe holds: the child can only finish if we keep reading.
  auto process = start({"flood", "4000000"});
  process.events->close();
  EXPECT_TRUE(process.child->wait_for(20s));
  // Once closed, events gives out nothing more, not even lines the child had written.
  EXPECT_FALSE(process.events->next_for(10ms).has_value());
}

TEST(ChildProcess, ReleasingTheHandlesDoesNotEndTheChild) {
  auto process = start({"sleep"});
  const int pid = process.child->pid();
  // This second handle survives the reset of process below and is needed to end the child at the
  // close of the test.
  auto child = process.child;
  process = {};
  EXPECT_FALSE(child->wait_for(100ms));
  // Signal 0 only asks whether the pid exists. A finished child that is not yet reaped would pass
  // too, so the wait above is what shows it still running.
  EXPECT_EQ(::kill(pid, 0), 0);
  ASSERT_TRUE(child->kill());
  EXPECT_TRUE(child->wait_for(5s));
}

TEST(ChildProcess, StartFailuresAreErrors) {
  struct Case {
    std::string_view what;
    SpawnRequest request;
  };
  // Each of these must be reported by spawn_process itself, with the system's error, and not as a
  // child that starts and exits at once.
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

}  // namespace
}  // namespace vantrel
