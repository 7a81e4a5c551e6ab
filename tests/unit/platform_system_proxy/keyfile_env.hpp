#pragma once
// GLib reads GSETTINGS_BACKEND and XDG_CONFIG_HOME once, on the first
// GSettings use, so the test binary points them at a private folder before
// main runs. Every test of the binary shares that folder; tests reset the
// keys they touch.

#include <filesystem>

namespace vantrel::test_support {

// The XDG_CONFIG_HOME of this test binary (created on first call).
const std::filesystem::path& keyfile_config_home();

}  // namespace vantrel::test_support
