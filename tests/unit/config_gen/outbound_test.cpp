/*
 * Checks the JSON written for a single node: build_outbound for the whole outbound, and
 * build_stream_settings for the transport and security part that vmess, vless and trojan share.
 * Each table row starts from a node with valid credentials, changes a few fields and compares the
 * result with parsed JSON. A recurring rule is that an absent optional field and an empty one
 * differ: absence brings a default, an omission or an error, while empty text is often written as
 * it stands. The error tests also fix which field is named and the text shown for it.
 */
#include "core/config_gen/outbound.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "unit/config_gen/test_nodes.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using json::SortedValue;
using testing_nodes::parse;
using testing_nodes::with_credentials;

// The expected text is parsed before it is compared, so line breaks between tokens and the order
// of keys in the raw strings do not matter.
struct OutboundCase {
  const char* name;
  Protocol protocol;
  std::function<void(Node&)> adjust;
  const char* expected;
};

TEST(BuildOutbound, WritesEachProtocolWithItsDefaults) {
  // The first two rows differ only in whether security is present: absent becomes "auto", while ""
  // stays "". A missing vless flow, by contrast, is written as an empty text and not left out.
  const std::vector<OutboundCase> cases = {
      {.name = "vmess without security is auto",
       .protocol = Protocol::Vmess,
       .adjust = [](Node&) {},
       .expected =
           R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"example.com",
          "port":443,"users":[{"id":"11111111-2222-4333-8444-555555555555","security":"auto"}]}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "vmess empty security stays empty",
       .protocol = Protocol::Vmess,
       .adjust = [](Node& node) { node.security = ""; },
       .expected =
           R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"example.com",
          "port":443,"users":[{"id":"11111111-2222-4333-8444-555555555555","security":""}]}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "vless without flow gets the empty flow",
       .protocol = Protocol::Vless,
       .adjust = [](Node&) {},
       .expected =
           R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"example.com",
          "port":443,"users":[{"id":"11111111-2222-4333-8444-555555555555","encryption":"none",
          "flow":""}]}]},"streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "vless flow is written as given",
       .protocol = Protocol::Vless,
       .adjust = [](Node& node) { node.flow = "xtls-rprx-vision"; },
       .expected =
           R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"example.com",
          "port":443,"users":[{"id":"11111111-2222-4333-8444-555555555555","encryption":"none",
          "flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "trojan without tls is not forced to tls",
       .protocol = Protocol::Trojan,
       .adjust = [](Node&) {},
       .expected =
           R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"example.com",
          "port":443,"password":"trojan-pass"}]},"streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "shadowsocks has no stream settings and ignores transport fields",
       .protocol = Protocol::Shadowsocks,
       .adjust =
           [](Node& node) {
             // On a vmess, vless or trojan node these fields would produce WebSocket and TLS
             // settings. Here the whole streamSettings key must be missing, not merely empty.
             node.network = Network::Ws;
             node.tls = true;
             node.host = "h";
           },
       .expected =
           R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"example.com",
          "port":443,"method":"aes-128-gcm","password":"ss-pass","email":""}]}})"},
      {.name = "shadowsocks 2022 cipher and base64 key are written as given",
       .protocol = Protocol::Shadowsocks,
       .adjust =
           [](Node& node) {
             // The method name and the key pass through unchanged, including the +, / and =
             // characters of the base64 text.
             node.cipher = "2022-blake3-aes-128-gcm";
             node.password = "YckLU0G3dJUaL+xb8i+6vt/cIrzIX3A5u+hTeE7yrtN=";
           },
       .expected =
           R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{"address":"example.com",
          "port":443,"method":"2022-blake3-aes-128-gcm",
          "password":"YckLU0G3dJUaL+xb8i+6vt/cIrzIX3A5u+hTeE7yrtN=","email":""}]}})"},
      {.name = "socks5 without user name has no users",
       .protocol = Protocol::Socks5,
       .adjust = [](Node&) {},
       .expected =
           R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{"address":"example.com",
          "port":443,"users":[]}]},"streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "socks5 blank user name has no users even with a password",
       .protocol = Protocol::Socks5,
       .adjust =
           [](Node& node) {
             // Trimming leaves nothing, so no user is written and the password is dropped with it.
             node.username = " \t ";
             node.password = "p";
           },
       .expected =
           R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{"address":"example.com",
          "port":443,"users":[]}]},"streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "socks5 user name is trimmed and a missing password is empty",
       .protocol = Protocol::Socks5,
       .adjust = [](Node& node) { node.username = "  alice "; },
       .expected =
           R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{"address":"example.com",
          "port":443,"users":[{"user":"alice","pass":""}]}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "socks5 user name loses Unicode blanks too",
       .protocol = Protocol::Socks5,
       .adjust =
           [](Node& node) {
             // These are U+3000, U+00A0 and U+2003, which take several bytes each in UTF-8, so a
             // trim that knows only ASCII blanks would leave them in the name.
             node.username = "\u3000\u00a0carol\u2003";
             node.password = "pw";
           },
       .expected =
           R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{"address":"example.com",
          "port":443,"users":[{"user":"carol","pass":"pw"}]}]},
          "streamSettings":{"network":"tcp","security":"none"}})"},
      {.name = "socks5 over tls: server name, alpn, never a fingerprint or transport",
       .protocol = Protocol::Socks5,
       .adjust =
           [](Node& node) {
             node.username = "bob";
             node.password = "pw";
             node.tls = true;
             // With both flags set, socks5 still writes plain TLS settings, whereas the shared
             // stream settings let reality win.
             node.reality = true;
             // The fingerprint must not appear in tlsSettings for this protocol, although alpn
             // does.
             node.fingerprint = "chrome";
             node.alpn = {"h2", "http/1.1"};
             // The network stays "tcp" and no wsSettings appear. The host adds no sockopt mark
             // either, unlike a host on a vless node over tcp.
             node.network = Network::Ws;
             node.host = "ignored";
             node.path = "/ignored";
           },
       .expected =
           R"({"tag":"proxy","protocol":"socks","settings":{"servers":[{"address":"example.com",
          "port":443,"users":[{"user":"bob","pass":"pw"}]}]},"streamSettings":{"network":"tcp",
          "security":"tls","tlsSettings":{"serverName":"example.com","alpn":["h2","http/1.1"]}}})"},
  };
  for (const OutboundCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh node for each row keeps one row's changes out of the next.
    Node node = with_credentials(row.protocol);
    row.adjust(node);
    const auto outbound = build_outbound(node);
    // Stops the test here on an error, because the next line reads the value.
    ASSERT_TRUE(outbound);
    EXPECT_EQ(*outbound, parse(row.expected)) << outbound->dump();
  }
}

TEST(BuildOutbound, LeavesOutEveryBookkeepingField) {
  // The two nodes differ only in the fields set below, so equal results mean that none of those
  // fields reaches the JSON.
  Node plain = with_credentials(Protocol::Vless);
  Node annotated = plain;
  annotated.id = "another id";
  annotated.name = "another name";
  annotated.latency_ms = 42;
  annotated.sub_id = "sub";
  annotated.remark = "remark";
  // A via link adds no dialer at this level; the dialer appears only once build_xray_config puts
  // the nodes of a chain together.
  annotated.via = "upstream";
  EXPECT_EQ(build_outbound(plain), build_outbound(annotated));
}

// The adjustment takes away or empties credentials that with_credentials has filled in.
struct MissingCase {
  const char* name;
  Protocol protocol;
  std::function<void(Node&)> adjust;
  const char* field;  // nullptr when the build succeeds
};

// The test is for presence, not content: a reset field is an error, while "" builds an outbound
// with an empty value.
TEST(BuildOutbound, AbsentCredentialsNameTheFieldButEmptyOnesPass) {
  const std::vector<MissingCase> cases = {
      {"vmess without uuid", Protocol::Vmess, [](Node& n) { n.uuid.reset(); }, "uuid"},
      {"vless without uuid", Protocol::Vless, [](Node& n) { n.uuid.reset(); }, "uuid"},
      {"trojan without password", Protocol::Trojan, [](Node& n) { n.password.reset(); },
       "password"},
      {"shadowsocks without both: cipher first", Protocol::Shadowsocks,
       [](Node& n) {
         // Both fields are missing, but the error can name only one, so this row fixes that the
         // cipher is looked at before the password.
         n.cipher.reset();
         n.password.reset();
       },
       "cipher"},
      {"shadowsocks without password", Protocol::Shadowsocks, [](Node& n) { n.password.reset(); },
       "password"},
      {"vmess with empty uuid", Protocol::Vmess, [](Node& n) { n.uuid = ""; }, nullptr},
      {"trojan with empty password", Protocol::Trojan, [](Node& n) { n.password = ""; }, nullptr},
      {"shadowsocks with empty cipher and password", Protocol::Shadowsocks,
       [](Node& n) {
         n.cipher = "";
         n.password = "";
       },
       nullptr},
      {"socks5 needs nothing", Protocol::Socks5,
       [](Node& n) {
         // Both are already absent on a socks5 node; the resets spell out that neither is
         // required.
         n.username.reset();
         n.password.reset();
       },
       nullptr},
  };
  for (const MissingCase& row : cases) {
    SCOPED_TRACE(row.name);
    Node node = with_credentials(row.protocol);
    row.adjust(node);
    const auto outbound = build_outbound(node);
    if (row.field == nullptr) {
      EXPECT_TRUE(outbound);
      // A successful build has no error to read, so the checks below apply only to failing rows.
      continue;
    }
    ASSERT_FALSE(outbound);
    // The error value and its display text are checked separately. For a missing uuid the field is
    // "uuid", and the same word ends the message.
    EXPECT_EQ(outbound.error(), XrayConfigError::missing_field(row.field));
    const std::string expected_text = format_text("缺少必要的账号字段: {}", row.field);
    EXPECT_EQ(xray_config_error_text(outbound.error()), expected_text);
  }
}

TEST(XrayConfigErrorText, UnsupportedNetwork) {
  // The error is made directly, without a build. Its text names no field.
  EXPECT_EQ(xray_config_error_text(XrayConfigError::unsupported_network()), "不支持的网络类型");
}

// Each adjustment is applied to a vless node with credentials, and expected holds the stream
// object alone.
struct StreamCase {
  const char* name;
  std::function<void(Node&)> adjust;
  const char* expected;
};

TEST(BuildStreamSettings, FollowsNetworkSecurityAndFieldPresence) {
  // Over tcp the presence of host decides: even "" adds the sockopt mark, the host text itself is
  // never written, and path has no effect. Over WebSocket an absent path becomes "/" and an absent
  // host becomes the node's address.
  const std::vector<StreamCase> cases = {
      {"plain tcp", [](Node&) {}, R"({"network":"tcp","security":"none"})"},
      {"tcp with host adds only the mark", [](Node& n) { n.host = "cdn.example"; },
       R"({"network":"tcp","security":"none","sockopt":{"mark":0}})"},
      {"tcp with empty host still adds the mark", [](Node& n) { n.host = ""; },
       R"({"network":"tcp","security":"none","sockopt":{"mark":0}})"},
      {"tcp ignores path", [](Node& n) { n.path = "/x"; },
       R"({"network":"tcp","security":"none"})"},
      {"ws defaults: path / and the address as host", [](Node& n) { n.network = Network::Ws; },
       R"({"network":"ws","security":"none","wsSettings":{"path":"/","headers":{"Host":"example.com"}}})"},
      {"ws with empty path and a host",
       [](Node& n) {
         n.network = Network::Ws;
         // An empty path is kept and does not fall back to "/".
         n.path = "";
         n.host = "front.example";
       },
       R"({"network":"ws","security":"none","wsSettings":{"path":"","headers":{"Host":"front.example"}}})"},
      {"ws with an empty host keeps the empty Host header",
       [](Node& n) {
         n.network = Network::Ws;
         // An empty host is kept too, so the Host header is "" and not example.com.
         n.host = "";
       },
       R"({"network":"ws","security":"none","wsSettings":{"path":"/","headers":{"Host":""}}})"},
      {"grpc without path", [](Node& n) { n.network = Network::Grpc; },
       R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":""}})"},
      {"grpc with empty path",
       [](Node& n) {
         n.network = Network::Grpc;
         // For grpc an absent path and an empty one give the same result, since the default
         // service name is itself empty.
         n.path = "";
       },
       R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":""}})"},
      {"grpc with service name",
       [](Node& n) {
         n.network = Network::Grpc;
         // There is no separate service name field; grpc takes it from path.
         n.path = "svc";
       },
       R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":"svc"}})"},
      {"tls falls back to the address, no alpn when empty", [](Node& n) { n.tls = true; },
       R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"example.com"}})"},
      {"tls with empty sni, alpn and fingerprint",
       [](Node& n) {
         n.tls = true;
         // An empty server name that is present blocks the fallback to the address, so serverName
         // is "" here and example.com in the row above.
         n.sni = "";
         n.alpn = {"h2", "http/1.1"};
         n.fingerprint = "firefox";
       },
       R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"","alpn":["h2","http/1.1"],
          "fingerprint":"firefox"}})"},
      {"reality wins over tls and drops alpn",
       [](Node& n) {
         n.tls = true;
         // Both flags are on, and only realitySettings is written. The alpn list set below has no
         // place in it and disappears.
         n.reality = true;
         n.sni = "www.example.org";
         n.alpn = {"h2"};
         n.fingerprint = "chrome";
         n.public_key = "PUBKEY";
         n.short_id = "ab12";
         n.spider_x = "/spider";
       },
       R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"www.example.org",
          "fingerprint":"chrome","publicKey":"PUBKEY","shortId":"ab12","spiderX":"/spider"}})"},
      {"reality without optional fields", [](Node& n) { n.reality = true; },
       R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"example.com"}})"},
      {"reality with empty fingerprint keeps it",
       [](Node& n) {
         n.reality = true;
         // The row above leaves the key out because the field is absent; here the field is present
         // and empty, so the key stays with "".
         n.fingerprint = "";
       },
       R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"example.com",
          "fingerprint":""}})"},
  };
  for (const StreamCase& row : cases) {
    SCOPED_TRACE(row.name);
    Node node = with_credentials(Protocol::Vless);
    row.adjust(node);
    // Returns the object itself and not a result that may hold an error; missing credentials are
    // reported by build_outbound.
    const SortedValue stream = build_stream_settings(node);
    EXPECT_EQ(stream, parse(row.expected)) << stream.dump();
    // vmess, vless and trojan all carry exactly this object.
    for (const Protocol protocol : {Protocol::Vmess, Protocol::Vless, Protocol::Trojan}) {
      // The copy keeps the vless uuid, which vmess needs as well, but trojan needs a password.
      // Without one, build_outbound would return an error and there would be no outbound to read
      // streamSettings from.
      Node same = node;
      same.protocol = protocol;
      same.password = node.uuid;  // any present text will do for trojan
      EXPECT_EQ(build_outbound(same)->at("streamSettings"), stream) << protocol_text(protocol);
    }
  }
}

}  // namespace
}  // namespace vantrel
