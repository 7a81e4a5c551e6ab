#include "core/sub/subscriptions.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/scripted_http_server.hpp"
#include "import/share_link.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "unit/import_qr/test_images.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;

// Three links with different protocols and hosts, so none is a duplicate of another. The part
// after # becomes the node's name.
constexpr std::string_view kLinkA = "vless://0b2c1f4e-1111-4222-8333-444455556666@a.example:443#A";
constexpr std::string_view kLinkB = "trojan://secret@b.example:443#B";
constexpr std::string_view kLinkC = "ss://aes-128-gcm:pw@c.example:8388#C";
// The fixture's clock returns this value, so a stored update time can be compared exactly.
constexpr std::uint64_t kNow = 1'700'000'000;

std::string base64_of(std::string_view text) {
  return test::to_base64(test::Bytes(text.begin(), text.end()));
}

// A link that does not parse is recorded as a failure and gives a default node, as an ASSERT
// cannot be used in a function that returns a value.
Node parsed(std::string_view link) {
  auto node = parse_share_link(link);
  EXPECT_TRUE(node.has_value()) << link;
  return node.value_or(Node{});
}

// With an empty detail this is the fixed front part of the message. Tests use it with starts_with
// where the rest comes from the system or the HTTP library.
std::string fetch_error(std::string_view detail) {
  return format_text(texts::kSubFetchFailed, detail);
}

class Subscriptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set on the machine would catch the requests meant for the loopback server, and a
    // no_proxy entry would spoil the proxy tests, so both spellings of each are cleared.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    // The pid and the test name keep test processes running side by side apart. Since pids are
    // reused, an old folder of the same name is removed first.
    dir_ = fs::path(::testing::TempDir()) /
           ("subs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    state_.data_dir = dir_;
    options_.now = [] { return kNow; };
    // Bounds each fetch, so a server that does not answer cannot hold up the run.
    options_.fetch.total_timeout = std::chrono::milliseconds(5000);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Serves `routes` by request path; an unknown path answers 404.
  void serve(std::map<std::string, std::optional<std::string>> routes) {
    // The handler looks into this member on each request, so it is filled before the server exists
    // and can take one.
    routes_ = std::move(routes);
    server_ = std::make_unique<ScriptedHttpServer>([this](const std::string& head) {
      // The target is the text between the first two spaces. For "GET /list HTTP/1.1" start is 4
      // and the next space is at 9, which gives the five characters "/list". A request sent to a
      // proxy carries the whole URL there, so such a route needs the whole URL as its key.
      const std::size_t start = head.find(' ') + 1;
      const std::string target = head.substr(start, head.find(' ', start) - start);
      // Called before the answer is chosen, so the hook runs while the client is still waiting.
      if (on_request_) on_request_();
      const auto route = routes_.find(target);
      // Both returns must have the same type for the lambda's return type to be deduced, hence the
      // explicit optional here.
      if (route == routes_.end())
        return std::optional(ScriptedHttpServer::response(404, "Not Found", ""));
      // A route without a value is passed on as it is and makes the server hold the connection
      // without answering.
      return route->second;
    });
  }

  std::string add(std::string_view path) {
    auto sub = sub_add(state_, server_->url(path), std::nullopt);
    EXPECT_TRUE(sub);
    return sub->id;
  }

  std::vector<std::string> node_names() {
    std::vector<std::string> names;
    for (const Node& node : *state_.nodes->lock()) names.push_back(node.name);
    return names;
  }

  fs::path dir_;
  AppState state_;
  SubUpdateOptions options_;
  std::map<std::string, std::optional<std::string>> routes_;
  std::function<void()> on_request_;
  // Declared last and so destroyed first: the server's handler reads routes_ and on_request_,
  // which must outlive it.
  std::unique_ptr<ScriptedHttpServer> server_;
};

TEST_F(Subscriptions, RefreshOfBase64AndYamlBodiesAddsTaggedNodesAndSavesBoth) {
  const std::string yaml =
      "proxies:\n"
      "  - {name: Y1, type: ss, server: y.example, port: 1, cipher: aes-128-gcm, password: p}\n"
      "  - {name: Y2, type: trojan, server: y.example, port: 2, password: q}\n";
  // The two links are joined by a newline and then encoded as one text, not line by line.
  serve({{"/b64", ScriptedHttpServer::response(
                      200, "OK", base64_of(std::string(kLinkA) + "\n" + std::string(kLinkB)))},
         {"/yaml", ScriptedHttpServer::response(200, "OK", yaml)}});
  struct Case {
    std::string_view path;
    std::vector<std::string> names;
  };
  const Case cases[] = {{.path = "/b64", .names = {"A", "B"}},
                        {.path = "/yaml", .names = {"Y1", "Y2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string id = add(c.path);
    auto added = sub_update(state_, id, options_);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(*added, 2u);

    std::vector<std::string> ids;
    std::vector<std::string> names;
    // Read back from disk and not from memory, so the test also shows that the nodes were saved.
    for (const Node& node : load_nodes(dir_)) {
      // In the second round the nodes of the first are still stored, so only those with this
      // subscription's id count.
      if (node.sub_id != id) continue;
      ids.push_back(node.id);
      names.push_back(node.name);
    }
    EXPECT_EQ(names, c.names);
    const std::vector<Sub> stored = load_subscriptions(dir_);
    const auto sub =
        std::find_if(stored.begin(), stored.end(), [&](const Sub& s) { return s.id == id; });
    ASSERT_NE(sub, stored.end());
    // The subscription lists its nodes in the order in which they are stored, so the ids are
    // compared as a sequence.
    EXPECT_EQ(sub->node_ids, ids);
    EXPECT_EQ(sub->last_update, kNow);
  }
  // The client adds no header of its own.
  for (const std::string& head : server_->request_heads()) {
    EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  }
}

TEST_F(Subscriptions, FailedFetchesAnswerTheirTextAndChangeNothing) {
  // The two error statuses carry a usable link in their body, so a client that ignored the status
  // would add a node and fail the test.
  serve({{"/teapot", ScriptedHttpServer::response(418, "I'm a teapot", kLinkA)},
         {"/odd", ScriptedHttpServer::response(599, "Odd", kLinkA)},
         {"/empty", ScriptedHttpServer::response(200, "OK", " \r\n ")},
         {"/none", ScriptedHttpServer::response(204, "No Content", "")},
         {"/words", ScriptedHttpServer::response(200, "OK", "no links here")},
         {"/badyaml", ScriptedHttpServer::response(200, "OK", "proxies:\n")},
         {"/loop", ScriptedHttpServer::response(302, "Found", "", "Location: /loop\r\n")},
         {"/ok", ScriptedHttpServer::response(200, "OK", kLinkA)},
         {"/to-file",
          ScriptedHttpServer::response(302, "Found", "", "Location: file:///etc/passwd\r\n")}});
  struct Case {
    std::string url;
    std::string error;
  };
  const std::string empty(texts::kSubEmpty);
  // The reason phrase in the message comes from the status number and not from the server: 599 was
  // sent as "Odd" but is reported as unknown. A body of white space, no body and a body without
  // links all give the same text.
  const Case cases[] = {
      {.url = server_->url("/missing"), .error = fetch_error("HTTP 404 Not Found")},
      {.url = server_->url("/teapot"), .error = fetch_error("HTTP 418 I'm a teapot")},
      {.url = server_->url("/odd"), .error = fetch_error("HTTP 599 <unknown status code>")},
      {.url = server_->url("/empty"), .error = empty},
      {.url = server_->url("/none"), .error = empty},
      {.url = server_->url("/words"), .error = empty},
      {.url = server_->url("/badyaml"),
       .error = format_text(texts::kSubParseFailed, texts::kYamlNoProxies)},
      {.url = server_->url("/loop"), .error = fetch_error("Maximum (10) redirects followed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each case adds its own subscription, so the last one in the list is always the one just
    // tried.
    auto sub = sub_add(state_, c.url, std::nullopt);
    auto added = sub_update(state_, sub->id, options_);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, c.error);
    // The time stays 0, so a failed refresh does not look like a successful one.
    EXPECT_EQ(state_.subscriptions->lock()->back().last_update, 0u);
  }
  EXPECT_TRUE(state_.nodes->lock()->empty());
  // The file does not even exist, which shows that a failure writes no node list.
  EXPECT_FALSE(fs::exists(dir_ / std::string(kNodesFile)));

  // Only absolute http and https URLs, also after a redirect: no scheme is
  // guessed for a bare host and path, and an empty url is no URL at all.
  const std::string bare = server_->url("/ok").substr(std::string_view("http://").size());
  // The bare address points at a route that would deliver a good link, so a guessed scheme would
  // show up as a success.
  for (const std::string& url : {server_->url("/to-file"), std::string("file:///etc/passwd"),
                                 std::string("ftp://127.0.0.1/x"), bare, std::string("")}) {
    SCOPED_TRACE(url);
    auto sub = sub_add(state_, url, std::nullopt);
    auto added = sub_update(state_, sub->id, options_);
    ASSERT_FALSE(added);
    // Only the front part is compared, as the detail differs between the URLs.
    EXPECT_TRUE(added.error().message.starts_with(fetch_error(""))) << added.error().message;
    // The message may not repeat the path of the refused file URL, whether it was given directly
    // or came from a redirect.
    EXPECT_EQ(added.error().message.find("passwd"), std::string::npos);
  }
  EXPECT_TRUE(state_.nodes->lock()->empty());
}

TEST_F(Subscriptions, RedirectOnLoopbackIsFollowed) {
  serve({{"/old", ScriptedHttpServer::response(301, "Moved Permanently", "", "Location: /new\r\n")},
         {"/new", ScriptedHttpServer::response(200, "OK", kLinkA)}});
  // The Location header holds only a path, so it has to be resolved against the address of the
  // first request.
  auto added = sub_update(state_, add("/old"), options_);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(*added, 1u);
}

TEST_F(Subscriptions, ServerThatNeverAnswersRunsIntoTheTimeLimit) {
  serve({{"/hang", std::nullopt}});
  options_.fetch.total_timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto added = sub_update(state_, add("/hang"), options_);
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message.starts_with(fetch_error(""))) << added.error().message;
  EXPECT_NE(added.error().message.find("timed out"), std::string::npos) << added.error().message;
  // The bound lies below the fixture's five seconds, so it also shows that the 300 ms set here
  // ended the fetch and not the usual limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

// A failing status is answered as its head arrives: a body that stalls after
// it (the time limit is only a last guard here) is never waited for.
TEST_F(Subscriptions, FailingStatusIsAnsweredWithoutWaitingForItsBody) {
  ScriptedHttpServer server([](const std::string&) -> std::optional<test::HttpReply> {
    return test::HttpReply(
        "HTTP/1.1 404 Not Found\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'x'),
        /*hold_open_=*/true);
  });
  options_.fetch.total_timeout = std::chrono::seconds(60);
  auto sub = sub_add(state_, server.url("/stalls"), std::nullopt);
  auto added = sub_update(state_, sub->id, options_);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, fetch_error("HTTP 404 Not Found"));
  EXPECT_TRUE(state_.nodes->lock()->empty());
}

TEST_F(Subscriptions, BodyOverTheCapIsRefusedWithAClearText) {
  // 32 * 1024 * 1024 + 1 = 33554433 bytes, a single byte over the cap.
  const std::string big(32u * 1024 * 1024 + 1, 'x');
  // No Content-Length: the body ends when the connection closes, so the size is only known by
  // counting while reading. The other route announces it in advance, and both must give the same
  // text.
  std::string unsized = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big;
  serve({{"/sized", ScriptedHttpServer::response(200, "OK", big)}, {"/unsized", unsized}});
  const std::string expected = fetch_error(format_text(texts::kSubBodyTooLarge, 32));
  for (std::string_view path : {"/sized", "/unsized"}) {
    SCOPED_TRACE(path);
    auto added = sub_update(state_, add(path), options_);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, expected);
  }
}

TEST_F(Subscriptions, RefreshReplacesItsOwnNodesAndSkipsDuplicatesOfOthers) {
  serve({{"/list", ScriptedHttpServer::response(
                       200, "OK", std::string(kLinkA) + "\n" + std::string(kLinkB) + "\n")}});
  // Same link as in the list but another name, which shows that the name plays no part in finding
  // duplicates.
  Node manual_b = parsed(kLinkB);
  manual_b.name = "mine";
  state_.nodes->lock()->push_back(manual_b);
  const std::string id = add("/list");

  auto first = sub_update(state_, id, options_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 1u);  // B already exists by hand
  EXPECT_EQ(node_names(), (std::vector<std::string>{"mine", "A"}));
  const std::string first_a_id = state_.nodes->lock()->back().id;

  // Added behind A, so the list is mine, A, C before the second refresh. Taking the old A out and
  // appending the new one gives mine, C, A.
  state_.nodes->lock()->push_back(parsed(kLinkC));
  auto second = sub_update(state_, id, options_);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, 1u);  // its own old A is removed first, so A counts again
  EXPECT_EQ(node_names(), (std::vector<std::string>{"mine", "C", "A"}));
  const Node a = state_.nodes->lock()->back();
  // A refresh makes new nodes, so the id changes even though the link is the same. Code that keeps
  // a node id across a refresh cannot count on finding it.
  EXPECT_NE(a.id, first_a_id);
  // The list of ids is replaced and not added to; otherwise the id of the removed node would still
  // be in it.
  EXPECT_EQ(state_.subscriptions->lock()->front().node_ids, std::vector<std::string>{a.id});
}

TEST_F(Subscriptions, SubscriptionDeletedDuringTheFetchGetsNoNodes) {
  serve({{"/list", ScriptedHttpServer::response(200, "OK", kLinkA)}});
  const std::string id = add("/list");
  // The hook finishes the delete before the answer is sent, so the subscription is certain to be
  // gone when the body arrives.
  on_request_ = [&] { ASSERT_TRUE(sub_delete(state_, id)); };
  auto added = sub_update(state_, id, options_);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, texts::kSubNotFound);
  EXPECT_TRUE(state_.nodes->lock()->empty());
  // Checked on disk too: a late save must not bring back nodes whose subscription no longer
  // exists.
  EXPECT_TRUE(load_nodes(dir_).empty());
}

TEST_F(Subscriptions, UnknownIdIsAnsweredWithoutNetworkAccess) {
  // The server has no routes but still records requests, so its empty list shows that none was
  // sent.
  serve({});
  auto added = sub_update(state_, "no-such-id", options_);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, texts::kSubNotFound);
  EXPECT_TRUE(server_->request_heads().empty());
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
  // The server is there only to be given a free port. It closes when the function returns, after
  // the number has been read.
  ScriptedHttpServer probe([](const std::string&) { return std::nullopt; });
  return probe.port();
}

TEST_F(Subscriptions, ProxyComesFromTheEnvironmentPerScheme) {
  // One server plays both parts: a proxy sees the absolute URL in the request
  // line, a direct request only the path.
  serve({{"http://sub.invalid/list", ScriptedHttpServer::response(200, "OK", kLinkA)},
         {"/list", ScriptedHttpServer::response(200, "OK", kLinkA)}});
  const std::string proxy = server_->url("");
  // Stands for the choice that must not be made: a client that used it would find nobody
  // listening, and the case would fail.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    std::string_view name;
    std::vector<std::pair<const char*, std::string>> env;
    std::string url;
    std::string_view request_line;
  };
  // The name sub.invalid can never be resolved, as .invalid is a reserved domain, so those cases
  // succeed only through the proxy. The cases with a loopback URL expect a plain path, which shows
  // that the request went out directly.
  const Case cases[] = {
      {.name = "upper-case HTTP_PROXY for an http URL",
       .env = {{"HTTP_PROXY", proxy}},
       .url = "http://sub.invalid/list",
       .request_line = "GET http://sub.invalid/list HTTP/1.1"},
      {.name = "lower-case http_proxy",
       .env = {{"http_proxy", proxy}},
       .url = "http://sub.invalid/list",
       .request_line = "GET http://sub.invalid/list HTTP/1.1"},
      {.name = "lower case wins over upper case",
       .env = {{"HTTP_PROXY", dead_proxy}, {"http_proxy", proxy}},
       .url = "http://sub.invalid/list",
       .request_line = "GET http://sub.invalid/list HTTP/1.1"},
      {.name = "NO_PROXY exempts the host from HTTP_PROXY",
       .env = {{"HTTP_PROXY", dead_proxy}, {"NO_PROXY", "127.0.0.1"}},
       .url = server_->url("/list"),
       .request_line = "GET /list HTTP/1.1"},
      {.name = "an https proxy is not used for http",
       .env = {{"HTTPS_PROXY", dead_proxy}, {"https_proxy", dead_proxy}},
       .url = server_->url("/list"),
       .request_line = "GET /list HTTP/1.1"},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
    auto sub = sub_add(state_, c.url, std::nullopt);
    auto added = sub_update(state_, sub->id, options_);
    // Cleared before the first ASSERT, so a failing case cannot leave its proxy to the tests that
    // follow.
    for (const auto& [name, value] : c.env) ::unsetenv(name);
    // The routes deliver the same link, so without this the later cases would meet it as a
    // duplicate.
    state_.nodes->lock()->clear();
    ASSERT_TRUE(added) << added.error().message;
    const std::vector<std::string> heads = server_->request_heads();
    // Exactly one request more than before, so the update did not try a second way. The count
    // grows over the cases, as the server keeps its record.
    ASSERT_EQ(heads.size(), seen + 1);
    EXPECT_TRUE(heads.back().starts_with(c.request_line)) << heads.back();
    seen = heads.size();
  }
}

TEST_F(Subscriptions, RedirectToHttpsDoesNotInheritTheHttpProxy) {
  // Nothing listens on this port, so the https hop must fail. The test looks at which requests
  // reached the proxy and not at a successful answer.
  const std::string https_target = "https://127.0.0.1:" + std::to_string(closed_port()) + "/list";
  serve({{"http://sub.invalid/list",
          ScriptedHttpServer::response(302, "Found", "", "Location: " + https_target + "\r\n")}});
  ::setenv("HTTP_PROXY", server_->url("").c_str(), 1);
  auto sub = sub_add(state_, "http://sub.invalid/list", std::nullopt);
  auto added = sub_update(state_, sub->id, options_);
  ::unsetenv("HTTP_PROXY");
  // The https hop goes out directly and finds nothing listening; through the
  // http proxy it would have been a CONNECT to that proxy.
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().message.starts_with(fetch_error(""))) << added.error().message;
  const std::vector<std::string> heads = server_->request_heads();
  // Only the first hop is on record; a CONNECT for the https hop would have been a second entry.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET http://sub.invalid/list HTTP/1.1")) << heads[0];
}

TEST(SubAdd, StoresUrlAndNameUnchecked) {
  AppState state;
  state.data_dir = fs::path(::testing::TempDir()) / ("sub-add-" + std::to_string(::getpid()));
  fs::create_directories(state.data_dir);
  auto a = sub_add(state, "", std::nullopt);
  // An empty name is kept as an empty string, while a name that was not given is stored as null.
  auto b = sub_add(state, "", std::string());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(sub_to_json(*a),
            R"({"id":")" + a->id + R"(","url":"","name":null,"last_update":0,"node_ids":[]})");
  EXPECT_EQ(b->name, std::string());
  // What is read from disk equals the list in memory, so each add has saved the whole list.
  EXPECT_EQ(load_subscriptions(state.data_dir), sub_list(state));

  // A failed save answers its error and keeps the subscription in memory.
  const fs::path blocker = state.data_dir / "blocker";
  // A regular file takes the place of the data folder, so saving below it fails with an error from
  // the operating system.
  std::ofstream(blocker) << "x";
  state.data_dir = blocker;
  auto c = sub_add(state, "u", std::nullopt);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message.find("(os error"), std::string::npos) << c.error().message;
  // The two earlier subscriptions and the one whose save failed.
  EXPECT_EQ(sub_list(state).size(), 3u);
  // The state's data_dir now names the blocker, so the real folder is reached through its parent.
  fs::remove_all(blocker.parent_path());
}

TEST(SubDelete, RemovesTheSubscriptionAndEveryNodeTaggedWithItsId) {
  AppState state;
  state.data_dir = fs::path(::testing::TempDir()) / ("sub-delete-" + std::to_string(::getpid()));
  fs::create_directories(state.data_dir);
  const Sub sub = new_subscription(*state.subscriptions->lock(), "u", std::nullopt);
  Node mine = parsed(kLinkA);
  Node tagged = parsed(kLinkB);
  tagged.sub_id = sub.id;
  // Tagged with an id that no subscription has, as a node left over from an earlier one would be.
  Node orphan = parsed(kLinkC);
  orphan.sub_id = "gone";
  *state.nodes->lock() = {tagged, mine, orphan};

  // The result says whether a subscription with this id was there. Of the three nodes only the
  // tagged one goes, which leaves two.
  EXPECT_EQ(sub_delete(state, sub.id), true);
  EXPECT_EQ(state.nodes->lock()->size(), 2u);
  EXPECT_TRUE(state.subscriptions->lock()->empty());
  // No subscription has the id, yet its nodes go and both files are written.
  EXPECT_EQ(sub_delete(state, "gone"), false);
  // The second call also removed the orphan, so the file holds just the node without a
  // subscription.
  EXPECT_EQ(load_nodes(state.data_dir), std::vector<Node>{mine});
  EXPECT_TRUE(fs::exists(state.data_dir / std::string(kSubscriptionsFile)));
  fs::remove_all(state.data_dir);
}

TEST(RemoveNodeFromSub, DropsEveryCopyAndSaysWhetherAnyIdIsLeft) {
  Sub sub;
  // The id "a" is in the list twice. The first call takes out both copies and leaves {"b"}, so it
  // answers true; taking out "b" leaves nothing, so the next answers false.
  sub.node_ids = {"a", "b", "a"};
  EXPECT_TRUE(remove_node_from_sub("a", sub));
  EXPECT_EQ(sub.node_ids, std::vector<std::string>{"b"});
  EXPECT_FALSE(remove_node_from_sub("b", sub));
  EXPECT_FALSE(remove_node_from_sub("x", sub));  // empty to begin with
}

}  // namespace
}  // namespace vantrel
