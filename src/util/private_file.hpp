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

}  // namespace vantrel
