/*
 * Checks the small text helpers under import/ one at a time: splitting host and port,
 * percent-decoding, walking query pairs, splitting comma lists, mapping a transport alias and
 * making a fresh node. The tests share no state. Where a table is looped over, the input goes into
 * a trace and the check is non-fatal, so a failure names its case and the remaining rows still
 * run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "import/host_port.hpp"
#include "import/new_node.hpp"
#include "import/percent.hpp"

namespace vantrel {
namespace {

// A port is 0 to 65535 and may carry one '+' and leading zeros, so "h:0080" gives 80, but a space,
// a lone sign or trailing text rejects the whole input. Brackets are dropped from the host and
// must close right before the ':'. "[::1:443" therefore fails instead of splitting at its last
// ':'.
TEST(HostPort, ReadsHostAndPort) {
  struct Case {
    std::string_view text;
    std::optional<HostPort> expected;
  };
  const Case cases[] = {
      {.text = "example.com:443", .expected = HostPort{"example.com", 443}},
      {.text = "1.2.3.4:0", .expected = HostPort{"1.2.3.4", 0}},
      {.text = "h:65535", .expected = HostPort{"h", 65535}},
      {.text = "h:+80", .expected = HostPort{"h", 80}},
      {.text = "h:0080", .expected = HostPort{"h", 80}},
      {.text = ":1080", .expected = HostPort{"", 1080}},
      {.text = "[2001:db8::1]:443", .expected = HostPort{"2001:db8::1", 443}},
      {.text = "[]:443", .expected = HostPort{"", 443}},
      // A bare IPv6 address splits at its last ':'.
      {.text = "2001:db8::1:443", .expected = HostPort{"2001:db8::1", 443}},
      {.text = "h:65536", .expected = std::nullopt},
      {.text = "h:99999999999999999999", .expected = std::nullopt},
      {.text = "h:", .expected = std::nullopt},
      {.text = "h", .expected = std::nullopt},
      {.text = "", .expected = std::nullopt},
      {.text = "h:+", .expected = std::nullopt},
      {.text = "h:-", .expected = std::nullopt},
      {.text = "h:-1", .expected = std::nullopt},
      {.text = "h:++1", .expected = std::nullopt},
      {.text = "h: 443", .expected = std::nullopt},
      {.text = "h:443 ", .expected = std::nullopt},
      {.text = "h:443/", .expected = std::nullopt},
      {.text = "h:44a", .expected = std::nullopt},
      {.text = "[::1]", .expected = std::nullopt},
      {.text = "[::1]:", .expected = std::nullopt},
      {.text = "[::1]443", .expected = std::nullopt},
      {.text = "[::1:443", .expected = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_host_port(c.text), c.expected);
  }
}

// An escape needs '%' and two hex digits; anything else stays as written. In "%%41" the first '%'
// is followed by "%4", so it stays, and "%41" then gives 'A'. '+' is not a space here, and a
// decoded byte that is not UTF-8 comes out as U+FFFD.
TEST(PercentDecode, DecodesOnlyCompleteEscapes) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {.text = "%41%62", .expected = "Ab"},
      {.text = "%2fws", .expected = "/ws"},
      {.text = "a+b", .expected = "a+b"},
      {.text = "100%", .expected = "100%"},
      {.text = "%4", .expected = "%4"},
      {.text = "%zz", .expected = "%zz"},
      {.text = "%%41", .expected = "%A"},
      {.text = "%E9%A6%99%E6%B8%AF", .expected = "\xE9\xA6\x99\xE6\xB8\xAF"},
      {.text = "%FF", .expected = "\xEF\xBF\xBD"},
      {.text = "", .expected = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.expected);
  }
}

// Each piece splits at its first '=' before decoding: "c=%3D=" has the value "%3D=", which becomes
// "==". Keys are decoded too, a piece without '=' gets an empty value, and repeated keys stay
// separate, in order.
TEST(QueryPairs, SplitsDecodesAndSkipsEmptyPieces) {
  QueryPairs pairs("a=1&&b&c=%3D=&=v&%70ath=%2Fx&a=2");
  std::vector<QueryPair> seen;
  while (auto pair = pairs.next_query_pair()) seen.push_back(*pair);
  const std::vector<QueryPair> expected = {{"a", "1"}, {"b", ""},      {"c", "=="},
                                           {"", "v"},  {"path", "/x"}, {"a", "2"}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(QueryPairs("").next_query_pair());
  EXPECT_FALSE(QueryPairs("&&").next_query_pair());
}

// N commas give N+1 pieces, so even the empty text yields one empty piece.
TEST(SplitCommaList, KeepsEmptyAndUntrimmedPieces) {
  using List = std::vector<std::string>;
  EXPECT_EQ(split_comma_list(""), List{""});
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(split_comma_list("h2,"), (List{"h2", ""}));
  EXPECT_EQ(split_comma_list("h2, http/1.1"), (List{"h2", " http/1.1"}));
  EXPECT_EQ(split_comma_list(",,"), (List{"", "", ""}));
}

// Matching is case-sensitive, and an unknown or empty alias falls back to Tcp instead of failing.
TEST(NetworkFromAlias, KnowsOnlyTheExactAliases) {
  struct Case {
    std::string_view text;
    Network expected;
  };
  const Case cases[] = {
      {"ws", Network::Ws},    {"websocket", Network::Ws}, {"grpc", Network::Grpc},
      {"gun", Network::Grpc}, {"WS", Network::Tcp},       {"h2", Network::Tcp},
      {"http", Network::Tcp}, {"quic", Network::Tcp},     {"xhttp", Network::Tcp},
      {"", Network::Tcp},     {"tcp", Network::Tcp},      {"Grpc", Network::Tcp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(network_from_alias(c.text), c.expected);
  }
}

TEST(NewNode, HasFreshIdAndOnlyDefaults) {
  const Node a = new_node("n", Protocol::Trojan, "h", 443);
  const Node b = new_node("n", Protocol::Trojan, "h", 443);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_NE(a.id, b.id);
  // Built from a default Node plus the four arguments, so the comparison also catches a field that
  // new_node sets beyond them.
  Node expected;
  expected.id = a.id;
  expected.name = "n";
  expected.protocol = Protocol::Trojan;
  expected.address = "h";
  expected.port = 443;
  EXPECT_EQ(a, expected);
  EXPECT_EQ(a.network, Network::Tcp);
  EXPECT_FALSE(a.tls || a.reality);
  EXPECT_TRUE(a.alpn.empty());
}

}  // namespace
}  // namespace vantrel
