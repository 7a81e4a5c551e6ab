/*
 * Checks four base64 decoders on text that may not be base64 at all. A table pins which texts each
 * decoder accepts, and the round trips encode known bytes with testing::encode_base64 and expect
 * them back. Results are optional strings, so a refused text and an empty one stay distinct.
 * Decoded bytes also pass through a UTF-8 repair, which is why the round trips use ASCII only and
 * a separate test covers bytes that are not UTF-8.
 */
#include "import/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link_writer.hpp"

namespace vantrel {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

// One input with the answer expected from three decoders; nullopt means refused, while "" means
// accepted with no bytes. The either-padding decoder has no column because its answer follows from
// padded and unpadded.
struct Case {
  std::string_view text;
  Text padded;
  Text unpadded;
  Text any_alphabet;
};

TEST(Base64, DecodersAcceptOnlyTheirForms) {
  // U+FFFD in UTF-8, the text that stands in for a byte that cannot be decoded as UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // Leftover bits, worked through: "YR==" holds the symbols 24 and 17, or 011000 010001. The first
  // eight bits give 'a' and the last four are 0001, so it is refused, while "YQ==" ends in 0000
  // and passes. "YWJ" leaves 01 after two bytes and fails the same way.
  const Case cases[] = {
      {.text = "", .padded = "", .unpadded = "", .any_alphabet = ""},
      {.text = "YWJj", .padded = "abc", .unpadded = "abc", .any_alphabet = "abc"},
      {.text = "YQ==", .padded = "a", .unpadded = nullopt, .any_alphabet = "a"},
      {.text = "YWI=", .padded = "ab", .unpadded = nullopt, .any_alphabet = "ab"},
      {.text = "YQ", .padded = nullopt, .unpadded = "a", .any_alphabet = "a"},
      {.text = "YWI", .padded = nullopt, .unpadded = "ab", .any_alphabet = "ab"},
      // Non-zero leftover bits in the last symbol.
      {.text = "YR==", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJ", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      // Wrong or misplaced padding.
      {.text = "YQ=", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YQ===", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "Y===", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWI==", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YQ==YQ==", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "====", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      // A last group of one symbol.
      {.text = "Y", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJjZ", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      // White space and line breaks are refused, not skipped.
      {.text = "YW Jj", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJj\n", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJj\r\nYWJj", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      // The two alphabets: 0xFB 0xFF is not UTF-8 and reads as two replacements.
      {.text = "+/8=",
       .padded = replacement + replacement,
       .unpadded = nullopt,
       .any_alphabet = replacement + replacement},
      {.text = "-_8",
       .padded = nullopt,
       .unpadded = nullopt,
       .any_alphabet = replacement + replacement},
      {.text = "-_8=",
       .padded = nullopt,
       .unpadded = nullopt,
       .any_alphabet = replacement + replacement},
      // The alphabets are never mixed.
      {.text = "+_8=", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YW*j", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      // A foreign byte in a later group or in the last, short group.
      {.text = "YWJjYW*j", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJjY*", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJjYW\xC3", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
      {.text = "YWJjYQ\x80=", .padded = nullopt, .unpadded = nullopt, .any_alphabet = nullopt},
  };
  for (const Case& c : cases) {
    // Names the input in a failure message, since every row runs through the same four checks.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64_padded(c.text), c.padded);
    EXPECT_EQ(decode_base64_unpadded(c.text), c.unpadded);
    EXPECT_EQ(decode_base64_any_alphabet(c.text), c.any_alphabet);
    // Where both standard decoders accept a text they agree; this is their union.
    EXPECT_EQ(decode_base64_either_padding(c.text), c.padded ? c.padded : c.unpadded);
  }
}

// Lengths 0 to 39 end in a full group, one spare byte and two spare bytes many times over, so each
// padding length occurs in each form.
TEST(Base64, EveryLengthAndFormRoundTrips) {
  std::string bytes;
  for (int length = 0; length < 40; ++length) {
    SCOPED_TRACE(length);
    using testing::Base64Form;
    EXPECT_EQ(decode_base64_padded(testing::encode_base64(bytes, Base64Form::StandardPadded)),
              bytes);
    EXPECT_EQ(decode_base64_unpadded(testing::encode_base64(bytes, Base64Form::StandardUnpadded)),
              bytes);
    for (auto form : {Base64Form::StandardPadded, Base64Form::StandardUnpadded,
                      Base64Form::UrlSafePadded, Base64Form::UrlSafeUnpadded}) {
      EXPECT_EQ(decode_base64_any_alphabet(testing::encode_base64(bytes, form)), bytes);
    }
    // Grows after the checks, so bytes.size() equals length in each round and the first round
    // tests empty input.
    bytes.push_back(static_cast<char>('a' + length % 26));
  }
}

// Every ASCII byte value in each of the three places of a group and in short
// last groups.
TEST(Base64, EveryAsciiByteRoundTripsInEveryPlace) {
  std::string all_ascii;
  // Stops at 0x7F: a lone byte from 0x80 up is not UTF-8 and would come back as a replacement
  // instead of itself.
  for (int byte = 0; byte < 0x80; ++byte) all_ascii.push_back(static_cast<char>(byte));
  // The shift moves each byte through the three places of a group, and the cut changes the total
  // length. With shift 0 the sizes are 128, 127 and 126, which leave last groups of two, one and
  // three bytes.
  for (std::size_t shift = 0; shift < 3; ++shift) {
    for (std::size_t cut = 0; cut < 3; ++cut) {
      const std::string bytes = std::string(shift, '~') + all_ascii.substr(cut);
      SCOPED_TRACE(bytes.size());
      using testing::Base64Form;
      EXPECT_EQ(decode_base64_padded(testing::encode_base64(bytes, Base64Form::StandardPadded)),
                bytes);
      EXPECT_EQ(
          decode_base64_either_padding(testing::encode_base64(bytes, Base64Form::StandardUnpadded)),
          bytes);
      EXPECT_EQ(
          decode_base64_any_alphabet(testing::encode_base64(bytes, Base64Form::UrlSafePadded)),
          bytes);
    }
  }
}

TEST(Base64, InvalidUtf8IsReplacedNotRefused) {
  // "a\xFFb" -> "a", U+FFFD, "b".
  EXPECT_EQ(decode_base64_padded("Yf9i"),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace vantrel
