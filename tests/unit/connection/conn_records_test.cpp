/*
 * Pins the exact JSON text of the connection status and of the last-connection record, and what
 * the reader of the latter accepts. Serialised output is compared as whole strings, so key order,
 * the absence of spaces and null for unset optionals are all part of the format. The reader goes
 * through a table of good and malformed inputs with one shared assertion.
 */
#include "core/connection/conn_records.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ConnRecords, StatusAnswerForm) {
  EXPECT_EQ(serialize_conn_status(ConnStatus{}),
            R"({"state":"Idle","node_id":null,"node_name":null,"socks_port":10818,)"
            R"("http_port":10819,"uptime_secs":0,"error":null})");
  // The quotes inside the name must come out escaped, while the Chinese characters stay as they
  // are.
  ConnStatus running{.state = ConnState::Running,
                     .node_id = "id-1",
                     .node_name = "香港 \"01\"",
                     .socks_port = 2000,
                     .http_port = 2001,
                     .uptime_secs = 42,
                     .error = "old"};
  EXPECT_EQ(serialize_conn_status(running),
            R"({"state":"Running","node_id":"id-1","node_name":"香港 \"01\"",)"
            R"("socks_port":2000,"http_port":2001,"uptime_secs":42,"error":"old"})");
  // Idle and Running already appear in the full records above; these two texts do not.
  for (auto [state, text] :
       {std::pair{ConnState::Starting, "Starting"}, std::pair{ConnState::Stopping, "Stopping"}}) {
    EXPECT_EQ(conn_state_text(state), text);
  }
}

TEST(ConnRecords, LastConnectionReadsOnlyAStringNodeId) {
  struct Case {
    std::string_view text;
    std::optional<std::string> node_id;
  };
  const Case cases[] = {
      {.text = R"({"node_id":"abc"})", .node_id = "abc"},
      {.text = R"({"node_id":"abc","other":1})", .node_id = "abc"},
      {.text = R"({"node_id":""})", .node_id = ""},
      {.text = R"({})", .node_id = std::nullopt},
      {.text = R"({"node_id":7})", .node_id = std::nullopt},
      {.text = R"({"node_id":null})", .node_id = std::nullopt},
      {.text = R"(["abc"])", .node_id = std::nullopt},
      {.text = R"("abc")", .node_id = std::nullopt},
      {.text = R"({"node_id":"abc")", .node_id = std::nullopt},
      {.text = "", .node_id = std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.text));
    const auto last = read_last_connection(row.text);
    // Comparing optionals keeps an empty id apart from a missing one: {"node_id":""} must give a
    // present empty string, {} gives nothing.
    EXPECT_EQ(last ? std::optional(last->node_id) : std::nullopt, row.node_id);
  }
  EXPECT_EQ(serialize_last_connection({"n-1"}), R"({"node_id":"n-1"})");
}

}  // namespace
}  // namespace vantrel
