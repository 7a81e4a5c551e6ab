/*
 * Creates a private settings folder, points GSettings at it through the environment and registers
 * its removal at exit, all in one static initialiser that runs once.
 */
#include "support/keyfile_env.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace vantrel::test_support {

const std::filesystem::path& keyfile_config_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-gsettings-XXXXXX");
    const char* made = mkdtemp(pattern.data());
    const std::filesystem::path path = made != nullptr ? made : "/nonexistent";
    // The final 1 replaces a value inherited from the user's session.
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    // A copy that outlives the static above (atexit runs after its destructor).
    static const std::string* const folder = new std::string(path.string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return home;
}

// This initialiser makes the call itself, so no test has to.
const bool kKeyfileEnvironmentReady = !keyfile_config_home().empty();

}  // namespace vantrel::test_support
