// Property: a node written as a share link the way published encoders write it
// parses back to the same fields.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "import/new_node.hpp"
#include "import/share_link.hpp"
#include "link_writer.hpp"
#include "node_printer.hpp"

namespace vantrel {
namespace {

// Draws random nodes for the round trips. Each public method fills only fields that its kind of
// link can carry and keeps out characters the link form cannot hold; a value that breaks this
// would fail the comparison without any fault in the parser.
class NodeGenerator {
 public:
  explicit NodeGenerator(unsigned seed) : random_(seed) {}

  Node vless_or_trojan(Protocol protocol) {
    Node node = base(protocol);
    // The userinfo is taken as written, so it cannot hold '@' or '#'.
    const std::string secret = text(1, 24, "@#");
    if (protocol == Protocol::Vless) {
      node.uuid = secret;
      node.flow = maybe_text();
    } else {
      node.password = secret;
    }
    node.network = pick(std::vector<Network>{Network::Tcp, Network::Ws, Network::Grpc});
    node.tls = coin();
    // Reality is drawn only on top of tls, so a node with reality but no tls does not occur.
    node.reality = node.tls && coin();
    node.public_key = maybe_text();
    node.short_id = maybe_text();
    node.fingerprint = maybe_text();
    node.spider_x = maybe_text();
    node.sni = maybe_text();
    node.host = maybe_text();
    node.path = maybe_text();
    node.alpn = alpn();
    return node;
  }

  Node vmess() {
    Node node = base(Protocol::Vmess);
    // Replaces the trimmed name from base: here it may be empty or have spaces at its ends,
    // because a vmess name travels inside the encoded payload and not at the end of the line.
    node.name = text(0, 12, "");
    node.uuid = maybe_text();
    node.security = maybe_text();
    node.network = pick(std::vector<Network>{Network::Tcp, Network::Ws, Network::Grpc});
    node.tls = coin();
    // The payload drops empty host, path and sni.
    node.host = maybe_non_empty_text();
    node.path = maybe_non_empty_text();
    node.sni = maybe_non_empty_text();
    node.alpn = alpn();
    return node;
  }

  Node shadowsocks() {
    Node node = base(Protocol::Shadowsocks);
    // The cipher ends at the first ':' in "cipher:password", so it may not contain one; the
    // password may.
    node.cipher = text(0, 20, ":");
    node.password = text(0, 20, "");
    return node;
  }

  Node socks() {
    Node node = base(Protocol::Socks5);
    // A user name alone could itself read as base64; the writer always pairs it.
    if (coin()) {
      // Three shapes come out: both fields in half the nodes, a password alone in a quarter and
      // neither in a quarter. The user name excludes ':' because that separates it from the
      // password.
      node.username = text(1, 12, ":");
      node.password = text(1, 12, "");
    } else if (coin()) {
      node.password = text(1, 12, "");
    }
    return node;
  }

 private:
  Node base(Protocol protocol) {
    static const std::vector<std::string> kAddresses = {
        "example.com", "1.2.3.4", "2001:db8::1", "::1", "xn--fiqs8s.example", "host-1"};
    // Names are non-empty and carry no surrounding white space (the line is trimmed).
    std::string name = text(1, 16, "");
    while (name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) name = "n";
    // The remainder covers 0 to 65535, the full range of the port type, so the cast loses nothing.
    return new_node(std::move(name), protocol, pick(kAddresses),
                    static_cast<std::uint16_t>(random_() % 65536));
  }

  bool coin() { return random_() % 2 == 0; }

  // The choices must not be empty, since the remainder divides by their number.
  template <typename T>
  T pick(const std::vector<T>& choices) {
    return choices[random_() % choices.size()];
  }

  // Printable ASCII and a few multi-byte characters, minus `excluded`.
  std::string text(std::size_t min, std::size_t max, std::string_view excluded) {
    static const std::vector<std::string> kExtra = {"\xE9\xA6\x99", "\xE6\xB8\xAF", "\xC3\xA9",
                                                    "\xF0\x9F\x9A\x80"};
    // Lengths count bytes, not characters. The range includes both ends: min 1 and max 24 give 1 +
    // 0..23.
    const std::size_t length = min + random_() % (max - min + 1);
    std::string out;
    // A multi-byte character may overshoot the target: at 7 of 8 bytes a four-byte one makes 11.
    // An excluded character adds nothing, so the loop simply draws again.
    while (out.size() < length) {
      if (random_() % 8 == 0) {
        out.append(pick(kExtra));
        continue;
      }
      // Space plus 0 to 94 spans 0x20 to 0x7E, the printable ASCII characters.
      const char c = static_cast<char>(' ' + random_() % 95);
      if (excluded.find(c) == std::string_view::npos) out.push_back(c);
    }
    return out;
  }

  // Yields both no value and, at times, an empty one, so the round trip must keep the two apart.
  std::optional<std::string> maybe_text() {
    if (coin()) return std::nullopt;
    return text(0, 10, "");
  }

  std::optional<std::string> maybe_non_empty_text() {
    if (coin()) return std::nullopt;
    return text(1, 10, "");
  }

  std::vector<std::string> alpn() {
    std::vector<std::string> list;
    if (coin()) return list;
    const std::size_t count = 1 + random_() % 3;
    // Entries are joined by commas in a link, so a comma inside one would split it in two on
    // parsing.
    for (std::size_t i = 0; i < count; ++i) list.push_back(text(0, 8, ","));
    return list;
  }

  std::mt19937 random_;
};

TEST(LinkRoundTrip, WrittenLinksParseBackToTheSameFields) {
  // A fixed seed lets a failing link be reproduced by running the test again.
  NodeGenerator generator(20240611);
  std::vector<Node> nodes;
  for (int i = 0; i < 300; ++i) {
    nodes.push_back(generator.vless_or_trojan(Protocol::Vless));
    nodes.push_back(generator.vless_or_trojan(Protocol::Trojan));
    nodes.push_back(generator.vmess());
    nodes.push_back(generator.shadowsocks());
    nodes.push_back(generator.socks());
  }
  for (const Node& node : nodes) {
    const std::string link = testing::write_share_link(node);
    SCOPED_TRACE(link);
    auto parsed = parse_share_link(link);
    ASSERT_TRUE(parsed.has_value());
    // Parsing gives each node a new id, so the original id is copied over before whole nodes are
    // compared.
    EXPECT_NE(parsed->id, node.id);
    parsed->id = node.id;
    EXPECT_EQ(*parsed, node);
  }
}

TEST(LinkRoundTrip, VmessPayloadInEveryBase64Form) {
  NodeGenerator generator(7);
  using testing::Base64Form;
  for (int i = 0; i < 50; ++i) {
    const Node node = generator.vmess();
    // The same payload is written in both alphabets, with and without padding, and must parse to
    // the same node each time.
    for (auto form : {Base64Form::StandardPadded, Base64Form::StandardUnpadded,
                      Base64Form::UrlSafePadded, Base64Form::UrlSafeUnpadded}) {
      const std::string link = testing::write_vmess_link(node, form);
      SCOPED_TRACE(link);
      auto parsed = parse_share_link(link);
      ASSERT_TRUE(parsed.has_value());
      parsed->id = node.id;
      EXPECT_EQ(*parsed, node);
    }
  }
}

}  // namespace
}  // namespace vantrel
