#pragma once
// The choice of the data directory, the folder that holds every store file.
//
// Portable mode: a `portable.flag` (file or folder) beside the executable
// selects the folder `data` there, if it can be created and written (a probe
// file is written and removed). Otherwise the per-user folder
// `$XDG_DATA_HOME/com.quorv.vantrel` (default `~/.local/share/...`), or "."
// when no per-user folder can be determined. Refusals are silent; only the
// failure to create the chosen folder is an error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

inline constexpr std::string_view kAppIdentifier = "com.quorv.vantrel";
inline constexpr std::string_view kPortableFlag = "portable.flag";
inline constexpr std::string_view kPortableDataFolder = "data";
inline constexpr std::string_view kWriteProbeFile = ".vantrel_write_probe";

// What the choice looks at; the program passes the real ones, tests their own.
struct DataDirInputs {
  // The running executable's path; nothing when it cannot be had.
  std::optional<std::filesystem::path> executable;
  // The process environment (XDG_DATA_HOME, HOME).
  std::function<std::optional<std::string>(std::string_view name)> getenv;
};

// The real inputs: /proc/self/exe and the process environment.
DataDirInputs process_data_dir_inputs();

// `$XDG_DATA_HOME/com.quorv.vantrel` when XDG_DATA_HOME is an absolute path,
// else `$HOME/.local/share/com.quorv.vantrel` when HOME is absolute, else
// nothing.
std::optional<std::filesystem::path> user_data_dir(const DataDirInputs& inputs);

// The data directory, created (0700 when it is new) with its missing parents.
// The error is the file-system error's text for the chosen folder.
Result<std::filesystem::path> choose_data_dir(const DataDirInputs& inputs);

}  // namespace vantrel
