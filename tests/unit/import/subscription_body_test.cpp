#include "import/subscription_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_writer.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using testing::Base64Form;
using testing::encode_base64;

// An error gives an empty list, so a comparison with expected names fails instead of reading a
// missing value.
std::vector<std::string> names_of(const NodesOrSubError& result) {
  std::vector<std::string> names;
  if (result) {
    for (const Node& node : *result) names.push_back(node.name);
  }
  return names;
}

// Three links; the encoding of their text holds '+' or '/' so that the URL-safe
// form differs from the standard one.
const std::string kLinks =
    "vless://u@a.example:443#A\n"
    "trojan://p@b.example:443#B??\n"
    "ss://aes-128-gcm:pw@c.example:8388#C>>\n";
const std::vector<std::string> kLinkNames = {"A", "B??", "C>>"};

// Puts a line break between pieces but none at the end, so the only change to the text is inner
// breaks. The width must not be zero, or the loop would never advance.
std::string wrap_lines(const std::string& text, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += width) {
    if (i > 0) out.append("\n");
    out.append(text.substr(i, width));
  }
  return out;
}

TEST(SubscriptionBody, ReadsLinkListsInTheirAcceptedShapes) {
  const std::string padded = encode_base64(kLinks, Base64Form::StandardPadded);
  // The added line feed makes the text 95 bytes long. That encodes to 127 characters, one short of
  // a multiple of four, so the padding is really missing; the assertion below guards this if the
  // links are edited.
  const std::string unpadded = encode_base64(kLinks + "\n", Base64Form::StandardUnpadded);
  ASSERT_NE(unpadded.size() % 4, 0u);
  struct Case {
    std::string_view what;
    std::string body;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {.what = "plain lines", .body = kLinks, .names = kLinkNames},
      {.what = "CRLF, blanks, comments and indentation",
       .body = "# my list\r\n\r\n  vless://u@a.example:443#A  \r\n#trojan://x@y:1\r\n"
               "\ttrojan://p@b.example:443#B??\r\n\r\nss://aes-128-gcm:pw@c.example:8388#C>>",
       .names = kLinkNames},
      {.what = "unusable lines are skipped",
       .body = "hello\nvless://u@a.example:443#A\nvless://broken\nfoo://x",
       .names = {"A"}},
      {.what = "base64 as one block", .body = padded, .names = kLinkNames},
      {.what = "base64 block with surrounding white space",
       .body = "\n  " + padded + " \r\n",
       .names = kLinkNames},
      {.what = "base64 without its padding", .body = unpadded, .names = kLinkNames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = parse_nodes(c.body);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(names_of(result), c.names);
  }
}

TEST(SubscriptionBody, EmptyWhenNothingIsUsable) {
  const std::string padded = encode_base64(kLinks);
  const std::string url_safe = encode_base64(kLinks, Base64Form::UrlSafePadded);
  // Without a differing character the URL-safe case would just be standard base64, which is
  // accepted.
  ASSERT_NE(url_safe, padded);
  std::string bad_padding = encode_base64(kLinks, Base64Form::StandardUnpadded);
  // Adds the wrong number of signs in either case. Here 94 bytes give 126 characters, which need
  // two signs and get one.
  bad_padding.append(bad_padding.size() % 4 == 3 ? "==" : "=");
  struct Case {
    std::string_view what;
    std::string body;
  };
  const Case cases[] = {
      {.what = "empty", .body = ""},
      {.what = "white space only", .body = " \r\n\t\xE3\x80\x80\n"},
      {.what = "no link", .body = "hello\nworld\n"},
      {.what = "comments only", .body = "# vless://u@h:1\n#x"},
      {.what = "base64 wrapped into lines", .body = wrap_lines(padded, 76)},
      {.what = "URL-safe base64", .body = url_safe},
      {.what = "wrong padding", .body = bad_padding},
      {.what = "base64 of text without links", .body = encode_base64("just words")},
      // The text is trimmed first, so the key is tested on a later line.
      {.what = "indented proxies key", .body = "name: x\n  proxies:\n  - {type: ss}\n"},
      {.what = "proxies key after a space", .body = "name: x\n proxies: []"},
      {.what = "Proxies key in capitals", .body = "Proxies: []"},
      {.what = "proxies key without its colon", .body = "proxies []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = parse_nodes(c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SubError::empty());
    EXPECT_EQ(result.error().text(), texts::kSubEmpty);
  }
}

TEST(SubscriptionBody, Base64OfYamlIsReadAsYaml) {
  const auto result =
      parse_nodes(encode_base64("proxies:\n  - {type: ss, server: h, port: 1, cipher: m, "
                                "password: p, name: Y}\n"));
  EXPECT_EQ(names_of(result), std::vector<std::string>{"Y"});
}

// Once a body is taken as YAML, its failure is the answer: the link line below must not be tried
// as a fallback.
TEST(SubscriptionBody, YamlResultIsFinalEvenWhenLinksFollow) {
  const auto result = parse_nodes("proxies: []\nvless://u@h:1\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SubError::Kind::Parse);
}

// Bodies of `count` usable entries of the shortest kind, each shape with
// lines or entries that give no node among them.
std::string many_links(std::size_t count) {
  std::string text = "# a comment\nnot a link\n";
  for (std::size_t i = 0; i < count; ++i) text += "socks5://h" + std::to_string(i % 10) + ":1\n";
  return text;
}
std::string many_links_base64(std::size_t count) { return encode_base64(many_links(count)); }
std::string many_yaml_block_entries(std::size_t count) {
  std::string text = "proxies:\n  - {type: vmess, server: h, port: 1}\n";  // no uuid: fails
  for (std::size_t i = 0; i < count; ++i) text += "  - {type: socks, server: h, port: 1}\n";
  return text;
}
std::string many_yaml_flow_entries(std::size_t count) {
  std::string text = "proxies: [";
  for (std::size_t i = 0; i < count; ++i) text += "{type: socks, server: h, port: 1}, ";
  return text + "{type: nope, server: h, port: 1}]\n";
}

// A text may yield kMaxNodesPerBody nodes, in every shape; one node more and
// the whole text is refused. Entries and lines that give no node do not count.
TEST(SubscriptionBody, RefusesATextOfMoreNodesThanTheLimit) {
  struct Case {
    std::string_view name;
    std::string (*make)(std::size_t);
  };
  const Case cases[] = {
      {.name = "share links", .make = many_links},
      {.name = "base64 of share links", .make = many_links_base64},
      {.name = "YAML block list", .make = many_yaml_block_entries},
      {.name = "YAML flow list on one line", .make = many_yaml_flow_entries},
  };
  const std::string refused =
      format_text(texts::kSubParseFailed, format_text(texts::kSubTooManyNodes, kMaxNodesPerBody));
  EXPECT_EQ(refused, "订阅解析失败: 节点数超过 100000 个上限");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at_limit = parse_nodes(c.make(kMaxNodesPerBody));
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().text();
    EXPECT_EQ(at_limit->size(), kMaxNodesPerBody);
    const auto beyond = parse_nodes(c.make(kMaxNodesPerBody + 1));
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind, SubError::Kind::Parse);
    EXPECT_EQ(beyond.error().text(), refused);
  }
}

// Fetch and parse errors put their detail into a format text, while the empty error has a fixed
// text of its own.
TEST(SubError, DisplayTexts) {
  EXPECT_EQ(SubError::fetch("HTTP 404 Not Found").text(),
            format_text(texts::kSubFetchFailed, "HTTP 404 Not Found"));
  EXPECT_EQ(SubError::parse("x").text(), format_text(texts::kSubParseFailed, "x"));
  EXPECT_EQ(SubError::empty().text(), texts::kSubEmpty);
}

}  // namespace
}  // namespace vantrel
