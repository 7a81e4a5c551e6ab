/*
 * Sends the settings and autostart commands through the command bench and checks each answer
 * together with what it leaves behind in memory, in the settings file and in the start entry. A
 * save checks the ports, updates the settings and the file, and touches the start entry last, so
 * the failure tests can tell how far it got by looking at what changed. The autostart commands
 * work on the start entry alone and leave the stored flag as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "records/stores.hpp"
#include "texts.hpp"
#include "unit/commands/command_bench.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"

namespace vantrel::commands {
namespace {

// Puts bare field text inside the argument object, so "socks_port":2000 becomes
// {"settings":{"socks_port":2000}}. The final "}}" closes both braces opened in the raw string.
std::string settings_arg(std::string_view fields) {
  return std::string(R"({"settings":{)") + std::string(fields) + "}}";
}

class SettingsCommands : public test::CommandBench {
 protected:
  // Returns by value, so a result kept before a call can be compared with the state after it.
  Settings stored() { return state_->settings->snapshot(); }
};

TEST_F(SettingsCommands, PortChecksRunInOrderAndChangeNothingWhenTheyFail) {
  struct Case {
    int socks;
    int http;
    std::optional<std::string_view> error;
  };
  // The rows fix both the limits and the order of the checks. 1023 is refused and 1024 accepted;
  // 80/80 is equal as well as too low, yet reports the SOCKS port, so the range checks come before
  // the equality check.
  const Case cases[] = {
      {.socks = 1023, .http = 2000, .error = texts::kSocksPortInvalid},
      {.socks = 80, .http = 80, .error = texts::kSocksPortInvalid},
      {.socks = 0, .http = 0, .error = texts::kSocksPortInvalid},
      {.socks = 2000, .http = 1000, .error = texts::kHttpPortInvalid},
      {.socks = 2000, .http = 1023, .error = texts::kHttpPortInvalid},
      {.socks = 1024, .http = 1024, .error = texts::kPortsEqual},
      {.socks = 65535, .http = 1024, .error = std::nullopt},
      {.socks = 1024, .http = 65535, .error = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_text("{}/{}", c.socks, c.http));
    // Taken anew for each row, because an accepted row changes the stored settings that the next
    // row starts from.
    const Settings before = stored();
    auto answer =
        call("settings_save",
             settings_arg(format_text(R"("socks_port":{},"http_port":{})", c.socks, c.http)));
    if (c.error) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.body, *c.error);
      EXPECT_EQ(stored(), before);
    } else {
      ASSERT_TRUE(answer.ok) << answer.body;
      EXPECT_EQ(stored().socks_port, c.socks);
      EXPECT_EQ(stored().http_port, c.http);
      EXPECT_EQ(answer.body, settings_to_json(stored()));
    }
  }
  // Out of range never reaches the checks: the reader refuses it.
  EXPECT_TRUE(error("settings_save", settings_arg(R"("socks_port":65536,"http_port":2000)"))
                  .starts_with("invalid args `settings` for command `settings_save`: "));
}

TEST_F(SettingsCommands, MissingFieldsTakeTheirDefaultsAndNullLangIsRefused) {
  // Both fields get values unlike their defaults, so the answer shows that a save replaces the
  // whole record: lang goes from en-US back to zh-CN instead of being kept.
  state_->settings->lock()->lang = "en-US";
  state_->settings->lock()->bypass_mainland = false;
  const std::string answer =
      ok("settings_save", settings_arg(R"("socks_port":2000,"http_port":2001)"));
  EXPECT_EQ(
      answer,
      R"({"socks_port":2000,"http_port":2001,"bypass_mainland":true,"autostart":false,"lang":"zh-CN"})");
  // The file, the memory and the settings_get answer must all agree after a save.
  EXPECT_EQ(load_settings(state_->data_dir), stored());
  EXPECT_EQ(ok("settings_get"), answer);

  // A field that is present but null is not treated as missing. The stored port is still 2000
  // afterwards, so the refused save changed nothing.
  EXPECT_TRUE(
      error("settings_save", settings_arg(R"("socks_port":3000,"http_port":3001,"lang":null)"))
          .starts_with("invalid args `settings` for command `settings_save`: "));
  EXPECT_EQ(stored().socks_port, 2000);
}

TEST_F(SettingsCommands, EverySaveSetsTheStartEntryFromTheFlagWithTheRunningPath) {
  const std::string on = settings_arg(R"("socks_port":2000,"http_port":2001,"autostart":true)");
  ok("settings_save", on);
  EXPECT_EQ(autostart_.read_command(), R"("/opt/Vantrel/vantrel")");
  // The flag is the same in both saves, yet the entry is written again, so a program that has
  // moved gets its new path. The quotes keep a path with a space in one piece.
  exe_path_ = "/home/u/new place/vantrel";
  ok("settings_save", on);
  EXPECT_EQ(autostart_.write_count(), 2);
  EXPECT_EQ(autostart_.read_command(), R"("/home/u/new place/vantrel")");
  // Switching off with no entry left is no failure either.
  const std::string off = settings_arg(R"("socks_port":2000,"http_port":2001,"autostart":false)");
  ok("settings_save", off);
  ok("settings_save", off);
  EXPECT_EQ(autostart_.read_command(), std::nullopt);
}

TEST_F(SettingsCommands, FailedFileWriteKeepsTheNewSettingsInMemoryAndLeavesTheEntry) {
  // The save stops at the file, so the start entry is never written, but the new port already
  // stands in memory and is not rolled back.
  break_data_dir();
  const std::string text = error(
      "settings_save", settings_arg(R"("socks_port":2000,"http_port":2001,"autostart":true)"));
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  EXPECT_EQ(stored().socks_port, 2000);
  EXPECT_EQ(autostart_.write_count(), 0);
}

TEST_F(SettingsCommands, FailedStartEntryIsAnsweredAfterTheSettingsAreSaved) {
  // The start entry comes last, so its failure is reported although memory and file both hold the
  // new settings, with autostart set to true.
  autostart_.fail_writes(os_error_text(EACCES));
  const std::string text = error(
      "settings_save", settings_arg(R"("socks_port":2000,"http_port":2001,"autostart":true)"));
  EXPECT_EQ(text, format_text(texts::kAutostartWriteFailed, os_error_text(EACCES)));
  EXPECT_TRUE(stored().autostart);
  EXPECT_EQ(load_settings(state_->data_dir), stored());

  // The injected write failure is cleared just below, so the EINVAL answer comes from the line
  // break in the path.
  exe_path_ = "/tmp/bad\npath";
  autostart_.fail_writes(std::nullopt);
  EXPECT_EQ(error("autostart_set", R"({"enable":true})"),
            format_text(texts::kAutostartWriteFailed, os_error_text(EINVAL)));
}

TEST_F(SettingsCommands, AutostartGetReadsTheEntryAlone) {
  struct Case {
    std::optional<std::string> command;
    std::string_view expected;
  };
  // An entry that exists but holds only blanks counts as off. The third row is a space, a tab and
  // the UTF-8 bytes of U+3000, so trimming ASCII blanks alone would not be enough.
  const Case cases[] = {
      {.command = std::nullopt, .expected = "false"},
      {.command = "", .expected = "false"},
      {.command = " \t\xE3\x80\x80", .expected = "false"},
      {.command = R"("/opt/x")", .expected = "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.value_or("<none>"));
    autostart_.set_command(c.command);
    EXPECT_EQ(ok("autostart_get"), c.expected);
  }
}

TEST_F(SettingsCommands, AutostartSetAnswersTheRequestAndLeavesTheSettingsFlag) {
  // The answer repeats the requested state, and switching off with no entry present succeeds.
  EXPECT_EQ(ok("autostart_set", R"({"enable":false})"), "false");
  EXPECT_EQ(ok("autostart_set", R"({"enable":true})"), "true");
  EXPECT_EQ(autostart_.read_command(), R"("/opt/Vantrel/vantrel")");
  EXPECT_EQ(ok("autostart_get"), "true");
  // The entry now exists while the stored flag is still false: autostart_get follows the entry and
  // settings_get follows the flag.
  EXPECT_FALSE(stored().autostart);
  EXPECT_NE(ok("settings_get").find(R"("autostart":false)"), std::string::npos);
  // The text "true" is not converted to a boolean.
  EXPECT_EQ(error("autostart_set", R"({"enable":"true"})"),
            format_text(texts::kInvalidArgs, "enable", "autostart_set",
                        format_text(texts::kExpectedKind, "string", "a boolean")));
  autostart_.fail_removals(os_error_text(EPERM));
  EXPECT_EQ(error("autostart_set", R"({"enable":false})"),
            format_text(texts::kAutostartRemoveFailed, os_error_text(EPERM)));
}

}  // namespace
}  // namespace vantrel::commands
