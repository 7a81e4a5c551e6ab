// When a failing status is judged (FetchOptions::stop_at_failing_status),
// against a server on 127.0.0.1: the final head ends the request as it
// arrives, whatever its body does; interim 1xx heads and redirect hops are
// not judged, and a success is read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/http/http_fetch.hpp"
#include "support/scripted_http_server.hpp"

namespace vantrel {
namespace {

using test::HttpReply;
using test::ScriptedHttpServer;

// A head announcing a long body, then a little of it and a stall.
HttpReply stalled(std::string_view status_line, std::string_view headers = {}) {
  return HttpReply(std::string(status_line) + "\r\n" + std::string(headers) +
                       "Content-Length: 100000\r\n\r\n" + std::string(100, 'x'),
                   /*hold_open_=*/true);
}

TEST(HttpStatus, OnlyTheFinalHeadIsJudgedAndAFailingOneEndsTheRequestAtOnce) {
  ScriptedHttpServer server([](const std::string& head) -> std::optional<HttpReply> {
    const std::string target = ScriptedHttpServer::request_target(head);
    if (target == "/404") return stalled("HTTP/1.1 404 Not Found");
    if (target == "/500") return stalled("HTTP/1.1 500 Internal Server Error");
    if (target == "/304") return stalled("HTTP/1.1 304 Not Modified");
    if (target == "/continue-404") {
      auto reply = stalled("HTTP/1.1 404 Not Found");
      reply.bytes = "HTTP/1.1 100 Continue\r\n\r\n" + reply.bytes;
      return reply;
    }
    if (target == "/continue-200") {
      return HttpReply("HTTP/1.1 100 Continue\r\n\r\n" +
                       ScriptedHttpServer::response(200, "OK", "fine"));
    }
    if (target == "/moved") return ScriptedHttpServer::response(302, "Found", "", "Location: /200\r\n");
    if (target == "/moved-404") {
      return ScriptedHttpServer::response(301, "Moved Permanently", "", "Location: /404\r\n");
    }
    if (target == "/200") return ScriptedHttpServer::response(200, "OK", "fine");
    return ScriptedHttpServer::response(204, "No Content", "");
  });
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/404", 404, ""},          {"/500", 500, ""},
      {"/304", 304, ""},          {"/continue-404", 404, ""},
      {"/continue-200", 200, "fine"}, {"/moved", 200, "fine"},
      {"/moved-404", 404, ""},    {"/200", 200, "fine"},
      {"/204", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FetchOptions options;
    options.total_timeout = std::chrono::seconds(60);  // a last guard only
    options.stop_at_failing_status = true;
    std::vector<long> heads;
    options.on_head = [&heads](long status) { heads.push_back(status); };
    auto response = http_get(server.url(c.path), options);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(heads, std::vector<long>{c.status});
  }
}

}  // namespace
}  // namespace vantrel
