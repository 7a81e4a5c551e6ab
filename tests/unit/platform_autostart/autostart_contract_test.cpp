// One contract over every start-entry backend, so the memory one is never
// kinder than the desktop file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>

#include "platform/autostart/autostart.hpp"
#include "platform/autostart/memory_autostart.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "support/engine_harness.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The executable path the entry is written for; tests change it freely.
struct ExeSource {
  // A Result rather than a plain path, so a test can also make the lookup itself fail.
  Result<fs::path> path = fs::path("/opt/vantrel/vantrel");
  ExecutablePath provider() {
    // Captures this and not the path, so the next enable sees a path changed in the meantime. The
    // ExeSource must stay in place for as long as the entry may call the provider.
    return [this] { return path; };
  }
};

struct MemoryBackend {
  std::unique_ptr<AutostartEntry> make(ExeSource& exe) {
    auto entry = std::make_unique<MemoryAutostartEntry>(exe.provider());
    // Remembered before ownership leaves with the return value, as break_writes needs the concrete
    // type. The pointer is good only while the fixture keeps the entry.
    memory = entry.get();
    return entry;
  }
  void break_writes() { memory->fail_writes(os_error_text(EACCES)); }
  MemoryAutostartEntry* memory = nullptr;
};

struct XdgBackend {
  std::unique_ptr<AutostartEntry> make(ExeSource& exe) {
    return std::make_unique<XdgAutostartEntry>(tmp.path() / "config", exe.provider());
  }
  // The temporary file cannot be created where a folder holds its name.
  void break_writes() {
    // Missing parents are created too, and an autostart folder left by an earlier enable is no
    // error.
    fs::create_directories(tmp.path() / "config" / "autostart" / "vantrel.desktop.tmp");
  }
  test::TempDir tmp;
};

template <typename Backend>
class AutostartContract : public ::testing::Test {
 protected:
  void SetUp() override { entry = backend.make(exe); }
  // Members are destroyed in reverse order: first the entry, then the backend with its temporary
  // folder, then exe, which the provider points to.
  ExeSource exe;
  Backend backend;
  std::unique_ptr<AutostartEntry> entry;
};

using Backends = ::testing::Types<MemoryBackend, XdgBackend>;
// The fixture is a template, so the tests have to reach its members through this->.
TYPED_TEST_SUITE(AutostartContract, Backends);

TYPED_TEST(AutostartContract, NoEntryAtFirstAndDisablingNothingSucceeds) {
  EXPECT_EQ(this->entry->read_command(), std::nullopt);
  EXPECT_TRUE(this->entry->disable().has_value());
  EXPECT_EQ(this->entry->read_command(), std::nullopt);
}

TYPED_TEST(AutostartContract, PathsRoundTripThroughTheQuotedCommand) {
  const std::string_view paths[] = {
      "/opt/vantrel/vantrel",
      "/home/u/My Apps/Vantrel 2/vantrel",
      "/tmp/a$HOME/b$",
      "/tmp/100%/x%u%%",
      "/tmp/q\"uote/`tick`/back\\slash\\",
      "/tmp/\xE4\xB8\x9C\xE4\xBA\xAC/vantrel",
  };
  for (std::string_view path : paths) {
    SCOPED_TRACE(path);
    this->exe.path = fs::path(path);
    ASSERT_TRUE(this->entry->enable().has_value());
    const auto command = this->entry->read_command();
    ASSERT_TRUE(command.has_value());
    // Decoding the command must give back the path, whatever the quoting looks like. The exact
    // spelling is checked once, below.
    EXPECT_EQ(desktop_exec_program(*command), std::string(path)) << *command;
  }
  this->exe.path = fs::path("/tmp/a b$c%d\"e\\f`g");
  ASSERT_TRUE(this->entry->enable().has_value());
  // A dollar sign, double quote, backslash and backtick each get a backslash. The percent sign is
  // doubled instead, because a single one starts a field code in an Exec line.
  EXPECT_EQ(this->entry->read_command(), R"("/tmp/a b\$c%%d\"e\\f\`g")");
}

TYPED_TEST(AutostartContract, EnableReplacesAndDisableRemoves) {
  ASSERT_TRUE(this->entry->enable().has_value());
  this->exe.path = fs::path("/usr/local/bin/vantrel");
  ASSERT_TRUE(this->entry->enable().has_value());
  EXPECT_EQ(this->entry->read_command(), R"("/usr/local/bin/vantrel")");
  ASSERT_TRUE(this->entry->disable().has_value());
  EXPECT_EQ(this->entry->read_command(), std::nullopt);
  EXPECT_TRUE(this->entry->disable().has_value());
}

TYPED_TEST(AutostartContract, PathsThatCannotBeACommandAreRefusedAndChangeNothing) {
  ASSERT_TRUE(this->entry->enable().has_value());
  // An entry is in place first, so that a refused path has something it could damage.
  const auto before = this->entry->read_command();
  const std::string expected = format_text(texts::kAutostartWriteFailed, os_error_text(EINVAL));
  // A line break could start a further key in the desktop file, as the first path tries with Exec.
  // The other paths hold a control character, are not UTF-8 or are empty, and all of them get the
  // same EINVAL message.
  const std::string_view refused[] = {
      std::string_view("/tmp/a\nExec=evil"), std::string_view("/tmp/a\rb"),
      std::string_view("/tmp/a\tb"),         std::string_view("/tmp/a\x7f"),
      std::string_view("/tmp/\xff\xfe"),     std::string_view(""),
  };
  for (std::string_view path : refused) {
    SCOPED_TRACE(testing::PrintToString(std::string(path)));
    this->exe.path = fs::path(std::string(path));
    auto result = this->entry->enable();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, expected);
    EXPECT_EQ(this->entry->read_command(), before);
  }
}

TYPED_TEST(AutostartContract, UnknownExecutablePathIsItsOwnError) {
  // The provider now returns an error instead of a path, and the message must name that step and
  // not a failed write.
  this->exe.path = fail(os_error_text(ENOENT));
  auto result = this->entry->enable();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message,
            format_text(texts::kAutostartExePathFailed, os_error_text(ENOENT)));
  EXPECT_EQ(this->entry->read_command(), std::nullopt);
}

TYPED_TEST(AutostartContract, FailedWriteKeepsTheEarlierEntry) {
  this->exe.path = fs::path("/first/vantrel");
  ASSERT_TRUE(this->entry->enable().has_value());
  // Comes after the first enable, which still has to succeed.
  this->backend.break_writes();
  this->exe.path = fs::path("/second/vantrel");
  auto result = this->entry->enable();
  ASSERT_FALSE(result.has_value());
  // Only the beginning is compared, since the system's reason may differ between the backends.
  // This relies on the reason standing at the end of the text.
  EXPECT_TRUE(result.error().message.starts_with(format_text(texts::kAutostartWriteFailed, "")))
      << result.error().message;
  EXPECT_EQ(this->entry->read_command(), R"("/first/vantrel")");
}

}  // namespace
}  // namespace vantrel
