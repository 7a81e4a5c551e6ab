/*
 * Holds the text writer against the dump functions of Value, which serve as the reference. Single
 * strings go through direct and through_value, and both must give the same bytes. Whole documents
 * are parsed into a Value, replayed by write_through as begin, key, value and end calls, and
 * compared with the dump of that same Value. Some string cases also have a fixed result, so a
 * mistake common to both sides would show there.
 */
#include "json/text_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"

namespace vantrel::json {
namespace {

// The quotes are part of what append_json_string adds, so an empty start gives the complete JSON
// string.
std::string direct(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string through_value(std::string_view text) { return dump_compact(Value(std::string(text))); }

TEST(AppendJsonString, EscapesAndReplacesExactlyAsTheValueWriter) {
  struct Case {
    std::string_view what;
    std::string text;
    std::string_view expected;  // empty: only compared with the value writer
  };
  std::string every_control;
  for (int b = 0; b < 0x20; ++b) every_control.push_back(static_cast<char>(b));
  // EF BF BD is U+FFFD, written once for each broken piece. F0 9F 98 is the start of a valid
  // character cut short, so it gives one. In C0 AF neither byte can start a character, which gives
  // two, and ED A0 80 gives three because A0 may not follow ED. The explicit length 4 keeps the
  // leading NUL of the other controls.
  const Case cases[] = {
      {.what = "empty", .text = "", .expected = R"("")"},
      {.what = "quote and backslash", .text = "a\"b\\c", .expected = R"("a\"b\\c")"},
      {.what = "slash and DEL stay", .text = "/\x7f", .expected = "\"/\x7f\""},
      {.what = "short escapes", .text = "\b\t\n\f\r", .expected = R"("\b\t\n\f\r")"},
      {.what = "other controls in lower-case hex",
       .text = std::string("\0\x01\x0b\x1f", 4),
       .expected = R"("\u0000\u0001\u000b\u001f")"},
      {.what = "every control byte", .text = every_control, .expected = ""},
      {.what = "two to four byte characters",
       .text = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
       .expected = "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
      {.what = "lone continuation", .text = "a\x80z", .expected = "\"a\xEF\xBF\xBDz\""},
      {.what = "invalid leads", .text = "\xC0\xC1\xF5\xFF", .expected = ""},
      {.what = "overlong two bytes",
       .text = "\xC0\xAF",
       .expected = "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {.what = "overlong three bytes", .text = "\xE0\x80\xAF", .expected = ""},
      {.what = "surrogate",
       .text = "\xED\xA0\x80",
       .expected = "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {.what = "past U+10FFFF", .text = "\xF4\x90\x80\x80", .expected = ""},
      {.what = "truncated at the end: one replacement",
       .text = "x\xF0\x9F\x98",
       .expected = "\"x\xEF\xBF\xBD\""},
      {.what = "truncated before ASCII", .text = "\xE4\xB8\"", .expected = "\"\xEF\xBF\xBD\\\"\""},
      {.what = "truncated before a control", .text = "\xE4\n", .expected = ""},
      {.what = "truncated before a new lead", .text = "\xE4\xB8\xE4\xB8\xAD", .expected = ""},
      {.what = "replacement character itself", .text = "\xEF\xBF\xBD", .expected = ""},
      {.what = "noncharacters are valid", .text = "\xEF\xBF\xBF\xF0\x9F\xBF\xBE", .expected = ""},
      {.what = "escape sequence text stays text", .text = "\\u0000", .expected = R"("\\u0000")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(direct(c.text), through_value(c.text));
    // An empty expected value cannot clash with a real result, because even the empty text is
    // written as two quotes.
    if (!c.expected.empty()) {
      EXPECT_EQ(direct(c.text), c.expected);
    }
  }
}

// Every text of up to four bytes drawn from the bytes where UTF-8 validity
// or escaping changes, and every one- and two-byte text.
TEST(AppendJsonString, AgreesWithTheValueWriterOnEveryShortText) {
  std::string text;
  for (int a = 0; a < 256; ++a) {
    text.assign(1, static_cast<char>(a));
    ASSERT_EQ(direct(text), through_value(text)) << testing::PrintToString(text);
    for (int b = 0; b < 256; ++b) {
      text.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(direct(text), through_value(text)) << testing::PrintToString(text);
    }
  }
  // These lie on both sides of the boundaries: 1F is the last control, 22 and 5C need escapes, and
  // 7F and 80 part ASCII from the rest. C1/C2 and F4/F5 enclose the valid lead bytes. 8F/90 and
  // 9F/A0 are where the allowed second byte changes after F0, F4, E0 and ED.
  const std::vector<unsigned char> edges = {0x00, 0x0a, 0x1f, 0x22, 0x2f, 0x5c, 0x61, 0x7f, 0x80,
                                            0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf,
                                            0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf3, 0xf4, 0xf5, 0xff};
  const std::size_t n = edges.size();
  for (std::size_t length = 3; length <= 4; ++length) {
    std::size_t total = 1;
    for (std::size_t i = 0; i < length; ++i) total *= n;
    // Reads code as a number in base n, lowest digit first, so each combination comes up once:
    // 27^3 = 19683 texts, then 27^4 = 531441. With length 3, code 28 has the digits 1, 1, 0 and
    // gives 0A 0A 00.
    for (std::size_t code = 0; code < total; ++code) {
      text.clear();
      for (std::size_t rest = code, i = 0; i < length; ++i, rest /= n) {
        text.push_back(static_cast<char>(edges[rest % n]));
      }
      ASSERT_EQ(direct(text), through_value(text)) << testing::PrintToString(text);
    }
  }
}

// Writes `value` through the text writer, element by element.
void write_through(const Value& value, TextWriter& out) {
  // Only the structure is passed on. Commas, colons and indentation are left to the writer, which
  // all levels of the recursion share.
  if (value.is_object()) {
    out.begin_object();
    for (const auto& [key, item] : value.items()) {
      out.key(key);
      write_through(item, out);
    }
    out.end_object();
  } else if (value.is_array()) {
    out.begin_array();
    for (const Value& item : value) write_through(item, out);
    out.end_array();
  } else if (value.is_string()) {
    out.string(value.get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    out.boolean(value.get<bool>());
  } else if (value.is_null()) {
    out.null();
  } else {
    // Whatever is left is taken as an unsigned 64-bit number, so the documents below may hold only
    // whole numbers from 0 up. A negative or fractional one would be converted here and no longer
    // match the dump.
    out.number(value.get<std::uint64_t>());
  }
}

TEST(TextWriter, BothLayoutsMatchTheValueWriter) {
  // Empty containers stand at the root, inside arrays and as member values, and the last document
  // has a key that needs escapes and an empty key.
  const std::string_view documents[] = {
      R"([])",
      R"({})",
      R"("top")",
      R"(0)",
      R"(null)",
      R"([[]])",
      R"([{}])",
      R"({"a":[]})",
      R"({"a":{}})",
      R"([1,[2,[3,[]]],{"k":{"l":[true,false,null]}}])",
      R"({"id":"x","list":["a","b"],"empty":[],"n":18446744073709551615,"o":{"p":{}}})",
      R"([{"a":1},{"b":[{"c":[]}]},[],"s"])",
      R"({"k\"ey\n":"v","":""})",
  };
  for (std::string_view document : documents) {
    SCOPED_TRACE(document);
    const Value value = Value::parse(document);
    std::string compact;
    TextWriter compact_writer = TextWriter::compact(compact);
    write_through(value, compact_writer);
    // The text is complete after the outermost value; no finishing call is made on the writer.
    EXPECT_EQ(compact, dump_compact(value));
    std::string indented;
    TextWriter indented_writer = TextWriter::indented(indented);
    write_through(value, indented_writer);
    EXPECT_EQ(indented, dump_indented(value));
  }
}

TEST(AppendUnsigned, WritesPlainDigits) {
  // 0 must still give one digit, which a loop that stops at zero would miss. The last number is
  // the largest of 64 bits and has 20 digits.
  for (std::uint64_t number : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{65535},
                               std::uint64_t{18446744073709551615u}}) {
    // The x already there shows that digits are appended and earlier content stays.
    std::string out = "x";
    append_unsigned(out, number);
    EXPECT_EQ(out, "x" + std::to_string(number));
  }
}

}  // namespace
}  // namespace vantrel::json
