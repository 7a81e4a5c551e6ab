// Readers and writers of the node record.
#include "records/node.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "json/strict_reader.hpp"
#include "json/writer.hpp"

namespace vantrel {
namespace {

// The smallest accepted object: only the required keys.
constexpr std::string_view kMinimal =
    R"({"id":"n1","name":"a","protocol":"vless","address":"h","port":443,)"
    R"("network":"tcp","tls":true,"alpn":[]})";

// Puts the member right after the opening brace, ahead of the required keys: "uuid":5 gives
// {"uuid":5,"id":"n1",... A key that kMinimal already has then occurs twice, with kMinimal's own
// value as the later one.
std::string with_member(std::string_view member) {
  std::string text(kMinimal);
  text.insert(1, std::string(member) + ",");
  return text;
}

// The minimal object with one required key's member replaced or removed.
std::string replace_member(std::string_view from, std::string_view to) {
  std::string text(kMinimal);
  // `from` must match kMinimal byte for byte, without added spaces. If it isn't found, the EXPECT
  // only records that, and replace() then throws std::out_of_range because the position is npos.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

// A node with every optional field present, some of them as an empty text, so a writer or reader
// that mixed up "" and null would change it. It also carries the largest port and the largest
// latency.
Node full_node() {
  Node node;
  node.id = "0b6f2d3e-6c1a-4f53-9a51-0d1f4c3b2a10";
  node.name = "\xE9\xA6\x99\xE6\xB8\xAF 01 \"quoted\" \\ /";
  node.protocol = Protocol::Vless;
  node.address = "example.org";
  node.port = 65535;
  node.uuid = "u";
  node.username = "";
  node.password = "p\n\t\x01";
  node.cipher = "aes-128-gcm";
  node.security = "auto";
  node.flow = "xtls-rprx-vision";
  node.network = Network::Grpc;
  node.tls = true;
  node.reality = true;
  node.public_key = "pk";
  node.short_id = "";
  node.fingerprint = "chrome";
  node.spider_x = "/";
  node.sni = "sni.example.org";
  node.host = "";
  node.path = "svc";
  node.alpn = {"h2", "http/1.1"};
  // The largest 64-bit value. A double can't hold it exactly, so it survives a round trip only if
  // the number stays an integer all the way.
  node.latency_ms = 18446744073709551615ull;
  node.sub_id = "s1";
  node.remark = "";
  node.via = "";
  return node;
}

TEST(NodeReader, AcceptsEveryValidForm) {
  struct Case {
    std::string name;
    std::string text;
    Node expected;
  };
  // The record that kMinimal reads to. Fields not set here keep the Node defaults, so comparing
  // against it also checks that keys left out of the text get those defaults.
  Node minimal;
  minimal.id = "n1";
  minimal.name = "a";
  minimal.protocol = Protocol::Vless;
  minimal.address = "h";
  minimal.port = 443;
  minimal.network = Network::Tcp;
  minimal.tls = true;
  // Works on a copy of minimal, so each row states only how its record differs from it and rows
  // can't affect one another.
  auto changed = [&](auto change) {
    Node node = minimal;
    change(node);
    return node;
  };
  // In the array form the position decides the field: id is 1, port 5, network 12, tls 13, reality
  // 14 and alpn 22. This array carries the same values as kMinimal.
  const std::string array22 =
      R"(["n1","a","vless","h",443,null,null,null,null,null,null,"tcp",true,false,)"
      R"(null,null,null,null,null,null,null,[]])";
  // An enum may be given as a text or as an object with that text as its single key and null as
  // the value. Unknown keys are skipped whatever they hold: the "id":5 nested in "extra" doesn't
  // touch the node's own id, and an unknown key may even be repeated.
  const Case cases[] = {
      {.name = "required keys only", .text = std::string(kMinimal), .expected = minimal},
      {.name = "port 0",
       .text = replace_member(R"("port":443)", R"("port":0)"),
       .expected = changed([](Node& n) { n.port = 0; })},
      {.name = "port 65535",
       .text = replace_member(R"("port":443)", R"("port":65535)"),
       .expected = changed([](Node& n) { n.port = 65535; })},
      {.name = "alias object for network",
       .text = replace_member(R"("network":"tcp")", R"("network":{"ws":null})"),
       .expected = changed([](Node& n) { n.network = Network::Ws; })},
      {.name = "alias object for protocol",
       .text = replace_member(R"("protocol":"vless")", R"("protocol":{"socks5":null})"),
       .expected = changed([](Node& n) { n.protocol = Protocol::Socks5; })},
      {.name = "every protocol text: shadowsocks",
       .text = replace_member(R"("protocol":"vless")", R"("protocol":"shadowsocks")"),
       .expected = changed([](Node& n) { n.protocol = Protocol::Shadowsocks; })},
      {.name = "optional texts: null is absent, empty is present",
       .text = with_member(R"("uuid":null,"sni":"")"),
       .expected = changed([](Node& n) { n.sni = ""; })},
      {.name = "largest latency",
       .text = with_member(R"("latency_ms":18446744073709551615)"),
       .expected = changed([](Node& n) { n.latency_ms = 18446744073709551615ull; })},
      {.name = "unknown key holding a nested object",
       .text = with_member(R"("extra":{"a":[1,{"b":null}],"id":5})"),
       .expected = minimal},
      {.name = "unknown key repeated",
       .text = with_member(R"("x":1,"x":{"y":2})"),
       .expected = minimal},
      {.name = "keys in any order",
       .text = R"({"alpn":["h2"],"tls":false,"network":"ws","port":1,"address":"h",)"
               R"("protocol":"trojan","name":"a","id":"n1","reality":true})",
       .expected = changed([](Node& n) {
         // Only the fields that differ from minimal are set; id, name and address have the same
         // values in this text.
         n.alpn = {"h2"};
         n.tls = false;
         n.network = Network::Ws;
         n.port = 1;
         n.protocol = Protocol::Trojan;
         n.reality = true;
       })},
      {.name = "array of 22 elements", .text = array22, .expected = changed([](Node& n) {
                                                          // tls is already true in minimal, so this row
                                                          // expects exactly the record that the object form
                                                          // gives.
                                                          n.tls = true;
                                                        })},
      {.name = "array of 26 elements",
       .text = array22.substr(0, array22.size() - 1) + R"(,7,"s",null,"v"])",
       .expected = changed([](Node& n) {
         // The closing bracket is cut off and elements 23 to 26 are added: latency 7, sub_id "s",
         // a null remark that stays absent, and via "v".
         n.latency_ms = 7;
         n.sub_id = "s";
         n.via = "v";
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = read_node_json(c.text);
    // ASSERT leaves the test at the first refused text, because the next line dereferences the
    // result and may do so only when it holds a node.
    ASSERT_TRUE(node.has_value()) << node.error().message;
    EXPECT_EQ(*node, c.expected);
  }
}

TEST(NodeReader, RefusesInvalidFormsNamingTheProblem) {
  struct Case {
    std::string name;
    std::string text;
    std::string_view error_mentions;
  };
  // The valid 22-element array from the accepting test, used here as the base for one that is too
  // long: 22 and five nulls make 27.
  const std::string array22 =
      R"(["n1","a","vless","h",443,null,null,null,null,null,null,"tcp",true,false,)"
      R"(null,null,null,null,null,null,null,[]])";
  // The number rows go by the written form and not only by the value: 443.0, 4.43e2 and -0 are
  // refused for the port although each equals a whole number in range. 65536 and
  // 18446744073709551616 are each one above what the 16-bit port and the 64-bit latency can hold.
  // Elements of the array form are counted from 1 in messages, so the port is element 5. The row
  // without id also lacks tls and alpn, and the message must name id.
  const Case cases[] = {
      {.name = "not an object", .text = R"("node")", .error_mentions = "object or array"},
      {.name = "missing alpn",
       .text = replace_member(R"(,"alpn":[])", ""),
       .error_mentions = "\"alpn\""},
      {.name = "missing id is named first",
       .text = R"({"name":"a","protocol":"vless","address":"h","port":1,"network":"tcp"})",
       .error_mentions = "missing key \"id\""},
      {.name = "null alpn",
       .text = replace_member(R"("alpn":[])", R"("alpn":null)"),
       .error_mentions = "\"alpn\""},
      {.name = "alpn element not a string",
       .text = replace_member(R"("alpn":[])", R"("alpn":["h2",2])"),
       .error_mentions = "\"alpn\""},
      {.name = "null tls",
       .text = replace_member(R"("tls":true)", R"("tls":null)"),
       .error_mentions = "\"tls\""},
      {.name = "tls as number",
       .text = replace_member(R"("tls":true)", R"("tls":1)"),
       .error_mentions = "\"tls\""},
      {.name = "null reality",
       .text = with_member(R"("reality":null)"),
       .error_mentions = "\"reality\""},
      {.name = "null required text",
       .text = replace_member(R"("name":"a")", R"("name":null)"),
       .error_mentions = "\"name\""},
      {.name = "optional text as number",
       .text = with_member(R"("uuid":5)"),
       .error_mentions = "\"uuid\""},
      {.name = "port 65536",
       .text = replace_member(R"("port":443)", R"("port":65536)"),
       .error_mentions = "\"port\""},
      {.name = "port 70000",
       .text = replace_member(R"("port":443)", R"("port":70000)"),
       .error_mentions = "\"port\""},
      {.name = "port 443.0",
       .text = replace_member(R"("port":443)", R"("port":443.0)"),
       .error_mentions = "\"port\""},
      {.name = "port -0",
       .text = replace_member(R"("port":443)", R"("port":-0)"),
       .error_mentions = "\"port\""},
      {.name = "port -1",
       .text = replace_member(R"("port":443)", R"("port":-1)"),
       .error_mentions = "\"port\""},
      {.name = "port 4.43e2",
       .text = replace_member(R"("port":443)", R"("port":4.43e2)"),
       .error_mentions = "\"port\""},
      {.name = "port as string",
       .text = replace_member(R"("port":443)", R"("port":"443")"),
       .error_mentions = "\"port\""},
      {.name = "latency 12.5",
       .text = with_member(R"("latency_ms":12.5)"),
       .error_mentions = "\"latency_ms\""},
      {.name = "latency above 64 bits",
       .text = with_member(R"("latency_ms":18446744073709551616)"),
       .error_mentions = "\"latency_ms\""},
      {.name = "upper-case protocol",
       .text = replace_member(R"("protocol":"vless")", R"("protocol":"VLESS")"),
       .error_mentions = "\"vmess\", \"vless\", \"trojan\", \"shadowsocks\", \"socks5\""},
      {.name = "link scheme word socks",
       .text = replace_member(R"("protocol":"vless")", R"("protocol":"socks")"),
       .error_mentions = "unknown value \"socks\""},
      {.name = "network websocket",
       .text = replace_member(R"("network":"tcp")", R"("network":"websocket")"),
       .error_mentions = "\"tcp\", \"ws\", \"grpc\""},
      {.name = "alias object with a non-null value",
       .text = replace_member(R"("network":"tcp")", R"("network":{"ws":1})"),
       .error_mentions = "\"network\""},
      {.name = "alias object with two keys",
       .text = replace_member(R"("network":"tcp")", R"("network":{"ws":null,"tcp":null})"),
       .error_mentions = "\"network\""},
      {.name = "alias object with an unknown text",
       .text = replace_member(R"("network":"tcp")", R"("network":{"quic":null})"),
       .error_mentions = "unknown value \"quic\""},
      {.name = "Id is not id",
       .text = replace_member(R"("id":"n1")", R"("Id":"n1")"),
       .error_mentions = "missing key \"id\""},
      {.name = "known key repeated with equal values",
       .text = with_member(R"("port":443)"),
       .error_mentions = "\"port\" is given twice"},
      {.name = "array of 21 elements",
       .text = R"(["n1","a","vless","h",443,null,null,null,null,null,null,"tcp",true,false,)"
               R"(null,null,null,null,null,null,null])",
       .error_mentions = "22 to 26 elements, found 21"},
      {.name = "array of 27 elements",
       .text = array22.substr(0, array22.size() - 1) + R"(,null,null,null,null,null])",
       .error_mentions = "22 to 26 elements, found 27"},
      {.name = "array element of the wrong type",
       .text = R"(["n1","a","vless","h","443",null,null,null,null,null,null,"tcp",true,)"
               R"(false,null,null,null,null,null,null,null,[]])",
       .error_mentions = "element 5 (\"port\")"},
      {.name = "trailing junk", .text = std::string(kMinimal) + "x", .error_mentions = "node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = read_node_json(c.text);
    ASSERT_FALSE(node.has_value());
    // Only a part of the message is compared, so its wording may change as long as it still names
    // the key, value or count at fault.
    EXPECT_NE(node.error().message.find(c.error_mentions), std::string::npos)
        << node.error().message;
  }
}

TEST(NodeReader, ValueReaderRefusesKnownKeysFromTheDuplicateList) {
  // The text now has "name" twice, first "b" and then kMinimal's "a", and the unknown "zz" twice.
  // The strict parse still succeeds and reports the repeated names beside the value; refusing them
  // is left to the record reader.
  auto doc = json::parse_strict(with_member(R"("name":"b","zz":1,"zz":2)"));
  ASSERT_TRUE(doc.has_value());
  // The empty path asks for the names repeated in the outermost object. The next check shows that
  // "zz" in the list does no harm, so it is "name" that makes the reader refuse.
  EXPECT_FALSE(node_from_value(doc->value, doc->duplicated_keys_at({})).has_value());
  EXPECT_TRUE(node_from_value(doc->value, {"zz"}).has_value());
  // Without the list a parsed value is taken as it stands: the later name wins.
  auto node = node_from_value(doc->value);
  ASSERT_TRUE(node.has_value());
  // "a" comes from kMinimal, whose members follow the inserted ones.
  EXPECT_EQ(node->name, "a");
}

TEST(NodeWriter, CompactFormHasEveryKeyInOrderAndNullForAbsent) {
  auto node = read_node_json(kMinimal);
  ASSERT_TRUE(node.has_value());
  // An absent optional field is written as null and not left out, and reality, which kMinimal
  // doesn't give, is written with its default. The keys come in the same order as the positions of
  // the array form, so a field moved in one has to move in the other.
  EXPECT_EQ(node_to_json(*node),
            R"({"id":"n1","name":"a","protocol":"vless","address":"h","port":443,"uuid":null,)"
            R"("username":null,"password":null,"cipher":null,"security":null,"flow":null,)"
            R"("network":"tcp","tls":true,"reality":false,"public_key":null,"short_id":null,)"
            R"("fingerprint":null,"spider_x":null,"sni":null,"host":null,"path":null,)"
            R"("alpn":[],"latency_ms":null,"sub_id":null,"remark":null,"via":null})");
}

TEST(NodeWriter, EscapesTextsAndKeepsUtf8) {
  const std::string text = node_to_json(full_node());
  EXPECT_NE(text.find("\"name\":\"\xE9\xA6\x99\xE6\xB8\xAF 01 \\\"quoted\\\" \\\\ /\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("password":"p\n\t\u0001")"), std::string::npos) << text;
  // The latency must come out with all its digits, not rounded or in exponent form.
  EXPECT_NE(text.find(R"("alpn":["h2","http/1.1"],"latency_ms":18446744073709551615,)"),
            std::string::npos)
      << text;
}

TEST(NodeWriter, RoundTripKeepsEmptyTextsApartFromAbsentOnes) {
  const Node node = full_node();
  std::string appended = "[";
  // serialize_node appends to the given text and must keep what is there, which the leading "["
  // checks.
  serialize_node(node, appended);
  EXPECT_EQ(appended, "[" + node_to_json(node));
  auto back = read_node_json(node_to_json(node));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, node);
  // The comparison of whole nodes covers these fields too; the two lines spell out that an empty
  // text comes back present and empty, not absent.
  EXPECT_EQ(back->username, std::optional<std::string>(""));
  EXPECT_EQ(back->via, std::optional<std::string>(""));
}

// Generated nodes with awkward texts (control characters, quotes,
// backslashes, multi-byte UTF-8, empty versus absent) survive both layouts.
TEST(NodeWriter, GeneratedNodesRoundTripInBothLayouts) {
  // The fixed seed gives the same run of numbers each time, so the round number in a failure's
  // trace leads back to the same node in the same build.
  std::mt19937 random(20240611);
  // The last piece is six plain characters, a backslash followed by u0000. The writer must escape
  // its backslash, or the reader would take the text for a NUL character.
  const std::string_view pieces[] = {"",       "a",        "\"",           "\\",
                                     "/",      "\n",       "\x01",         "\x1f",
                                     "\x7f",   "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                     "\\u0000"};
  // Joins 0 to 5 pieces, so empty texts come up regularly, and special characters can stand next
  // to each other or at either end.
  auto text = [&] {
    std::string out;
    const int count = static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) out += pieces[random() % std::size(pieces)];
    return out;
  };
  // About one in three is absent. The others go through text(), which can give "", so both absent
  // and present-but-empty fields occur.
  auto optional_text = [&]() -> std::optional<std::string> {
    if (random() % 3 == 0) return std::nullopt;
    return text();
  };
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    Node node;
    node.id = text();
    node.name = text();
    // The cast relies on the five protocols being numbered 0 to 4 without gaps; the same holds for
    // the three networks below. A new enumerator needs a larger divisor here to be drawn at all.
    node.protocol = static_cast<Protocol>(random() % 5);
    node.address = text();
    // The cast keeps the low 16 bits of the draw, which covers the whole port range from 0 to
    // 65535.
    node.port = static_cast<std::uint16_t>(random());
    // Pointers to the sixteen optional texts, so the loop writes into the node itself. A new
    // optional text must be added here and to the same list in the writer comparison below, or
    // neither test will vary it.
    for (auto* field :
         {&node.uuid, &node.username, &node.password, &node.cipher, &node.security, &node.flow,
          &node.public_key, &node.short_id, &node.fingerprint, &node.spider_x, &node.sni,
          &node.host, &node.path, &node.sub_id, &node.remark, &node.via}) {
      *field = optional_text();
    }
    node.network = static_cast<Network>(random() % 3);
    node.tls = random() % 2 == 0;
    node.reality = random() % 2 == 0;
    for (auto n = random() % 3; n > 0; --n) node.alpn.push_back(text());
    // One draw gives 32 bits, so two are joined to reach latencies over the whole 64-bit range.
    if (random() % 2 == 0) node.latency_ms = (std::uint64_t{random()} << 32) | random();

    // The compact text comes from the direct text writer, while the indented one goes through
    // node_to_value and the JSON library's dump. Both must read back to the same node.
    auto compact = read_node_json(node_to_json(node));
    ASSERT_TRUE(compact.has_value()) << compact.error().message;
    EXPECT_EQ(*compact, node);
    auto indented = read_node_json(json::dump_indented(node_to_value(node)));
    ASSERT_TRUE(indented.has_value()) << indented.error().message;
    EXPECT_EQ(*indented, node);
  }
}

// The text writer and the value writer are two walks over the same field
// table; they must agree byte for byte, invalid UTF-8 (replaced) included.
TEST(NodeWriter, TextWriterAgreesWithTheValueWriter) {
  // The fourth control-character text is built with an explicit length, since its first byte is
  // NUL and a plain C string would end there. The last three entries aren't valid UTF-8; their
  // bytes are replaced on writing, so they couldn't be checked by a round trip, only by comparing
  // the two writers.
  const std::string awkward[] = {"",
                                 "plain",
                                 "q\"uote \\ /",
                                 "\b\f\n\r\t",
                                 std::string("\0\x01\x1f\x7f", 4),
                                 "\xE9\xA6\x99\xF0\x9F\x9A\x80",
                                 "bad \xFF utf-8",
                                 "\xE9\xA6",
                                 "\xED\xA0\x80\xC0\xAF"};
  // Counts the 18 combinations of nine texts and two states, and drives the other fields: the
  // remainders by 5 and 3 pass through every protocol and network.
  std::uint64_t round = 0;
  for (const std::string& text : awkward) {
    for (bool absent : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(text) + (absent ? " absent" : " present"));
      Node node = full_node();
      node.id = text;
      node.name = text;
      node.address = text;
      node.protocol = static_cast<Protocol>(round % 5);
      node.network = static_cast<Network>(round % 3);
      node.tls = round % 2 == 0;
      // The factor spreads the ports over the range and the cast wraps: round 15 gives 61485,
      // round 16 gives 65584, which becomes 48.
      node.port = static_cast<std::uint16_t>(round * 4099);
      for (auto* field :
           {&node.uuid, &node.username, &node.password, &node.cipher, &node.security, &node.flow,
            &node.public_key, &node.short_id, &node.fingerprint, &node.spider_x, &node.sni,
            &node.host, &node.path, &node.sub_id, &node.remark, &node.via}) {
        *field = absent ? std::nullopt : std::optional<std::string>(text);
      }
      // The absent round gives an empty list. The other one puts an empty text between two awkward
      // ones, so the separators are compared as well.
      node.alpn = absent ? std::vector<std::string>{} : std::vector<std::string>{text, "", text};
      node.latency_ms = absent ? std::nullopt : std::optional<std::uint64_t>(round);
      // node_to_json writes the text directly; the right side builds a JSON value first and dumps
      // that. A field added or changed in only one of the two ways shows up here.
      EXPECT_EQ(node_to_json(node), json::dump_compact(node_to_value(node)));
      ++round;
    }
  }
}

TEST(NodeKeys, FieldNumbersAndEnumTexts) {
  // Field numbers start at 1 and equal the positions in the array form. Names must match exactly,
  // so "Id" and the empty name give no number.
  EXPECT_EQ(node_field_key("id"), 1);
  EXPECT_EQ(node_field_key("port"), 5);
  EXPECT_EQ(node_field_key("alpn"), 22);
  EXPECT_EQ(node_field_key("via"), 26);
  EXPECT_EQ(node_field_key("Id"), std::nullopt);
  EXPECT_EQ(node_field_key(""), std::nullopt);
  // Text and enumerator must map back to each other for each value. That alone would hold for any
  // set of distinct texts, so the lines after the loops also pin one spelling and refuse a wrong
  // case and a longer name.
  for (Protocol p : {Protocol::Vmess, Protocol::Vless, Protocol::Trojan, Protocol::Shadowsocks,
                     Protocol::Socks5}) {
    EXPECT_EQ(protocol_from_str(protocol_text(p)), p);
  }
  for (Network n : {Network::Tcp, Network::Ws, Network::Grpc}) {
    EXPECT_EQ(network_from_str(network_text(n)), n);
  }
  EXPECT_EQ(protocol_text(Protocol::Shadowsocks), "shadowsocks");
  EXPECT_EQ(protocol_from_str("Vmess"), std::nullopt);
  EXPECT_EQ(network_from_str("websocket"), std::nullopt);
}

}  // namespace
}  // namespace vantrel
