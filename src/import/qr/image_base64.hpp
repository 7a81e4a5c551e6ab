#pragma once
// The strict base64 reading of an image sent as text: standard alphabet,
// canonical '=' padding, no white space inside, zero unused bits in the last
// symbol. Unlike the share-link decoders it yields raw bytes and says why it
// refused.

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel {

// Errors, checked in this order:
//   "Invalid symbol {byte}, offset {offset}."      a byte outside the alphabet
//   "Invalid input length: {symbols}"              a remainder of one symbol
//   "Invalid padding"                              '=' missing, extra or misplaced
//   "Invalid last symbol {byte}, offset {offset}." unused bits not zero
Result<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text);

}  // namespace vantrel
