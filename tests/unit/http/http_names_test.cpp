// Requests whose host names the shared name cache looks up, against a
// server on 127.0.0.1: libcurl connects to the addresses it is handed (IPv6
// ones too) and still names the host in the request, a name that does not
// exist fails with libcurl's text before any connection, a request through
// a proxy leaves the name to the proxy, and a look-up that hangs ends the
// request at its time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/http/http_fetch.hpp"
#include "core/http/name_cache.hpp"
#include "support/scripted_http_server.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

// Answers every name with `addresses`, or "no such name" when empty; counts
// the names it was asked.
struct Names {
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<NameCache> cache;

  explicit Names(std::vector<std::string> addresses) {
    cache = std::make_shared<NameCache>([asked = asked, addresses](const std::string&) {
      ++*asked;
      if (addresses.empty()) return NameAnswer{.kind = NameAnswer::Kind::kNoSuchName};
      return NameAnswer{.kind = NameAnswer::Kind::kFound, .addresses = addresses};
    });
  }
};

ScriptedHttpServer ok_server() {
  return ScriptedHttpServer([](const std::string&) -> std::optional<test::HttpReply> {
    return ScriptedHttpServer::response(200, "OK", "{}");
  });
}

std::string host_header(const std::string& head) {
  const auto at = head.find("\r\nHost: ");
  if (at == std::string::npos) return {};
  const auto end = head.find("\r\n", at + 2);
  return head.substr(at + 8, end - at - 8);
}

TEST(HttpNames, ADirectRequestConnectsToTheAddressesItsNameGave) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
  };
  // ::1 first: nothing listens there, so the connection falls to 127.0.0.1.
  const Case cases[] = {
      {.name = "IPv4", .addresses = {"127.0.0.1"}},
      {.name = "IPv6, then IPv4", .addresses = {"::1", "127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = ok_server();
    Names names(c.addresses);
    FetchOptions options;
    options.total_timeout = 20s;
    options.names = names.cache;
    const std::string port = std::to_string(server.port());
    const auto response = http_get("http://Svc.Example:" + port + "/a", options);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(server.request_heads().size(), 1u);
    EXPECT_EQ(host_header(server.request_heads().front()), "Svc.Example:" + port);
    // The next request is served by the kept answer.
    ASSERT_TRUE(http_get("http://svc.example:" + port + "/b", options).has_value());
    EXPECT_EQ(names.asked->load(), 1);
  }
}

TEST(HttpNames, ANameThatDoesNotExistFailsWithoutAConnection) {
  auto server = ok_server();
  Names names({});
  FetchOptions options;
  options.names = names.cache;
  const auto response =
      http_get("http://gone.example:" + std::to_string(server.port()) + "/", options);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Could not resolve host: gone.example");
  EXPECT_TRUE(server.request_heads().empty());
}

TEST(HttpNames, AProxiedRequestLeavesTheNameToTheProxy) {
  // The server stands in for a plain HTTP proxy: it gets the absolute URL.
  auto proxy = ok_server();
  Names names({});
  FetchOptions options;
  options.names = names.cache;
  options.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  const auto response = http_get("http://svc.example/x", options);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(names.asked->load(), 0);
  ASSERT_EQ(proxy.request_heads().size(), 1u);
  EXPECT_EQ(ScriptedHttpServer::request_target(proxy.request_heads().front()),
            "http://svc.example/x");
}

TEST(HttpNames, ALookUpThatHangsEndsTheRequestAtItsTimeLimit) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto cache = std::make_shared<NameCache>([gate](const std::string&) {
    std::unique_lock lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
    return NameAnswer{.kind = NameAnswer::Kind::kNoSuchName};
  });
  FetchOptions options;
  options.names = cache;
  options.total_timeout = 50ms;
  // The look-up cannot end before the gate opens, so only the limit ends this.
  const auto response = http_get("http://slow.example:9/", options);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().message.starts_with("Resolving timed out after "))
      << response.error().message;
}

}  // namespace
}  // namespace vantrel
