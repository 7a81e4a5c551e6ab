#pragma once
// The start entry as an XDG autostart desktop file,
// `<config home>/autostart/vantrel.desktop`, written whole to a sibling
// temporary file, flushed and renamed over the old one, so the desktop finds
// the old entry or the new one, never a torn file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart/autostart.hpp"

namespace vantrel {

inline constexpr std::string_view kAutostartFileName = "vantrel.desktop";

// `$XDG_CONFIG_HOME` when it is an absolute path, else `$HOME/.config` when
// HOME is absolute, else nothing.
std::optional<std::filesystem::path> xdg_config_home(
    const std::function<std::optional<std::string>(std::string_view)>& getenv);

class XdgAutostartEntry : public AutostartEntry {
 public:
  // Without a config home, reads find no entry and writes fail.
  XdgAutostartEntry(std::optional<std::filesystem::path> config_home, ExecutablePath executable)
      : config_home_(std::move(config_home)), executable_(std::move(executable)) {}

  std::optional<std::string> read_command() override;
  Result<void> enable() override;
  Result<void> disable() override;

  // The desktop file's path, when there is a config home.
  std::optional<std::filesystem::path> entry_path() const;

 private:
  std::optional<std::filesystem::path> config_home_;
  ExecutablePath executable_;
};

}  // namespace vantrel
