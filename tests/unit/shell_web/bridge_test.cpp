// Routing of page calls: the gate answers the built-in names, the invoker
// gets the rest, every call gets exactly one answer.
#include "shell/web/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::shell {
namespace {

// Holds copies, because the invoker receives views that need not outlive the call.
struct Seen {
  std::string command;
  std::string payload;
  std::string window_label;
};

// Plays both sides a bridge talks to, the command invoker and the URL opener, and collects the
// answers. The functions it hands out capture `this`, so a recorder has to outlive its bridges and
// sinks and must not be moved.
struct Recorder {
  std::vector<Seen> invoked;
  std::vector<std::string> opened;
  std::vector<commands::Answer> answers;
  // Success unless a test sets a failure before the call.
  Result<void> opener_result;

  Bridge bridge(std::string label) {
    return Bridge(
        [this](std::string_view command, std::string_view payload, std::string_view window_label,
               commands::AnswerSink sink) {
          invoked.push_back(
              {std::string(command), std::string(payload), std::string(window_label)});
          // Returning false leaves the sink unused and means the name is unknown; the bridge then
          // has to give the "not found" answer itself. The call is recorded before this point, so
          // unknown names count as having reached the invoker.
          if (command != "node_list") return false;
          // Answers before returning true. The body is already JSON text, and the bridge is
          // expected to pass it on unchanged.
          sink({.ok = true, .body = "[]"});
          return true;
        },
        std::move(label),
        [this](const std::string& url) -> Result<void> {
          // Recorded whatever the result is, so a failed open still shows as an attempt.
          opened.push_back(url);
          return opener_result;
        });
  }
  commands::AnswerSink sink() {
    return [this](commands::Answer answer) { answers.push_back(std::move(answer)); };
  }
};

TEST(Bridge, RoutesEachNameAndAnswersOnce) {
  // Fields a row leaves out keep their defaults, so a row without reaches_invoker expects the
  // invoker to stay untouched, and one without opened expects no URL to be opened.
  struct Case {
    std::string_view command = {};
    std::string_view payload = {};
    bool reaches_invoker = false;
    std::string_view opened = {};  // empty: nothing opened
    bool ok = false;
    std::string_view body = {};
  };
  // Names that start with "plugin:" stop at the gate, whether allowed or not, and the others go to
  // the invoker. Of the plugin names here open_url alone is allowed, and its URL is checked too:
  // the http one is opened and answers null, the file one is refused with the URL in the message.
  const Case cases[] = {
      {.command = "node_list", .payload = "{}", .reaches_invoker = true, .ok = true, .body = "[]"},
      {.command = "no_such_command",
       .payload = "{}",
       .reaches_invoker = true,
       .ok = false,
       .body = "Command no_such_command not found"},
      {.command = "plugin:window|close",
       .payload = R"({"label":"tip"})",
       .ok = false,
       .body = "Command plugin:window|close not allowed by ACL"},
      {.command = "plugin:shell|execute",
       .payload = R"({"program":"binaries/xray-core"})",
       .ok = false,
       .body = "Command plugin:shell|execute not allowed by ACL"},
      {.command = "plugin:shell|open",
       .payload = R"({"path":"https://a.example/"})",
       .ok = false,
       .body = "Command plugin:shell|open not allowed by ACL"},
      {.command = "plugin:opener|open_path",
       .payload = R"({"path":"/"})",
       .ok = false,
       .body = "Command plugin:opener|open_path not allowed by ACL"},
      {.command = "plugin:opener|reveal_item_in_dir",
       .payload = R"({"path":"/"})",
       .ok = false,
       .body = "Command plugin:opener|reveal_item_in_dir not allowed by ACL"},
      {.command = "plugin:opener|open_url",
       .payload = R"({"url":"http://vantrel.example/"})",
       .opened = "http://vantrel.example/",
       .ok = true,
       .body = "null"},
      {.command = "plugin:opener|open_url",
       .payload = R"({"url":"file:///etc/passwd"})",
       .ok = false,
       .body = "Not allowed to open url file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.payload));
    // A new recorder for each row, so the counts below belong to one call.
    Recorder recorder;
    // The bridge is a temporary and is gone after this statement, so these answers have to arrive
    // during the call.
    recorder.bridge("tip").call(c.command, c.payload, recorder.sink());
    // Catches both a missing and a doubled answer, and guards the index below.
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0].ok, c.ok);
    EXPECT_EQ(recorder.answers[0].body, c.body);
    if (c.reaches_invoker) {
      ASSERT_EQ(recorder.invoked.size(), 1u);
      EXPECT_EQ(recorder.invoked[0].command, c.command);
      EXPECT_EQ(recorder.invoked[0].payload, c.payload);
      EXPECT_EQ(recorder.invoked[0].window_label, "tip");
    } else {
      // A refused name must not be seen by the invoker even if the final answer is right.
      EXPECT_TRUE(recorder.invoked.empty());
    }
    if (c.opened.empty()) {
      EXPECT_TRUE(recorder.opened.empty());
    } else {
      EXPECT_EQ(recorder.opened, std::vector<std::string>{std::string(c.opened)});
    }
  }
}

TEST(Bridge, AFailedOpenIsTheAnswer) {
  Recorder recorder;
  // The URL passes the gate, so the failure comes from the opener, and its message must become the
  // answer's body without any added text.
  recorder.opener_result = fail("no handler for https");
  recorder.bridge("main").call("plugin:opener|open_url", R"({"url":"https://vantrel.example/"})",
                               recorder.sink());
  ASSERT_EQ(recorder.answers.size(), 1u);
  EXPECT_FALSE(recorder.answers[0].ok);
  EXPECT_EQ(recorder.answers[0].body, "no handler for https");
}

// What the page sends, read into the name and the arguments' JSON text.
TEST(Bridge, ReadsTheCallThePageSends) {
  using namespace std::string_literals;
  // An empty `call` means that the body must be rejected.
  struct Case {
    std::string body;
    std::optional<BridgeCall> call;
  };
  // Missing or null args become "{}", while other JSON is passed on as text, even an array. A NUL
  // escaped in the name is kept: "node_list\0x"s is 11 characters long, and without the s suffix
  // the expected name would end at the NUL after 9. A name that is not a string, a missing name, a
  // body that is not an object and broken or empty JSON give no call.
  const std::vector<Case> cases = {
      {R"({"cmd":"node_rename","args":{"name":"东京 1","id":"a"}})",
       BridgeCall{"node_rename", R"({"name":"东京 1","id":"a"})"}},  // key order kept
      {R"({"cmd":"node_list"})", BridgeCall{"node_list", "{}"}},
      {R"({"cmd":"node_list","args":null})", BridgeCall{"node_list", "{}"}},
      {R"({"cmd":"node_list","args":[1]})", BridgeCall{"node_list", "[1]"}},  // the dispatcher refuses
      {R"({"cmd":"node_list\u0000x","args":{}})", BridgeCall{"node_list\0x"s, "{}"}},
      {R"({"cmd":7,"args":{}})", std::nullopt},
      {R"({"args":{}})", std::nullopt},
      {R"("node_list")", std::nullopt},
      {R"({"cmd":"node_list")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto call = read_bridge_call(c.body);
    // Once both sides agree on whether there is a call, checking one of them is enough before
    // reading the fields of both.
    ASSERT_EQ(call.has_value(), c.call.has_value());
    if (!call) continue;
    EXPECT_EQ(call->command, c.call->command);
    EXPECT_EQ(call->payload_json, c.call->payload_json);
  }
}

}  // namespace
}  // namespace vantrel::shell
