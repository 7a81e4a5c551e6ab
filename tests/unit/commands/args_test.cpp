/*
 * Runs JSON payloads through the argument readers and compares what comes back, a value or an
 * error text, with what the command should see. make_call parses a payload into a Call, a reader
 * takes one key from it, and in the table tests outcome turns the result into a single string to
 * compare. Expected errors are put together by invalid and missing from the templates in texts
 * rather than typed out in the rows. The calls are built by hand, with no dispatcher or runtime
 * between test and reader.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/strict_reader.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

// A payload that does not parse is recorded as a test failure, but the Call is still returned with
// its payload left at the default, so the rows after it go on running.
Call make_call(std::string_view command, std::string_view payload) {
  Call call;
  call.command = std::string(command);
  auto document = json::parse_strict(payload);
  EXPECT_TRUE(document.has_value()) << payload;
  if (document) {
    call.payload = std::move(document->value);
    // The list of repeated keys travels beside the parsed value, so a reader that is given just
    // the Call has both at hand.
    call.payload_duplicates = std::move(document->repeated_keys);
  }
  return call;
}

// The full text names the key, then the command, then the reason: for `node` and `node_add` it
// begins "invalid args `node` for command `node_add`: ".
std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return format_text(texts::kInvalidArgs, key, command, reason);
}

// Two templates are nested here and they take their arguments in opposite order: the inner one
// wants the command first, the outer one the key first.
std::string missing(std::string_view key, std::string_view command) {
  return invalid(key, command, format_text(texts::kMissingRequiredKey, command, key));
}

// Reads any reader's result as "ok:<value>" or "err:<text>" for one table.
template <typename T, typename Show>
std::string outcome(const Result<T>& result, Show show) {
  // Putting success and failure into one string lets a single table column hold both. show runs
  // only on success, because a failed result has no value to dereference.
  if (!result) return "err:" + result.error().message;
  return "ok:" + show(*result);
}

// The quotes keep an empty text apart from an absent one: "" shows as a pair of quotes, a missing
// key as none, and a text that reads none would still carry its quotes.
std::string show_optional(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("none");
}

// No quotes are needed here, since digits cannot be mistaken for none.
std::string show_optional_uint(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

// Sends every payload through the optional and the required reader side by side. They part ways on
// null and on a missing key, which the optional one takes as none; for a wrong type both fail,
// with a different expected kind in the text.
TEST(Args, NonNegativeIntegerTable) {
  const std::string cmd = "log_recent";
  const std::string kind_opt = "a non-negative integer or null";
  const std::string kind_req = "a non-negative integer";
  // The expected kind is a parameter because the two readers word it differently, with or without
  // "or null".
  auto type_err = [&](std::string_view found, const std::string& expected) {
    return "err:" + invalid("limit", cmd, format_text(texts::kExpectedKind, found, expected));
  };
  struct Case {
    std::string_view payload;
    std::string optional;  // read_optional_uint
    std::string required;  // read_uint
  };
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit unsigned value, so a detour through a
  // signed or floating type would show. The form of the number decides, not its value: -0 is
  // refused as negative, and 1e2 and 5.0 are refused as floating-point although both are whole.
  const Case cases[] = {
      {.payload = R"({"limit":0})", .optional = "ok:0", .required = "ok:0"},
      {.payload = R"({"limit":5})", .optional = "ok:5", .required = "ok:5"},
      {.payload = R"({"limit":18446744073709551615})",
       .optional = "ok:18446744073709551615",
       .required = "ok:18446744073709551615"},
      {.payload = R"({"limit":-1})",
       .optional = type_err("negative integer", kind_opt),
       .required = type_err("negative integer", kind_req)},
      {.payload = R"({"limit":-0})",
       .optional = type_err("negative integer", kind_opt),
       .required = type_err("negative integer", kind_req)},
      {.payload = R"({"limit":2.5})",
       .optional = type_err("floating-point number", kind_opt),
       .required = type_err("floating-point number", kind_req)},
      {.payload = R"({"limit":1e2})",
       .optional = type_err("floating-point number", kind_opt),
       .required = type_err("floating-point number", kind_req)},
      {.payload = R"({"limit":5.0})",
       .optional = type_err("floating-point number", kind_opt),
       .required = type_err("floating-point number", kind_req)},
      {.payload = R"({"limit":"5"})",
       .optional = type_err("string", kind_opt),
       .required = type_err("string", kind_req)},
      {.payload = R"({"limit":true})",
       .optional = type_err("boolean", kind_opt),
       .required = type_err("boolean", kind_req)},
      {.payload = R"({"limit":[1]})",
       .optional = type_err("array", kind_opt),
       .required = type_err("array", kind_req)},
      {.payload = R"({"limit":{}})",
       .optional = type_err("object", kind_opt),
       .required = type_err("object", kind_req)},
      {.payload = R"({"limit":null})",
       .optional = "ok:none",
       .required = type_err("null", kind_req)},
      {.payload = R"({})", .optional = "ok:none", .required = "err:" + missing("limit", cmd)},
      {.payload = R"({"Limit":3})",
       .optional = "ok:none",
       .required = "err:" + missing("limit", cmd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    // Both readers get the same const Call, so the second one sees the payload just as the first
    // did.
    const Call call = make_call(cmd, c.payload);
    EXPECT_EQ(outcome(read_optional_uint(call, "limit"), show_optional_uint), c.optional);
    // The lambda is needed because std::to_string is overloaded, and outcome could not deduce its
    // Show type from the bare name.
    EXPECT_EQ(outcome(read_uint(call, "limit"), [](std::uint64_t v) { return std::to_string(v); }),
              c.required);
  }
}

// Nothing is converted to a boolean: 1 and "true" are refused by their own kind. Null is a type
// error here too, while an absent key gets the separate missing-key text.
TEST(Args, BooleanTable) {
  const std::string cmd = "set_tray_connected";
  auto type_err = [&](std::string_view found) {
    return "err:" +
           invalid("connected", cmd, format_text(texts::kExpectedKind, found, "a boolean"));
  };
  struct Case {
    std::string_view payload;
    std::string expected;
  };
  const Case cases[] = {
      {.payload = R"({"connected":true})", .expected = "ok:true"},
      {.payload = R"({"connected":false})", .expected = "ok:false"},
      {.payload = R"({"connected":"true"})", .expected = type_err("string")},
      {.payload = R"({"connected":1})", .expected = type_err("integer")},
      {.payload = R"({"connected":null})", .expected = type_err("null")},
      {.payload = R"({})", .expected = "err:" + missing("connected", cmd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const Call call = make_call(cmd, c.payload);
    // The lambda returns a std::string on purpose: outcome adds it to a literal, and two plain
    // character pointers cannot be added.
    EXPECT_EQ(outcome(read_bool(call, "connected"),
                      [](bool v) { return std::string(v ? "true" : "false"); }),
              c.expected);
  }
}

// An empty string is a value for both readers, so it must not be folded into none. Null is what
// separates them: read_text refuses it, read_optional_text answers none.
TEST(Args, TextAndOptionalTextTable) {
  const std::string cmd = "sub_add";
  struct Case {
    std::string_view payload;
    std::string text;      // read_text
    std::string optional;  // read_optional_text
  };
  auto text_err = [&](std::string_view found, std::string_view expected) {
    return "err:" + invalid("name", cmd, format_text(texts::kExpectedKind, found, expected));
  };
  const Case cases[] = {
      {.payload = R"({"name":"东京"})", .text = "ok:东京", .optional = "ok:\"东京\""},
      {.payload = R"({"name":""})", .text = "ok:", .optional = "ok:\"\""},
      {.payload = R"({"name":null})", .text = text_err("null", "a string"), .optional = "ok:none"},
      {.payload = R"({})", .text = "err:" + missing("name", cmd), .optional = "ok:none"},
      {.payload = R"({"name":5})",
       .text = text_err("integer", "a string"),
       .optional = text_err("integer", "a string or null")},
      {.payload = R"({"name":["a"]})",
       .text = text_err("array", "a string"),
       .optional = text_err("array", "a string or null")},
      // Keys a command does not read are ignored; keys are case-sensitive.
      {.payload = R"({"url":"u","name":"n","extra":{"x":1}})",
       .text = "ok:n",
       .optional = "ok:\"n\""},
      {.payload = R"({"Name":"n"})", .text = "err:" + missing("name", cmd), .optional = "ok:none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const Call call = make_call(cmd, c.payload);
    EXPECT_EQ(outcome(read_text(call, "name"), [](const std::string& v) { return v; }), c.text);
    EXPECT_EQ(outcome(read_optional_text(call, "name"), show_optional), c.optional);
  }
}

TEST(Args, TextListTable) {
  const std::string cmd = "geo_resolve";
  // The brackets make the item borders visible: ["a","b"] gives [a][b], which a single item "ab"
  // could not produce. An empty list gives no text at all, hence the bare "ok:" in its row.
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += "[" + item + "]";
    return out;
  };
  auto type_err = [&](std::string_view found, std::string_view expected) {
    return "err:" + invalid("addresses", cmd, format_text(texts::kExpectedKind, found, expected));
  };
  struct Case {
    std::string_view payload;
    std::string expected;
  };
  // The error names the level that is wrong. A bad element is reported as an integer where a
  // string was expected, and it refuses the whole list although "a" before it is fine; a bad
  // container is reported against "an array of strings".
  const Case cases[] = {
      {.payload = R"({"addresses":["a","b"]})", .expected = "ok:[a][b]"},
      {.payload = R"({"addresses":[]})", .expected = "ok:"},
      {.payload = R"({"addresses":["a",1]})", .expected = type_err("integer", "a string")},
      {.payload = R"({"addresses":"a"})", .expected = type_err("string", "an array of strings")},
      {.payload = R"({"addresses":null})", .expected = type_err("null", "an array of strings")},
      {.payload = R"({})", .expected = "err:" + missing("addresses", cmd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(outcome(read_text_list(make_call(cmd, c.payload), "addresses"), join), c.expected);
  }
}

TEST(Args, NodeArgumentUsesTheRecordReaderAndRefusesRepeatedKnownKeys) {
  Node node;
  node.id = "n1";
  node.name = "a";
  node.address = "example.com";
  node.port = 443;
  // Taking the payload from node_to_json makes the first check a round trip: what the writer puts
  // out must read back as an equal node.
  const std::string object = node_to_json(node);

  auto read = read_node(make_call("node_add", R"({"node":)" + object + "}"), "node");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, node);

  // The same key twice inside the node: refused as the store reader refuses it.
  std::string repeated = object;
  // Position 1 is just behind the opening brace, so the object now holds port 80 first and 443
  // later. Both are valid ports, which leaves the repetition as the cause of the refusal.
  repeated.insert(1, R"("port":80,)");
  auto twice = read_node(make_call("node_add", R"({"node":)" + repeated + "}"), "node");
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().message.starts_with("invalid args `node` for command `node_add`: "))
      << twice.error().message;

  // A port above 65535 never reaches a body.
  auto big = read_node(
      make_call("node_update",
                R"({"node":{"id":"x","name":"a","protocol":"vmess","address":"h","port":65536}})"),
      "node");
  // 65536 is one past the 16-bit range and would turn into 0 if it were narrowed before the check.
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().message.starts_with("invalid args `node` for command `node_update`: "));

  // An absent record gets the same missing-key text as an absent plain value.
  EXPECT_EQ(read_node(make_call("node_add", "{}"), "node").error().message,
            missing("node", "node_add"));
}

// The payload gives the two ports and nothing else, so the other three fields compared here show
// the reader's defaults.
TEST(Args, SettingsArgumentTakesTheReaderDefaults) {
  auto read = read_settings(
      make_call("settings_save", R"({"settings":{"socks_port":2000,"http_port":2001}})"),
      "settings");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->socks_port, 2000);
  EXPECT_EQ(read->http_port, 2001);
  EXPECT_TRUE(read->bypass_mainland);
  EXPECT_FALSE(read->autostart);
  EXPECT_EQ(read->lang, "zh-CN");

  // The defaults have limits: a missing http_port is refused, so the ports must be given, and a
  // null lang is an error rather than a request for the default.
  for (std::string_view payload :
       {R"({"settings":{"socks_port":2000}})",
        R"({"settings":{"socks_port":2000,"http_port":65536}})",
        R"({"settings":{"socks_port":2000,"http_port":2001,"lang":null}})",
        R"({"settings":null})"}) {
    SCOPED_TRACE(payload);
    auto refused = read_settings(make_call("settings_save", payload), "settings");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with(
        "invalid args `settings` for command `settings_save`: "))
        << refused.error().message;
  }
}

// A payload that failed as a whole is reported under the key being read. The optional reader must
// report it as well; answering none would hide a broken payload behind an absent key.
TEST(Args, PayloadFailureIsEachArgumentsError) {
  Call call;
  call.command = "node_rename";
  // The payload field can hold a failure in place of a value, so the failure is put in directly,
  // without a parse.
  call.payload = fail("the payload is not a JSON object");
  EXPECT_EQ(read_text(call, "id").error().message,
            invalid("id", "node_rename", "the payload is not a JSON object"));
  EXPECT_EQ(read_optional_text(call, "name").error().message,
            invalid("name", "node_rename", "the payload is not a JSON object"));
}

TEST(Args, StateErrorNamesTheKeyState) {
  Call call;
  call.command = "node_list";
  EXPECT_EQ(read_state(call).error().message,
            invalid("state", "node_list", texts::kStateNotRegistered));
  call.state = std::make_shared<AppState>();
  // Shared pointers compare by address, so this asks for the very same state object, not for an
  // equal copy.
  EXPECT_EQ(read_state(call).value(), call.state);
}

}  // namespace
}  // namespace vantrel::commands
