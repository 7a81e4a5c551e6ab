#include "import/new_node.hpp"

#include <utility>

#include "util/uuid.hpp"

namespace vantrel {

Node new_node(std::string name, Protocol protocol, std::string address, std::uint16_t port) {
  Node node;
  node.id = new_uuid_v4();
  node.name = std::move(name);
  node.protocol = protocol;
  node.address = std::move(address);
  node.port = port;
  return node;
}

}  // namespace vantrel
