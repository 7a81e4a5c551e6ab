#pragma once
// The one constructor of imported nodes.

#include <cstdint>
#include <string>

#include "records/node.hpp"
#include "util/uuid.hpp"

namespace vantrel {

// A node with a fresh random version-4 id, the given name, protocol, address
// and port, every optional field absent, tcp, TLS and REALITY off and an empty
// ALPN list. Two calls never share an id.
Node new_node(std::string name, Protocol protocol, std::string address, std::uint16_t port);
// The same with the id taken from `ids` (imports of many nodes).
Node new_node(std::string name, Protocol protocol, std::string address, std::uint16_t port,
              UuidGenerator& ids);

}  // namespace vantrel
