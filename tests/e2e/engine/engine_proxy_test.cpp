// Our engine configuration, run by the real engine against real servers on
// loopback: a page fetched through both local inbounds must arrive intact and
// must have passed the node's server (its access log shows the target).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config_gen/xray_config.hpp"
#include "support/engine_harness.hpp"

namespace vantrel {
namespace {

using json::SortedValue;
using test::EngineLaunch;
using test::EngineProcess;

// Served as the body of the loopback page and compared whole, so a cut or altered reply fails.
constexpr std::string_view kPage = "page served on loopback";
constexpr std::string_view kUuid = "6b0c2d35-3a1f-4c1e-9d7a-0f5a4e2b9c11";

struct ServerSide {
  SortedValue inbound;
  std::filesystem::path access_log;
};

// GoogleTest builds a new fixture for each test, so folder, certificates and request count start
// fresh. Engines are locals of the test bodies and go out of scope before the folder and the HTTP
// server they use.
class EngineProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Done here and not in a constructor because ASSERT needs a void function to return from; a
    // fatal failure in SetUp also skips the test body.
    auto certificates = test::make_test_certificates(dir_.path());
    ASSERT_TRUE(certificates) << certificates.error().message;
    certificates_ = *certificates;
  }

  // The server inbound's transport for the node's network and TLS choice.
  SortedValue server_stream(const Node& node) const {
    SortedValue stream = {{"network", node.network == Network::Ws ? "ws" : "tcp"},
                          {"security", "none"}};
    // The path must equal the one the client sends, so both come from the same node; "/" stands in
    // when the node has none.
    if (node.network == Network::Ws) stream["wsSettings"] = {{"path", node.path.value_or("/")}};
    if (node.tls) {
      stream["security"] = "tls";
      stream["tlsSettings"] = {{"certificates",
                                {{{"certificateFile", certificates_.server_cert.string()},
                                  {"keyFile", certificates_.server_key.string()}}}}};
    }
    return stream;
  }

  // A server of the node's protocol on the node's port, written by hand in
  // the engine's server vocabulary, that sends traffic out directly.
  SortedValue server_config(const Node& node, const std::filesystem::path& access_log) const {
    // Each case below dereferences the credentials of its protocol without a check, so the node
    // must carry them, as those from make_node do. Client and server are both configured from this
    // one node, which keeps port and secrets in step.
    SortedValue inbound = {{"listen", "127.0.0.1"}, {"port", node.port}};
    switch (node.protocol) {
      case Protocol::Vmess:
        inbound["protocol"] = "vmess";
        inbound["settings"] = {{"clients", {{{"id", *node.uuid}, {"alterId", 0}}}}};
        break;
      case Protocol::Vless:
        inbound["protocol"] = "vless";
        inbound["settings"] = {{"clients", {{{"id", *node.uuid}}}}, {"decryption", "none"}};
        break;
      case Protocol::Trojan:
        inbound["protocol"] = "trojan";
        inbound["settings"] = {{"clients", {{{"password", *node.password}}}}};
        break;
      case Protocol::Shadowsocks:
        inbound["protocol"] = "shadowsocks";
        inbound["settings"] = {
            {"method", *node.cipher}, {"password", *node.password}, {"network", "tcp"}};
        break;
      case Protocol::Socks5:
        inbound["protocol"] = "socks";
        inbound["settings"] = {
            {"auth", "password"},
            {"accounts", {{{"user", *node.username}, {"pass", *node.password}}}}};
        break;
    }
    // A Shadowsocks inbound gets no stream settings, so the node's network and TLS choice have no
    // effect on the server side; the test table therefore lists it only as plain TCP.
    if (node.protocol != Protocol::Shadowsocks) inbound["streamSettings"] = server_stream(node);
    // The access log is the evidence that expect_page_through reads later, and the freedom
    // outbound dials the requested target directly from this server.
    return {{"log", {{"loglevel", "warning"}, {"access", access_log.string()}}},
            {"inbounds", SortedValue::array({inbound})},
            {"outbounds", {{{"protocol", "freedom"}}}}};
  }

  // One log per server name, for example "entry" gives entry-access.log, so the two servers of a
  // chain can be checked apart.
  std::filesystem::path access_log(const std::string& name) const {
    return dir_.path() / (name + "-access.log");
  }

  // The name goes to the process as well as to its log, so servers that run in one test need
  // different names.
  Result<EngineProcess> start_server_for(const Node& node, const std::string& name) {
    return EngineProcess::start({.folder = dir_.path(),
                                 .name = name,
                                 .config = server_config(node, access_log(name)).dump(),
                                 .ports = {node.port}});
  }

  // Our configuration for `chain` (bypass off unless asked), run as the client engine with
  // the throw-away CA trusted.
  Result<EngineProcess> start_client(const std::vector<Node>& chain, bool bypass_mainland = false) {
    const Settings settings{.socks_port = socks_port_,
                            .http_port = http_port_,
                            .bypass_mainland = bypass_mainland,
                            .autostart = false,
                            .lang = "zh-CN"};
    // The chain runs from the entry hop to the selected node, which comes last; a single node is a
    // chain of one.
    auto config = build_xray_config(chain, settings, "127.0.0.1");
    // A configuration that can't be built becomes a failed result with readable text, so callers
    // check one result for both a build error and a failed start.
    if (!config) return fail(xray_config_error_text(config.error()));
    return EngineProcess::start(
        {.folder = dir_.path(),
         .name = "xray-config",
         .config = to_pretty_json(*config),
         .ports = {socks_port_, http_port_},
         .environment = {"SSL_CERT_FILE=" + certificates_.ca_cert.string()}});
  }

  std::string access_log_text(const std::string& name) const {
    return test::read_text_file(access_log(name));
  }

  // The h in socks5h leaves host names to the proxy to resolve instead of the fetching side.
  std::string socks_proxy() const { return "socks5h://127.0.0.1:" + std::to_string(socks_port_); }
  std::string http_proxy() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

  // The page through both inbounds, and the server saw the page's target.
  void expect_page_through(const std::string& server_name) {
    // A failed ASSERT in this loop leaves only this helper, not the test that called it. Callers
    // therefore go on to their own HasFailure check, where they add the client's output.
    for (const std::string& proxy : {socks_proxy(), http_proxy()}) {
      SCOPED_TRACE(proxy);
      auto body = test::fetch_through_proxy(http_.url("/page"), proxy);
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(*body, kPage);
    }
    // One request for each of the two inbounds. The count covers the whole life of the fixture, so
    // this helper works once per test and only if nothing was fetched before it.
    EXPECT_EQ(http_.request_count(), 2U);
    const std::string target = "127.0.0.1:" + std::to_string(http_.port());
    EXPECT_NE(test::read_text_file(access_log(server_name)).find(target), std::string::npos)
        << "the server did not carry the traffic";
  }

  test::TempDir dir_;
  test::TestCertificates certificates_;
  test::LoopbackHttpServer http_{std::string(kPage)};
  // Not const, because a test that starts several clients in turn draws a new pair for each one
  // before calling start_client.
  std::uint16_t socks_port_ = test::free_loopback_port();
  std::uint16_t http_port_ = test::free_loopback_port();
};

// Each call draws its own port, so two nodes can serve side by side. The id is the same each time,
// and a test that links nodes must replace it.
Node make_node(Protocol protocol, Network network, bool tls) {
  Node node;
  node.id = "node";
  node.name = "node";
  node.protocol = protocol;
  node.address = "127.0.0.1";
  node.port = test::free_loopback_port();
  node.network = network;
  node.tls = tls;
  switch (protocol) {
    // Vmess shares the Vless branch, as both identify the client by UUID.
    case Protocol::Vmess:
    case Protocol::Vless: node.uuid = std::string(kUuid); break;
    case Protocol::Trojan: node.password = "trojan-secret"; break;
    case Protocol::Shadowsocks:
      node.cipher = "aes-256-gcm";
      node.password = "ss-secret";
      break;
    case Protocol::Socks5:
      node.username = "tester";
      node.password = "socks-secret";
      break;
  }
  // Differs from the "/" that server_stream falls back to, so a path lost from the client's
  // configuration would not match the server's.
  if (network == Network::Ws) node.path = "/tunnel";
  // Matches the throw-away server certificate, so verification passes.
  if (tls) node.sni = "localhost";
  return node;
}

// The name becomes the last part of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct ProxyCase {
  std::string name;
  Protocol protocol;
  Network network;
  bool tls;
};

// The parameter is mixed in here and not in the base fixture, so the TEST_F tests below can use
// the same helpers without a parameter.
class EngineProtocolTest : public EngineProxyTest,
                           public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(EngineProtocolTest, PageArrivesThroughBothInboundsViaTheServer) {
  const ProxyCase& row = GetParam();
  const Node node = make_node(row.protocol, row.network, row.tls);
  auto server = start_server_for(node, "server");
  ASSERT_TRUE(server) << server.error().message;
  auto client = start_client({node});
  ASSERT_TRUE(client) << client.error().message;
  expect_page_through("server");
  // The engine's output is added only on failure, and must be read here while the client is still
  // in scope.
  if (HasFailure()) ADD_FAILURE() << "client output:\n" << client->output();
}

// Vmess, Vless and Trojan run in all four pairings of TCP or WebSocket with TLS on or off. Socks5
// varies only in TLS.
INSTANTIATE_TEST_SUITE_P(
    Protocols, EngineProtocolTest,
    ::testing::Values(ProxyCase{"VmessTcp", Protocol::Vmess, Network::Tcp, false},
                      ProxyCase{"VmessTcpTls", Protocol::Vmess, Network::Tcp, true},
                      ProxyCase{"VmessWs", Protocol::Vmess, Network::Ws, false},
                      ProxyCase{"VmessWsTls", Protocol::Vmess, Network::Ws, true},
                      ProxyCase{"VlessTcp", Protocol::Vless, Network::Tcp, false},
                      ProxyCase{"VlessTcpTls", Protocol::Vless, Network::Tcp, true},
                      ProxyCase{"VlessWs", Protocol::Vless, Network::Ws, false},
                      ProxyCase{"VlessWsTls", Protocol::Vless, Network::Ws, true},
                      ProxyCase{"TrojanTcp", Protocol::Trojan, Network::Tcp, false},
                      ProxyCase{"TrojanTcpTls", Protocol::Trojan, Network::Tcp, true},
                      ProxyCase{"TrojanWs", Protocol::Trojan, Network::Ws, false},
                      ProxyCase{"TrojanWsTls", Protocol::Trojan, Network::Ws, true},
                      ProxyCase{"Shadowsocks", Protocol::Shadowsocks, Network::Tcp, false},
                      ProxyCase{"Socks5", Protocol::Socks5, Network::Tcp, false},
                      ProxyCase{"Socks5Tls", Protocol::Socks5, Network::Tcp, true}),
    [](const ::testing::TestParamInfo<ProxyCase>& row) { return row.param.name; });

TEST_F(EngineProxyTest, ChainReachesTheSelectedServerThroughTheEntryHop) {
  // The two hops differ in protocol, transport and TLS, so settings mixed up between them would
  // break the connection. Their ids must differ too, because via names the entry hop by id.
  Node entry = make_node(Protocol::Vmess, Network::Ws, false);
  entry.id = "entry";
  Node exit = make_node(Protocol::Trojan, Network::Tcp, true);
  exit.id = "exit";
  exit.via = entry.id;
  // A tcp host adds sockopt.mark, so the engine reads one sockopt object that
  // holds both the mark and the dialer.
  exit.host = "localhost";
  auto entry_server = start_server_for(entry, "entry");
  ASSERT_TRUE(entry_server) << entry_server.error().message;
  auto exit_server = start_server_for(exit, "exit");
  ASSERT_TRUE(exit_server) << exit_server.error().message;
  auto client = start_client({entry, exit});
  ASSERT_TRUE(client) << client.error().message;

  expect_page_through("exit");
  // The entry server carried the connections to the exit server, and
  // nothing else: the page's target was reached from the exit server only.
  const std::string entry_log = access_log_text("entry");
  EXPECT_NE(entry_log.find("127.0.0.1:" + std::to_string(exit.port)), std::string::npos)
      << entry_log;
  EXPECT_EQ(entry_log.find("127.0.0.1:" + std::to_string(http_.port())), std::string::npos)
      << entry_log;
  if (HasFailure()) ADD_FAILURE() << "client output:\n" << client->output();
}

TEST_F(EngineProxyTest, CredentialsWithJsonSpecialCharactersReachTheServerIntact) {
  // Mixes a quote, backslash, slash, control characters, non-ASCII text and braces. A hex escape
  // takes in every hex digit after it, so \x01 must not be followed directly by one; here the next
  // backslash ends it.
  const std::string awkward = "q\"b\\s/\x01\t\n\u5bc6\u7801 \u2713 {}";
  for (const Protocol protocol : {Protocol::Trojan, Protocol::Shadowsocks}) {
    SCOPED_TRACE(std::string(protocol_text(protocol)));
    Node node = make_node(protocol, Network::Tcp, false);
    node.password = awkward;
    // Gives each round its own process name and access log.
    const std::string name = std::string(protocol_text(protocol));
    auto server = start_server_for(node, name);
    ASSERT_TRUE(server) << server.error().message;
    // New ports for each round, so the second client does not depend on the first one's ports
    // being free again.
    socks_port_ = test::free_loopback_port();
    http_port_ = test::free_loopback_port();
    auto client = start_client({node});
    ASSERT_TRUE(client) << client.error().message;
    // Fetches directly, since expect_page_through wants a total of two requests and the second
    // round would exceed that. The password is part of authentication, so the page arrives only if
    // client and server read the same text from their separately written configurations.
    auto body = test::fetch_through_proxy(http_.url("/"), socks_proxy());
    ASSERT_TRUE(body) << body.error().message << "\n" << client->output();
    EXPECT_EQ(*body, kPage);
  }
}

TEST_F(EngineProxyTest, MainlandBypassRulesLoadAndLoopbackStaysProxied) {
  const Node node = make_node(Protocol::Vless, Network::Tcp, false);
  auto server = start_server_for(node, "server");
  ASSERT_TRUE(server) << server.error().message;
  auto client = start_client({node}, /*bypass_mainland=*/true);
  ASSERT_TRUE(client) << client.error().message;
  // The page would arrive even if a bypass rule sent loopback traffic direct; the check of the
  // server's log is what tells the two apart.
  expect_page_through("server");
}

// The same set-up with the matching name passes (the TLS rows above), so a
// refusal here comes from the name check.
TEST_F(EngineProxyTest, CertificateVerificationStaysOn) {
  Node node = make_node(Protocol::Trojan, Network::Tcp, true);
  // The certificate is for localhost and 127.0.0.1 only.
  node.sni = "not-the-certificate-name.example";
  auto server = start_server_for(node, "server");
  ASSERT_TRUE(server) << server.error().message;
  auto client = start_client({node});
  // The client still starts with the wrong name, as the TLS handshake comes only when traffic is
  // sent to the node.
  ASSERT_TRUE(client) << client.error().message;
  // Failure is the expected result, so a short limit keeps a stalled connection from holding up
  // the test.
  auto body = test::fetch_through_proxy(http_.url("/"), socks_proxy(), std::chrono::seconds(3));
  EXPECT_FALSE(body) << "fetched through a server whose certificate does not match";
  // Shows that the request never reached the page server, which a failed fetch alone would not, as
  // a reply can also be lost on its way back.
  EXPECT_EQ(http_.request_count(), 0U);
}

}  // namespace
}  // namespace vantrel
