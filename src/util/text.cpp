/*
 * Validates, repairs and trims UTF-8 held in plain byte strings. Validation and lossy decoding
 * alternate between a fast skip over ASCII and a strict decoder for one sequence. When that
 * decoder returns 0, the lossy path emits U+FFFD and asks a second routine how many bytes to pass
 * over. Trimming uses the same decoder from both ends. The decoder and the second routine repeat
 * the same lead-byte and second-byte limits, so a change to one must be made in the other.
 */
#include "util/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace vantrel {
namespace {

// The end of the run of ASCII bytes starting at `pos`; checks eight bytes at
// a time, since most texts here (links, hosts, keys) are ASCII throughout.
std::size_t end_of_ascii(std::string_view s, std::size_t pos) {
  // A byte is ASCII exactly when its top bit is clear, so one mask tests eight bytes in either
  // byte order. After a hit, the byte loop below finds the exact position.
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (pos + 8 <= s.size()) {
    std::uint64_t word = 0;
    // memcpy permits the load from an unaligned address.
    std::memcpy(&word, s.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

// Decodes one well-formed UTF-8 sequence at `pos`; returns its length, or 0
// when the bytes there are not a valid sequence.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  // These limits apply to the second byte only. They shut out overlong forms (E0 80 80),
  // surrogates (ED A0 80 would be U+D800) and values above U+10FFFF (F4 90 80 80).
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return len;
}

// Length of the maximal invalid subpart starting at `pos` (at least 1).
std::size_t invalid_run(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < len && pos + i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  // For E2 82 41 this is 2: the cut-off start gets one replacement, and 41 is then read as a
  // character of its own.
  return i;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(text, begin, cp);
    if (len == 0 || !is_unicode_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) {
      --start;
    }
    char32_t cp = 0;
    const std::size_t len = decode_one(text, start, cp);
    // The sequence must reach exactly to `end`. In 41 20 80 the step back lands on the space,
    // whose length 1 does not cover the two bytes, so trimming stops at the invalid byte.
    if (len != end - start || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Expects a valid code point, since the value is not checked here. U+00E9 takes the two-byte
// branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::size_t pos = end_of_ascii(bytes, 0);
  if (pos == bytes.size()) return std::string(bytes);
  std::string out;
  // Only a starting size: one invalid byte becomes the three bytes of U+FFFD, so the result can
  // outgrow the input.
  out.reserve(bytes.size());
  out.append(bytes.substr(0, pos));
  while (pos < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(bytes, pos, cp);
    if (len > 0) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      append_utf8(out, 0xFFFD);
      pos += invalid_run(bytes, pos);
    }
    const std::size_t ascii_end = end_of_ascii(bytes, pos);
    out.append(bytes.substr(pos, ascii_end - pos));
    pos = ascii_end;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = end_of_ascii(bytes, 0);
  while (pos < bytes.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_one(bytes, pos, cp);
    if (len == 0) return false;
    pos = end_of_ascii(bytes, pos + len);
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences lie outside A to Z, so UTF-8 text stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vantrel
