#pragma once
// The connection engine's small records: the status text, and the node of
// the last successful connection (`last-connection.json`). The status and
// the proxy snapshot types live with the shared state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/conn_types.hpp"
#include "util/result.hpp"

namespace vantrel {

// "Idle", "Starting", "Running", "Stopping".
std::string_view conn_state_text(ConnState state);

// The compact JSON answer: the seven keys in field order, absent texts as
// null.
std::string serialize_conn_status(const ConnStatus& status);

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
