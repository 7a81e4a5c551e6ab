#include "state/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder, and inputs() describes a process living in it. The
// space in "app dir" takes paths with spaces through every test that uses it.
class DataDirChoice : public ::testing::Test {
 protected:
  // An executable folder and a home folder inside one temporary folder.
  DataDirInputs inputs(std::map<std::string, std::string> env = {}) {
    DataDirInputs in;
    in.executable = exe_dir() / "vantrel";
    // HOME points into the temporary folder unless a test sets it, so the real home folder is not
    // touched.
    if (!env.contains("HOME")) env["HOME"] = (tmp_.path() / "home").string();
    // The map is captured by value, because the lookup is called after inputs() has returned.
    in.getenv = [env](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return in;
  }
  fs::path exe_dir() const { return tmp_.path() / "app dir"; }
  fs::path home_default() const {
    return tmp_.path() / "home" / ".local" / "share" / "com.quorv.vantrel";
  }
  void SetUp() override { fs::create_directories(exe_dir()); }

  test::TempDir tmp_;
};

TEST_F(DataDirChoice, PortableFlagFileOrFolderSelectsTheDataFolderAndLeavesNoProbe) {
  for (bool as_folder : {false, true}) {
    SCOPED_TRACE(as_folder ? "folder" : "file");
    // Both are removed so that the second round, with the flag as a folder, does not find the data
    // folder of the first.
    fs::remove_all(exe_dir() / "portable.flag");
    fs::remove_all(exe_dir() / "data");
    if (as_folder) {
      fs::create_directory(exe_dir() / "portable.flag");
    } else {
      std::ofstream(exe_dir() / "portable.flag") << "";
    }
    auto dir = choose_data_dir(inputs());
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    EXPECT_EQ(*dir, exe_dir() / "data");
    EXPECT_TRUE(fs::is_directory(*dir));
    // The write test's file must be deleted again after a successful probe.
    EXPECT_FALSE(fs::exists(*dir / ".vantrel_write_probe"));
    struct stat info {};
    ASSERT_EQ(::stat(dir->c_str(), &info), 0);
    // Exactly 0700: the folder is open to its owner and closed to group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(DataDirChoice, WithoutTheFlagThePerUserFolderIsCreated) {
  auto dir = choose_data_dir(inputs());
  ASSERT_TRUE(dir.has_value()) << dir.error().message;
  EXPECT_EQ(*dir, home_default());
  EXPECT_TRUE(fs::is_directory(*dir));
  // Without the flag the executable's folder must stay as it was.
  EXPECT_FALSE(fs::exists(exe_dir() / "data"));
}

TEST_F(DataDirChoice, XdgDataHomeWinsWhenAbsolute) {
  const fs::path xdg = tmp_.path() / "xdg";
  auto dir = choose_data_dir(inputs({{"XDG_DATA_HOME", xdg.string()}}));
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, xdg / "com.quorv.vantrel");
  // A relative value is not a base folder; the default under HOME is used.
  auto relative = choose_data_dir(inputs({{"XDG_DATA_HOME", "rel/xdg"}}));
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(*relative, home_default());
}

TEST_F(DataDirChoice, AFileNamedDataRefusesPortableModeSilently) {
  std::ofstream(exe_dir() / "portable.flag") << "";
  std::ofstream(exe_dir() / "data") << "not a folder";
  auto dir = choose_data_dir(inputs());
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, home_default());
}

TEST_F(DataDirChoice, FailedWriteProbeFallsBackToThePerUserFolder) {
  // The probe cannot be written when a folder holds its name (this binds
  // root as well, unlike permissions).
  std::ofstream(exe_dir() / "portable.flag") << "";
  // Opening a folder for writing fails, so the probe fails although "data" itself is writable.
  fs::create_directories(exe_dir() / "data" / ".vantrel_write_probe");
  auto dir = choose_data_dir(inputs());
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, home_default());
}

TEST_F(DataDirChoice, ReadOnlyExecutableFolderFallsBackToThePerUserFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  std::ofstream(exe_dir() / "portable.flag") << "";
  fs::create_directory(exe_dir() / "data");
  fs::permissions(exe_dir() / "data", fs::perms::owner_read | fs::perms::owner_exec);
  auto dir = choose_data_dir(inputs());
  // Restored before the assertions, since a failing ASSERT returns at once and the temporary
  // folder could then be left hard to clean up.
  fs::permissions(exe_dir() / "data", fs::perms::owner_all);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, home_default());
}

TEST_F(DataDirChoice, NoExecutableAndNoHomeGiveTheCurrentFolder) {
  DataDirInputs in;
  // Each variable reads as unset, HOME included, and the executable path is left empty.
  in.getenv = [](std::string_view) { return std::optional<std::string>{}; };
  auto dir = choose_data_dir(in);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, fs::path("."));
}

TEST_F(DataDirChoice, FailureToCreateTheChosenFolderIsTheError) {
  // HOME is a file: the per-user folder cannot be created below it.
  const fs::path blocker = tmp_.path() / "home-file";
  std::ofstream(blocker) << "";
  auto dir = choose_data_dir(inputs({{"HOME", blocker.string()}}));
  ASSERT_FALSE(dir.has_value());
  // The number differs with the cause, so just the start of the system error's suffix is looked
  // for.
  EXPECT_NE(dir.error().message.find("(os error "), std::string::npos) << dir.error().message;
}

TEST(AppStateFields, ConnectionStartsWithTheBuiltInPorts) {
  AppState state;
  state.settings->lock()->socks_port = 2000;
  EXPECT_EQ(state.conn.lock()->socks_port, 10818);
  EXPECT_EQ(state.conn.lock()->http_port, 10819);
  EXPECT_TRUE(state.geo_cache.lock()->empty());
}

}  // namespace
}  // namespace vantrel
