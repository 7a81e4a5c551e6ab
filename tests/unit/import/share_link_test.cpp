#include "import/share_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_writer.hpp"
#include "node_printer.hpp"

namespace vantrel {
namespace {

using testing::Base64Form;
using testing::encode_base64;
using List = std::vector<std::string>;

// Designated initializers must follow the order in which Node declares its fields, so a new row
// has to list them that way. Fields left out keep their defaults and are still compared.
struct AcceptCase {
  std::string link;
  Node expected;  // id is not compared
};

// A link that fails to parse ends this helper at once and skips the rest of its table, while a
// node that merely differs is reported and the loop goes on.
void expect_accepted(const std::vector<AcceptCase>& cases) {
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto node = parse_share_link(c.link);
    // Has to be fatal: the lines below dereference the result.
    ASSERT_TRUE(node.has_value());
    // The one check made on the id itself, as the copy below makes both ids equal.
    EXPECT_EQ(node->id.size(), 36u);
    // The table is const, so the id is filled into a copy; without it no comparison could succeed,
    // because each parse makes a new id.
    Node expected = c.expected;
    expected.id = node->id;
    EXPECT_EQ(*node, expected);
  }
}

// Shows only that no node came back, not why. A row with two defects would still pass if one of
// them became legal, so break a valid link in a single place.
void expect_rejected(const std::vector<std::string>& links) {
  for (const std::string& link : links) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(parse_share_link(link).has_value());
  }
}

// The JSON is not checked here, which lets the reject test wrap arrays and cut-off objects as
// well. No fragment is added, since a VMess link carries its name in "ps".
std::string vmess(std::string_view json, Base64Form form = Base64Form::StandardPadded) {
  return "vmess://" + encode_base64(json, form);
}

// The text before '@' becomes the uuid, then come host and port, query and fragment. Without a
// name in the fragment the node is called "vless-" plus host and port. Query keys that the parser
// does not know, such as "encryption", are passed over without an error, and an unknown type such
// as "xhttp" leaves the network at Tcp.
TEST(ShareLink, AcceptsVless) {
  // Some rows pin down less obvious rules. Reality sets both flags, and a later security=tls does
  // not clear it. "sni=" stores an empty text instead of leaving the field unset, and "alpn=h2,"
  // keeps its empty second entry. Keys are case-sensitive, so "Security=tls" turns nothing on.
  // With "serviceName=svc&type=gun&path=p" the explicit path wins even though serviceName comes
  // first. In "h\xC3:1" the cut-off UTF-8 sequence becomes one U+FFFD and the ':' after it still
  // separates the port.
  expect_accepted({
      {.link = "vless://uid-1@example.com:443?type=ws&security=tls&path=%2Fws&host=h.example"
               "&sni=s.example&alpn=h2,http/1.1&fp=chrome&encryption=none#Home",
       .expected = {.name = "Home",
                    .protocol = Protocol::Vless,
                    .address = "example.com",
                    .port = 443,
                    .uuid = "uid-1",
                    .network = Network::Ws,
                    .tls = true,
                    .fingerprint = "chrome",
                    .sni = "s.example",
                    .host = "h.example",
                    .path = "/ws",
                    .alpn = {"h2", "http/1.1"}}},
      {.link = "vless://u@1.2.3.4:8443?security=reality&pbk=PK&sid=ab&spx=%2F"
               "&flow=xtls-rprx-vision&serverName=s",
       .expected = {.name = "vless-1.2.3.4:8443",
                    .protocol = Protocol::Vless,
                    .address = "1.2.3.4",
                    .port = 8443,
                    .uuid = "u",
                    .flow = "xtls-rprx-vision",
                    .tls = true,
                    .reality = true,
                    .public_key = "PK",
                    .short_id = "ab",
                    .spider_x = "/",
                    .sni = "s"}},
      // Long key names, and the later of two names of one field wins.
      {.link = "vless://u@h:1?publicKey=P&shortId=S&spiderX=X&fingerprint=F&sni=a&serverName=b",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u",
                    .public_key = "P",
                    .short_id = "S",
                    .fingerprint = "F",
                    .spider_x = "X",
                    .sni = "b"}},
      // Bracketed IPv6: stored and named without brackets.
      {.link = "vless://u@[2001:db8::1]:443",
       .expected = {.name = "vless-2001:db8::1:443",
                    .protocol = Protocol::Vless,
                    .address = "2001:db8::1",
                    .port = 443,
                    .uuid = "u"}},
      // The fragment is percent-decoded; an empty fragment gives the default name.
      {.link = "vless://u@h:443#%E9%A6%99%E6%B8%AF%2001",
       .expected = {.name = "\xE9\xA6\x99\xE6\xB8\xAF 01",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u"}},
      {.link = "vless://u@h:443#",
       .expected = {.name = "vless-h:443",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u"}},
      // One '/' may stand between the port and the query or the fragment.
      {.link = "vless://u@h:443/?type=ws#n",
       .expected = {.name = "n",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u",
                    .network = Network::Ws}},
      {.link = "vless://u@h:443/#n",
       .expected =
           {.name = "n", .protocol = Protocol::Vless, .address = "h", .port = 443, .uuid = "u"}},
      // gRPC: serviceName fills path when path is absent, and only for grpc.
      {.link = "vless://u@h:443?type=grpc&serviceName=svc",
       .expected = {.name = "vless-h:443",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u",
                    .network = Network::Grpc,
                    .path = "svc"}},
      {.link = "vless://u@h:443?serviceName=svc&type=gun&path=p",
       .expected = {.name = "vless-h:443",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u",
                    .network = Network::Grpc,
                    .path = "p"}},
      {.link = "vless://u@h:443?type=ws&serviceName=svc",
       .expected = {.name = "vless-h:443",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 443,
                    .uuid = "u",
                    .network = Network::Ws}},
      // Port edges and an empty host.
      {.link = "vless://u@:0",
       .expected = {.name = "vless-:0",
                    .protocol = Protocol::Vless,
                    .address = "",
                    .port = 0,
                    .uuid = "u"}},
      {.link = "vless://u@h:65535",
       .expected = {.name = "vless-h:65535",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 65535,
                    .uuid = "u"}},
      // security only turns flags on; none leaves them off.
      {.link = "vless://u@h:1?security=reality&security=tls",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u",
                    .tls = true,
                    .reality = true}},
      {.link = "vless://u@h:1?security=none&type=xhttp",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u"}},
      {.link = "vless://u@h:1?type=websocket&sni=&alpn=h2,&Security=tls",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u",
                    .network = Network::Ws,
                    .sni = "",
                    .alpn = {"h2", ""}}},
      // The user id is taken as written; the empty one too.
      {.link = "vless://%41b@h:1",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "%41b"}},
      {.link = "vless://@h:1",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = ""}},
      // Bytes that are not UTF-8 are read as U+FFFD.
      {.link = "vless://u\xFF@h\xC3:1",
       .expected = {.name = "vless-h\xEF\xBF\xBD:1",
                    .protocol = Protocol::Vless,
                    .address = "h\xEF\xBF\xBD",
                    .port = 1,
                    .uuid = "u\xEF\xBF\xBD"}},
      // One web prefix in front of a scheme is dropped.
      {.link = "https://vless://u@h:1",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u"}},
      {.link = "http://vless://u@h:1",
       .expected = {.name = "vless-h:1",
                    .protocol = Protocol::Vless,
                    .address = "h",
                    .port = 1,
                    .uuid = "u"}},
  });
}

// Has the same layout as VLESS, but the text before '@' goes to password and TLS starts out on.
TEST(ShareLink, AcceptsTrojan) {
  // The password stays as written, so "p%40ss" keeps its escape, while the fragment is decoded:
  // "#%20n" gives " n" with its leading space. A key with no field in the node, such as
  // allowInsecure, leaves no trace.
  expect_accepted({
      // Trojan runs over TLS without a security key.
      {.link = "trojan://pass@h.example:443",
       .expected = {.name = "trojan-h.example:443",
                    .protocol = Protocol::Trojan,
                    .address = "h.example",
                    .port = 443,
                    .password = "pass",
                    .tls = true}},
      {.link = "trojan://pass@h:443?security=none#plain",
       .expected = {.name = "plain",
                    .protocol = Protocol::Trojan,
                    .address = "h",
                    .port = 443,
                    .password = "pass"}},
      {.link = "trojan://pass@h:443?security=tls&sni=s&allowInsecure=1#T",
       .expected = {.name = "T",
                    .protocol = Protocol::Trojan,
                    .address = "h",
                    .port = 443,
                    .password = "pass",
                    .tls = true,
                    .sni = "s"}},
      {.link = "trojan://p%40ss@[::1]:443/?type=grpc&serviceName=s#%20n",
       .expected = {.name = " n",
                    .protocol = Protocol::Trojan,
                    .address = "::1",
                    .port = 443,
                    .password = "p%40ss",
                    .network = Network::Grpc,
                    .tls = true,
                    .path = "s"}},
      {.link = "https://trojan://pw@h:1",
       .expected = {.name = "trojan-h:1",
                    .protocol = Protocol::Trojan,
                    .address = "h",
                    .port = 1,
                    .password = "pw",
                    .tls = true}},
  });
}

// The payload is a base64 JSON object in which only "add" and "port" are required. A missing "ps"
// gives the plain name "vmess", without host and port, whereas an empty "ps" is kept as an empty
// name.
TEST(ShareLink, AcceptsVmess) {
  const std::string full =
      R"({"v":"2","ps":"HK","add":"a.example","port":"443","id":"uid","aid":"0","scy":"auto",)"
      R"("net":"ws","type":"none","host":"h","path":"/p","tls":"tls","sni":"s","alpn":"h2,x"})";
  // The text port "443" becomes a number, "tls":"tls" a flag and "h2,x" two entries; "v", "aid"
  // and "type" have no counterpart in the node.
  const Node full_node = {.name = "HK",
                          .protocol = Protocol::Vmess,
                          .address = "a.example",
                          .port = 443,
                          .uuid = "uid",
                          .security = "auto",
                          .network = Network::Ws,
                          .tls = true,
                          .sni = "s",
                          .host = "h",
                          .path = "/p",
                          .alpn = {"h2", "x"}};
  // A payload whose standard encoding holds '+' and '/' so the URL-safe one differs.
  const std::string odd = R"({"ps":"?>?>~~","add":"h","port":"1"})";
  // Guards the test data: without a '-' or '_' the URL-safe rows would equal the standard ones and
  // prove nothing about the alphabet. Here the three bytes "?> (quote included) encode to "Ij8+"
  // in the standard alphabet and "Ij8-" in the URL-safe one.
  ASSERT_NE(encode_base64(odd, Base64Form::UrlSafeUnpadded).find_first_of("-_"), std::string::npos);
  const Node odd_node = {.name = "?>?>~~", .protocol = Protocol::Vmess, .address = "h", .port = 1};
  // Empty texts are not treated alike. "id" and "security" keep them, "host" and "sni" stay unset,
  // and an empty "alpn" gives a list with one empty entry. The tls flag needs exactly the text
  // "tls", so "TLS" and the JSON value true both leave it off. "fp" and "pbk" are not read from a
  // VMess payload even when they are texts. Blanks around the base64 are ignored.
  expect_accepted({
      {.link = vmess(full), .expected = full_node},
      {.link = vmess(full, Base64Form::StandardUnpadded), .expected = full_node},
      {.link = vmess(odd, Base64Form::UrlSafeUnpadded), .expected = odd_node},
      {.link = vmess(odd, Base64Form::UrlSafePadded), .expected = odd_node},
      {.link = "vmess:// " + encode_base64(odd) + " ", .expected = odd_node},
      // The port as a JSON number reads like the string form.
      {.link = vmess(R"({"add":"h","port":443})"),
       .expected = {.name = "vmess", .protocol = Protocol::Vmess, .address = "h", .port = 443}},
      {.link = vmess(R"({"add":"","port":"0","ps":""})"),
       .expected = {.name = "", .protocol = Protocol::Vmess, .address = "", .port = 0}},
      // scy wins over security; security alone is kept.
      {.link = vmess(R"({"add":"h","port":"1","security":"aes-128-gcm","scy":"none"})"),
       .expected = {.name = "vmess",
                    .protocol = Protocol::Vmess,
                    .address = "h",
                    .port = 1,
                    .security = "none"}},
      {.link = vmess(R"({"add":"h","port":"1","security":"","id":""})"),
       .expected = {.name = "vmess",
                    .protocol = Protocol::Vmess,
                    .address = "h",
                    .port = 1,
                    .uuid = "",
                    .security = ""}},
      // Wrong types and empty texts leave fields at their defaults.
      {.link = vmess(R"({"add":"h","port":"1","ps":7,"id":1,"net":"h2","tls":"TLS","host":"",)"
                     R"("path":1,"sni":"","alpn":["h2"],"fp":"chrome","pbk":"k"})"),
       .expected = {.name = "vmess", .protocol = Protocol::Vmess, .address = "h", .port = 1}},
      {.link = vmess(R"({"add":"h","port":"65535","net":"grpc","tls":true,"alpn":""})"),
       .expected = {.name = "vmess",
                    .protocol = Protocol::Vmess,
                    .address = "h",
                    .port = 65535,
                    .network = Network::Grpc,
                    .alpn = {""}}},
  });
}

TEST(ShareLink, AcceptsShadowsocks) {
  const std::string sip002_user = encode_base64("aes-256-gcm:pa:ss", Base64Form::UrlSafeUnpadded);
  const Node sip002_node = {.name = "ss-h:8388",
                            .protocol = Protocol::Shadowsocks,
                            .address = "h",
                            .port = 8388,
                            .password = "pa:ss",
                            .cipher = "aes-256-gcm"};
  expect_accepted({
      {.link = "ss://aes-256-gcm:pass@h.example:8388#S",
       .expected = {.name = "S",
                    .protocol = Protocol::Shadowsocks,
                    .address = "h.example",
                    .port = 8388,
                    .password = "pass",
                    .cipher = "aes-256-gcm"}},
      // SIP002: base64 userinfo in either alphabet, padded or not.
      {.link = "ss://" + sip002_user + "@h:8388", .expected = sip002_node},
      {.link = "ss://" + encode_base64("aes-256-gcm:pa:ss", Base64Form::StandardPadded) + "@h:8388",
       .expected = sip002_node},
      {.link = "ss://" + encode_base64("aes-256-gcm:pa:ss", Base64Form::UrlSafePadded) +
               "@h:8388/?plugin=obfs-local%3Bobfs%3Dhttp",
       .expected = sip002_node},
      // A plain userinfo is percent-decoded.
      {.link = "ss://2022-blake3-aes-128-gcm:p%40ss%3Aw%2B@h:1#n",
       .expected = {.name = "n",
                    .protocol = Protocol::Shadowsocks,
                    .address = "h",
                    .port = 1,
                    .password = "p@ss:w+",
                    .cipher = "2022-blake3-aes-128-gcm"}},
      // The older form: everything before '#' is base64; the password may hold '@'.
      {.link = "ss://" + encode_base64("aes-128-gcm:p@ss@h.example:8388") + "#old",
       .expected = {.name = "old",
                    .protocol = Protocol::Shadowsocks,
                    .address = "h.example",
                    .port = 8388,
                    .password = "p@ss",
                    .cipher = "aes-128-gcm"}},
      // The older form's raw password may hold '?' too; only the host part has a query.
      {.link = "ss://" + encode_base64("m:p?w@d@h:1/?plugin=x"),
       .expected = {.name = "ss-h:1",
                    .protocol = Protocol::Shadowsocks,
                    .address = "h",
                    .port = 1,
                    .password = "p?w@d",
                    .cipher = "m"}},
      {.link = "ss://" + encode_base64("m:p@h:1", Base64Form::StandardUnpadded),
       .expected = {.name = "ss-h:1",
                    .protocol = Protocol::Shadowsocks,
                    .address = "h",
                    .port = 1,
                    .password = "p",
                    .cipher = "m"}},
      // Empty method and password are kept; the name is percent-decoded.
      {.link = "ss://:@[::1]:65535#%20",
       .expected = {.name = " ",
                    .protocol = Protocol::Shadowsocks,
                    .address = "::1",
                    .port = 65535,
                    .password = "",
                    .cipher = ""}},
  });
}

// Credentials may stand before '@', follow the port after further colons, or be base64, either
// alone or together with host and port.
TEST(ShareLink, AcceptsSocks) {
  // The default name starts with "socks5-" for both schemes, so one expected node serves links of
  // either.
  const Node user_pass = {.name = "socks5-h:1080",
                          .protocol = Protocol::Socks5,
                          .address = "h",
                          .port = 1080,
                          .username = "user",
                          .password = "pass"};
  // Blanks around host and port are trimmed and a query is dropped. In "h:1080::pw" the empty user
  // leaves username unset, and "alice@" leaves password unset. "Ym9i" decodes to "bob", but
  // "alice" stays as written: five characters is a length no base64 text can have.
  expect_accepted({
      {.link = "socks5://h:1080",
       .expected =
           {.name = "socks5-h:1080", .protocol = Protocol::Socks5, .address = "h", .port = 1080}},
      {.link = "socks://user:pass@h:1080", .expected = user_pass},
      {.link = "socks5://h:1080:user:pass", .expected = user_pass},
      {.link = "socks5:// h : 1080 :user:pass?x=1", .expected = user_pass},
      {.link = "socks5://" + encode_base64("user:pass") + "@h:1080", .expected = user_pass},
      {.link = "socks5://" + encode_base64("user:pass", Base64Form::StandardUnpadded) + "@h:1080",
       .expected = user_pass},
      {.link = "socks://" + encode_base64("user:pass@h:1080"), .expected = user_pass},
      {.link = "socks5://h:1080::pw#S",
       .expected = {.name = "S",
                    .protocol = Protocol::Socks5,
                    .address = "h",
                    .port = 1080,
                    .password = "pw"}},
      {.link = "socks5://us%40er:p%3Ass@h:1",
       .expected = {.name = "socks5-h:1",
                    .protocol = Protocol::Socks5,
                    .address = "h",
                    .port = 1,
                    .username = "us@er",
                    .password = "p:ss"}},
      // Several '@': the last one ends the userinfo.
      {.link = "socks5://a@b:c@h:1",
       .expected = {.name = "socks5-h:1",
                    .protocol = Protocol::Socks5,
                    .address = "h",
                    .port = 1,
                    .username = "a@b",
                    .password = "c"}},
      {.link = "socks5://alice@[::1]:0",
       .expected = {.name = "socks5-::1:0",
                    .protocol = Protocol::Socks5,
                    .address = "::1",
                    .port = 0,
                    .username = "alice"}},
      // A userinfo without ':' that reads as base64 is decoded.
      {.link = "socks5://" + encode_base64("bob", Base64Form::StandardUnpadded) + "@h:1",
       .expected = {.name = "socks5-h:1",
                    .protocol = Protocol::Socks5,
                    .address = "h",
                    .port = 1,
                    .username = "bob"}},
  });
}

// Publishers percent-encode the name of every scheme; each is read back the same way.
TEST(ShareLink, NamesArePercentDecodedInEveryScheme) {
  struct Case {
    std::string link;
    std::string name;
  };
  const std::string hk = "\xE9\xA6\x99\xE6\xB8\xAF";  // two CJK characters
  const Case cases[] = {
      {.link = "vless://u@h:443#Clip%20VLESS", .name = "Clip VLESS"},
      {.link = "trojan://p@h:443#Clip%20Trojan", .name = "Clip Trojan"},
      {.link = "ss://m:p@h:1#Clip%20SS%201", .name = "Clip SS 1"},
      {.link = "ss://" + encode_base64("m:p") + "@h:1#%E9%A6%99%E6%B8%AF", .name = hk},
      {.link = "ss://" + encode_base64("m:p@h:1") + "#%E9%A6%99%E6%B8%AF%2001", .name = hk + " 01"},
      {.link = "socks://h:1080#Clip%20SOCKS%202", .name = "Clip SOCKS 2"},
      {.link = "socks5://u:p@h:1#%E9%A6%99%E6%B8%AF", .name = hk},
      {.link = "socks5://h:1:u:p#a%2Bb+c", .name = "a+b+c"},
      // A '%' that starts no escape stays as written.
      {.link = "socks5://h:1#100%", .name = "100%"},
      {.link = "ss://m:p@h:1#%zz", .name = "%zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const auto node = parse_share_link(c.link);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->name, c.name);
  }
}

TEST(ShareLink, BothSocksSchemesGiveEqualNodes) {
  auto a = parse_share_link("socks://u:p@h:1080");
  auto b = parse_share_link("socks5://u:p@h:1080");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  // Done after the ids were seen to differ; from here on, equality shows that the scheme leaves no
  // mark on the node.
  b->id = a->id;
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->name, "socks5-h:1080");
}

// Many rows sit one step outside an accepted form, so loosening a rule in the parser shows up
// here.
TEST(ShareLink, RejectsBrokenLinks) {
  expect_rejected({
      // Schemes and prefixes.
      "VLESS://u@h:1",
      "Vless://u@h:1",
      "HTTPS://vless://u@h:1",
      "http://http://vless://u@h:1",
      "vless:/u@h:1",
      "ftp://u@h:1",
      "shadowsocks://m:p@h:1",
      // vless / trojan.
      "vless://h:443",
      "vless://h:1#a@b",
      "vless://u@h:65536",
      "vless://u@h:443/path?type=ws",
      "vless://u@h:443//",
      "vless://u@h:44a",
      "vless://u@h:443x",
      "vless://u@h: 443",
      "vless://u@h:-1",
      "vless://u@h:+",
      "vless://u@h:",
      "vless://u@h",
      "vless://u@[::1]443",
      "vless://u@[::1]",
      "trojan://h:443",
      "trojan://pw@h:70000?security=tls",
      // vmess.
      "vmess://",
      "vmess://!!!!",
      vmess("[1,2]"),
      vmess("\"text\""),
      vmess("{\"add\":\"h\",\"port\":\"1\""),
      vmess(R"({"port":"1"})"),
      vmess(R"({"add":7,"port":"1"})"),
      vmess(R"({"add":"h"})"),
      vmess(R"({"add":"h","port":""})"),
      vmess(R"({"add":"h","port":"65536"})"),
      vmess(R"({"add":"h","port":65536})"),
      vmess(R"({"add":"h","port":-1})"),
      vmess(R"({"add":"h","port":443.0})"),
      vmess(R"({"add":"h","port":"44 3"})"),
      vmess(R"({"add":"h","port":null})"),
      vmess(R"({"add":"h","port":"1"})") + "=",
      vmess(R"({"add":"h","port":"1"})") + "junk!",
      // ss.
      "ss://h:8388",
      "ss://m:p@h:65536",
      "ss://m:p@h:8388/plugin",
      "ss://m:p@h",
      "ss://%%%@h:1",
      "ss://" + encode_base64("nocolon") + "@h:1",
      "ss://" + encode_base64("m:p@h:1") + "?plugin=x",
      "ss://" + encode_base64("m:p@h:65536"),
      "ss://" + encode_base64("mp@h:1"),
      // socks.
      "socks5://h",
      "socks5://h:70000",
      "socks5://:1080:u:p",
      "socks5://u:p@h",
      "socks5://u:p@h:1/",
      "socks://",
  });
}

}  // namespace
}  // namespace vantrel
