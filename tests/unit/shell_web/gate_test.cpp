// The page's built-in commands: one opener call for web addresses, nothing
// else.
#include "shell/web/gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantrel::shell {
namespace {

// The match is on the exact characters at the very start: a capital letter or a leading space
// makes it an ordinary name. The bare prefix counts as built in, so it cannot slip through to the
// invoker.
TEST(Gate, BuiltinNamesAreThePluginPrefix) {
  EXPECT_TRUE(is_builtin_command("plugin:window|close"));
  EXPECT_TRUE(is_builtin_command("plugin:opener|open_url"));
  EXPECT_TRUE(is_builtin_command("plugin:"));
  EXPECT_FALSE(is_builtin_command("node_list"));
  EXPECT_FALSE(is_builtin_command("Plugin:shell|execute"));
  EXPECT_FALSE(is_builtin_command(" plugin:shell|execute"));
}

TEST(Gate, OpensOnlyHttpAndHttpsAddressesWithAHost) {
  struct Case {
    std::string_view url = {};
    bool allowed = false;
  };
  const Case cases[] = {
      {.url = "http://vantrel.example/", .allowed = true},
      {.url = "https://vantrel.example/download?x=1#y", .allowed = true},
      {.url = "HTTPS://VANTREL.EXAMPLE/", .allowed = true},
      {.url = "http://127.0.0.1:8080/", .allowed = true},
      {.url = "http://[::1]/", .allowed = true},
      {.url = "http://", .allowed = false},
      {.url = "http:///path", .allowed = false},
      {.url = "http:vantrel.example", .allowed = false},
      {.url = "//vantrel.example/", .allowed = false},
      {.url = "vantrel.example", .allowed = false},
      {.url = "", .allowed = false},
      {.url = "file:///etc/passwd", .allowed = false},
      {.url = "javascript:void(0)", .allowed = false},
      {.url = "mailto:someone@example.org", .allowed = false},
      {.url = "tel:+100", .allowed = false},
      {.url = "smb://server/share", .allowed = false},
      {.url = "vantrel://localhost/index.html", .allowed = false},
      {.url = "-http://vantrel.example/", .allowed = false},
      {.url = " http://vantrel.example/", .allowed = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(is_openable_url(c.url), c.allowed);
  }
}

// Goes from the JSON arguments to either the address or the exact text the page is shown. A wrong
// shape, a missing key, a wrong type and a disallowed address each have their own message.
TEST(Gate, OpenerArgumentsGiveTheAddressOrTheRefusal) {
  struct Case {
    std::string_view args = {};
    std::string_view url = {};    // empty: refused
    std::string_view error = {};  // expected refusal text
  };
  // One row uses the raw string delimiter j because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {.args = R"({"url":"https://vantrel.example/"})", .url = "https://vantrel.example/"},
      // "with" names a program; the desktop's handler opens it regardless.
      {.args = R"({"url":"http://vantrel.example/","with":"/bin/sh"})",
       .url = "http://vantrel.example/"},
      {.args = R"({"url":"file:///etc/passwd"})",
       .error = "Not allowed to open url file:///etc/passwd"},
      {.args = R"j({"url":"javascript:void(0)"})j",
       .error = "Not allowed to open url javascript:void(0)"},
      {.args = R"({})",
       .error = "invalid args `url` for command `plugin:opener|open_url`: command "
                "plugin:opener|open_url missing required key url"},
      {.args = R"({"url":7})",
       .error = "invalid args `url` for command `plugin:opener|open_url`: invalid type: "
                "integer, expected a string"},
      {.args = R"(["https://vantrel.example/"])",
       .error = "invalid args `url` for command `plugin:opener|open_url`: the payload is not a "
                "JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args));
    const auto url = opener_url(c.args);
    // An empty url marks a row that must be refused. No accepted address can be empty, so the two
    // meanings do not clash.
    if (c.url.empty()) {
      // Has to stop the test on failure, since reading error() is only valid when there is no
      // value.
      ASSERT_FALSE(url.has_value());
      EXPECT_EQ(url.error().message, c.error);
    } else {
      ASSERT_TRUE(url.has_value()) << url.error().message;
      EXPECT_EQ(*url, c.url);
    }
  }
  // Kept out of the table because only the start of this message is compared, while the rows
  // compare the whole text.
  const auto unreadable = opener_url("not json");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message.starts_with(
      "invalid args `url` for command `plugin:opener|open_url`: the payload is not valid JSON"))
      << unreadable.error().message;
}

}  // namespace
}  // namespace vantrel::shell
