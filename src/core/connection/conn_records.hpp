#pragma once
// The connection engine's small records: the connection status with its
// state, the start-up snapshot of the user's proxy values, and the node of
// the last successful connection (`last-connection.json`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

// Only Idle and Running are ever stored.
enum class ConnState { Idle, Starting, Running, Stopping };

// "Idle", "Starting", "Running", "Stopping".
std::string_view conn_state_text(ConnState state);

struct ConnStatus {
  ConnState state = ConnState::Idle;
  std::optional<std::string> node_id;
  std::optional<std::string> node_name;
  std::uint16_t socks_port = 10818;
  std::uint16_t http_port = 10819;
  std::uint64_t uptime_secs = 0;
  // The text of the last final connect failure; kept until the next success.
  std::optional<std::string> error;

  friend bool operator==(const ConnStatus&, const ConnStatus&) = default;
};

// The compact JSON answer: the seven keys in field order, absent texts as
// null.
std::string serialize_conn_status(const ConnStatus& status);

// The user's proxy values found at start-up; every restore writes them back.
struct ProxyBackup {
  std::optional<std::string> server;
  std::optional<std::string> override;
  bool enable = false;

  friend bool operator==(const ProxyBackup&, const ProxyBackup&) = default;
};

inline constexpr std::string_view kLastConnectionFile = "last-connection.json";

// The content of last-connection.json.
struct LastConnection {
  std::string node_id;
};

// {"node_id":"..."}, compact.
std::string serialize_last_connection(const LastConnection& last);
// The node id of a last-connection text: nothing unless the text is a JSON
// object whose `node_id` is a string (other keys are ignored).
std::optional<LastConnection> read_last_connection(std::string_view text);

// Writes the file straight to its name in `data_dir` (0600).
Result<void> write_last_connection(const std::filesystem::path& data_dir,
                                   const LastConnection& last);
// Reads it; nothing when it is missing, unreadable, not UTF-8 or not of the
// form above.
std::optional<LastConnection> load_last_connection(const std::filesystem::path& data_dir);
// Deletes it; any failure, a missing file included, is ignored.
void remove_last_connection(const std::filesystem::path& data_dir);

}  // namespace vantrel
