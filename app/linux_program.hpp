#pragma once
// The program as it runs on a Linux desktop: the Linux backends assembled
// around the desktop shell.

#include <filesystem>

#include "shell/run.hpp"

namespace vantrel::app {

// The data folder (portable or per-user), created, as an absolute path.
Result<std::filesystem::path> choose_data_dir();

// Everything `run` needs for the Linux desktop.
shell::Assembly assemble_linux();

// The update's self-test.
int run_update_selftest_hook();

}  // namespace vantrel::app
