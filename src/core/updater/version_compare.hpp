#pragma once
// Version texts as lists of numbers, and which of two is newer.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantrel::updater {

// Trims white space, drops every leading "v"/"V", splits at ".", "-" and "+"
// (empty pieces count) and reads each piece as a decimal number; a piece that
// is not all digits, or does not fit 64 bits, is 0. "" gives {0}.
std::vector<std::uint64_t> version_parts(std::string_view version);

// True when `latest` is newer than `current`: the first differing piece,
// missing pieces counting as 0, is larger in `latest`.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace vantrel::updater
