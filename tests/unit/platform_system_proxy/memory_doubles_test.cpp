// The test doubles themselves: a fault double that misfires would make the
// logic tests above it prove nothing.
#include <gtest/gtest.h>

#include "platform/system_proxy/memory_system_proxy.hpp"

namespace vantrel {
namespace {

// The constructor argument 2 picks the write that fails. The three writes must succeed, fail and
// succeed, so the fault hits once and does not stick.
TEST(ProxyStoreDoubles, NthWriteFailsAndChangesNothing) {
  auto memory = std::make_shared<MemoryProxyStore>();
  FailingNthWriteStore store(memory, 2);
  EXPECT_TRUE(store.write(ProxyValueName::Enable, dword_value(1)));
  EXPECT_FALSE(store.write(ProxyValueName::Server, string_value("a:1")).has_value());
  // Looks in the inner store directly, because a write that reports failure but still lands would
  // be a false fault.
  EXPECT_FALSE(memory->get(ProxyValueName::Server).has_value());
  EXPECT_TRUE(store.write(ProxyValueName::Server, string_value("a:1")));
  EXPECT_EQ(memory->get(ProxyValueName::Server), string_value("a:1"));
}

TEST(ProxyStoreDoubles, ConfirmationCatchesSilentlyDroppedWrites) {
  auto memory = std::make_shared<MemoryProxyStore>();
  memory->put(ProxyValueName::Server, string_value("old:1"));
  ConfirmingProxyStore store(std::make_shared<DroppingWritesStore>(memory));
  // Both calls must report failure because "old:1" is still stored afterwards, whatever the
  // dropping store answered.
  EXPECT_FALSE(store.write(ProxyValueName::Server, string_value("new:2")).has_value());
  EXPECT_FALSE(store.remove(ProxyValueName::Server).has_value());
  EXPECT_EQ(memory->get(ProxyValueName::Server), string_value("old:1"));

  // The same wrapper over a store that does apply changes must let them through; a wrapper that
  // refused everything would pass the checks above.
  ConfirmingProxyStore honest(memory);
  EXPECT_TRUE(honest.write(ProxyValueName::Server, string_value("new:2")));
  EXPECT_TRUE(honest.remove(ProxyValueName::Server));
}

// The put and get calls work on a closed store, so the test can show that the refused write and
// remove left the 1 in place.
TEST(ProxyStoreDoubles, UnreachableStoreFailsEveryOperation) {
  MemoryProxyStore store;
  store.put(ProxyValueName::Enable, dword_value(1));
  store.set_openable(false);
  EXPECT_FALSE(store.open().has_value());
  EXPECT_FALSE(store.read(ProxyValueName::Enable).has_value());
  EXPECT_FALSE(store.write(ProxyValueName::Enable, dword_value(0)).has_value());
  EXPECT_FALSE(store.remove(ProxyValueName::Enable).has_value());
  EXPECT_EQ(store.get(ProxyValueName::Enable), dword_value(1));
}

}  // namespace
}  // namespace vantrel
