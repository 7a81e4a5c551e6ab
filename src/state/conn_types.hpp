#pragma once
// The connection status with its state, and the start-up snapshot of the
// user's proxy values, as the shared state holds them. Their texts and files
// are the connection engine's (core/connection/conn_records.hpp).

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

// Only Idle and Running are ever stored.
enum class ConnState { Idle, Starting, Running, Stopping };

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

// The user's proxy values found at start-up; every restore writes them back.
struct ProxyBackup {
  std::optional<std::string> server;
  std::optional<std::string> override;
  bool enable = false;

  friend bool operator==(const ProxyBackup&, const ProxyBackup&) = default;
};

}  // namespace vantrel
