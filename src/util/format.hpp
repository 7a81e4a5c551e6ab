#pragma once
// "{}" placeholder formatting for the system's texts ("... failed: {}").
// g++ 12 ships no <format>; this covers what our texts need: each "{}" takes
// the next argument, "{{" and "}}" are literal braces, extra placeholders stay.

#include <concepts>
#include <string>
#include <string_view>

namespace vantrel {
namespace detail {

inline void append_arg(std::string& out, std::string_view v) { out.append(v); }
inline void append_arg(std::string& out, const std::string& v) { out.append(v); }
inline void append_arg(std::string& out, const char* v) { out.append(v); }
inline void append_arg(std::string& out, char v) { out.push_back(v); }
inline void append_arg(std::string& out, bool v) { out.append(v ? "true" : "false"); }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_arg(std::string& out, T v) {
  out.append(std::to_string(v));
}

// Copies `pattern` up to and including the next placeholder's position;
// returns the rest after the placeholder, or npos-equivalent when none is left.
bool copy_until_placeholder(std::string& out, std::string_view& pattern);

}  // namespace detail

template <typename... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  (
      [&] {
        if (detail::copy_until_placeholder(out, pattern)) detail::append_arg(out, args);
      }(),
      ...);
  while (detail::copy_until_placeholder(out, pattern)) out.append("{}");
  return out;
}

}  // namespace vantrel
