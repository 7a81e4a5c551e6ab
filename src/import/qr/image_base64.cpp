/*
 * Decodes base64 in two phases over one lookup table built at compile time: first the whole text
 * is checked, then the bytes are produced. Symbols, length, padding and last symbol have all
 * passed before the output is built, so the final loop needs no checks of its own.
 */
#include "import/qr/image_base64.hpp"

#include <array>

#include "util/format.hpp"

namespace vantrel {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_alphabet() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  constexpr std::string_view symbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    table[static_cast<unsigned char>(symbols[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kAlphabet = make_alphabet();

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  // Only trailing '=' count as padding; one further in stays among the symbols and fails the
  // alphabet check.
  const std::size_t padding = text.size() - symbols;

  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kAlphabet[byte] == kNotInAlphabet) {
      return fail(format_text("Invalid symbol {}, offset {}.", static_cast<unsigned>(byte), i));
    }
  }
  const std::size_t remainder = symbols % 4;
  if (remainder == 1) return fail(format_text("Invalid input length: {}", symbols));
  if (padding != (4 - remainder) % 4) return fail("Invalid padding");

  if (remainder != 0) {
    const std::size_t last = symbols - 1;
    // Two symbols carry 12 bits for one byte, leaving 4 spare; three carry 18 bits for two bytes,
    // leaving 2.
    const std::uint8_t unused_mask = remainder == 2 ? 0x0F : 0x03;
    if ((kAlphabet[static_cast<unsigned char>(text[last])] & unused_mask) != 0) {
      return fail(format_text("Invalid last symbol {}, offset {}.",
                              static_cast<unsigned>(static_cast<unsigned char>(text[last])), last));
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Bits already written shift off the top of the unsigned value; at most 6 wait for the next
    // symbol.
    accumulator = (accumulator << 6) | kAlphabet[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace vantrel
