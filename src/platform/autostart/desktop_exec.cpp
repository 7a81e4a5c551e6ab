/*
 * Turns an executable's path into the command stored in a desktop entry and takes such a command
 * apart again. desktop_exec_value applies two layers, quoting first and key-file escaping second.
 * Reading undoes them in reverse: unescape_key_file_value first, then desktop_exec_program on its
 * result. The functions share no state.
 */
#include <cerrno>
#include <system_error>

#include "platform/autostart/autostart.hpp"
#include "util/os_error.hpp"
#include "util/text.hpp"

namespace vantrel {

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return path;
}

Result<std::string> desktop_exec_value(const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || !is_valid_utf8(path)) return fail(os_error_text(EINVAL));
  std::string quoted = "\"";
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // A line break would end the key; other control characters have no
    // place in a desktop entry either.
    if (byte < 0x20 || byte == 0x7f) return fail(os_error_text(EINVAL));
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (c == '%') {
      quoted.append("%%");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  // The second layer doubles each backslash, those added by the quoting included: the path /a$b is
  // "/a\$b" after the first layer and "/a\\$b" after this one.
  std::string value;
  value.reserve(quoted.size() + 8);
  for (char c : quoted) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

std::string unescape_key_file_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      // An unknown escape keeps both characters, so \x stays \x.
      default:
        out.push_back('\\');
        out.push_back(next);
        break;
    }
  }
  return out;
}

std::optional<std::string> desktop_exec_program(std::string_view command) {
  std::string expanded;
  expanded.reserve(command.size());
  // Collapses each %% to one % before the quotes are looked at; a single %, as in %f, passes
  // through unchanged.
  for (std::size_t i = 0; i < command.size(); ++i) {
    expanded.push_back(command[i]);
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') ++i;
  }
  std::size_t i = 0;
  while (i < expanded.size() && expanded[i] == ' ') ++i;
  if (i == expanded.size()) return std::nullopt;
  std::string program;
  if (expanded[i] != '"') {
    while (i < expanded.size() && expanded[i] != ' ') program.push_back(expanded[i++]);
    return program;
  }
  for (++i; i < expanded.size(); ++i) {
    const char c = expanded[i];
    if (c == '"') return program;
    // A backslash is dropped only before the four characters that desktop_exec_value escapes;
    // before any other it is ordinary text.
    if (c == '\\' && i + 1 < expanded.size()) {
      const char next = expanded[i + 1];
      if (next == '"' || next == '`' || next == '$' || next == '\\') {
        program.push_back(next);
        ++i;
        continue;
      }
    }
    program.push_back(c);
  }
  return std::nullopt;
}

}  // namespace vantrel
