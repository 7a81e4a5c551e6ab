#pragma once
// The host-and-port text of share links.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// A port text: decimal digits with at most one leading '+', value 0..65535.
// Signs, spaces and any other byte fail.
std::optional<std::uint16_t> parse_port(std::string_view text);

// "[host]:port" (the host between the brackets, possibly empty, not checked to
// be IPv6) or "host:port" split at the LAST ':' (so a bare IPv6 address gives
// the number after its last ':' as port). The port text must not be empty.
std::optional<HostPort> parse_host_port(std::string_view text);

}  // namespace vantrel
