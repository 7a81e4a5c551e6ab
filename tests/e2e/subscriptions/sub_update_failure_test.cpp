// A refresh that fails part-way, an allocation failure at any point of it
// included, leaves the node list and the subscription record either as they
// were or wholly replaced, never in between (never without the
// subscription's nodes). Every allocation of the refresh is made to fail in
// turn, on the refreshing thread only, against a server on 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/sub/subscriptions.hpp"
#include "import/share_link.hpp"
#include "state/app_state.hpp"
#include "support/scripted_http_server.hpp"

namespace {

// Allocations on this thread until the one that fails; 0: none fails.
thread_local long allocations_until_failure = 0;
thread_local bool failure_happened = false;

void* allocate(std::size_t size) {
  if (allocations_until_failure > 0 && --allocations_until_failure == 0) {
    failure_happened = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;

Node node(std::string id, std::string address, std::optional<std::string> sub_id) {
  auto n = parse_share_link("trojan://p@" + address + ":443#" + id);
  EXPECT_TRUE(n.has_value());
  n->id = std::move(id);
  n->sub_id = std::move(sub_id);
  return *n;
}

TEST(SubUpdateFailure, AFailureAnywhereLeavesTheOldListOrTheWholeNewOne) {
  // Two links already held by hand (skipped), two new ones.
  const std::string body =
      "trojan://p@hand1.example:443#H1\ntrojan://p@new1.example:443#N1\n"
      "trojan://p@hand2.example:443#H2\ntrojan://p@new2.example:443#N2\n";
  ScriptedHttpServer server([&](const std::string&) -> std::optional<test::HttpReply> {
    return ScriptedHttpServer::response(200, "OK", body);
  });
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("sub-failure-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  AppState state;
  state.data_dir = dir;
  Sub sub;
  sub.id = "s1";
  sub.url = server.url("/sub");
  sub.last_update = 5;
  sub.node_ids = {"old1", "old2"};
  state.subscriptions->lock()->push_back(sub);
  const std::vector<Node> before = {node("hand1", "hand1.example", std::nullopt),
                                    node("old1", "old1.example", "s1"),
                                    node("other", "o.example", "s2"),
                                    node("old2", "old2.example", "s1"),
                                    node("hand2", "hand2.example", std::nullopt)};
  *state.nodes->lock() = before;

  SubUpdateOptions options;
  options.now = [] { return std::uint64_t{1'700'000'000}; };
  options.fetch.total_timeout = std::chrono::seconds(60);  // a last guard only

  int failures = 0;
  int whole = 0;
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " fails");
    *state.nodes->lock() = before;
    *state.subscriptions->lock() = {sub};
    failure_happened = false;
    allocations_until_failure = nth;
    bool threw = false;
    Result<std::size_t> added = 0u;
    try {
      added = sub_update(state, "s1", options);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    allocations_until_failure = 0;
    const std::vector<Node> nodes = *state.nodes->lock();
    const Sub record = state.subscriptions->lock()->front();
    if (!failure_happened) {
      ASSERT_TRUE(added.has_value()) << added.error().message;
      EXPECT_EQ(*added, 2u);
      break;
    }
    ++failures;
    if (nodes == before) {
      EXPECT_EQ(record, sub);
      continue;
    }
    // Past the swap: the whole new list and record (a later save may fail).
    ++whole;
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].id, "hand1");
    EXPECT_EQ(nodes[1].id, "other");
    EXPECT_EQ(nodes[2].id, "hand2");
    EXPECT_EQ(nodes[3].name, "N1");
    EXPECT_EQ(nodes[4].name, "N2");
    EXPECT_EQ(record.last_update, 1'700'000'000u);
    EXPECT_EQ(record.node_ids, (std::vector<std::string>{nodes[3].id, nodes[4].id}));
    (void)threw;
  }
  EXPECT_GT(failures, 10);
  EXPECT_GT(failures, whole);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
