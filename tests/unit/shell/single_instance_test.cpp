#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "support/engine_harness.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

// Serves the first instance's socket on a thread, as the main loop does.
class Serving {
 public:
  // Keeps a reference to the server, which must therefore outlive this object. In the tests an
  // inner scope or the order of declaration sees to that.
  explicit Serving(InstanceServer& server)
      : thread_([this, &server] {
          while (!stop_) {
            pollfd entry{.fd = server.fd(), .events = POLLIN, .revents = 0};
            // The 20 ms timeout lets the loop look at stop_ again when nobody connects, so the
            // destructor's join ends soon. Only requests for which serve_one returns true are
            // counted.
            if (::poll(&entry, 1, 20) > 0 && server.serve_one()) ++shown_;
          }
        }) {}
  ~Serving() {
    stop_ = true;
    thread_.join();
  }
  int shown() const { return shown_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> shown_{0};
  // Declared last because members are initialised in this order: the thread starts at once and
  // reads stop_ and shown_.
  std::thread thread_;
};

// Permission bits of the path itself: lstat does not follow a link. If it fails, the zeroed struct
// gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(SingleInstance, ASecondStartHandsOverAndTheLockPassesOnWhenTheFirstEnds) {
  test::TempDir dir;
  auto first = claim_instance(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_FALSE(first->handed_over());
  // 077 masks the group and other bits, so the socket must be closed to everyone but its owner.
  EXPECT_EQ(mode_of(dir.path() / kInstanceSocketFile) & 077, 0);
  {
    Serving serving(*first->server);
    auto second = claim_instance(dir.path());
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_TRUE(second->handed_over());
    auto third = claim_instance(dir.path());
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->handed_over());
    // The server counts a request just after it has answered it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for the count to catch up; the 20 s limit turns a lost request into a failed check
    // instead of a hang.
    while (serving.shown() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(serving.shown(), 2);
  }
  first->server.reset();  // the first instance ends

  auto next = claim_instance(dir.path());
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_FALSE(next->handed_over());
}

TEST(SingleInstance, ASocketLeftByACrashIsReplaced) {
  test::TempDir dir;
  // A plain file stands where the socket belongs and nobody holds the lock, so the claim has to
  // clear the name before it can listen there.
  std::ofstream(dir.path() / kInstanceSocketFile) << "left over";
  auto claim = claim_instance(dir.path());
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  ASSERT_FALSE(claim->handed_over());
  Serving serving(*claim->server);
  auto second = claim_instance(dir.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->handed_over());
}

TEST(SingleInstance, AStartingFirstInstanceIsWaitedForUntilItListens) {
  test::TempDir dir;
  // The first instance holds the lock but does not listen yet.
  const auto lock_path = dir.path() / kInstanceLockFile;
  // flock belongs to the open file description, so a second open of the same file conflicts with
  // this lock even inside one process.
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  // The lock stays held for the whole 200 ms and nothing listens, so the wait has to end in an
  // error.
  auto too_early = claim_instance(dir.path(), 200ms);
  ASSERT_FALSE(too_early.has_value());
  EXPECT_NE(too_early.error().message.find("does not answer"), std::string::npos);

  // It ends before it ever listens: the waiting start takes the lock.
  std::thread ends([held] {
    // The claim below is already waiting when the close releases the lock after 150 ms; its 30 s
    // limit leaves ample room for a slow machine.
    std::this_thread::sleep_for(150ms);
    ::close(held);
  });
  auto claim = claim_instance(dir.path(), 30s);
  ends.join();
  ASSERT_TRUE(claim.has_value()) << claim.error().message;
  EXPECT_FALSE(claim->handed_over());
}

// The first instance in its final exit: it holds the lock and its socket
// still takes connections, but nothing serves them any more.
TEST(SingleInstance, AStartDuringTheFirstInstancesFinalExitStartsOnceItEnds) {
  test::TempDir dir;
  auto first = claim_instance(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::atomic<bool> claimed{false};
  std::optional<Result<InstanceClaim>> second;
  std::thread starts([&] {
    second = claim_instance(dir.path(), 60s);
    claimed = true;
  });
  // Its request is delivered and waits in the queue: no answer comes.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(claimed) << "counted as handed over without an answer";
  first->server.reset();  // the final exit ends
  starts.join();
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value()) << (*second).error().message;
  EXPECT_FALSE((*second)->handed_over()) << "no instance would be left";
}

TEST(SingleInstance, AHolderThatNeverAnswersIsNoHandOver) {
  test::TempDir dir;
  auto first = claim_instance(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const auto began = std::chrono::steady_clock::now();
  auto second = claim_instance(dir.path(), 300ms);
  ASSERT_FALSE(second.has_value()) << "counted as handed over without an answer";
  EXPECT_NE(second.error().message.find("does not answer"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << "waited past its limit";
}

TEST(DataFolderLock, IsOneHoldersAtATimeAndPassesOnWhenItEnds) {
  test::TempDir dir;
  auto first = lock_data_folder(dir.path(), 0ms);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(mode_of(dir.path() / kInstanceLockFile), 0600u);
  auto second = lock_data_folder(dir.path(), 200ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find(dir.path().string()), std::string::npos);

  // A holder that ends meanwhile (its final exit) lets the waiting start in.
  std::thread ends([&] {
    std::this_thread::sleep_for(150ms);
    first->reset();
  });
  auto third = lock_data_folder(dir.path(), 60s);
  ends.join();
  EXPECT_TRUE(third.has_value()) << third.error().message;
}

TEST(SingleInstance, AStrangerWithoutTheRequestIsNotServed) {
  test::TempDir dir;
  auto claim = claim_instance(dir.path());
  ASSERT_TRUE(claim.has_value());
  // A peer that connects and says something else.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir.path() / kInstanceSocketFile).string();
  // The extra byte copies the terminating zero along with the path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // connect succeeds before the server accepts, because the listening socket queues the peer; one
  // thread can therefore play both sides.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::write(fd, "quit\n", 5), 5);
  EXPECT_FALSE(claim->server->serve_one());
  ::close(fd);
  // With an empty queue the call has to return false and not block, or this test would hang.
  EXPECT_FALSE(claim->server->serve_one());  // nothing waiting
}

TEST(PrivateRuntimeFolder, IsCreatedPrivateAndNarrowedWhenWider) {
  test::TempDir dir;
  auto folder = private_runtime_folder(dir.path().string(), "com.example.app");
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_EQ(*folder, dir.path() / "com.example.app");
  EXPECT_EQ(mode_of(*folder), 0700);

  ::chmod(folder->c_str(), 0755);
  // The folder now exists with mode 0755, so this second call must accept it and take the extra
  // bits away.
  ASSERT_TRUE(private_runtime_folder(dir.path().string(), "com.example.app").has_value());
  EXPECT_EQ(mode_of(*folder), 0700);
}

TEST(PrivateRuntimeFolder, RefusesALinkOrAFile) {
  test::TempDir dir;
  test::TempDir elsewhere;
  // The link leads to a real folder, so a check that followed it would accept the name.
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() / "linked");
  std::ofstream(dir.path() / "file") << "x";
  for (const char* name : {"linked", "file"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(private_runtime_folder(dir.path().string(), name).has_value());
  }
}

TEST(PrivateRuntimeFolder, FallsBackToAPerUserFolderUnderTmp) {
  // The process id keeps test runs that overlap from sharing a folder in /tmp.
  const std::string id = "vantrel-test-" + std::to_string(::getpid());
  auto folder = private_runtime_folder("", id);
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_EQ(*folder, std::filesystem::path("/tmp") / (id + "-" + std::to_string(::getuid())));
  std::filesystem::remove_all(*folder);
}

}  // namespace
}  // namespace vantrel::shell
