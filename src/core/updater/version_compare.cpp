/*
 * Turns version texts into lists of numbers and compares the lists from the left, the first
 * difference deciding. An unreadable piece becomes 0 instead of an error, so callers have no
 * failure to handle.
 */
#include "core/updater/version_compare.hpp"

#include <algorithm>
#include <limits>

#include "util/text.hpp"

namespace vantrel::updater {
namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since value * 10 + digit would silently wrap past 64 bits.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::string_view text = trim_unicode(version);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  // Runs one step past the end so the last piece is stored like the others: "v1.2-rc" gives {1, 2,
  // 0}.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-' || text[i] == '+') {
      parts.push_back(piece_value(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return parts;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const std::vector<std::uint64_t> a = version_parts(latest);
  const std::vector<std::uint64_t> b = version_parts(current);
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Padding with 0 makes "1.2" and "1.2.0" equal, so neither is newer; "1.10" beats "1.9"
    // because 10 > 9.
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace vantrel::updater
