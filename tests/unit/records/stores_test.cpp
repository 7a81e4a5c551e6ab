// The store files: layout, loading, the corrupt-copy rule and file modes (the
// durability of the replacement itself is the writer's, tests/unit/util).
#include "records/stores.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that can't be opened gives an empty text and no error, so
// tests that need to know whether a file is there ask fs::exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the whole content. The stream doesn't create folders and a failed open goes unreported,
// so the data folder has to exist first, which is why many tests create it themselves.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat looks at the entry itself and not at what a link points to. The mask drops the file type
  // and keeps the permission bits together with setuid, setgid and sticky.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<fs::path> corrupt_copies(const fs::path& dir, std::string_view file) {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(std::string(file) + ".corrupt-")) copies.push_back(entry.path());
  }
  return copies;
}

// Gives each test its own folder and application state. The data folder below root_ is named but
// not created, so tests can check that saving creates it and that loading doesn't.
class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests apart when several run at the same time. The
    // process id can come round again, so whatever an earlier run left under the same name is
    // removed first.
    root_ = fs::temp_directory_path() /
            ("vantrel-stores-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    state_.data_dir = root_ / "data";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Asks the state each time, so a test that moves data_dir gets the new place from the same call.
  fs::path data() const { return state_.data_dir; }

  fs::path root_;
  AppState state_;
};

// Must stay equal to the first record of kGoldenNodes. The empty password next to the unset uuid
// shows that "" and null are kept apart in the file.
Node sample_node() {
  Node node;
  node.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  node.name = "\xE4\xB8\x9C\xE4\xBA\xAC \"1\"";
  node.protocol = Protocol::Trojan;
  node.address = "203.0.113.7";
  node.port = 443;
  node.password = "";
  node.network = Network::Ws;
  node.tls = true;
  node.sni = "example.org";
  node.path = "/ws";
  node.alpn = {"h2", "http/1.1"};
  node.latency_ms = 87;
  node.sub_id = "s1";
  return node;
}

// The exact bytes of nodes.json: two spaces per level, an empty list as [] on one line, and no
// line break at the end. Later tests find places in this text by searching it: the empty name, the
// empty alpn and port 0 occur only in the second node, so an edit that puts one of them in the
// first would move their changes there.
constexpr std::string_view kGoldenNodes = R"([
  {
    "id": "7c9e6679-7425-40de-944b-e07fc1f90ae7",
    "name": "东京 \"1\"",
    "protocol": "trojan",
    "address": "203.0.113.7",
    "port": 443,
    "uuid": null,
    "username": null,
    "password": "",
    "cipher": null,
    "security": null,
    "flow": null,
    "network": "ws",
    "tls": true,
    "reality": false,
    "public_key": null,
    "short_id": null,
    "fingerprint": null,
    "spider_x": null,
    "sni": "example.org",
    "host": null,
    "path": "/ws",
    "alpn": [
      "h2",
      "http/1.1"
    ],
    "latency_ms": 87,
    "sub_id": "s1",
    "remark": null,
    "via": null
  },
  {
    "id": "n2",
    "name": "",
    "protocol": "vmess",
    "address": "",
    "port": 0,
    "uuid": null,
    "username": null,
    "password": null,
    "cipher": null,
    "security": null,
    "flow": null,
    "network": "tcp",
    "tls": false,
    "reality": false,
    "public_key": null,
    "short_id": null,
    "fingerprint": null,
    "spider_x": null,
    "sni": null,
    "host": null,
    "path": null,
    "alpn": [],
    "latency_ms": null,
    "sub_id": null,
    "remark": null,
    "via": null
  }
])";

TEST_F(StoreFiles, NodesFileLayoutIsExactAndRoundTrips) {
  Node second;
  second.id = "n2";
  // The handle from lock() is a temporary that ends with this statement, so it is no longer held
  // when save_nodes runs.
  state_.nodes->lock()->assign({sample_node(), second});
  ASSERT_TRUE(save_nodes(state_).has_value());
  EXPECT_EQ(read_file(data() / "nodes.json"), kGoldenNodes);
  // Loading the same bytes must give back both records in the same order.
  EXPECT_EQ(load_nodes(data()), (std::vector<Node>{sample_node(), second}));
  // The temporary file is renamed into place, so nothing of it may be left after a successful
  // save.
  EXPECT_FALSE(fs::exists(data() / "nodes.json.tmp"));
}

// The store writer lays records out directly; it must give what indenting
// the value form of the whole list gives, whatever the texts hold.
TEST_F(StoreFiles, StoreLayoutAgreesWithTheIndentedValueWriter) {
  std::vector<Node> nodes;
  std::vector<Sub> subs;
  // Each record goes two ways: into the state, to be saved by the store writer, and as a value
  // into these arrays, to be indented by the JSON library. The files must then equal the library's
  // text.
  json::Value node_values = json::Value::array();
  json::Value sub_values = json::Value::array();
  // The last text isn't valid UTF-8, so both ways must replace the same bytes in the same manner.
  const std::string texts[] = {"", "a\"\\/\n\x01", "\xE4\xB8\x9C", "bad \xFF\xE4\xB8"};
  for (const std::string& text : texts) {
    Node node = sample_node();
    node.name = text;
    node.host = text;
    // The empty text gives an empty list, so both the one-line [] and the broken-up form of a list
    // are compared.
    node.alpn = text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
    nodes.push_back(node);
    node_values.push_back(node_to_value(node));
    const Sub sub{.id = text, .url = "u", .name = text, .node_ids = {text, text}};
    subs.push_back(sub);
    sub_values.push_back(sub_to_value(sub));
  }
  state_.nodes->lock()->assign(nodes.begin(), nodes.end());
  state_.subscriptions->lock()->assign(subs.begin(), subs.end());
  ASSERT_TRUE(save_nodes(state_).has_value());
  ASSERT_TRUE(save_subscriptions(state_).has_value());
  EXPECT_EQ(read_file(data() / "nodes.json"), json::dump_indented(node_values));
  EXPECT_EQ(read_file(data() / "subscriptions.json"), json::dump_indented(sub_values));
  // The settings file is a single object and not a list, so its layout starts one level further
  // out and is checked on its own.
  const Settings settings{.socks_port = 1, .http_port = 65535, .lang = "q\"\xFF"};
  ASSERT_TRUE(save_settings(settings, data() / "settings.json").has_value());
  EXPECT_EQ(read_file(data() / "settings.json"), json::dump_indented(settings_to_value(settings)));
}

TEST_F(StoreFiles, EmptyListsAreWrittenAsTwoCharacters) {
  ASSERT_TRUE(save_nodes(state_).has_value());
  ASSERT_TRUE(save_subscriptions(state_).has_value());
  // There are no spaces or line breaks, not even at the end, and the same two characters load as
  // an empty list.
  EXPECT_EQ(read_file(data() / "nodes.json"), "[]");
  EXPECT_EQ(read_file(data() / "subscriptions.json"), "[]");
  EXPECT_TRUE(load_nodes(data()).empty());
}

TEST_F(StoreFiles, SubscriptionsAndSettingsLayoutsAreExact) {
  state_.subscriptions->lock()->assign({Sub{.id = "s1",
                                            .url = "https://example.org/s?a=1&b=2",
                                            .name = "\xE8\xAE\xA2",
                                            .last_update = 1700000000,
                                            .node_ids = {"a", "b"}},
                                        Sub{.id = "s2", .url = "u"}});
  ASSERT_TRUE(save_subscriptions(state_).has_value());
  EXPECT_EQ(read_file(data() / "subscriptions.json"), R"([
  {
    "id": "s1",
    "url": "https://example.org/s?a=1&b=2",
    "name": "订",
    "last_update": 1700000000,
    "node_ids": [
      "a",
      "b"
    ]
  },
  {
    "id": "s2",
    "url": "u",
    "name": null,
    "last_update": 0,
    "node_ids": []
  }
])");
  EXPECT_EQ(load_subscriptions(data()), state_.subscriptions->snapshot());

  ASSERT_TRUE(save_settings(Settings{}, data() / "settings.json").has_value());
  // An exact text for the defaults: a changed default or key order would alter the file that a
  // fresh state writes.
  EXPECT_EQ(read_file(data() / "settings.json"), R"({
  "socks_port": 10818,
  "http_port": 10819,
  "bypass_mainland": true,
  "autostart": false,
  "lang": "zh-CN"
})");
}

TEST_F(StoreFiles, NodesLoadOnlyFromOneWholeValidArray) {
  fs::create_directories(data());
  const std::string one_node = std::string(kGoldenNodes);
  std::string missing_alpn = one_node;
  const std::string_view empty_alpn = "    \"alpn\": [],\n";
  missing_alpn.erase(missing_alpn.find(empty_alpn), empty_alpn.size());
  std::string repeated_key = one_node;
  repeated_key.insert(repeated_key.find("    \"name\": \"\""), "    \"port\": 1,\n");
  std::string nested_repeat = one_node;
  nested_repeat.insert(nested_repeat.find("    \"name\": \"\""),
                       "    \"x\": {\"port\": 1, \"port\": 2},\n");
  std::string unknown_not_json = one_node;
  unknown_not_json.insert(unknown_not_json.find("    \"name\": \"\""),
                          "    \"x\": [\"y\": 0}],\n");
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t nodes;
  };
  const Case cases[] = {
      {.name = "golden file", .text = one_node, .nodes = 2},
      {.name = "whitespace around the array", .text = " \t\r\n[]\n\n ", .nodes = 0},
      {.name = "one of many nodes lacks alpn", .text = missing_alpn, .nodes = 0},
      {.name = "repeated known key in one node", .text = repeated_key, .nodes = 0},
      {.name = "repeated names inside an unknown key", .text = nested_repeat, .nodes = 2},
      {.name = "byte-order mark", .text = "\xEF\xBB\xBF" + one_node, .nodes = 0},
      {.name = "trailing junk", .text = "[]x", .nodes = 0},
      {.name = "an unknown key holding no JSON", .text = unknown_not_json, .nodes = 0},
      {.name = "two arrays", .text = "[][]", .nodes = 0},
      {.name = "not an array", .text = "{}", .nodes = 0},
      {.name = "invalid UTF-8", .text = "[\"\xFF\"]", .nodes = 0},
      {.name = "empty file", .text = "", .nodes = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(data() / "nodes.json", c.text);
    EXPECT_EQ(load_nodes(data()).size(), c.nodes);
    EXPECT_EQ(read_file(data() / "nodes.json"), c.text);  // the file is left as it is
    for (const fs::path& copy : corrupt_copies(data(), "nodes.json")) fs::remove(copy);
  }
}

// The list is sized from the records the array holds, never from the size
// of the text: a large file of few records reserves room for those only.
TEST_F(StoreFiles, TheListReservesNoMoreThanTheArrayHolds) {
  const std::string two_nodes = std::string(kGoldenNodes);
  std::string long_name = two_nodes;
  long_name.insert(long_name.find("\"name\": \"\"") + 9, std::string(4 << 20, 'n'));
  const std::string sub = R"({"id": "s1", "url": "u", "name": null})";
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t records;
  };
  const Case node_cases[] = {
      {.name = "nodes, then 4 MiB of whitespace",
       .text = two_nodes + std::string(4 << 20, ' '),
       .records = 2},
      {.name = "a node with a 4 MiB name", .text = long_name, .records = 2},
  };
  for (const Case& c : node_cases) {
    SCOPED_TRACE(c.name);
    auto nodes = read_nodes_text(c.text);
    ASSERT_TRUE(nodes.has_value()) << nodes.error().message;
    EXPECT_EQ(nodes->size(), c.records);
    EXPECT_EQ(nodes->capacity(), c.records);
  }
  auto subs = read_subscriptions_text("[" + sub + "," + sub + "]" + std::string(4 << 20, '\n'));
  ASSERT_TRUE(subs.has_value()) << subs.error().message;
  EXPECT_EQ(subs->size(), 2u);
  EXPECT_EQ(subs->capacity(), 2u);
}

// The node list as the parsed-value readers (those of the command arguments)
// see the same text: the bytes reader of the store must agree node for node.
std::vector<Node> nodes_through_values(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->value.is_array()) return {};
  std::vector<Node> nodes;
  for (std::size_t i = 0; i < doc->value.size(); ++i) {
    // Repeated names are listed by the path of the object that holds them, so node 1 asks with the
    // path {"1"}. Names repeated deeper down, inside an unknown key, aren't under that path and
    // don't count.
    auto node = node_from_value(doc->value[i], doc->duplicated_keys_at({std::to_string(i)}));
    // One refused node gives an empty list and drops the nodes read before it, as load_nodes does.
    if (!node) return {};
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

TEST_F(StoreFiles, TheBytesReaderAgreesWithTheValueReaders) {
  fs::create_directories(data());
  // The golden text without its outer brackets, that is both records and the comma between them,
  // so with() can put brackets round it again.
  const std::string node =
      std::string(kGoldenNodes).substr(1, std::string(kGoldenNodes).size() - 2);
  // Inserts the text in the second node, just before its empty name; the first node stays as it
  // was.
  const auto with = [&](std::string_view before_name) {
    std::string text = "[" + node + "]";
    text.insert(text.find("    \"name\": \"\""), before_name);
    return text;
  };
  // One node as an array of all 26 elements, with the network given as an object with a null
  // value.
  const std::string array_form =
      R"([["a","b","vless","h",443,null,null,null,null,null,null,{"ws":null},true,false,)"
      R"(null,null,null,null,null,null,null,["h2"],7,"s",null,null]])";
  // The list and the node are two levels already, so 126 brackets reach the limit of 128 and 127
  // go one past it.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const std::string deeper = std::string(127, '[') + std::string(127, ']');
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t nodes;
  };
  const Case cases[] = {
      {.name = "golden file", .text = std::string(kGoldenNodes), .nodes = 2},
      {.name = "escaped key", .text = with("    \"\\u0072emark\": \"r\",\n"), .nodes = 0},
      {.name = "unknown keys of every kind",
       .text =
           with("    \"x\": [1, -0, 2.5e3, true, null, {\"y\": [\"\\u00e9\"]}],\n    \"x\": 1,\n"),
       .nodes = 2},
      {.name = "array form with the alias object", .text = array_form, .nodes = 1},
      {.name = "alias object with two keys",
       .text = with("    \"network\": {\"ws\": null, \"tcp\": null},\n"),
       .nodes = 0},
      {.name = "128 levels inside an unknown key",
       .text = with("    \"x\": " + deep + ",\n"),
       .nodes = 2},
      {.name = "129 levels inside an unknown key",
       .text = with("    \"x\": " + deeper + ",\n"),
       .nodes = 0},
      {.name = "lone surrogate inside an unknown key",
       .text = with("    \"x\": \"\\ud800\",\n"),
       .nodes = 0},
      {.name = "bad number inside an unknown key", .text = with("    \"x\": 01,\n"), .nodes = 0},
      {.name = "port written 443.0",
       .text =
           [&] {
             std::string t = std::string(kGoldenNodes);
             // The 9 characters "port": 0 are matched first in the second node, since the first
             // one's port is 443. The result, 0.0, is refused for its form although its value is
             // in range.
             t.replace(t.find("\"port\": 0"), 9, "\"port\": 0.0");
             return t;
           }(),
       .nodes = 0},
      {.name = "NUL after the array",
       .text = std::string(kGoldenNodes) + std::string(1, '\0'),
       .nodes = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(data() / "nodes.json", c.text);
    const std::vector<Node> loaded = load_nodes(data());
    // The count pins the expected outcome and the next line compares the records. Comparison alone
    // would also pass if both readers went wrong in the same way.
    EXPECT_EQ(loaded.size(), c.nodes);
    EXPECT_EQ(loaded, nodes_through_values(c.text));
    for (const fs::path& copy : corrupt_copies(data(), "nodes.json")) fs::remove(copy);
  }
}

TEST_F(StoreFiles, MissingFilesGiveDefaultsAndCreateNothing) {
  EXPECT_TRUE(load_nodes(data()).empty());
  EXPECT_TRUE(load_subscriptions(data()).empty());
  EXPECT_EQ(load_settings(data()), Settings{});
  EXPECT_TRUE(load_geo_cache(data()).empty());
  // Loading only reads: the data folder, which the fixture doesn't create, must still be absent.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(StoreFiles, SettingsLoadAsTheyStand) {
  fs::create_directories(data());
  write_file(data() / "settings.json", R"({"socks_port": 80, "http_port": 80})");
  // Equal and low ports are valid in the file; loading doesn't correct or replace them.
  EXPECT_EQ(load_settings(data()), (Settings{.socks_port = 80, .http_port = 80}));
  write_file(data() / "settings.json", R"({"socks_port": 80})");
  // http_port is missing, so the whole file is refused. The 80 for socks_port isn't kept; all
  // settings fall back to their defaults.
  EXPECT_EQ(load_settings(data()), Settings{});
}

TEST_F(StoreFiles, GeoCacheKeepsTheLaterOfARepeatedAddress) {
  fs::create_directories(data());
  write_file(data() / "geo-cache.json", R"({
  "1.2.3.4": {"country": "A"},
  "h.example": {"country": "B", "city": "C", "code": "BC"},
  "1.2.3.4": {"country": "D", "city": "E"}
})");
  const auto cache = load_geo_cache(data());
  ASSERT_EQ(cache.size(), 2u);
  // The addresses are data and not fixed keys, so a repeated one isn't an error and the last entry
  // counts: D replaces A.
  EXPECT_EQ(cache.at("1.2.3.4"), (GeoInfo{.country = "D", .city = "E", .code = ""}));
  EXPECT_EQ(cache.at("h.example"), (GeoInfo{.country = "B", .city = "C", .code = "BC"}));

  // Inside one entry the rules of the geo record hold again: a repeated field or a missing country
  // refuses it, and one refused entry empties the whole cache. An array in place of the object is
  // refused as well.
  for (std::string_view bad :
       {R"({"a": {"country": "A", "country": "A"}})", R"({"a": {"city": "x"}})", R"([])"}) {
    SCOPED_TRACE(bad);
    write_file(data() / "geo-cache.json", bad);
    EXPECT_TRUE(load_geo_cache(data()).empty());
  }
}

TEST_F(StoreFiles, AFileThatFailsToLoadIsCopiedAsideBeforeTheNextSave) {
  fs::create_directories(data());
  // This one text fails in all four readers: the node and the subscription lack required keys, an
  // array of one element is too short for settings, and the geo cache has to be an object.
  const std::string broken = "[{\"id\": \"only half a node\"}]";
  for (std::string_view file :
       {"nodes.json", "subscriptions.json", "settings.json", "geo-cache.json"}) {
    write_file(data() / file, broken);
  }
  // Taken before the first load, so it is a lower bound for the time in the names of the copies.
  const auto before = std::chrono::system_clock::now();
  EXPECT_TRUE(load_nodes(data()).empty());
  EXPECT_TRUE(load_subscriptions(data()).empty());
  EXPECT_EQ(load_settings(data()), Settings{});
  EXPECT_TRUE(load_geo_cache(data()).empty());

  for (std::string_view file :
       {"nodes.json", "subscriptions.json", "settings.json", "geo-cache.json"}) {
    SCOPED_TRACE(file);
    const auto copies = corrupt_copies(data(), file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), broken);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    // ".corrupt-" has 9 characters; what remains after it is the time in whole seconds since the
    // epoch.
    const std::string suffix = copies[0].filename().string().substr(std::string(file).size() + 9);
    const long long seconds = std::stoll(suffix);
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    // The bound is cut to whole seconds just as the suffix is, so a copy made within the same
    // second passes. The 60 seconds leave room for a slow machine.
    EXPECT_GE(seconds, now);
    EXPECT_LE(seconds, now + 60);
  }
  // The save that follows replaces the store file and leaves the copy.
  ASSERT_TRUE(save_nodes(state_).has_value());
  EXPECT_EQ(read_file(data() / "nodes.json"), "[]");
  // The copy must outlive the save, since after it nothing else holds the broken content.
  EXPECT_EQ(read_file(corrupt_copies(data(), "nodes.json").at(0)), broken);

  // A good or a missing file is never copied.
  fs::remove(data() / "subscriptions.json");
  (void)load_nodes(data());
  (void)load_subscriptions(data());
  // nodes.json now holds "[]" and loads, so it gets no second copy. The one for subscriptions.json
  // comes from the first load; the missing file added none.
  EXPECT_EQ(corrupt_copies(data(), "nodes.json").size(), 1u);
  EXPECT_EQ(corrupt_copies(data(), "subscriptions.json").size(), 1u);
}

// A file that fails the same way at every start is copied aside once: a copy
// of the same bytes, whenever it was made, stands for it; other bytes get a
// copy of their own.
TEST_F(StoreFiles, AFailingFileIsCopiedAsideOncePerContent) {
  fs::create_directories(data());
  const std::string broken = "{\"socks_port\": \"not a port\"}";
  write_file(data() / "settings.json", broken);
  write_file(data() / "settings.json.corrupt-1000", broken);
  write_file(data() / "settings.json.corrupt-1001", broken + " ");  // other bytes
  write_file(data() / "other.json.corrupt-1002", broken);           // another store's

  for (int start = 0; start < 3; ++start) EXPECT_EQ(load_settings(data()), Settings{});
  EXPECT_EQ(corrupt_copies(data(), "settings.json").size(), 2u);
  EXPECT_EQ(read_file(data() / "settings.json.corrupt-1000"), broken);

  // New bytes that fail are copied, once, whatever copies of older bytes exist.
  const std::string newer = "[" + broken + "]";
  write_file(data() / "settings.json", newer);
  for (int start = 0; start < 3; ++start) EXPECT_EQ(load_settings(data()), Settings{});
  const auto copies = corrupt_copies(data(), "settings.json");
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(std::count_if(copies.begin(), copies.end(),
                          [&](const fs::path& copy) { return read_file(copy) == newer; }),
            1);
}

TEST_F(StoreFiles, FilesAre0600AndNewFoldersAre0700) {
  // None of these three folders exists yet, so the save has to create them all.
  state_.data_dir = root_ / "a" / "b" / "data";
  // With a mask of 0 the modes seen below are those the store asks for, and the user's own mask
  // can't narrow them by chance. It is restored before the first ASSERT, which could otherwise
  // leave the test with the mask still at 0.
  const mode_t old_umask = ::umask(0);
  const auto saved = save_nodes(state_);
  ::umask(old_umask);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_EQ(mode_of(data() / "nodes.json"), 0600u);

  // A leftover temporary file that others could read is narrowed too.
  write_file(data() / "settings.json.tmp", "old");
  // Set explicitly, because the mode that write_file gives depends on the mask.
  fs::permissions(data() / "settings.json.tmp", fs::perms(0644));
  ASSERT_TRUE(save_settings(Settings{}, data() / "settings.json").has_value());
  EXPECT_EQ(mode_of(data() / "settings.json"), 0600u);
}

TEST_F(StoreFiles, TheTemporaryFileIsNeverFollowedThroughASymlink) {
  fs::create_directories(data());
  const fs::path outside = root_ / "outside.txt";
  write_file(outside, "keep me");
  fs::create_symlink(outside, data() / "nodes.json.tmp");
  // With a link in the temporary file's place the save fails and doesn't write through it: the
  // file outside keeps its text and no store file appears.
  EXPECT_FALSE(save_nodes(state_).has_value());
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::exists(data() / "nodes.json"));
}

TEST_F(StoreFiles, SavingReCreatesADeletedDataDirectory) {
  ASSERT_TRUE(save_nodes(state_).has_value());
  fs::remove_all(data());
  // The first save showed that the folder can be made once; this one follows its removal, so the
  // folder must be created on each save that needs it and not just at the start.
  state_.nodes->lock()->push_back(sample_node());
  ASSERT_TRUE(save_nodes(state_).has_value());
  EXPECT_EQ(load_nodes(data()), std::vector<Node>{sample_node()});
}

TEST_F(StoreFiles, AFailingFolderStepAnswersTheOsError) {
  ASSERT_TRUE(save_nodes(state_).has_value());
  // The data directory's place is taken by a plain file.
  fs::remove_all(data());
  // A plain file where the folder belongs makes the folder step fail in the operating system
  // itself.
  write_file(data(), "not a folder");
  const auto saved = save_nodes(state_);
  ASSERT_FALSE(saved.has_value());
  // Only the start is compared, because the error number and its text come from the system.
  EXPECT_NE(saved.error().message.find("(os error "), std::string::npos) << saved.error().message;
}

TEST_F(StoreFiles, ConcurrentSavesNeverInterleave) {
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        {
          // The inner block lets go of the list before save_nodes runs, so other threads can add
          // nodes in between and their saves overlap with this one.
          auto nodes = state_.nodes->lock();
          Node node = sample_node();
          // Names are unique across the threads: thread 2 at i = 5 gives "205".
          node.name = std::to_string(t * 100 + i);
          nodes->push_back(node);
        }
        EXPECT_TRUE(save_nodes(state_).has_value());
      }
    });
  }
  for (std::thread& saver : savers) saver.join();
  // The file must hold all 80 nodes in list order. A save that took its list early but replaced
  // the file last would lose the later ones and fail here.
  EXPECT_EQ(load_nodes(data()), state_.nodes->snapshot());
}

// A read that fails as EIO would, for one file; the others read as usual.
FileReadHook failing_read_of(fs::path path) {
  return [path = std::move(path)](const fs::path& read) -> Result<void> {
    if (read == path) return fail("Input/output error (os error 5)");
    return {};
  };
}

TEST_F(StoreFiles, AFileThatCannotBeReadLoadsAsTheDefaultAndNamesTheReadError) {
  fs::create_directories(data());
  state_.nodes->lock()->push_back(sample_node());
  ASSERT_TRUE(save_nodes(state_).has_value());
  ASSERT_TRUE(save_subscriptions(state_).has_value());
  ASSERT_TRUE(save_settings(Settings{.socks_port = 2000, .http_port = 2001}, data() / kSettingsFile)
                  .has_value());
  write_file(data() / kGeoCacheFile, R"({"a.example": {"country": "X"}})");
  const Error eio{"Input/output error (os error 5)"};
  struct Case {
    std::string_view file;
    std::function<std::optional<Error>(const FileReadHook&)> load;
  };
  const Case cases[] = {
      {kNodesFile,
       [&](const FileReadHook& hook) {
         auto loaded = load_nodes_file(data(), hook);
         EXPECT_TRUE(loaded.value.empty());
         return loaded.unreadable;
       }},
      {kSubscriptionsFile,
       [&](const FileReadHook& hook) {
         auto loaded = load_subscriptions_file(data(), hook);
         EXPECT_TRUE(loaded.value.empty());
         return loaded.unreadable;
       }},
      {kSettingsFile,
       [&](const FileReadHook& hook) {
         auto loaded = load_settings_file(data(), hook);
         EXPECT_EQ(loaded.value, Settings{});
         return loaded.unreadable;
       }},
      {kGeoCacheFile,
       [&](const FileReadHook& hook) {
         auto loaded = load_geo_cache_file(data(), hook);
         EXPECT_TRUE(loaded.value.empty());
         return loaded.unreadable;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = read_file(data() / c.file);
    EXPECT_EQ(c.load(failing_read_of(data() / c.file)), std::optional<Error>(eio));
    // Nothing to copy aside, and the file is as it was.
    EXPECT_TRUE(corrupt_copies(data(), c.file).empty());
    EXPECT_EQ(read_file(data() / c.file), before);
  }
  // Read for real, every file loads and names no error; a missing one neither.
  EXPECT_FALSE(load_nodes_file(data()).unreadable);
  EXPECT_EQ(load_nodes_file(data()).value, std::vector<Node>{sample_node()});
  EXPECT_FALSE(load_geo_cache_file(root_ / "missing").unreadable);
  // A real read failure: the name is taken by a folder (read gives EISDIR).
  fs::create_directories(root_ / "folder" / kNodesFile);
  const auto folder = load_nodes_file(root_ / "folder");
  ASSERT_TRUE(folder.unreadable.has_value());
  EXPECT_NE(folder.unreadable->message.find("(os error "), std::string::npos);
}

TEST_F(StoreFiles, AStoreThatCouldNotBeReadIsNeverSavedOver) {
  fs::create_directories(data());
  const std::string user_nodes = "[ the user's nodes, unreadable this run ]";
  const std::string user_settings = "{ unreadable settings }";
  write_file(data() / kNodesFile, user_nodes);
  write_file(data() / kSettingsFile, user_settings);
  const Error eio{"Input/output error (os error 5)"};
  state_.unreadable_stores.add(kNodesFile, eio);
  state_.unreadable_stores.add(kSettingsFile, eio);
  state_.nodes->lock()->push_back(sample_node());

  for (int save = 0; save < 2; ++save) {
    const auto nodes = save_nodes(state_);
    ASSERT_FALSE(nodes.has_value());
    EXPECT_EQ(nodes.error().message, format_text(texts::kStoreUnreadable, kNodesFile, eio.message));
    const auto settings = save_settings(state_, Settings{});
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().message,
              format_text(texts::kStoreUnreadable, kSettingsFile, eio.message));
  }
  EXPECT_EQ(read_file(data() / kNodesFile), user_nodes);
  EXPECT_EQ(read_file(data() / kSettingsFile), user_settings);
  EXPECT_FALSE(fs::exists(data() / "nodes.json.tmp"));
  // The memory keeps the change; the other stores save as usual.
  EXPECT_EQ(state_.nodes->lock()->size(), 1u);
  EXPECT_TRUE(save_subscriptions(state_).has_value());
  EXPECT_EQ(read_file(data() / kSubscriptionsFile), "[]");
}

// Holds every write that reaches `step` until opened.
class WriteGate {
 public:
  explicit WriteGate(FileWriteStep step) : step_(step) {}
  FileWriteHook hook() {
    return [this](FileWriteStep step) -> Result<void> {
      if (step != step_) return {};
      std::unique_lock lock(mutex_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      return {};
    };
  }
  void wait_for_arrival() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  const FileWriteStep step_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

TEST_F(StoreFiles, ASaveHoldsTheListLockOnlyForItsCopyAndANewerSaveLandsAfterIt) {
  Node first = sample_node();
  first.name = "first";
  state_.nodes->lock()->push_back(first);
  WriteGate gate(FileWriteStep::FlushTemporary);
  Result<void> held_result;
  std::thread held([&] {
    held_result = save_nodes(state_.data_dir, *state_.nodes, state_.node_saves, gate.hook());
  });
  gate.wait_for_arrival();

  // While that write waits on the disk, the list can be changed and saved.
  Node second = sample_node();
  second.name = "second";
  auto changed = std::async(std::launch::async, [&] {
    state_.nodes->lock()->push_back(second);
    return true;
  });
  const bool lock_was_free =
      changed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(lock_was_free) << "the list lock was held across the disk write";
  std::atomic<bool> newer_done = false;
  Result<void> newer_result;
  std::thread newer([&] {
    newer_result = save_nodes(state_);
    newer_done = true;
  });
  EXPECT_FALSE(newer_done.load()) << "a second write ran beside the first";

  gate.open();
  held.join();
  newer.join();
  changed.wait();
  EXPECT_TRUE(held_result.has_value());
  EXPECT_TRUE(newer_result.has_value());
  // The newer list is the one on disk.
  EXPECT_EQ(load_nodes(data()), (std::vector<Node>{first, second}));
}

TEST_F(StoreFiles, NodeIdsOfASubscriptionInListOrder) {
  auto node = [](std::string id, std::optional<std::string> sub) {
    Node n;
    n.id = std::move(id);
    n.sub_id = std::move(sub);
    return n;
  };
  state_.nodes->lock()->assign(
      {node("a", "s1"), node("b", std::nullopt), node("c", "s2"), node("d", "s1"), node("e", "")});
  // Ids are compared exactly, so "S1" finds nothing, and an unknown subscription gives an empty
  // list and no error. The empty id matches only node e, whose sub_id is present and empty; node b
  // has none and must not be taken for it.
  EXPECT_EQ(node_ids_of_subscription(state_, "s1"), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(node_ids_of_subscription(state_, "S1"), std::vector<std::string>{});
  EXPECT_EQ(node_ids_of_subscription(state_, "none"), std::vector<std::string>{});
  EXPECT_EQ(node_ids_of_subscription(state_, ""), std::vector<std::string>{"e"});
}

}  // namespace
}  // namespace vantrel
