// Checks on the source tree itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// The system's own texts (Chinese messages and log lines) live in one
// header, so that code and tests share one copy; everything else under src/
// is ASCII.
TEST(SourceRules, OnlyTheTextsHeaderHoldsNonAsciiBytes) {
  const fs::path src = fs::path(VANTREL_SOURCE_DIR) / "src";
  const fs::path texts = src / "texts.hpp";
  ASSERT_TRUE(fs::exists(texts));
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path() == texts) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp" && ext != ".h" && ext != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    std::size_t line = 1;
    for (char c : content) {
      if (c == '\n') ++line;
      if (static_cast<unsigned char>(c) >= 0x80) {
        ADD_FAILURE() << entry.path() << ":" << line << " holds a non-ASCII byte";
        break;
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
