#include "util/text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/os_error.hpp"
#include "util/uuid.hpp"

namespace vantrel {
namespace {

TEST(TrimUnicode, RemovesEveryWhiteSpaceKindAtBothEnds) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {.input = "  \t\r\n", .expected = ""},
      {.input = "\xE3\x80\x80tag\xC2\xA0", .expected = "tag"},           // U+3000, U+00A0
      {.input = "\xE2\x80\x8A x \xE2\x80\xA8", .expected = "x"},          // U+200A, U+2028
      {.input = "\xC2\x85line\x0B", .expected = "line"},                  // U+0085, VT
      {.input = " a\nb ", .expected = "a\nb"},                            // inner break kept
      {.input = "\xE2\x80\x8Bzw", .expected = "\xE2\x80\x8Bzw"},          // U+200B is not White_Space
      {.input = "\xFF ", .expected = "\xFF"},                             // invalid byte kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(trim_unicode(c.input), c.expected);
  }
}

TEST(DecodeUtf8Lossy, ReplacesInvalidSequencesAndKeepsValidText) {
  EXPECT_EQ(decode_utf8_lossy("h\xC3\xA9llo"), "h\xC3\xA9llo");
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one maximal subpart: one replacement.
  EXPECT_EQ(decode_utf8_lossy("\xE4\xB8x"), "\xEF\xBF\xBDx");
  // Surrogates and overlongs are invalid.
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}

// ASCII runs are skipped a word at a time; a sequence anywhere around a word
// boundary, and the ASCII after it, must come out as a byte-wise reading gives.
TEST(DecodeUtf8Lossy, SequencesAtEveryPositionOfLongAsciiText) {
  struct Case {
    std::string_view sequence;
    std::string_view decoded;
    bool valid;
  };
  const Case cases[] = {
      {.sequence = "\xC3\xA9", .decoded = "\xC3\xA9", .valid = true},
      {.sequence = "\xF0\x9F\x98\x80", .decoded = "\xF0\x9F\x98\x80", .valid = true},
      {.sequence = "\xFF", .decoded = "\xEF\xBF\xBD", .valid = false},
      {.sequence = "\xE4\xB8", .decoded = "\xEF\xBF\xBD", .valid = false},
      {.sequence = "\x80\x80", .decoded = "\xEF\xBF\xBD\xEF\xBF\xBD", .valid = false},
  };
  for (const Case& c : cases) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after = 0; after < 12; ++after) {
        SCOPED_TRACE(testing::PrintToString(c.sequence) + " after " + std::to_string(before) +
                     ", before " + std::to_string(after) + " ASCII bytes");
        const std::string head(before, 'a');
        const std::string tail(after, 'z');
        const std::string text = head + std::string(c.sequence) + tail;
        EXPECT_EQ(decode_utf8_lossy(text), head + std::string(c.decoded) + tail);
        EXPECT_EQ(is_valid_utf8(text), c.valid);
      }
    }
  }
  const std::string ascii(37, 'x');
  EXPECT_EQ(decode_utf8_lossy(ascii), ascii);
  EXPECT_TRUE(is_valid_utf8(ascii));
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(OsErrorText, NamesMessageAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(NewUuidV4, IsLowerCaseHyphenatedVersion4) {
  const std::string a = new_uuid_v4();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string_view("89ab").find(a[19]), std::string_view::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  for (char c : a) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  EXPECT_NE(a, new_uuid_v4());
}

// Ids across many random draws (the batch grows, then refills) are all
// version 4 and all different.
TEST(UuidGenerator, HandsOutDistinctVersion4Ids) {
  UuidGenerator ids;
  std::set<std::string> seen;
  for (int i = 0; i < 400; ++i) {
    const std::string id = ids.next();
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos);
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-');
    EXPECT_TRUE(seen.insert(id).second);
  }
  UuidGenerator other;
  EXPECT_FALSE(seen.contains(other.next()));
}

}  // namespace
}  // namespace vantrel
