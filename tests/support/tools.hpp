#pragma once
// Running a helper tool to completion (internal to the test support library).

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::test {

// Runs `args` (args[0] looked up on PATH when it has no slash) in `folder`
// and waits for it; fails with its output unless it exits with 0.
Result<void> run_tool(std::vector<std::string> args, const std::filesystem::path& folder);

}  // namespace vantrel::test
