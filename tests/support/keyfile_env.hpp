#pragma once
// GLib reads GSETTINGS_BACKEND and XDG_CONFIG_HOME once, on the first
// GSettings use, so a test binary that links this points them at a private
// folder before main runs (and removes it at exit). Every test of the binary
// shares that folder; tests reset the keys they touch.

#include <filesystem>

namespace vantrel::test_support {

// The XDG_CONFIG_HOME of this test binary (created on first call).
const std::filesystem::path& keyfile_config_home();

// True once the environment is in place; set during static initialisation.
extern const bool kKeyfileEnvironmentReady;

}  // namespace vantrel::test_support
