#pragma once
// Small files that may hold credentials or our own bookkeeping, written in
// place (no temporary file): created or truncated with mode 0600 (an
// existing file is narrowed to 0600 too), never written through a symlink.

#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

// The error is the OS error text of the failing step (open, write, close).
Result<void> write_private_file(const std::filesystem::path& path, std::string_view content);

// Makes `folder` a folder of our own, 0700 however it came to exist: missing
// folders on the way are created 0700 whatever the umask, and the folder
// itself is narrowed to 0700 when it already existed wider (its ancestors
// are left as they are). A symlink to a folder is followed. The error is the
// OS error text of the failing step.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace vantrel
