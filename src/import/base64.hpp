#pragma once
// Base64 decoders for share links and subscription bodies.
//
// Every decoder refuses any byte outside its alphabet (white space and line
// breaks included) and a last symbol whose unused low bits are not zero. The
// decoded bytes are returned as text, each invalid UTF-8 sequence replaced by
// U+FFFD. Any error gives nothing.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Standard alphabet (A-Z a-z 0-9 + /) with canonical '=' padding: the length
// is a multiple of 4 and '=' stands only where the data needs it.
std::optional<std::string> decode_base64_padded(std::string_view text);

// Standard alphabet without any '='; a last group of one symbol is refused.
std::optional<std::string> decode_base64_unpadded(std::string_view text);

// Standard alphabet, padded canonically or not padded at all: whatever either
// decoder above accepts, with the same result.
std::optional<std::string> decode_base64_either_padding(std::string_view text);

// Standard or URL-safe alphabet (the latter with '-' and '_'; the two are not
// mixed), padded canonically or not padded at all. Only for the places whose
// published formats write the URL-safe form: the ss userinfo and the vmess
// payload.
std::optional<std::string> decode_base64_any_alphabet(std::string_view text);

}  // namespace vantrel
