/*
 * Feeds whole subscription bodies to parse_nodes and checks which nodes or which SubError come
 * back. A body may be a list of links, YAML with a proxies key, or one block of standard base64
 * around either of them; the encoded bodies are mostly built from one shared link text. Accepted
 * bodies are judged by their node names in order, refused ones by the error and its display text.
 */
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
