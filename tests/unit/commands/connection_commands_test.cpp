/*
 * Sends connection, log and system proxy commands through the real command table and checks what
 * they leave behind in the in-memory proxy store, the temporary data folder and the shared state.
 * The fixture first gives the store a user's proxy and then takes the snapshot, and that order
 * lets a test tell the user's values from the ones a command wrote. A test typically sets state
 * directly, sends a command through ok or error, and reads the store and the flag file afterwards.
 * conn_start is driven only as far as its argument errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/connection/conn_records.hpp"
#include "core/connection/system_proxy.hpp"
#include "texts.hpp"
#include "unit/commands/command_bench.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;

class ConnectionCommands : public test::CommandBench {
 protected:
  // The bench's constructor has already run, so the state, the store and the data folder path are
  // set when this body uses them.
  ConnectionCommands() {
    // The user's own proxy, as the start-up snapshot found it.
    proxy_->put(ProxyValueName::Enable, dword_value(1));
    proxy_->put(ProxyValueName::Server, string_value("corp.example:3128"));
    proxy_->put(ProxyValueName::Override, string_value("<local>;*.corp"));
    *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);
    // The bench only sets the path; tests here write files into the folder before any command has
    // run.
    fs::create_directories(state_->data_dir);
  }
  bool flag() { return proxy_flag_present(state_->data_dir); }
  // Reads the inner store even while a test has a wrapper in state_->system_proxy, so it shows
  // what really got through the wrapper.
  std::optional<ProxyValue> value(ProxyValueName name) { return proxy_->get(name); }
};

// Not holding the proxy (no snapshot file), a stop leaves every value as
// the user has it now, even one changed since start-up.
TEST_F(ConnectionCommands, StopWithoutAConnectionLeavesTheProxyAloneAndForgetsTheLastNode) {
  // The live values now differ from the snapshot, so a wrong restore would show as
  // corp.example:3128 with Enable back at 1.
  proxy_->put(ProxyValueName::Server, string_value("changed.example:8080"));
  proxy_->put(ProxyValueName::Enable, dword_value(0));
  // The flag is written without a snapshot file beside it. The flag alone must not make the stop
  // restore anything, yet the stop still has to remove it.
  write_proxy_flag(state_->data_dir);
  // Counted after the set-up writes, so an equal count later proves that the stop wrote nothing,
  // not even a value that was already there.
  const std::size_t writes = proxy_->write_count();
  ASSERT_TRUE(write_last_connection(state_->data_dir, LastConnection{"n1"}).has_value());
  {
    // The inner scope releases the lock before conn_stop, which runs on this same thread and
    // answers from this state.
    auto conn = state_->conn.lock();
    conn->error = "上次的错误";
    conn->http_port = 2001;
  }
  const std::string answer = ok("conn_stop");
  ConnStatus expected;
  expected.error = "上次的错误";
  expected.http_port = 2001;
  EXPECT_EQ(answer, serialize_conn_status(expected));
  EXPECT_EQ(proxy_->write_count(), writes);
  EXPECT_EQ(value(ProxyValueName::Server), string_value("changed.example:8080"));
  EXPECT_EQ(value(ProxyValueName::Override), string_value("<local>;*.corp"));
  EXPECT_EQ(value(ProxyValueName::Enable), dword_value(0));
  EXPECT_FALSE(flag());
  EXPECT_FALSE(fs::exists(state_->data_dir / kLastConnectionFile));
}

// The rows rest on the manual clock standing still. A start 75 seconds ago gives 75; a start 30
// seconds ahead gives 0, where an unsigned subtraction would wrap to a huge number; a start of 0
// gives 0, not the whole Unix time. When idle, the stored 9 is answered unchanged.
TEST_F(ConnectionCommands, StatusComputesTheUptimeWhileRunningOnly) {
  const std::uint64_t now = clock_->unix_seconds();
  struct Case {
    ConnState state;
    std::uint64_t started;
    std::uint64_t stored_uptime;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {.state = ConnState::Running, .started = now - 75, .stored_uptime = 0, .expected = 75},
      {.state = ConnState::Running, .started = now + 30, .stored_uptime = 9, .expected = 0},
      {.state = ConnState::Running, .started = 0, .stored_uptime = 9, .expected = 0},
      {.state = ConnState::Idle, .started = now - 75, .stored_uptime = 9, .expected = 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_text("{} {}", conn_state_text(c.state), c.started));
    {
      auto conn = state_->conn.lock();
      conn->state = c.state;
      conn->uptime_secs = c.stored_uptime;
    }
    state_->conn_started_at = c.started;
    // Copies the status through a temporary guard that is gone at the end of the statement, so the
    // command below can take the lock.
    ConnStatus expected = state_->conn.lock().operator*();
    expected.uptime_secs = c.expected;
    EXPECT_EQ(ok("conn_status"), serialize_conn_status(expected));
    EXPECT_EQ(state_->conn.lock()->uptime_secs, c.expected);  // written back
  }
  // Before any connection the built-in ports are answered, whatever the settings.
  *state_->conn.lock() = ConnStatus{};
  state_->settings->lock()->socks_port = 3000;
  EXPECT_EQ(ok("conn_status"), serialize_conn_status(ConnStatus{}));
}

TEST_F(ConnectionCommands, LogRecentAnswersTheNewestLinesFirst) {
  for (int i = 1; i <= 120; ++i) state_->log_ring->push(format_text("line {}", i));
  auto lines = [](int newest, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
      if (i > 0) out += ",";
      out += format_text(R"("line {}")", newest - i);
    }
    return out + "]";
  };
  struct Case {
    std::string_view payload;
    std::string expected;
  };
  // Null counts as no limit given, while 0 is a real limit and gives an empty array. Limits above
  // the stock are cut to the 120 lines there are, even the largest 64-bit value.
  const Case cases[] = {
      {.payload = "{}", .expected = lines(120, 100)},
      {.payload = R"({"limit":null})", .expected = lines(120, 100)},
      {.payload = R"({"limit":0})", .expected = "[]"},
      {.payload = R"({"limit":3})", .expected = lines(120, 3)},
      {.payload = R"({"limit":1000})", .expected = lines(120, 120)},
      {.payload = R"({"limit":18446744073709551615})", .expected = lines(120, 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(ok("log_recent", c.payload), c.expected);
  }
  // A limit of the wrong kind is refused; it does not fall back to the default of 100.
  for (std::string_view bad : {R"({"limit":-1})", R"({"limit":2.5})", R"({"limit":"5"})",
                               R"({"limit":1e2})", R"({"limit":true})"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(
        error("log_recent", bad).starts_with("invalid args `limit` for command `log_recent`: "));
  }
  EXPECT_EQ(ok("log_clear"), "null");
  EXPECT_EQ(ok("log_recent"), "[]");
}

TEST_F(ConnectionCommands, SysproxySetOnPointsAtTheHttpPortAndWritesTheFlag) {
  state_->settings->lock()->http_port = 2345;
  // The fixture leaves Enable at 1, so it is cleared first; otherwise the 1 checked below would
  // prove nothing.
  proxy_->put(ProxyValueName::Enable, dword_value(0));
  const auto broadcasts = proxy_->broadcast_count();
  EXPECT_EQ(ok("sysproxy_set", R"({"enable":true})"), "true");
  EXPECT_EQ(value(ProxyValueName::Enable), dword_value(1));
  EXPECT_EQ(value(ProxyValueName::Server), string_value("127.0.0.1:2345"));
  // The user's override is replaced, not extended: the *.corp entry is gone.
  EXPECT_EQ(value(ProxyValueName::Override), string_value("<local>"));
  // Three values are written but one broadcast goes out for the whole switch.
  EXPECT_EQ(proxy_->broadcast_count(), broadcasts + 1);
  EXPECT_TRUE(flag());
  EXPECT_EQ(ok("sysproxy_get"), "true");
  EXPECT_EQ(state_->conn.lock()->state, ConnState::Idle);  // the engine is not touched
}

TEST_F(ConnectionCommands, SysproxySetOffKeepsOurTextsAndRemovesTheFlag) {
  ok("sysproxy_set", R"({"enable":true})");
  EXPECT_EQ(ok("sysproxy_set", R"({"enable":false})"), "false");
  EXPECT_EQ(value(ProxyValueName::Enable), dword_value(0));
  // The settings are untouched in this test, so this is the default HTTP port.
  EXPECT_EQ(value(ProxyValueName::Server), string_value("127.0.0.1:10819"));
  EXPECT_EQ(value(ProxyValueName::Override), string_value("<local>"));
  EXPECT_FALSE(flag());
  EXPECT_EQ(ok("sysproxy_get"), "false");
  // The next stop writes the user's values back.
  ok("conn_stop");
  // The flag is already gone here and the values still come back, so the stop does not go by the
  // flag when it decides to restore.
  EXPECT_EQ(value(ProxyValueName::Server), string_value("corp.example:3128"));
  EXPECT_EQ(value(ProxyValueName::Enable), dword_value(1));
}

// The flag is written before the first proxy write, so a crash in between
// is recovered like a crash while connected; a failed switch keeps it.
TEST_F(ConnectionCommands, SysproxySetOnFailureKeepsTheFlagWrittenAhead) {
  // The switch writes three values, and the loop lets the first, the second and the third write
  // fail in turn.
  for (std::size_t failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    // Removed before each round, so the flag found afterwards was written by that round's command.
    remove_proxy_flag(state_->data_dir);
    state_->system_proxy = std::make_shared<FailingNthWriteStore>(proxy_, failing);
    const std::string text = error("sysproxy_set", R"({"enable":true})");
    EXPECT_TRUE(text.starts_with(format_text(texts::kEnableProxyFailed, ""))) << text;
    EXPECT_TRUE(flag());
    EXPECT_TRUE(fs::exists(state_->data_dir / kProxySnapshotFile));
  }
  // The flag is still there from the last round. A switch-off that fails on its first write must
  // leave it, because the proxy values have not been changed back.
  state_->system_proxy = std::make_shared<FailingNthWriteStore>(proxy_, 1);
  const std::string text = error("sysproxy_set", R"({"enable":false})");
  EXPECT_TRUE(text.starts_with(format_text(texts::kDisableProxyFailed, ""))) << text;
  EXPECT_TRUE(flag());
}

TEST_F(ConnectionCommands, SysproxySetOnWritesNothingWhenTheSnapshotCannotBeKept) {
  proxy_->put(ProxyValueName::Enable, dword_value(0));
  // The count must stay the same because the snapshot comes before the first proxy write: without
  // it on disk the user's values could not be brought back later.
  const auto writes = proxy_->write_count();
  break_data_dir();
  const std::string text = error("sysproxy_set", R"({"enable":true})");
  EXPECT_TRUE(text.starts_with(format_text(texts::kEnableProxyFailed, ""))) << text;
  EXPECT_EQ(proxy_->write_count(), writes);
  EXPECT_EQ(value(ProxyValueName::Enable), dword_value(0));
}

TEST_F(ConnectionCommands, SysproxySetAnswersTheStateReadBack) {
  proxy_->put(ProxyValueName::Enable, dword_value(0));
  // The writes do not reach the store, so Enable stays 0 and the command answers false although
  // true was asked for.
  state_->system_proxy = std::make_shared<DroppingWritesStore>(proxy_);
  EXPECT_EQ(ok("sysproxy_set", R"({"enable":true})"), "false");
  // A store that cannot be opened is answered as false with an ok result, not as an error.
  proxy_->set_openable(false);
  state_->system_proxy = proxy_;
  EXPECT_EQ(ok("sysproxy_get"), "false");
}

TEST_F(ConnectionCommands, ConnStartReadsItsArgumentInTheTask) {
  EXPECT_EQ(error("conn_start"),
            format_text(texts::kInvalidArgs, "nodeId", "conn_start",
                        format_text(texts::kMissingRequiredKey, "conn_start", "nodeId")));
  // No node has been added, so a well-formed id gets past the argument check and fails at the
  // lookup.
  EXPECT_EQ(error("conn_start", R"({"nodeId":"nope"})"), texts::kNodeNotFound);
  EXPECT_EQ(error("sysproxy_set"),
            format_text(texts::kInvalidArgs, "enable", "sysproxy_set",
                        format_text(texts::kMissingRequiredKey, "sysproxy_set", "enable")));
}

}  // namespace
}  // namespace vantrel::commands
