#pragma once
// Shared set-up of the updater tests: a fake update server, a temporary
// folder with a private runtime folder and a stand-in executable path, and
// an UpdateContext whose environment is a plain map (the process's own is
// never changed).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/updater/update_context.hpp"
#include "e2e/updater/fake_update_server.hpp"
#include "support/engine_harness.hpp"

namespace vantrel::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class UpdaterFixture : public ::testing::Test {
 protected:
  UpdaterFixture() {
    fs::create_directories(runtime_dir());
    fs::permissions(runtime_dir(), fs::perms::owner_all);
    fs::create_directories(exe().parent_path());
    env_["VANTREL_UPDATE_BASE"] = server_.base();
    env_["XDG_RUNTIME_DIR"] = runtime_dir().string();
    env_["XDG_DATA_HOME"] = (temp_.path() / "data").string();
    env_["HOME"] = (temp_.path() / "home").string();
  }

  fs::path runtime_dir() const { return temp_.path() / "run"; }
  fs::path update_folder() const { return runtime_dir() / "Vantrel-update"; }
  fs::path exe() const { return temp_.path() / "app" / "vantrel"; }
  void make_portable() { write_file(exe().parent_path() / "portable.flag", ""); }

  updater::UpdateContext context() const {
    updater::UpdateContext context;
    context.env = [env = env_](std::string_view name) -> std::optional<std::string> {
      const auto found = env.find(std::string(name));
      if (found == env.end()) return std::nullopt;
      return found->second;
    };
    context.exe_path = exe();
    context.request_timeout = request_timeout_;
    context.ca_file = ca_file_;
    return context;
  }

  TempDir temp_;
  FakeUpdateServer server_;
  std::map<std::string, std::string> env_;
  std::chrono::milliseconds request_timeout_{10'000};
  std::string ca_file_;
};

}  // namespace vantrel::test
