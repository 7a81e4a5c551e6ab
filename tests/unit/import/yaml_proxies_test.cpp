/*
 * Checks how the entries of a YAML proxies list become nodes, and which message results when none
 * of them do. Most tests pass the text through parse_nodes, while a few call parse_yaml_proxies
 * directly to reach the reader without the body checks before it. Two helpers unpack the result
 * into a single node or an error detail, and the tables compare these with complete expected
 * values. The later tests cover the reader itself: broken documents, deep nesting, and aliases
 * counted against a node budget.
 */
#include "import/yaml_proxies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/subscription_body.hpp"
#include "node_printer.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

// Parses through the body parser, as every caller does.
NodesOrSubError parse(std::string_view yaml) { return parse_nodes(yaml); }

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// On an error, or on any number of nodes other than one, the caller gets a default Node, which
// then fails its comparison.
Node only_node(std::string_view yaml) {
  const auto result = parse(yaml);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text());
  if (!result || result->size() != 1) return {};
  return result->front();
}

// Returns the bare detail, without the prefix that text() puts in front of it. An unexpected
// success gives an empty string, which matches none of the details expected here.
std::string parse_error(std::string_view yaml) {
  const auto result = parse(yaml);
  EXPECT_FALSE(result.has_value());
  if (result) return {};
  EXPECT_EQ(result.error().kind, SubError::Kind::Parse);
  return result.error().detail;
}

// The count covers all entries of the list, not the number of distinct types; the list part names
// each type with its own count.
std::string no_usable_entry(std::size_t count, std::string_view list) {
  return format_text(texts::kYamlNoUsableEntry, count, list);
}

// Whole nodes are compared, so a field left out of the expected value must still hold its default.
// That is how the table shows that something was ignored: the first entry has a network and a
// plugin, yet its node shows neither.
TEST(YamlProxies, ReadsEveryTypeWithItsFields) {
  struct Case {
    std::string_view yaml;
    Node expected;  // id is not compared
  };
  // Several entries give two spellings of one setting to fix which wins: servername over sni
  // except for trojan, Host over host, and username over user. Values of the wrong kind count as
  // absent, such as the quoted 'true' for tls. The unknown network name websocket leaves the
  // default network in place.
  const Case cases[] = {
      {.yaml = R"(proxies:
  - {name: S, type: ss, server: s.example, port: 8388, cipher: aes-128-gcm, password: pw,
     tls: true, servername: sn, sni: ignored, plugin: obfs, network: ws}
)",
       .expected = {.name = "S",
                    .protocol = Protocol::Shadowsocks,
                    .address = "s.example",
                    .port = 8388,
                    .password = "pw",
                    .cipher = "aes-128-gcm",
                    .tls = true,
                    .sni = "sn"}},
      {.yaml = "proxies:\n  - {type: ss, server: h, port: 1, method: m, password: ''}\n",
       .expected = {.name = "h:1",
                    .protocol = Protocol::Shadowsocks,
                    .address = "h",
                    .port = 1,
                    .password = "",
                    .cipher = "m"}},
      {.yaml = R"(proxies:
  - name: V
    type: vmess
    server: v.example
    port: 443
    uuid: uid
    alterId: 0
    cipher: aes-128-gcm
    tls: true
    sni: sni.example
    network: ws
    client-fingerprint: chrome
    ws-opts:
      path: /ws
      headers:
        Host: host.example
        host: other.example
)",
       .expected = {.name = "V",
                    .protocol = Protocol::Vmess,
                    .address = "v.example",
                    .port = 443,
                    .uuid = "uid",
                    .security = "aes-128-gcm",
                    .network = Network::Ws,
                    .tls = true,
                    .fingerprint = "chrome",
                    .sni = "sni.example",
                    .host = "host.example",
                    .path = "/ws"}},
      // cipher auto gives no security; the gRPC service name replaces a ws path.
      {.yaml = R"(proxies:
  - {type: vmess, server: h, port: 1, uuid: '', cipher: auto, servername: a, sni: b,
     network: grpc, ws-opts: {path: /ws, headers: {host: lower.example}},
     grpc-opts: {grpc-service-name: svc}}
)",
       .expected = {.name = "h:1",
                    .protocol = Protocol::Vmess,
                    .address = "h",
                    .port = 1,
                    .uuid = "",
                    .network = Network::Grpc,
                    .sni = "a",
                    .host = "lower.example",
                    .path = "svc"}},
      {.yaml = R"(proxies:
  - {type: vless, server: h, port: 443, uuid: u, flow: xtls-rprx-vision, tls: false,
     reality-opts: {public-key: PK, short-id: '01'}, client-fingerprint: ff}
)",
       .expected = {.name = "h:443",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u",
                    .flow = "xtls-rprx-vision",
                    .tls = true,
                    .reality = true,
                    .public_key = "PK",
                    .short_id = "01",
                    .fingerprint = "ff"}},
      // reality-opts with a null value still switches REALITY on; an empty flow is absent.
      {.yaml = "proxies:\n  - {type: vless, server: h, port: 1, uuid: u, flow: '', "
               "reality-opts: ~, network: websocket}\n",
       .expected = {.name = "h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u",
                    .tls = true,
                    .reality = true}},
      // Trojan is TLS whatever tls says; sni is preferred over servername.
      {.yaml = "proxies:\n  - {type: trojan, server: t, port: 443, password: pw, tls: false, "
               "servername: b, sni: a, network: grpc, grpc-opts: {grpc-service-name: g}}\n",
       .expected = {.name = "t:443",
                    .protocol = Protocol::Trojan,
                    .address = "t",
                    .port = 443,
                    .password = "pw",
                    .network = Network::Grpc,
                    .tls = true,
                    .sni = "a",
                    .path = "g"}},
      {.yaml = "proxies:\n  - {type: socks5, server: k, port: 1080, user: u, password: p, "
               "tls: 'true'}\n",
       .expected = {.name = "k:1080",
                    .protocol = Protocol::Socks5,
                    .address = "k",
                    .port = 1080,
                    .username = "u",
                    .password = "p"}},
      {.yaml = "proxies:\n  - {type: socks, server: '', port: 0, username: a, user: b, "
               "name: ''}\n",
       .expected =
           {.name = "", .protocol = Protocol::Socks5, .address = "", .port = 0, .username = "a"}},
      // A numeric name is no text: the default name keeps the server text unchanged.
      {.yaml = "proxies:\n  - {type: socks5, server: ' spaced ', port: 65535, name: 42}\n",
       .expected = {.name = " spaced :65535",
                    .protocol = Protocol::Socks5,
                    .address = " spaced ",
                    .port = 65535}},
      // A tcp node still takes the transport options.
      {.yaml = "proxies:\n  - {type: vmess, server: h, port: 1, uuid: u, network: tcp, "
               "ws-opts: {path: /p}}\n",
       .expected = {.name = "h:1",
                    .protocol = Protocol::Vmess,
                    .address = "h",
                    .port = 1,
                    .uuid = "u",
                    .path = "/p"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Node node = only_node(c.yaml);
    Node expected = c.expected;
    // Ids differ from node to node, so the parsed one is copied over before the comparison.
    expected.id = node.id;
    EXPECT_EQ(node, expected);
  }
}

// The unsupported entry in the middle is dropped without an error, and the nodes around it keep
// their order.
TEST(YamlProxies, UsableEntriesWinOverFailedOnes) {
  const auto result = parse(R"(proxies:
  - {type: ss, server: a, port: 1, cipher: m, password: p, name: one}
  - {type: hysteria2, server: b, port: 2, password: p}
  - {type: ss, server: c, port: 3, cipher: m, password: p, name: two}
)");
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ((*result)[0].name, "one");
  EXPECT_EQ((*result)[1].name, "two");
  // Each node needs an id of its own even when entries come from the same document.
  EXPECT_NE((*result)[0].id, (*result)[1].id);
}

// When every entry fails, the message gives the total and then a count for each type, sorted by
// raw bytes. So the empty type comes first, and VMESS sorts before ss because capitals precede
// small letters in ASCII. Type names are case-sensitive: VMESS is counted apart from vmess and is
// not accepted.
TEST(YamlProxies, NoUsableEntryNamesTheFailedTypesInByteOrder) {
  struct Case {
    std::string_view yaml;
    std::string detail;
  };
  // In the ten-entry case the three counted as unknown are the entry without a type, the plain
  // text, and the numeric type 7. An empty type is still text, so it is listed under its own empty
  // name. The counts 1, 1, 2, 1, 3 and 2 add up to the ten entries.
  const Case cases[] = {
      {.yaml = "proxies:\n  - {type: tuic, server: a, port: 1}\n"
               "  - {type: hysteria2, server: a, port: 1}\n"
               "  - {type: hysteria2, server: a, port: 1}\n",
       .detail = no_usable_entry(3, "hysteria2 \xC3\x97 2\xE3\x80\x81tuic \xC3\x97 1")},
      {.yaml = "proxies: []\n", .detail = no_usable_entry(0, texts::kYamlTypesUnknown)},
      // Missing type, a non-mapping entry, missing or mistyped required keys.
      {.yaml = R"(proxies:
  - {server: a, port: 1}
  - just text
  - {type: 7, server: a, port: 1}
  - {type: vmess, server: a, port: 1}
  - {type: vmess, server: a, port: '443', uuid: u}
  - {type: trojan, server: a, port: 1, password: 1234}
  - {type: ss, server: a, port: 1, password: p}
  - {type: ss, server: 5, port: 1, cipher: m, password: p}
  - {type: '', server: a, port: 1}
  - {type: VMESS, server: a, port: 1, uuid: u}
)",
       .detail = no_usable_entry(10,
                                 " \xC3\x97 1\xE3\x80\x81VMESS \xC3\x97 1\xE3\x80\x81"
                                 "ss \xC3\x97 2\xE3\x80\x81trojan \xC3\x97 1\xE3\x80\x81"
                                 "unknown \xC3\x97 3\xE3\x80\x81vmess \xC3\x97 2")},
      // Ports: only a plain integer within 0..65535.
      {.yaml = R"(proxies:
  - {type: socks5, server: a, port: 65536}
  - {type: socks5, server: a, port: -1}
  - {type: socks5, server: a, port: 443.0}
  - {type: socks5, server: a, port: "443"}
  - {type: socks5, server: a}
  - {type: socks5, server: a, port: [1]}
)",
       .detail = no_usable_entry(6, "socks5 \xC3\x97 6")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(parse_error(c.yaml), c.detail);
  }
}

// Separates a missing list from an unreadable document. A proxies key with a null value, in any of
// the three spellings below, reports that there are no proxies; a value of another wrong kind is a
// reader error.
TEST(YamlProxies, DocumentErrors) {
  const std::string no_proxies(texts::kYamlNoProxies);
  EXPECT_EQ(parse_error("proxies:\n"), no_proxies);
  EXPECT_EQ(parse_error("proxies: ~\n"), no_proxies);
  EXPECT_EQ(parse_error("proxies: null\nother: 1\n"), no_proxies);

  // Formatting with an empty detail leaves only the fixed text, so the loop checks the kind of
  // failure without tying itself to the reader's exact wording.
  const std::string reader_prefix = format_text(texts::kYamlReadFailed, "");
  // An empty list alone would give the message about no usable entry. The samples that start with
  // one therefore also show that a later fault, such as a second document, a repeated key or a key
  // that is a list, takes precedence over it.
  for (std::string_view yaml : {
           "proxies: []\n---\nproxies: []\n",
           "proxies: [\n",
           "proxies: 5\n",
           "proxies: {a: 1}\n",
           "proxies: []\nproxies: []\n",
           "proxies: []\n[a]: 1\n",
       }) {
    SCOPED_TRACE(yaml);
    EXPECT_TRUE(parse_error(yaml).starts_with(reader_prefix));
  }
}

// The brackets are balanced, so depth is the only thing wrong with the text. A reader that
// recursed without a limit could exhaust the stack at the larger depth, which would end the whole
// test program instead of failing one test.
TEST(YamlProxies, DeepNestingIsAReaderErrorNotACrash) {
  for (std::size_t depth : {1000u, 100000u}) {
    SCOPED_TRACE(depth);
    const std::string flow = "proxies:\n  - " + std::string(depth, '[') + std::string(depth, ']');
    EXPECT_TRUE(parse_error(flow).starts_with(format_text(texts::kYamlReadFailed, "")));
  }
}

TEST(YamlProxies, HostileDocumentsEndAsReaderErrors) {
  const std::string reader_prefix = format_text(texts::kYamlReadFailed, "");
  // A lone comma once made the reader append empty documents forever.
  const std::string_view documents[] = {",", ",\nproxies:", "proxies:\n,", "proxies: *nowhere\n",
                                        std::string_view()};
  for (std::string_view yaml : documents) {
    SCOPED_TRACE(yaml);
    // Called directly because the body parser answers with the empty error for text that has no
    // proxies key, and the reader would then never see samples such as the lone comma. The last
    // sample is a default view, with a null pointer and zero length.
    const auto result = parse_yaml_proxies(yaml);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SubError::Kind::Parse);
    EXPECT_TRUE(result.error().detail.starts_with(reader_prefix)) << result.error().detail;
  }
}

// Nine levels of ten aliases each stand for 10^9 nodes.
std::string alias_bomb() {
  // The bottom level holds ten plain values. Each later line is a list of ten aliases to the line
  // before, so a1 stands for 100 values, a2 for 1000, and a8 for 10^9, from a text of only a few
  // hundred characters.
  std::string yaml = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Levels are written from the bottom up because an alias may only refer to an anchor that has
  // already appeared.
  for (int level = 1; level < 9; ++level) {
    const std::string below = "*a" + std::to_string(level - 1);
    yaml += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) yaml += (i ? ", " : "") + below;
    yaml += "]\n";
  }
  // Apart from x the entry is complete and would give a node, so a refusal can only come from the
  // size of the expanded alias.
  return yaml + "proxies:\n  - {type: ss, server: h, port: 1, cipher: m, password: p, x: *a8}\n";
}

TEST(YamlProxies, AliasesShareTheirValueWithinABudget) {
  // Many entries built from one anchored mapping and one anchored option block.
  std::string yaml =
      "base: &ws {path: /ws, headers: {Host: cdn.example}}\n"
      "proxies:\n  - &first {type: vmess, server: v, port: 443, uuid: u, network: ws, "
      "ws-opts: *ws, name: first}\n";
  // Each alias repeats the whole first mapping, including the option block it refers to. Fully
  // expanded, that is 21 nodes with keys counted, so 500 aliases come to about 10500, well within
  // the budget of 100000.
  for (int i = 0; i < 500; ++i) yaml += "  - *first\n";
  const auto result = parse(yaml);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  ASSERT_EQ(result->size(), 501u);
  // The last entry is two aliases away from its path and host: one to the first entry, and one
  // from there to the option block.
  EXPECT_EQ(result->back().path, "/ws");
  EXPECT_EQ(result->back().host, "cdn.example");
  // Sharing one anchored mapping must not mean sharing an id, since each list entry becomes a
  // separate node.
  EXPECT_NE(result->front().id, result->back().id);

  // Beyond the budget the document is refused with the reader's parse text.
  const auto bomb = parse(alias_bomb());
  ASSERT_FALSE(bomb.has_value());
  // The message is nested twice: the reader's own reason sits inside the YAML read text, which
  // sits inside the general parse text.
  EXPECT_EQ(bomb.error().text(),
            format_text(texts::kSubParseFailed,
                        format_text(texts::kYamlReadFailed,
                                    "aliases expand to more than 100000 nodes")));
}

TEST(YamlProxies, AMappingKeyOrAnOtherKeyMayHoldAnythingButOnlyProxiesCounts) {
  // Values of other root keys are read without being kept; anchors in them still work.
  const auto result = parse(
      "proxy-groups:\n  - {name: g, proxies: [a, b], nested: {deep: [1, [2, [3]]]}}\n"
      "anchors: {s: &srv shared.example}\n"
      "proxies:\n  - {type: socks5, server: *srv, port: 1080}\n"
      "rules: [a, b, c]\n");
  ASSERT_TRUE(result.has_value()) << result.error().text();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->front().address, "shared.example");
  // The default name is built from the resolved alias, not from the alias as written.
  EXPECT_EQ(result->front().name, "shared.example:1080");
}

// Compares text() rather than the detail, to show that the outer parse text is already there when
// the YAML parser is called without the body parser.
TEST(YamlProxies, ErrorsReachTheCallerWithTheParsePrefix) {
  const auto result = parse_yaml_proxies("proxies:\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(),
            format_text(texts::kSubParseFailed, std::string(texts::kYamlNoProxies)));
}

}  // namespace
}  // namespace vantrel
