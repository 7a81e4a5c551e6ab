// The durable file writer: modes, the replacement's steps and what each
// interruption leaves, symlinks, the folder form and drafts.
#include "util/private_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(::testing::TempDir()) /
           ("private-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(PrivateFile, ReplacesTheWholeContentWithTheModeAskedFor) {
  const fs::path file = dir_ / "config.json";
  { std::ofstream(file) << "an older, longer content"; }
  fs::permissions(file, fs::perms::all);
  // A temporary file left over, wider than it should be, is narrowed too.
  { std::ofstream(dir_ / "config.json.tmp") << "left over"; }
  fs::permissions(dir_ / "config.json.tmp", fs::perms::all);

  ASSERT_TRUE(write_private_file(file, "{}"));
  EXPECT_EQ(read_all(file), "{}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));

  ASSERT_TRUE(write_private_file(dir_ / "script.sh", "#!/bin/sh\n", {.mode = 0700}));
  EXPECT_EQ(mode_of(dir_ / "script.sh"), 0700u);
}

TEST_F(PrivateFile, MissingFoldersAreCreated0700AndExistingOnesKeepTheirMode) {
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const fs::path file = dir_ / "a" / "b" / "nodes.json";
  ASSERT_TRUE(write_private_file(file, "[]"));
  EXPECT_EQ(read_all(file), "[]");
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir_), 0750u);

  // A plain file where a folder must go answers the OS error.
  { std::ofstream(dir_ / "plain") << "x"; }
  const auto blocked = write_private_file(dir_ / "plain" / "x.json", "{}");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message.find("(os error "), std::string::npos);
}

TEST_F(PrivateFile, NeverWritesThroughASymlink) {
  const fs::path outside = dir_ / "outside.txt";
  { std::ofstream(outside) << "keep me"; }

  // In the file's place the symlink itself is replaced.
  fs::create_symlink(outside, dir_ / "link.json");
  ASSERT_TRUE(write_private_file(dir_ / "link.json", "secret"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(read_all(dir_ / "link.json"), "secret");
  EXPECT_EQ(read_all(outside), "keep me");

  // In the temporary file's place it stops the write before anything changed.
  { std::ofstream(dir_ / "nodes.json") << "old"; }
  fs::create_symlink(outside, dir_ / "nodes.json.tmp");
  const auto through_link = write_private_file(dir_ / "nodes.json", "secret");
  ASSERT_FALSE(through_link.has_value());
  EXPECT_NE(through_link.error().message.find("(os error "), std::string::npos);
  EXPECT_EQ(read_all(outside), "keep me");
  EXPECT_EQ(read_all(dir_ / "nodes.json"), "old");
}

TEST_F(PrivateFile, TheStepsRunInTheDurableOrder) {
  std::vector<FileWriteStep> steps;
  const PrivateFileOptions options{.before_step = [&](FileWriteStep step) {
    steps.push_back(step);
    return Result<void>();
  }};
  ASSERT_TRUE(write_private_file(dir_ / "settings.json", "{}", options).has_value());
  EXPECT_EQ(steps,
            (std::vector<FileWriteStep>{FileWriteStep::CreateFolder, FileWriteStep::WriteTemporary,
                                        FileWriteStep::FlushTemporary, FileWriteStep::Rename,
                                        FileWriteStep::FlushFolder}));
  EXPECT_EQ(read_all(dir_ / "settings.json"), "{}");
}

// After a stop before any step, the file holds the old content or the new
// one, never neither; a stop before the rename leaves the complete new
// content in the temporary file beside the unchanged old one.
TEST_F(PrivateFile, AnInterruptedWriteLeavesTheOldFileOrTheNewOne) {
  const fs::path path = dir_ / "data" / "nodes.json";
  const fs::path temporary = dir_ / "data" / "nodes.json.tmp";
  const std::string old_content = "[\"old\"]";
  const std::string new_content = std::string(4096, 'n');
  struct Case {
    FileWriteStep stop_before;
    bool new_file_in_place;
    bool new_content_in_temporary;
  };
  const Case cases[] = {
      {.stop_before = FileWriteStep::CreateFolder,
       .new_file_in_place = false,
       .new_content_in_temporary = false},
      {.stop_before = FileWriteStep::WriteTemporary,
       .new_file_in_place = false,
       .new_content_in_temporary = false},
      {.stop_before = FileWriteStep::FlushTemporary,
       .new_file_in_place = false,
       .new_content_in_temporary = true},
      {.stop_before = FileWriteStep::Rename,
       .new_file_in_place = false,
       .new_content_in_temporary = true},
      {.stop_before = FileWriteStep::FlushFolder,
       .new_file_in_place = true,
       .new_content_in_temporary = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stop_before));
    fs::remove_all(dir_ / "data");
    ASSERT_TRUE(write_private_file(path, old_content).has_value());
    std::vector<FileWriteStep> steps;
    const PrivateFileOptions options{.before_step = [&](FileWriteStep step) {
      steps.push_back(step);
      return step == c.stop_before ? Result<void>(fail("injected")) : Result<void>();
    }};
    const auto result = write_private_file(path, new_content, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "injected");
    EXPECT_EQ(steps.back(), c.stop_before);
    EXPECT_EQ(read_all(path), c.new_file_in_place ? new_content : old_content);
    if (c.new_content_in_temporary) {
      EXPECT_EQ(read_all(temporary), new_content);
    } else {
      EXPECT_FALSE(fs::exists(temporary));
    }
  }
}

TEST_F(PrivateFile, AFailingRenameKeepsTheNewContentInTheTemporaryFile) {
  // A non-empty folder in the file's place makes the real rename fail.
  const fs::path target = dir_ / "sub" / "x.json";
  fs::create_directories(target / "inner");
  const auto result = write_private_file(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("(os error "), std::string::npos);
  EXPECT_EQ(read_all(dir_ / "sub" / "x.json.tmp"), "new");
  EXPECT_TRUE(fs::is_directory(target / "inner"));
}

TEST_F(PrivateFile, WritesRelativeToAnOpenFolder) {
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_TRUE(write_private_file_at(folder, "report.txt", "one"));
  ASSERT_TRUE(write_private_file_at(folder, "report.txt", "two"));
  EXPECT_EQ(read_all(dir_ / "report.txt"), "two");
  EXPECT_EQ(mode_of(dir_ / "report.txt"), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "report.txt.tmp"));
  ::close(folder);
}

TEST_F(PrivateFile, ADraftIsNamedOnlyWhenCommittedAndRemovedOtherwise) {
  const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  { std::ofstream(dir_ / "package.bin") << "older package"; }
  {
    auto draft = PrivateFileDraft::create(folder, ".draft-1");
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(mode_of(dir_ / ".draft-1"), 0600u);
    ASSERT_EQ(::write(draft->fd(), "new", 3), 3);
    // The name is taken: a second draft of it is refused.
    EXPECT_FALSE(PrivateFileDraft::create(folder, ".draft-1").has_value());
    ASSERT_TRUE(draft->commit("package.bin"));
  }
  EXPECT_EQ(read_all(dir_ / "package.bin"), "new");
  EXPECT_FALSE(fs::exists(dir_ / ".draft-1"));
  {
    auto draft = PrivateFileDraft::create(folder, ".draft-2");
    ASSERT_TRUE(draft.has_value());
    ASSERT_EQ(::write(draft->fd(), "refused", 7), 7);
  }
  EXPECT_FALSE(fs::exists(dir_ / ".draft-2"));
  EXPECT_EQ(read_all(dir_ / "package.bin"), "new");
  ::close(folder);
}

}  // namespace
}  // namespace vantrel
