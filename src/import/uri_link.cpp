// The URI grammar shared by vless and trojan links.
#include <string>
#include <utility>

#include "import/detail/scheme_links.hpp"
#include "import/host_port.hpp"
#include "import/percent.hpp"

namespace vantrel::detail {
namespace {

// Applies one query pair; keys match exactly and case-sensitively, a later
// pair replaces an earlier value of the same field.
void apply_query_pair(Node& node, QueryPair pair) {
  const std::string_view key = pair.key;
  std::string& value = pair.value;
  if (key == "type") {
    node.network = network_from_alias(value);
  } else if (key == "security") {
    if (value == "tls") {
      node.tls = true;
    } else if (value == "reality") {
      node.tls = true;
      node.reality = true;
    } else if (value == "none" && node.protocol == Protocol::Trojan) {
      // Trojan runs over TLS unless the link turns it off explicitly.
      node.tls = false;
      node.reality = false;
    }
  } else if (key == "sni" || key == "serverName") {
    node.sni = std::move(value);
  } else if (key == "fp" || key == "fingerprint") {
    node.fingerprint = std::move(value);
  } else if (key == "pbk" || key == "publicKey") {
    node.public_key = std::move(value);
  } else if (key == "sid" || key == "shortId") {
    node.short_id = std::move(value);
  } else if (key == "spx" || key == "spiderX") {
    node.spider_x = std::move(value);
  } else if (key == "flow") {
    node.flow = std::move(value);
  } else if (key == "host") {
    node.host = std::move(value);
  } else if (key == "path") {
    node.path = std::move(value);
  } else if (key == "alpn") {
    node.alpn = split_comma_list(value);
  }
}

}  // namespace

std::string_view strip_path_slash(std::string_view host_port) {
  if (host_port.ends_with('/')) host_port.remove_suffix(1);
  return host_port;
}

std::optional<Node> parse_uri_link(Node node, std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::string_view main = text.substr(0, hash);
  if (hash != std::string_view::npos && hash + 1 < text.size()) {
    node.name = percent_decode(text.substr(hash + 1));
  }
  const std::size_t at = main.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view after_at = main.substr(at + 1);
  const std::size_t question = after_at.find('?');
  const std::string_view host_port_text = strip_path_slash(after_at.substr(0, question));
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : after_at.substr(question + 1);

  auto host_port = parse_host_port(host_port_text);
  if (!host_port) return std::nullopt;
  node.address = std::move(host_port->host);
  node.port = host_port->port;

  std::optional<std::string> service_name;
  QueryPairs pairs(query);
  while (auto pair = pairs.next_query_pair()) {
    if (pair->key == "serviceName") service_name = pair->value;
    apply_query_pair(node, std::move(*pair));
  }
  // gRPC links name their service in serviceName; the node keeps it in path.
  if (node.network == Network::Grpc && !node.path && service_name) {
    node.path = std::move(service_name);
  }
  return node;
}

}  // namespace vantrel::detail
