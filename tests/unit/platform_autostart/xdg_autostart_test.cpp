// What only the desktop-file backend has: the file itself and where it lives.
#include "platform/autostart/xdg_autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "support/engine_harness.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using test::read_text_file;

TEST(XdgAutostart, WritesTheDesktopFileWholeWithoutATemporaryLeft) {
  test::TempDir tmp;
  // The path has a space, which the quotes must hold together, and a percent sign, which must be
  // doubled: v%1 is written as v%%1.
  XdgAutostartEntry entry(tmp.path(), [] { return Result<fs::path>(fs::path("/opt/My App/v%1")); });
  ASSERT_TRUE(entry.enable().has_value());
  const fs::path file = tmp.path() / "autostart" / "vantrel.desktop";
  ASSERT_EQ(entry.entry_path(), file);
  // The whole file is compared, so the order of the keys and the final line break count as well.
  EXPECT_EQ(read_text_file(file),
            "[Desktop Entry]\nType=Application\nName=Vantrel\nExec=\"/opt/My App/v%%1\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "autostart" / "vantrel.desktop.tmp"));
  ASSERT_TRUE(entry.disable().has_value());
  EXPECT_FALSE(fs::exists(file));
}

TEST(XdgAutostart, ReadsTheExecOfTheEntryGroupOnly) {
  test::TempDir tmp;
  XdgAutostartEntry entry(tmp.path(), [] { return Result<fs::path>(fs::path("/x")); });
  // The test writes the file itself without calling enable, and an ofstream creates no folders.
  fs::create_directories(tmp.path() / "autostart");
  struct Case {
    std::string_view content;
    std::optional<std::string> command;
  };
  // Blanks around the equals sign and at the line end are dropped before \s turns into a space, so
  // " /a\sb " gives "/a b". An Exec with nothing after it is an empty command, not a missing one.
  // An Exec in another group or with a language tag does not count.
  const Case cases[] = {
      {.content = "[Desktop Entry]\nExec=\"/a b\"\n", .command = "\"/a b\""},
      {.content = "[Desktop Entry]\nExec = /a\\sb \n", .command = "/a b"},
      {.content = "[Desktop Entry]\nExec=   \n", .command = ""},
      {.content = "[Desktop Entry]\nName=x\n", .command = std::nullopt},
      {.content = "[Other]\nExec=/a\n[Desktop Entry]\nName=x\n", .command = std::nullopt},
      {.content = "# c\n[Desktop Entry]\nExec[de]=/de\nExec=/a\n", .command = "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // The stream is a temporary and closes at the end of the statement, so the content is in the
    // file before it is read.
    std::ofstream(tmp.path() / "autostart" / "vantrel.desktop", std::ios::trunc) << c.content;
    EXPECT_EQ(entry.read_command(), c.command);
  }
}

TEST(XdgAutostart, ConfigHomeFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<fs::path> expected;
  };
  // A relative XDG_CONFIG_HOME is treated as if it were unset, and HOME is used. A relative HOME
  // leaves no folder at all.
  const Case cases[] = {
      {.env = {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, .expected = fs::path("/c")},
      {.env = {{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}, .expected = fs::path("/h/.config")},
      {.env = {{"HOME", "/h"}}, .expected = fs::path("/h/.config")},
      {.env = {{"HOME", "h"}}, .expected = std::nullopt},
      {.env = {}, .expected = std::nullopt},
  };
  for (const Case& c : cases) {
    // Looks only into the row's own map, so the variables of the machine running the test have no
    // influence.
    auto getenv = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(xdg_config_home(getenv), c.expected);
  }
}

TEST(XdgAutostart, WithoutAConfigHomeNothingIsReadAndWritingFails) {
  // Disabling succeeds because there is nothing to remove, while enabling must not claim an entry
  // that has no place to go.
  XdgAutostartEntry entry(std::nullopt, [] { return Result<fs::path>(fs::path("/x")); });
  EXPECT_EQ(entry.read_command(), std::nullopt);
  EXPECT_FALSE(entry.enable().has_value());
  EXPECT_TRUE(entry.disable().has_value());
}

}  // namespace
}  // namespace vantrel
