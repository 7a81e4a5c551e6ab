/*
 * Decodes base64 text strictly and returns the bytes as valid UTF-8. The public functions only
 * choose an alphabet and a padding rule; decode_bytes does the work in one pass, first settling
 * padding and length, then whole groups of four symbols, then a shorter tail. Its result goes
 * through as_text, which passes a failure on unchanged.
 */
#include "import/base64.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "util/text.hpp"

namespace vantrel {
namespace {

enum class Alphabet { Standard, UrlSafe };
enum class Padding { Required, Forbidden, Optional };

constexpr std::int8_t kInvalid = -1;

// Maps each byte to its 6-bit value, 0 to 63. The table is filled with kInvalid first because 0 is
// already the value of 'A'.
constexpr std::array<std::int8_t, 256> make_table(Alphabet alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(kInvalid);
  std::int8_t value = 0;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = value++;
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = value++;
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = value++;
  table[static_cast<unsigned char>(alphabet == Alphabet::Standard ? '+' : '-')] = 62;
  table[static_cast<unsigned char>(alphabet == Alphabet::Standard ? '/' : '_')] = 63;
  return table;
}

constexpr auto kStandardTable = make_table(Alphabet::Standard);
constexpr auto kUrlSafeTable = make_table(Alphabet::UrlSafe);

// Raw bytes, or nothing on any error.
std::optional<std::string> decode_bytes(std::string_view text, Alphabet alphabet, Padding padding) {
  // Counts two '=' at most. A further one stays among the symbols and fails in the table: "A==="
  // leaves "A=", whose '=' has no value.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 0 && padding == Padding::Forbidden) return std::nullopt;
  const bool padded_length = text.size() % 4 == 0;
  if (padding == Padding::Required && !padded_length) return std::nullopt;
  if (pad > 0 && !padded_length) return std::nullopt;
  const std::string_view symbols = text.substr(0, text.size() - pad);
  const std::size_t tail = symbols.size() % 4;
  // A single leftover symbol carries 6 bits, too few for a byte.
  if (tail == 1) return std::nullopt;
  // Canonical padding: exactly the '=' the last group needs.
  if (pad > 0 && pad != 4 - tail) return std::nullopt;

  const auto& table = alphabet == Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  const auto value_at = [&](std::size_t i) {
    return table[static_cast<unsigned char>(symbols[i])];
  };
  const std::size_t groups = symbols.size() / 4;
  // A tail of two symbols carries one byte, of three symbols two.
  std::string out(groups * 3 + (tail > 0 ? tail - 1 : 0), '\0');
  char* write = out.data();
  // Writes without a bounds check: out already has its final size, three bytes per group plus
  // those of the tail.
  const auto put = [&](std::uint32_t byte) { *write++ = static_cast<char>(byte & 0xFFu); };
  for (std::size_t group = 0; group < groups; ++group) {
    const std::size_t at = group * 4;
    const int a = value_at(at);
    const int b = value_at(at + 1);
    const int c = value_at(at + 2);
    const int d = value_at(at + 3);
    // kInvalid is -1 with all bits set, so the OR is negative exactly when a symbol is invalid.
    // This must precede the shifts, which expect values of 0 to 63.
    if ((a | b | c | d) < 0) return std::nullopt;
    // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which gives 0x4D616E, the bytes
    // "Man".
    const auto bits = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    put(bits >> 16);
    put(bits >> 8);
    put(bits);
  }
  if (tail > 0) {
    std::uint32_t bits = 0;
    for (std::size_t i = groups * 4; i < symbols.size(); ++i) {
      const std::int8_t value = value_at(i);
      if (value == kInvalid) return std::nullopt;
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    // The leftover low bits of the last symbol must be zero.
    const int leftover = tail == 2 ? 4 : 2;
    if ((bits & ((1u << leftover) - 1u)) != 0) return std::nullopt;
    // For "TWE=" the 18 bits are 79236; dropping two zero bits leaves 0x4D61, the bytes "Ma".
    bits >>= leftover;
    if (tail == 3) put(bits >> 8);
    put(bits);
  }
  return out;
}

std::optional<std::string> as_text(std::optional<std::string> bytes) {
  if (!bytes) return std::nullopt;
  if (is_valid_utf8(*bytes)) return bytes;
  return decode_utf8_lossy(*bytes);
}

}  // namespace

std::optional<std::string> decode_base64_padded(std::string_view text) {
  return as_text(decode_bytes(text, Alphabet::Standard, Padding::Required));
}

std::optional<std::string> decode_base64_unpadded(std::string_view text) {
  return as_text(decode_bytes(text, Alphabet::Standard, Padding::Forbidden));
}

std::optional<std::string> decode_base64_either_padding(std::string_view text) {
  return as_text(decode_bytes(text, Alphabet::Standard, Padding::Optional));
}

std::optional<std::string> decode_base64_any_alphabet(std::string_view text) {
  // Text without '+', '/', '-' or '_' decodes alike in both alphabets, so the order of the tries
  // does not matter. Text mixing the two sets fails both.
  auto bytes = decode_bytes(text, Alphabet::Standard, Padding::Optional);
  if (!bytes) bytes = decode_bytes(text, Alphabet::UrlSafe, Padding::Optional);
  return as_text(std::move(bytes));
}

}  // namespace vantrel
