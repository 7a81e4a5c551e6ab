#pragma once
// Small text helpers shared by every subsystem.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Removes every leading and trailing White_Space character of UTF-8 text.
// Inner characters, line breaks included, stay. Bytes that are not valid
// UTF-8 are never trimmed.
std::string_view trim_unicode(std::string_view text);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD
// (one replacement per maximal invalid subpart, as the Unicode standard advises).
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

// ASCII-only case folding, for scheme words and keys that are ASCII by format.
std::string ascii_lower(std::string_view text);

}  // namespace vantrel
