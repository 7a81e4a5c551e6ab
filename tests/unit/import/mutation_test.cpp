// Seeded mutations of valid inputs, checked against properties that hold for
// any text: parsing never crashes, a node it gives has the record writer's
// fingerprint and survives its own JSON record, and a second merge of the same
// batch adds nothing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "import/import_text.hpp"
#include "import/share_link.hpp"
#include "import/subscription_body.hpp"
#include "link_writer.hpp"
#include "node_printer.hpp"

namespace vantrel {
namespace {

std::vector<std::string> seeds() {
  using testing::encode_base64;
  const std::string links =
      "vless://u@h:443?type=grpc&serviceName=s&security=reality&pbk=k#%E9%A6%99\n"
      "trojan://p@[::1]:443/?sni=x#t\n"
      "ss://" +
      encode_base64("aes-128-gcm:pw", testing::Base64Form::UrlSafeUnpadded) +
      "@h:8388#s\n"
      "socks5://h:1080:u:p\n" +
      testing::write_vmess_link(Node{.name = "v", .address = "h", .port = 1, .uuid = "u"}) + "\n";
  return {
      links,
      encode_base64(links),
      "proxies:\n  - {type: vless, server: h, port: 1, uuid: u, reality-opts: {public-key: k}}\n"
      "  - {type: ss, server: h, port: 2, cipher: m, password: p, ws-opts: {path: /}}\n",
      "proxies:\n  - name: a\n    type: trojan\n    server: h\n    port: 443\n    password: p\n",
  };
}

TEST(ImportMutations, PropertiesHoldForMutatedInputs) {
  std::mt19937 random(12345);
  const std::string alphabet = ":@/?#&=%[]{},-_+ \n\r\t'\"!~*0123456789abcAZ";
  int parsed_bodies = 0;
  for (const std::string& seed : seeds()) {
    for (int round = 0; round < 1500; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
          case 0: text.erase(at, 1 + random() % 3); break;
          case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
          case 2: text[at] = static_cast<char>(random() % 256); break;
          default: text.insert(at, text.substr(random() % text.size(), random() % 8)); break;
        }
      }
      SCOPED_TRACE(::testing::PrintToString(text));
      auto batch = parse_nodes(text);
      if (!batch) continue;
      ++parsed_bodies;
      ASSERT_FALSE(batch->empty());
      for (const Node& node : *batch) {
        ASSERT_EQ(node_fingerprint(node), fingerprint_by_record_writer(node));
        auto read_back = read_node_json(node_to_json(node));
        ASSERT_TRUE(read_back.has_value()) << node_to_json(node);
        ASSERT_EQ(*read_back, node);
      }
      std::vector<Node> list;
      const MergeCount first = merge_nodes(list, *batch);
      ASSERT_EQ(first.added + first.skipped, batch->size());
      ASSERT_EQ(merge_nodes(list, std::move(*batch)).added, 0u);
    }
  }
  // The mutations must leave enough inputs parseable to test anything.
  EXPECT_GT(parsed_bodies, 1000);
}

}  // namespace
}  // namespace vantrel
