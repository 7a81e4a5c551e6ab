#include "platform/autostart/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"
#include "util/private_file.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Trimming \r as well lets files with CRLF line breaks parse the same way.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The raw value of `Exec` in the [Desktop Entry] group, or nothing.
std::optional<std::string> exec_value_of(std::string_view content) {
  bool in_entry_group = false;
  std::optional<std::string> value;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Another group, such as [Desktop Action x], switches this off, so its own Exec lines are
      // not taken for the entry's command.
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group) continue;
    // Splits at the first '=', so a command that itself contains '=' stays whole.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_blanks(line.substr(0, eq)) != "Exec") continue;
    // The scan goes on after a match, so the last Exec in the group wins.
    value = std::string(trim_blanks(line.substr(eq + 1)));
  }
  return value;
}

}  // namespace

std::optional<fs::path> xdg_config_home(
    const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  if (!getenv) return std::nullopt;
  // An empty value is not an absolute path, so it falls through to HOME just like an unset
  // variable.
  if (auto value = getenv("XDG_CONFIG_HOME"); value && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  if (auto home = getenv("HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home) / ".config";
  }
  return std::nullopt;
}

std::optional<fs::path> XdgAutostartEntry::entry_path() const {
  if (!config_home_) return std::nullopt;
  return *config_home_ / "autostart" / kAutostartFileName;
}

std::optional<std::string> XdgAutostartEntry::read_command() {
  const auto path = entry_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  auto value = exec_value_of(content);
  if (!value) return std::nullopt;
  return unescape_key_file_value(*value);
}

Result<void> XdgAutostartEntry::enable() {
  const auto path = entry_path();
  if (!path) return fail(format_text(texts::kAutostartWriteFailed, os_error_text(ENOENT)));
  auto executable = executable_();
  if (!executable) {
    return fail(format_text(texts::kAutostartExePathFailed, executable.error().message));
  }
  auto exec = desktop_exec_value(*executable);
  if (!exec) return fail(format_text(texts::kAutostartWriteFailed, exec.error().message));

  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(format_text(texts::kAutostartWriteFailed, os_error_text(ec)));
  const std::string content = "[Desktop Entry]\nType=Application\nName=Vantrel\nExec=" + *exec +
                              "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // A desktop entry is read by the session, not only by us: 0644.
  if (auto written = write_private_file(*path, content, {.mode = 0644}); !written) {
    return fail(format_text(texts::kAutostartWriteFailed, written.error().message));
  }
  return {};
}

Result<void> XdgAutostartEntry::disable() {
  const auto path = entry_path();
  if (!path) return {};
  // ENOTDIR means that a parent in the path is not a folder, so the entry cannot exist and counts
  // as removed.
  if (::unlink(path->c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return fail(format_text(texts::kAutostartRemoveFailed, last_os_error().message));
}

}  // namespace vantrel
