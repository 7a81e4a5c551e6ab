/*
 * Builds a node from an id and four given values, leaving its other fields at the defaults of
 * Node. Both public forms share one helper and differ only in where the id comes from.
 */
#include "import/new_node.hpp"

#include <utility>

#include "util/uuid.hpp"

namespace vantrel {

namespace {

Node node_with_id(std::string id, std::string name, Protocol protocol, std::string address,
                  std::uint16_t port) {
  Node node;
  node.id = std::move(id);
  node.name = std::move(name);
  node.protocol = protocol;
  node.address = std::move(address);
  node.port = port;
  return node;
}

}  // namespace

Node new_node(std::string name, Protocol protocol, std::string address, std::uint16_t port) {
  return node_with_id(new_uuid_v4(), std::move(name), protocol, std::move(address), port);
}

// The caller owns the generator and can pass the same one for a whole batch.
Node new_node(std::string name, Protocol protocol, std::string address, std::uint16_t port,
              UuidGenerator& ids) {
  return node_with_id(ids.next(), std::move(name), protocol, std::move(address), port);
}

}  // namespace vantrel
