/*
 * Turns the connection status into its JSON answer and keeps the record of the last connected node
 * on disk. Writing goes from record to text to private file; loading goes the other way, with
 * checks on the bytes before the JSON is read. Loading reports each kind of bad content as no
 * record, so callers need to handle only presence or absence.
 */
#include "core/connection/conn_records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "util/os_error.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"

namespace vantrel {

std::string_view conn_state_text(ConnState state) {
  switch (state) {
    case ConnState::Idle: return "Idle";
    case ConnState::Starting: return "Starting";
    case ConnState::Running: return "Running";
    case ConnState::Stopping: return "Stopping";
  }
  return "Idle";
}

namespace {

// An absent text becomes JSON null, which keeps it distinct from a present but empty one.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

std::string serialize_conn_status(const ConnStatus& status) {
  json::Value value = json::Value::object();
  value["state"] = std::string(conn_state_text(status.state));
  value["node_id"] = optional_text(status.node_id);
  value["node_name"] = optional_text(status.node_name);
  value["socks_port"] = status.socks_port;
  value["http_port"] = status.http_port;
  value["uptime_secs"] = status.uptime_secs;
  value["error"] = optional_text(status.error);
  return json::dump_compact(value);
}

std::string serialize_last_connection(const LastConnection& last) {
  json::Value value = json::Value::object();
  value["node_id"] = last.node_id;
  return json::dump_compact(value);
}

std::optional<LastConnection> read_last_connection(std::string_view text) {
  // The parser throws on malformed text; the handler below turns that into an empty result, so a
  // damaged file cannot end the caller.
  try {
    const auto value = json::Value::parse(text);
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find("node_id");
    // The end check must come first, because the iterator may not be dereferenced when the key is
    // absent.
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return LastConnection{found->get<std::string>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<void> write_last_connection(const std::filesystem::path& data_dir,
                                   const LastConnection& last) {
  const std::string content = serialize_last_connection(last);
  const auto path = data_dir / kLastConnectionFile;
  return write_private_file(path, content);
}

std::optional<LastConnection> load_last_connection(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kLastConnectionFile, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // Reaching the end of the file is the normal outcome, so only `bad()`, a real read error, counts
  // as failure here.
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return read_last_connection(text);
}

void remove_last_connection(const std::filesystem::path& data_dir) {
  // Passing an error code selects the overload of `remove` that reports file system errors through
  // it instead of throwing.
  std::error_code ignored;
  std::filesystem::remove(data_dir / kLastConnectionFile, ignored);
}

}  // namespace vantrel
