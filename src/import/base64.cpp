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
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 0 && padding == Padding::Forbidden) return std::nullopt;
  const bool padded_length = text.size() % 4 == 0;
  if (padding == Padding::Required && !padded_length) return std::nullopt;
  if (pad > 0 && !padded_length) return std::nullopt;
  const std::string_view symbols = text.substr(0, text.size() - pad);
  const std::size_t tail = symbols.size() % 4;
  if (tail == 1) return std::nullopt;
  // Canonical padding: exactly the '=' the last group needs.
  if (pad > 0 && pad != 4 - tail) return std::nullopt;

  const auto& table = alphabet == Alphabet::Standard ? kStandardTable : kUrlSafeTable;
  std::string out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : symbols) {
    const std::int8_t value = table[static_cast<unsigned char>(c)];
    if (value == kInvalid) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFFu));
    }
  }
  // The leftover low bits of the last symbol must be zero.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1u)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> as_text(std::optional<std::string> bytes) {
  if (!bytes) return std::nullopt;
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
  auto bytes = decode_bytes(text, Alphabet::Standard, Padding::Optional);
  if (!bytes) bytes = decode_bytes(text, Alphabet::UrlSafe, Padding::Optional);
  return as_text(std::move(bytes));
}

}  // namespace vantrel
