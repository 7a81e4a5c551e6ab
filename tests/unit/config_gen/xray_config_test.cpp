/*
 * Checks the complete Xray document built from a chain, the settings and a listen address. The
 * chain arrives with the entry hop first; the selected node, which is last, becomes the "proxy"
 * outbound at the front, and each hop dials through the one before it. Some tests compare the
 * whole text with golden files, while others look at one section: outbounds, routing or inbounds.
 * The last ones cover to_pretty_json, whose sorted and repeatable output is what makes comparing
 * text possible.
 */
#include "core/config_gen/xray_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "unit/config_gen/test_nodes.hpp"

namespace vantrel {
namespace {

using json::SortedValue;
using testing_nodes::parse;
using testing_nodes::settings;
using testing_nodes::with_credentials;

// Binary mode keeps line endings as they are on disk, which matters because the comparison is byte
// for byte. A file that cannot be opened gives an empty string, so the mistake shows up as a
// mismatch in the calling test.
std::string golden(const std::string& file) {
  std::ifstream in(
      std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/unit/config_gen/golden" / file,
      std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Node vless_ws_tls() {
  Node node = with_credentials(Protocol::Vless);
  // No sni is set, so the TLS server name falls back to this address, while the WebSocket Host
  // header takes the separate host value.
  node.address = "hk.example.com";
  node.network = Network::Ws;
  node.tls = true;
  node.path = "/ray";
  node.host = "cdn.example.com";
  node.alpn = {"h2", "http/1.1"};
  node.fingerprint = "chrome";
  return node;
}

Node vless_reality() {
  Node node = with_credentials(Protocol::Vless);
  // The address is an IP number and the server name comes from sni, so a mix-up of the two would
  // show in the golden text.
  node.address = "203.0.113.7";
  node.flow = "xtls-rprx-vision";
  node.reality = true;
  node.sni = "www.example.org";
  node.fingerprint = "chrome";
  node.public_key = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
  node.short_id = "6ba85179e30d4fc2";
  node.spider_x = "/";
  return node;
}

Node vmess_grpc_tls() {
  Node node = with_credentials(Protocol::Vmess);
  // An explicit value, so the "auto" default for vmess is not used here.
  node.security = "aes-128-gcm";
  node.network = Network::Grpc;
  node.tls = true;
  node.path = "grpc-service";
  node.sni = "grpc.example.com";
  return node;
}

// Entry hop: shadowsocks; selected: trojan over tcp with a host.
std::vector<Node> two_hop_chain() {
  Node entry = with_credentials(Protocol::Shadowsocks);
  entry.address = "entry.example.net";
  entry.port = 8388;
  Node exit = with_credentials(Protocol::Trojan);
  exit.address = "exit.example.net";
  exit.tls = true;
  // Over tcp this name is not written, but its presence adds a sockopt mark, which then has to
  // share its object with the dialer.
  exit.host = "unused.example.net";
  // The link agrees with the order of the returned vector. The builder goes by position: the
  // chains made with named have no via and are still linked.
  exit.via = entry.id;
  return {entry, exit};
}

struct GoldenCase {
  const char* file;
  std::vector<Node> chain;
  bool bypass_mainland;
};

TEST(BuildXrayConfig, WholeDocumentsMatchTheirGoldenText) {
  const std::vector<GoldenCase> cases = {
      {"vless_ws_tls_bypass.json", {vless_ws_tls()}, true},
      {"vless_reality.json", {vless_reality()}, true},
      {"vmess_grpc_no_bypass.json", {vmess_grpc_tls()}, false},
      {"two_hop_chain.json", two_hop_chain(), true},
  };
  for (const GoldenCase& row : cases) {
    SCOPED_TRACE(row.file);
    const auto config = build_xray_config(row.chain, settings(row.bypass_mainland), "127.0.0.1");
    ASSERT_TRUE(config) << xray_config_error_text(config.error());
    // The golden files must match this text exactly, including the indentation and the lack of a
    // line break at the end.
    const std::string text = to_pretty_json(*config);
    EXPECT_EQ(text, golden(row.file)) << "actual:\n" << text;
  }
}

// The address is made from the id, so "c" gives c.example.com and each outbound can be traced back
// to its node. The id is used twice and therefore copied, not moved.
Node named(Protocol protocol, std::string id) {
  Node node = with_credentials(protocol);
  node.id = id;
  node.address = id + ".example.com";
  return node;
}

TEST(BuildXrayConfig, OrdersAndChainsOutboundsSelectedFirst) {
  // Chain C, B, A with A selected.
  const auto config = build_xray_config(
      {named(Protocol::Vmess, "c"), named(Protocol::Vless, "b"), named(Protocol::Trojan, "a")},
      settings(true), "127.0.0.1");
  ASSERT_TRUE(config);
  const SortedValue& outbounds = config->at("outbounds");
  // Three nodes plus the built-in direct and blocked outbounds.
  ASSERT_EQ(outbounds.size(), 5U);
  struct Expected {
    const char* tag;
    const char* address;  // nullptr for the built-in outbounds
    const char* dialer;   // nullptr when the outbound dials directly
  };
  // The number in a hop tag is the position in the chain: c is 0 and b is 1. The selected a dials
  // through hop-1, b dials through hop-0, and c connects directly because nothing comes before it.
  const Expected expected[] = {{"proxy", "a.example.com", "hop-1"},
                               {"hop-0", "c.example.com", nullptr},
                               {"hop-1", "b.example.com", "hop-0"},
                               {"direct", nullptr, nullptr},
                               {"blocked", nullptr, nullptr}};
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    SCOPED_TRACE(i);
    const SortedValue& outbound = outbounds[i];
    EXPECT_EQ(outbound.at("tag"), expected[i].tag);
    if (expected[i].address != nullptr) {
      const SortedValue& settings_object = outbound.at("settings");
      // vmess and vless keep their server under vnext, the other protocols under servers.
      const SortedValue& server = settings_object.contains("vnext") ? settings_object["vnext"][0]
                                                                    : settings_object["servers"][0];
      EXPECT_EQ(server.at("address"), expected[i].address);
    }
    // The null default covers outbounds with no stream settings at all, such as direct and
    // blocked, where a plain lookup would fail.
    const SortedValue dialer = outbound.value(
        SortedValue::json_pointer("/streamSettings/sockopt/dialerProxy"), SortedValue());
    if (expected[i].dialer == nullptr) {
      EXPECT_TRUE(dialer.is_null()) << outbound.dump();
    } else {
      EXPECT_EQ(dialer, expected[i].dialer);
    }
  }
  EXPECT_EQ(outbounds[3], parse(R"({"tag":"direct","protocol":"freedom"})"));
  EXPECT_EQ(outbounds[4], parse(R"({"tag":"blocked","protocol":"blackhole"})"));
}

TEST(BuildXrayConfig, HopTagsCountInDecimalPastNine) {
  // Twelve nodes give the hops hop-0 to hop-10 and one proxy, so the last hop needs two digits.
  // With the two built-in outbounds that makes 14.
  constexpr std::size_t kLength = 12;
  std::vector<Node> chain;
  for (std::size_t i = 0; i < kLength; ++i) {
    chain.push_back(named(Protocol::Trojan, "n" + std::to_string(i)));
  }
  const auto config = build_xray_config(chain, settings(false), "127.0.0.1");
  ASSERT_TRUE(config);
  const SortedValue& outbounds = config->at("outbounds");
  ASSERT_EQ(outbounds.size(), kLength + 2);
  const auto dialer_of = [](const SortedValue& outbound) {
    return outbound.value(SortedValue::json_pointer("/streamSettings/sockopt/dialerProxy"),
                          std::string());
  };
  EXPECT_EQ(outbounds[0].at("tag"), "proxy");
  EXPECT_EQ(dialer_of(outbounds[0]), "hop-10");
  // The proxy sits at index 0, so hop number position is found at position + 1, and the loop ends
  // at hop-10.
  for (std::size_t position = 0; position + 1 < kLength; ++position) {
    SCOPED_TRACE(position);
    const SortedValue& hop = outbounds[position + 1];
    EXPECT_EQ(hop.at("tag"), "hop-" + std::to_string(position));
    EXPECT_EQ(hop.at("settings").at("servers")[0].at("address"),
              "n" + std::to_string(position) + ".example.com");
    // The entry hop has no dialer. Testing for 0 first also keeps the unsigned subtraction from
    // wrapping around.
    EXPECT_EQ(dialer_of(hop), position == 0 ? "" : "hop-" + std::to_string(position - 1));
  }
}

TEST(BuildXrayConfig, ChainingAddsToStreamSettingsWithoutLosingKeys) {
  struct Case {
    const char* name;
    Node hop;
    const char* expected_stream;
  };
  Node vless_tcp_empty_host = named(Protocol::Vless, "b");
  // An empty host over tcp already yields a sockopt with a mark, so the dialer has to be added to
  // that object instead of replacing it.
  vless_tcp_empty_host.host = "";
  // The two rows cover both starting points: a node without any stream object, where one is
  // created, and a node whose sockopt already holds a key.
  const std::vector<Case> cases = {
      {"shadowsocks gets a stream object holding only sockopt", named(Protocol::Shadowsocks, "b"),
       R"({"sockopt":{"dialerProxy":"hop-0"}})"},
      {"tcp host mark and dialer share one sockopt", vless_tcp_empty_host,
       R"({"network":"tcp","security":"none","sockopt":{"mark":0,"dialerProxy":"hop-0"}})"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The tested node comes last and is therefore the selected one, found at index 0; the socks5
    // entry becomes hop-0.
    const auto config =
        build_xray_config({named(Protocol::Socks5, "entry"), row.hop}, settings(true), "127.0.0.1");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->at("outbounds")[0].at("streamSettings"), parse(row.expected_stream));
  }
}

TEST(BuildXrayConfig, SingleNodeHasNoDialerAnywhere) {
  const auto config =
      build_xray_config({with_credentials(Protocol::Shadowsocks)}, settings(true), "127.0.0.1");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->at("outbounds").size(), 3U);
  // Searching the whole text also covers the outbounds that are not looked at one by one.
  EXPECT_EQ(to_pretty_json(*config).find("dialerProxy"), std::string::npos);
}

TEST(BuildXrayConfig, RoutingRulesFollowTheBypassSwitch) {
  // This rule comes first whether the bypass is on or off. Xray takes the first rule that matches,
  // so private addresses are blocked before a later rule can send them elsewhere.
  const char* const private_rule =
      R"({"type":"field","ip":["geoip:private"],"outboundTag":"blocked"})";
  // The listen address is a dummy, since only the routing section is compared.
  const auto off = build_xray_config({with_credentials(Protocol::Socks5)}, settings(false), "x");
  ASSERT_TRUE(off);
  EXPECT_EQ(
      off->at("routing"),
      parse((std::string(R"({"domainStrategy":"IPIfNonMatch","rules":[)") + private_rule + "]}")
                .c_str()));
  const auto on = build_xray_config({with_credentials(Protocol::Socks5)}, settings(true), "x");
  ASSERT_TRUE(on);
  // Arrays compare in order, so this fixes the sequence of the rules as well as their content.
  EXPECT_EQ(on->at("routing").at("rules"),
            parse((std::string("[") + private_rule +
                   R"(,{"type":"field","domain":["geosite:cn"],"outboundTag":"direct"},
                      {"type":"field","ip":["geoip:cn"],"outboundTag":"direct"},
                      {"type":"field","domain":["geosite:geolocation-!cn"],"outboundTag":"proxy"}])")
                      .c_str()));
}

TEST(BuildXrayConfig, ListenAddressAndPortsReachOnlyTheInbounds) {
  const std::vector<Node> chain = two_hop_chain();
  // The listen address and both ports differ between the two builds, while the chain and the
  // bypass switch are the same.
  Settings other_ports = settings(true);
  other_ports.socks_port = 2080;
  other_ports.http_port = 65535;
  const auto loopback = build_xray_config(chain, settings(true), "127.0.0.1");
  const auto everywhere = build_xray_config(chain, other_ports, "0.0.0.0");
  ASSERT_TRUE(loopback && everywhere);
  EXPECT_EQ(everywhere->at("inbounds"),
            parse(R"([{"tag":"socks-in","listen":"0.0.0.0","port":2080,"protocol":"socks",
                       "settings":{"udp":true}},
                      {"tag":"http-in","listen":"0.0.0.0","port":65535,"protocol":"http",
                       "settings":{}}])"));
  // The comparison works on copies because erase changes its object. If the rest is equal, no port
  // or listen address has found its way into another section.
  SortedValue without_inbounds = *loopback;
  without_inbounds.erase("inbounds");
  SortedValue other_without_inbounds = *everywhere;
  other_without_inbounds.erase("inbounds");
  EXPECT_EQ(without_inbounds, other_without_inbounds);
}

TEST(BuildXrayConfig, SameInputsGiveByteIdenticalText) {
  // The chain and settings are built again for the second call, so equal text cannot come from a
  // shared object.
  const auto first = build_xray_config(two_hop_chain(), settings(true), "127.0.0.1");
  const auto second = build_xray_config(two_hop_chain(), settings(true), "127.0.0.1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(to_pretty_json(*first), to_pretty_json(*second));
}

TEST(BuildXrayConfig, RefusesAnEmptyChainAndAnyHopWithoutCredentials) {
  const auto empty = build_xray_config({}, settings(true), "127.0.0.1");
  ASSERT_FALSE(empty);
  // An empty chain uses the same error as a missing credential, with a word for the node in place
  // of a field name.
  EXPECT_EQ(xray_config_error_text(empty.error()), "缺少必要的账号字段: 节点");

  struct Case {
    const char* name;
    std::size_t broken_position;
  };
  for (const Case& row : {Case{"entry hop", 0}, Case{"middle hop", 1}, Case{"selected node", 2}}) {
    SCOPED_TRACE(row.name);
    std::vector<Node> chain = {named(Protocol::Vless, "c"), named(Protocol::Shadowsocks, "b"),
                               named(Protocol::Trojan, "a")};
    Node& broken = chain[row.broken_position];
    // Both fields are cleared whatever the protocol, and the one reported depends on the node:
    // vless at position 0 lacks its uuid, shadowsocks at 1 still has its cipher and so lacks the
    // password, and trojan at 2 lacks its password.
    broken.uuid.reset();
    broken.password.reset();
    const auto config = build_xray_config(chain, settings(true), "127.0.0.1");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind, XrayConfigError::Kind::MissingField);
    EXPECT_EQ(config.error().field, row.broken_position == 0 ? "uuid" : "password");
  }
}

TEST(ToPrettyJson, SortsKeysIndentsAndEscapesByTheJsonRules) {
  // The keys are given out of order. Sorting goes by byte value, so the capital in "Alpha" puts it
  // before "beta".
  SortedValue document = {{"zeta", SortedValue::object()},
                          {"Alpha", SortedValue::array()},
                          {"beta", {{"b", 1}, {"a", "x"}}}};
  // Empty objects and arrays stay on one line, and no line break follows the last brace.
  EXPECT_EQ(to_pretty_json(document),
            "{\n  \"Alpha\": [],\n  \"beta\": {\n    \"a\": \"x\",\n    \"b\": 1\n  },\n"
            "  \"zeta\": {}\n}");

  Node node = with_credentials(Protocol::Trojan);
  node.password = "q\"b\\s/\x01\t\n密码";
  const auto config = build_xray_config({node}, settings(false), "127.0.0.1");
  ASSERT_TRUE(config);
  const std::string text = to_pretty_json(*config);
  EXPECT_NE(text.find(R"("password": "q\"b\\s/\u0001\t\n密码")"), std::string::npos) << text;
  // Reading the text back must give the same document, so the escaping loses nothing.
  EXPECT_EQ(SortedValue::parse(text), *config);
  EXPECT_NE(text.back(), '\n');
  const std::vector<std::string> top_level_order = {"api",       "inbounds", "log",
                                                    "outbounds", "routing",  "stats"};
  std::size_t previous = 0;
  for (const std::string& key : top_level_order) {
    // The line break and two-space indent restrict the match to top-level keys, since nested keys
    // are indented further. Each position must exceed the last one; the first key is found at 1,
    // just after the opening brace, which is above the starting 0.
    const std::size_t at = text.find("\n  \"" + key + "\": ");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, previous) << key;
    previous = at;
  }
}

TEST(ToPrettyJson, InvalidUtf8InAFieldStillGivesValidJson) {
  Node node = with_credentials(Protocol::Trojan);
  // The bytes FF and FE never occur in valid UTF-8, and the explicit length of 4 takes in both.
  node.password = std::string("ab\xff\xfe", 4);
  const auto config = build_xray_config({node}, settings(false), "127.0.0.1");
  ASSERT_TRUE(config);
  const std::string text = to_pretty_json(*config);
  const SortedValue reread = SortedValue::parse(text);
  // Each invalid byte is replaced by its own U+FFFD, so two of them follow "ab" and the text can
  // still be parsed.
  EXPECT_EQ(reread.at("outbounds")[0].at("settings").at("servers")[0].at("password"),
            "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantrel
