// The in-memory application log.
#include "records/log_ring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// Each row pushes one raw text and compares all() with the full list expected, so a text that
// trims to nothing must leave no entry at all rather than an empty one.
TEST(LogRing, StoresTrimmedTextsAndDropsEmptyOnes) {
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {.name = "blanks and line breaks only", .text = " \t\r\n \n", .stored = {}},
      {.name = "empty", .text = "", .stored = {}},
      {.name = "ideographic and no-break spaces",
       .text = "\xE3\x80\x80"
               "engine up\xC2\xA0",
       .stored = {"engine up"}},
      {.name = "tag with an empty message",
       .text = "[\xE8\xBF\x9E\xE6\x8E\xA5] ",
       .stored = {"[\xE8\xBF\x9E\xE6\x8E\xA5]"}},
      {.name = "inner line breaks stay", .text = "\n a\nb \n", .stored = {"a\nb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRing ring;
    push_log(ring, c.text);
    EXPECT_EQ(ring.all(), c.stored);
  }
}

TEST(LogRing, KeepsTheNewestFiveHundred) {
  LogRing ring;
  for (int i = 1; i <= 501; ++i) ring.push("line " + std::to_string(i));
  ASSERT_EQ(ring.size(), kLogRingCapacity);
  const std::vector<std::string> all = ring.all();
  EXPECT_EQ(all.front(), "line 2");
  EXPECT_EQ(all.back(), "line 501");
  // recent() runs newest first, the reverse of all(), and a count above the stored number is cut
  // to it.
  EXPECT_EQ(ring.recent(3), (std::vector<std::string>{"line 501", "line 500", "line 499"}));
  EXPECT_EQ(ring.recent(10000).size(), kLogRingCapacity);
  EXPECT_TRUE(ring.recent(0).empty());
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_TRUE(ring.recent(5).empty());
}

TEST(LogRing, ConcurrentPushesStayBounded) {
  LogRing ring;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ring, t] {
      for (int i = 0; i < 1000; ++i) {
        ring.push("t" + std::to_string(t) + " " + std::to_string(i));
        // Reads run between the pushes of all eight threads.
        if (i % 100 == 0) (void)ring.recent(50);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads push 1000 lines each, 8000 in all, so the ring must end full.
  EXPECT_EQ(ring.size(), kLogRingCapacity);
  // Each producer's lines keep their order.
  std::vector<int> last(8, -1);
  for (const std::string& line : ring.all()) {
    // A line looks like "t3 417": index 1 is the thread's digit, which works while there are at
    // most ten threads, and the number starts at index 3.
    const int t = line[1] - '0';
    const int i = std::stoi(line.substr(3));
    EXPECT_GT(i, last[t]) << line;
    last[t] = i;
  }
}

}  // namespace
}  // namespace vantrel
