/*
 * Checks that write_private_file replaces a file's whole content, leaves it readable and writable
 * by its owner alone, and reports an error for a symbolic link or a missing parent folder.
 */
#include "util/private_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(WritePrivateFile, ReplacesContentOwnerOnlyAndNeverFollowsALink) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("private-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "config.json";

  { std::ofstream(file) << "an older, longer content"; }
  // Longer content and wide-open permissions come first, so leftover bytes or an unchanged mode
  // would show.
  fs::permissions(file, fs::perms::all);
  ASSERT_TRUE(write_private_file(file, "{}"));
  EXPECT_EQ(read_all(file), "{}");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const fs::path target = dir / "elsewhere";
  const fs::path link = dir / "link.json";
  // The link's target does not exist, so a write that followed the link would create it.
  fs::create_symlink(target, link);
  const auto through_link = write_private_file(link, "secret");
  ASSERT_FALSE(through_link.has_value());
  EXPECT_NE(through_link.error().message.find("(os error "), std::string::npos);
  EXPECT_FALSE(fs::exists(target));

  EXPECT_FALSE(write_private_file(dir / "missing" / "x.json", "{}").has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
