// The duplicate key of the merge.
#include <optional>
#include <string>
#include <string_view>

#include "import/import_text.hpp"
#include "util/text.hpp"

namespace vantrel {

namespace {

// JSON string escaping as the compact writer does it: quote, backslash and
// control characters only; everything else, non-ASCII included, as is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out.append(",\"").append(key).append("\":");
  if (value) {
    append_json_string(out, *value);
  } else {
    out.append("null");
  }
}

bool all_valid_utf8(const Node& node) {
  const auto valid = [](const std::optional<std::string>& text) {
    return !text || is_valid_utf8(*text);
  };
  if (!is_valid_utf8(node.address)) return false;
  for (const auto* field : {&node.uuid, &node.username, &node.password, &node.cipher,
                            &node.security, &node.flow, &node.public_key, &node.short_id,
                            &node.fingerprint, &node.spider_x, &node.sni, &node.host, &node.path}) {
    if (!valid(*field)) return false;
  }
  for (const std::string& entry : node.alpn) {
    if (!is_valid_utf8(entry)) return false;
  }
  return true;
}

// The definition of the fingerprint, through the record writer itself.
std::string fingerprint_by_record_writer(const Node& node) {
  Node key = clone_node(node);
  key.id.clear();
  key.name.clear();
  key.latency_ms.reset();
  key.sub_id.reset();
  key.remark.reset();
  key.via.reset();
  std::string out;
  serialize_node(key, out);
  return out;
}

}  // namespace

std::string node_fingerprint(const Node& node) {
  // The record writer replaces invalid UTF-8; leave that case to it.
  if (!all_valid_utf8(node)) return fingerprint_by_record_writer(node);
  // The same bytes as the record writer on the cleared copy, written directly:
  // a merge computes one per node of the list and of the batch, and building
  // a JSON document for each costs several times more.
  std::string out;
  out.reserve(256);
  out.append(R"({"id":"","name":"","protocol":)");
  append_json_string(out, protocol_text(node.protocol));
  out.append(",\"address\":");
  append_json_string(out, node.address);
  out.append(",\"port\":").append(std::to_string(node.port));
  append_field(out, "uuid", node.uuid);
  append_field(out, "username", node.username);
  append_field(out, "password", node.password);
  append_field(out, "cipher", node.cipher);
  append_field(out, "security", node.security);
  append_field(out, "flow", node.flow);
  out.append(",\"network\":");
  append_json_string(out, network_text(node.network));
  out.append(node.tls ? ",\"tls\":true" : ",\"tls\":false");
  out.append(node.reality ? ",\"reality\":true" : ",\"reality\":false");
  append_field(out, "public_key", node.public_key);
  append_field(out, "short_id", node.short_id);
  append_field(out, "fingerprint", node.fingerprint);
  append_field(out, "spider_x", node.spider_x);
  append_field(out, "sni", node.sni);
  append_field(out, "host", node.host);
  append_field(out, "path", node.path);
  out.append(",\"alpn\":[");
  for (std::size_t i = 0; i < node.alpn.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, node.alpn[i]);
  }
  out.append(R"(],"latency_ms":null,"sub_id":null,"remark":null,"via":null})");
  return out;
}

}  // namespace vantrel
