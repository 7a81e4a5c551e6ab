#pragma once
// The program's entry for starting with the desktop session, in the shape
// the settings commands need: read the command it starts, write it for the
// running executable, remove it.
//
// Backends: XdgAutostartEntry (`$XDG_CONFIG_HOME/autostart/vantrel.desktop`)
// and MemoryAutostartEntry (tests). Both form the command with
// desktop_exec_value(), so the memory one refuses what the real one refuses.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

// Where the running executable is; the error is the OS error's text.
using ExecutablePath = std::function<Result<std::filesystem::path>()>;

// /proc/self/exe.
Result<std::filesystem::path> running_executable();

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;

  // The command of the entry as stored (the Exec value with the key-file
  // escapes undone); nothing when there is no entry or it cannot be read.
  virtual std::optional<std::string> read_command() = 0;
  // Writes the entry for the running executable, replacing an earlier one.
  // Errors: texts::kAutostartExePathFailed, texts::kAutostartWriteFailed
  // (also for a path that cannot be written as a command), both with the OS
  // error's text.
  virtual Result<void> enable() = 0;
  // Removes the entry; a missing one is no failure. Error:
  // texts::kAutostartRemoveFailed.
  virtual Result<void> disable() = 0;
};

// The Exec value that starts `executable` with no arguments, by the Desktop
// Entry rules: the path in double quotes with '"', '`', '$' and '\' escaped
// by a backslash and '%' doubled, then escaped as a key-file string ('\'
// doubled). A path holding a control character (a line break included) or
// bytes that are not UTF-8 cannot be written: the error is EINVAL's text.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

// Undoes the key-file escapes of a value (\\ \s \n \t \r).
std::string unescape_key_file_value(std::string_view value);

// The program (first argument) of a command as the desktop reads it: "%%"
// is "%", then one quoted or bare word. Nothing for an empty or unterminated
// command.
std::optional<std::string> desktop_exec_program(std::string_view command);

}  // namespace vantrel
