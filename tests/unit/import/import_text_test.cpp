/*
 * Follows imported nodes from pasted text to the stored list. Text is parsed into a batch, each
 * node is reduced to a fingerprint, and the merge adds to the list the nodes whose fingerprint is
 * new. The first tests check those steps on plain vectors; the fixture tests run them against an
 * AppState and a temporary data directory, where the merged list is also saved. Counts, names and
 * error texts are checked together with what ends up in memory and on disk.
 */
#include "import/import_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "import/new_node.hpp"
#include "import/share_link.hpp"
#include "json/writer.hpp"
#include "node_printer.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Parses a link that the test expects to be valid. It uses EXPECT because ASSERT needs a function
// returning void; after a failure the caller gets a default Node and carries on.
Node link(std::string_view text) {
  auto node = parse_share_link(text);
  EXPECT_TRUE(node.has_value()) << text;
  return node.value_or(Node{});
}

// Keeps the order of the texts and yields one node per text even if one fails to parse, so tests
// can index the batch by position.
std::vector<Node> links(std::initializer_list<std::string_view> texts) {
  std::vector<Node> nodes;
  for (std::string_view text : texts) nodes.push_back(link(text));
  return nodes;
}

TEST(NodeFingerprint, IgnoresOnlyIdentityAndBookkeeping) {
  const Node base = link("vless://u@h:443?alpn=h2,http/1.1&sni=s#name");
  // All six ignored fields change at once, so a single one leaking into the fingerprint breaks the
  // equality below.
  Node other = base;
  other.id = "another";
  other.name = "another name";
  other.latency_ms = 12;
  other.sub_id = "sub";
  other.remark = "note";
  other.via = "hop";
  EXPECT_EQ(node_fingerprint(base), node_fingerprint(other));

  // A label and a plain function pointer; the lambdas in the table capture nothing, so they
  // convert to it.
  struct Case {
    std::string_view what;
    void (*change)(Node&);
  };
  // Each row changes one field to a value the base does not have, such as port 443 to 444. The
  // near misses matter: "H" against "h" and " s" against "s" show that nothing is folded or
  // trimmed before comparing, and host "" differs from no host.
  const Case differences[] = {
      {"alpn order",
       [](Node& n) {
         n.alpn = {"http/1.1", "h2"};
       }},
      {"empty against absent", [](Node& n) { n.host = ""; }},
      {"letter case", [](Node& n) { n.address = "H"; }},
      {"surrounding white space", [](Node& n) { n.sni = " s"; }},
      {"port", [](Node& n) { n.port = 444; }},
      {"protocol", [](Node& n) { n.protocol = Protocol::Trojan; }},
      {"tls", [](Node& n) { n.tls = true; }},
      {"credential", [](Node& n) { n.uuid = "v"; }},
  };
  for (const Case& c : differences) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, so changes do not add up and hide a field that the fingerprint
    // ignores.
    Node changed = base;
    c.change(changed);
    EXPECT_NE(node_fingerprint(base), node_fingerprint(changed));
  }
}

TEST(NodeFingerprint, IsTheCompactRecordWithIdentityCleared) {
  Node node = new_node("n", Protocol::Socks5, "h", 1);
  // Set so that the null for sub_id in the expected text proves it was cleared and not merely
  // absent. The id and name are cleared to "" instead, because the record writes them as plain
  // strings.
  node.sub_id = "s";
  EXPECT_EQ(node_fingerprint(node),
            R"({"id":"","name":"","protocol":"socks5","address":"h","port":1,"uuid":null,)"
            R"("username":null,"password":null,"cipher":null,"security":null,"flow":null,)"
            R"("network":"tcp","tls":false,"reality":false,"public_key":null,"short_id":null,)"
            R"("fingerprint":null,"spider_x":null,"sni":null,"host":null,"path":null,)"
            R"("alpn":[],"latency_ms":null,"sub_id":null,"remark":null,"via":null})");
}

// The fingerprint goes through serialize_node with the identity fields set
// aside; it must stay byte for byte the record writer's compact JSON of the
// cleared copy.
TEST(NodeFingerprint, EqualsTheRecordWriterOnTheClearedCopy) {
  // Texts that stress JSON escaping: quotes, control characters, a stray 0xFF and a character cut
  // off after two of its three bytes. The string with a NUL needs its explicit length, or it would
  // end at the first byte.
  const std::string awkward[] = {"",
                                 "plain",
                                 "q\"uote",
                                 "back\\slash",
                                 "/slash",
                                 "\b\f\n\r\t",
                                 std::string("\0\x01\x1f", 3),
                                 "\x7f",
                                 "\xE9\xA6\x99\xF0\x9F\x9A\x80",
                                 "bad \xFF utf-8",
                                 "\xE9\xA6",
                                 "<>&'"};
  // Counts across both loops: 12 texts by 5 protocols give rounds 0 to 59. The largest port is 59
  // * 997 = 58823, which still fits in 16 bits.
  std::size_t round = 0;
  for (const std::string& text : awkward) {
    for (Protocol protocol : {Protocol::Vmess, Protocol::Vless, Protocol::Trojan,
                              Protocol::Shadowsocks, Protocol::Socks5}) {
      SCOPED_TRACE(::testing::PrintToString(text));
      Node node = new_node(text, protocol, text, static_cast<std::uint16_t>(round * 997));
      node.uuid = text;
      node.password = text;
      node.sni = text;
      node.spider_x = text;
      // Odd rounds leave these fields as new_node made them, so the comparison covers sparse
      // records as well as full ones.
      if (round % 2 == 0) {
        node.username = "";
        node.cipher = text;
        node.security = text;
        node.flow = text;
        node.public_key = text;
        node.short_id = text;
        node.fingerprint = text;
        node.host = text;
        node.path = text;
        node.alpn = {text, "", text};
      }
      // The cycles of 3, 2 and 4 repeat every 12 rounds and share no factor with the 5 protocols,
      // so over 60 rounds each protocol meets every combination they produce. Round 5, for
      // example, is Tcp with tls and reality both on.
      node.network = round % 3 == 0 ? Network::Grpc : (round % 3 == 1 ? Network::Ws : Network::Tcp);
      node.tls = round % 2 == 1;
      node.reality = round % 4 == 1;
      node.latency_ms = round;
      node.remark = text;
      node.via = text;
      node.sub_id = text;
      EXPECT_EQ(node_fingerprint(node), fingerprint_by_record_writer(node));
      ++round;
    }
  }
}

TEST(MergeNodes, SkipsDuplicatesInTheBatchAndAgainstTheList) {
  // Differs from batch[0] in name, latency and sub_id, so the match below rests on the connection
  // fields alone.
  Node existing = link("trojan://p@h:443#mine");
  existing.latency_ms = 80;
  existing.sub_id = "sub-1";
  std::vector<Node> list = {existing};

  auto batch = links({
      "trojan://p@h:443#same server, other name",  // duplicate of the list
      "vless://u@a:1#first",
      "vless://u@a:1#again",  // duplicate within the batch
      "vless://u@a:2#second",
  });
  batch[3].sub_id = "sub-2";
  // Copied before the merge, because the batch is moved from and cannot be read afterwards.
  const std::string kept_id = batch[1].id;

  // batch[0] is skipped against the list and batch[2] against batch[1]; the first of two equal
  // nodes wins.
  EXPECT_EQ(merge_nodes(list, std::move(batch)), (MergeCount{.added = 2, .skipped = 2}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], existing);  // the existing node wins, unchanged
  EXPECT_EQ(list[1].name, "first");
  EXPECT_EQ(list[1].id, kept_id);
  EXPECT_EQ(list[2].name, "second");
  EXPECT_EQ(list[2].sub_id, "sub-2");
}

// The merge takes fingerprints straight from the nodes, setting their identity
// and bookkeeping fields aside meanwhile; every node must end with all of them.
TEST(MergeNodes, ListedAndAddedNodesKeepEveryField) {
  // Stamps one number into every bookkeeping field, so 4 gives "sub-4", "remark 4" and "via-4". A
  // field lost, or put back on the wrong node, then shows up in the comparison.
  const auto with_bookkeeping = [](Node node, std::uint64_t latency) {
    node.latency_ms = latency;
    node.sub_id = "sub-" + std::to_string(latency);
    node.remark = "remark " + std::to_string(latency);
    node.via = "via-" + std::to_string(latency);
    return node;
  };
  const std::vector<Node> listed = {with_bookkeeping(link("trojan://p@h:443#one"), 1),
                                    with_bookkeeping(link("vless://u@h:443?sni=s#two"), 2)};
  std::vector<Node> batch = {
      with_bookkeeping(link("vless://u@h:443?sni=s#two again"), 3),  // duplicate of the list
      with_bookkeeping(link("ss://aes-128-gcm:pw@s:1#new"), 4),
      with_bookkeeping(link("ss://aes-128-gcm:pw@s:1#new again"), 5),  // duplicate in the batch
      with_bookkeeping(link("socks5://u:p@k:2#other"), 6),
  };
  // Taken before the batch is moved away. The skipped nodes 3 and 5 leave no trace, not even on
  // the nodes they duplicate.
  const std::vector<Node> expected = {listed[0], listed[1], batch[1], batch[3]};

  std::vector<Node> list = listed;
  EXPECT_EQ(merge_nodes(list, std::move(batch)), (MergeCount{.added = 2, .skipped = 2}));
  EXPECT_EQ(list, expected);
}

// The merged list is built in the batch's buffer when that has room, else in
// the list's own; the order is the same either way.
TEST(MergeNodes, ListComesFirstThenTheAddedNodesInBatchOrder) {
  const std::vector<Node> listed = links({"trojan://p@h:1#one", "trojan://p@h:2#two"});
  const std::vector<Node> fresh = links({"vless://u@a:1#x", "vless://u@a:2#y", "vless://u@a:3#z"});
  // The merged list needs room for 5 nodes and the batch reserves 3 plus the spare. Spares 0 and 1
  // ask for less than that, 2 for exactly enough and 8 for more.
  for (const std::size_t spare : {0u, 1u, 2u, 8u}) {
    SCOPED_TRACE(spare);
    std::vector<Node> batch;
    batch.reserve(fresh.size() + spare);
    // Inserted into the reserved buffer; assigning a copy of fresh could replace that buffer and
    // lose the spare room under test.
    batch.insert(batch.end(), fresh.begin(), fresh.end());
    std::vector<Node> list = listed;
    EXPECT_EQ(merge_nodes(list, std::move(batch)), (MergeCount{.added = 3, .skipped = 0}));
    std::vector<Node> expected = listed;
    expected.insert(expected.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(list, expected);
  }
}

// Only a truly empty id is replaced. A single space counts as an id and is kept, so the check does
// not trim.
TEST(MergeNodes, GivesAnEmptyIdAFreshOne) {
  std::vector<Node> list;
  auto batch = links({"vless://u@a:1", "vless://u@a:2"});
  batch[0].id = "";
  batch[1].id = " ";
  merge_nodes(list, std::move(batch));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id.size(), 36u);
  EXPECT_EQ(list[1].id, " ");
}

// The order of alpn entries is part of the fingerprint, so the merge must not treat these two as
// one server.
TEST(MergeNodes, NodesThatDifferOnlyInAlpnOrderAreBothKept) {
  std::vector<Node> list;
  const MergeCount count = merge_nodes(
      list, links({"vless://u@h:1?alpn=h2,http/1.1", "vless://u@h:1?alpn=http/1.1,h2"}));
  EXPECT_EQ(count, (MergeCount{.added = 2, .skipped = 0}));
}

TEST(ImportNodesFromText, TurnsParserFailuresIntoImportTexts) {
  struct Case {
    std::string_view text;
    std::string error;
  };
  // The second text ends in an ideographic space (U+3000), which must count as white space just
  // like the ASCII ones. In the last row the parser's own message is wrapped in the import's
  // message.
  const Case cases[] = {
      {.text = "", .error = std::string(texts::kImportTextEmpty)},
      {.text = " \n\t\xE3\x80\x80", .error = std::string(texts::kImportTextEmpty)},
      {.text = "hello world", .error = std::string(texts::kImportNothingRecognised)},
      {.text = "proxies:\n",
       .error = format_text(texts::kSubParseFailed, std::string(texts::kYamlNoProxies))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = import_nodes_from_text(c.text);
    // Stops the test here on success, since error() may only be read from a failed result.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
  }
  // White space around the whole text is dropped, including U+3000. Both links name the same
  // server yet two nodes come back: duplicates are left for the merge to skip.
  const auto batch = import_nodes_from_text("\xE3\x80\x80vless://u@h:1#a\nvless://u@h:1#b ");
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->size(), 2u);
}

TEST(ImportResult, JsonKeysInOrder) {
  // The comparison is on the dumped text, so a change in key order fails as well as a wrong value.
  const ImportResult result{.count = 2, .skipped = 1, .names = {"a", "b"}, .source = "qr-image"};
  EXPECT_EQ(json::dump_compact(import_result_to_value(result)),
            R"({"count":2,"skipped":1,"names":["a","b"],"source":"qr-image"})");
}

// Gives each test its own data directory and an AppState that points at it, so saves reach a real
// file.
class MergeImportedNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's files.
    dir_ = fs::path(::testing::TempDir()) /
           ("import-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a crashed run may have left under the same name; several tests rely on
    // nodes.json not existing at the start.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.data_dir = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path nodes_file() const { return dir_ / std::string(kNodesFile); }
  // Reads the file back through load_nodes instead of looking at state_, so it shows what was
  // saved. Without a file it yields no names.
  std::vector<std::string> stored_names() const {
    std::vector<std::string> names;
    for (const Node& node : load_nodes(dir_)) names.push_back(node.name);
    return names;
  }

  fs::path dir_;
  AppState state_;
};

TEST_F(MergeImportedNodes, AddsSavesAndListsTheFirstFiveNames) {
  std::vector<Node> batch;
  // Twelve servers that differ only by port, from port 1 named n0 to port 12 named n11. The extra
  // link repeats port 1 and must be the one skipped.
  for (int i = 0; i < 12; ++i) batch.push_back(link(format_text("vless://u@h:{}#n{}", i + 1, i)));
  batch.push_back(link("vless://u@h:1#dup"));

  const auto result = merge_imported_nodes(state_, std::move(batch), kSourceText);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The count covers all 12 added nodes, but names stops at five.
  EXPECT_EQ(
      *result,
      (ImportResult{
          .count = 12, .skipped = 1, .names = {"n0", "n1", "n2", "n3", "n4"}, .source = "text"}));
  EXPECT_EQ(state_.nodes->lock()->size(), 12u);
  EXPECT_EQ(stored_names().size(), 12u);
}

// The names come from the batch as given, not from what was added: "two" is listed although it was
// skipped.
TEST_F(MergeImportedNodes, NamesIncludeSkippedDuplicates) {
  const auto result =
      merge_imported_nodes(state_, links({"ss://m:p@h:1#one", "ss://m:p@h:1#two"}), kSourceText);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->count, 1u);
  EXPECT_EQ(result->skipped, 1u);
  EXPECT_EQ(result->names, (std::vector<std::string>{"one", "two"}));
}

TEST_F(MergeImportedNodes, NothingNewIsAnErrorAndWritesNothing) {
  ASSERT_TRUE(merge_imported_nodes(state_, links({"vless://u@h:1"}), kSourceText));
  // The file's write time is the witness that the refused import below does not save again.
  const auto written = fs::last_write_time(nodes_file());

  // A hand-pasted copy of a subscription node is a duplicate too.
  state_.nodes->lock()->front().sub_id = "sub";
  const auto again = merge_imported_nodes(state_, links({"vless://u@h:1#renamed", "vless://u@h:1"}),
                                          kSourceClipboardText);
  ASSERT_FALSE(again.has_value());
  // The message carries the number of duplicates, here both links of the batch.
  EXPECT_EQ(again.error().message, format_text(texts::kImportAllDuplicates, 2));
  EXPECT_EQ(fs::last_write_time(nodes_file()), written);
  EXPECT_EQ(state_.nodes->lock()->size(), 1u);
}

// An empty batch gets its own message, distinct from a batch where every node is a duplicate, and
// creates no file.
TEST_F(MergeImportedNodes, EmptyBatchIsRefused) {
  const auto result = merge_imported_nodes(state_, {}, kSourceText);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, texts::kImportEmptyBatch);
  EXPECT_FALSE(fs::exists(nodes_file()));
}

TEST_F(MergeImportedNodes, FailedSaveAnswersTheSaveErrorAndKeepsTheNodes) {
  // A data directory that is a regular file cannot hold nodes.json.
  const fs::path blocker = dir_ / "not-a-dir";
  // The temporary stream closes at the end of this statement, so the file exists before the import
  // tries to use it as a directory.
  std::ofstream(blocker) << "x";
  state_.data_dir = blocker;
  const auto result = merge_imported_nodes(state_, links({"vless://u@h:1"}), kSourceText);
  ASSERT_FALSE(result.has_value());
  // Looks only for the marker of a system error, so the test does not depend on the wording around
  // it.
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos) << result.error().message;
  // The merge into memory happens before the save and is not undone when the save fails.
  EXPECT_EQ(state_.nodes->lock()->size(), 1u);
}

TEST_F(MergeImportedNodes, TextImportRunsTheWholeRoadInOrder) {
  // One import with its expected outcome. Steps share the fixture's state, so each builds on the
  // ones before it.
  struct Step {
    std::string_view text;
    std::optional<ImportResult> answer;  // nothing: the error below
    std::string error;
    std::size_t stored;  // nodes in nodes.json afterwards (0: no file)
  };
  // The third text mixes CRLF line ends, a blank line and a note, all passed over. Its link c
  // repeats a, hence count 2, skipped 1 and three names. The fourth is refused only because the
  // third stored the same server, so the order of the steps matters.
  const Step steps[] = {
      {.text = " \r\n", .error = std::string(texts::kImportTextEmpty), .stored = 0},
      {.text = "no links here", .error = std::string(texts::kImportNothingRecognised), .stored = 0},
      {.text = "vless://u@h:1#a\r\n\r\n# note\r\ntrojan://p@h:2#b\r\nvless://u@h:1#c",
       .answer = ImportResult{.count = 2, .skipped = 1, .names = {"a", "b", "c"}, .source = "text"},
       .stored = 2},
      {.text = "trojan://p@h:2#again",
       .error = format_text(texts::kImportAllDuplicates, 1),
       .stored = 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    const auto result = node_import_text(state_, step.text);
    if (step.answer) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, *step.answer);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, step.error);
    }
    // The file appears with the first import that adds a node, and the refusals before that must
    // not create it.
    EXPECT_EQ(fs::exists(nodes_file()), step.stored > 0);
    EXPECT_EQ(stored_names().size(), step.stored);
  }
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vantrel
