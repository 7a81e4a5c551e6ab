/*
 * Scans a format pattern one placeholder at a time, so that the caller can append an argument
 * between calls.
 */
#include "util/format.hpp"

namespace vantrel::detail {

bool copy_until_placeholder(std::string& out, std::string_view& pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out.push_back('{');
      i += 2;
    } else if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      out.push_back('}');
      i += 2;
    } else if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      pattern.remove_prefix(i + 2);
      return true;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  // Emptying the pattern makes later calls return false without output, so surplus arguments are
  // dropped.
  pattern = {};
  return false;
}

}  // namespace vantrel::detail
