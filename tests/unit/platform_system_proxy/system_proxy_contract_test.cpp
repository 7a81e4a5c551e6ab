// One contract for every proxy-setting backend: the memory store can never
// be kinder than the desktop's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "support/keyfile_env.hpp"

namespace vantrel {
namespace {

// Used both to clear the desktop backend before a test and to loop over the values, so a value
// name added to the contract belongs here too.
constexpr ProxyValueName kAllNames[] = {ProxyValueName::Enable, ProxyValueName::Server,
                                        ProxyValueName::Override};

// A backend type needs nothing but a static make() that returns a ready store; the fixture calls
// it without knowing which backend it has.
struct MemoryBackend {
  static std::shared_ptr<SystemProxyStore> make() { return std::make_shared<MemoryProxyStore>(); }
};

// Unlike the memory store, which is new and empty for each test, this backend keeps its keys in a
// folder shared by the whole binary. Without the removal loop a value written by one test would
// still be there in the next, and the checks for absent values would fail.
struct GSettingsBackend {
  static std::shared_ptr<SystemProxyStore> make() {
    EXPECT_TRUE(test_support::kKeyfileEnvironmentReady);
    auto store = make_gsettings_proxy_store();
    // Every test starts from the schema defaults.
    for (auto name : kAllNames) (void)store->remove(name);
    // The results of the removals above are dropped on purpose: by the contract below, removing a
    // value that is already absent is reported as a failure.
    return store;
  }
};

// GoogleTest builds a new fixture object for each test, so the member initializer runs make()
// again and no test sees the store object of another.
template <typename Backend>
class SystemProxyContract : public ::testing::Test {
 protected:
  std::shared_ptr<SystemProxyStore> store_ = Backend::make();
};

using Backends = ::testing::Types<MemoryBackend, GSettingsBackend>;
// Runs the five tests below once per backend, ten runs in all. A new backend joins the contract by
// being added to the type list.
TYPED_TEST_SUITE(SystemProxyContract, Backends);

TYPED_TEST(SystemProxyContract, OpensAndStartsWithEveryValueAbsent) {
  // The fixture is a template base class here, so its members are found only through this->.
  ASSERT_TRUE(this->store_->open());
  for (auto name : kAllNames) {
    SCOPED_TRACE(std::string(proxy_value_name_text(name)));
    EXPECT_FALSE(this->store_->read(name).has_value());
  }
}

// A backend may translate values into its own form, so the table covers the shapes that must
// survive the round trip: a bare address, an IPv6 host in brackets, one or both per-protocol
// entries, and bypass lists in different orders.
TYPED_TEST(SystemProxyContract, StoredValuesReadBackExactly) {
  struct Case {
    ProxyValueName name;
    ProxyValue value;
  };
  const Case cases[] = {
      {.name = ProxyValueName::Enable, .value = dword_value(1)},
      {.name = ProxyValueName::Enable, .value = dword_value(0)},
      {.name = ProxyValueName::Server, .value = string_value("127.0.0.1:10819")},
      {.name = ProxyValueName::Server, .value = string_value("proxy.example.com:3128")},
      {.name = ProxyValueName::Server, .value = string_value("[::1]:8080")},
      {.name = ProxyValueName::Server,
       .value = string_value("http=web.example:3128;https=tls.example:3129")},
      {.name = ProxyValueName::Server, .value = string_value("http=web.example:3128")},
      {.name = ProxyValueName::Server, .value = string_value("https=tls.example:3129")},
      {.name = ProxyValueName::Override, .value = string_value("<local>")},
      {.name = ProxyValueName::Override, .value = string_value("<local>;*.corp;10.0.0.0/8")},
      {.name = ProxyValueName::Override, .value = string_value("intranet;<local>")},
      {.name = ProxyValueName::Override, .value = string_value("")},
  };
  // The rows share one store and nothing is removed in between, so a later row also replaces what
  // an earlier one left. The last row expects an empty Override to read back as a present, empty
  // text and not as absent.
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(proxy_value_name_text(row.name)) + " = " + row.value.data);
    ASSERT_TRUE(this->store_->write(row.name, row.value));
    const auto back = this->store_->read(row.name);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, row.value);
  }
}

TYPED_TEST(SystemProxyContract, ValuesAreIndependent) {
  ASSERT_TRUE(this->store_->write(ProxyValueName::Server, string_value("10.1.1.1:80")));
  // Writing Server alone must not make the other two values appear, even if a backend stores them
  // side by side.
  EXPECT_FALSE(this->store_->read(ProxyValueName::Enable).has_value());
  EXPECT_FALSE(this->store_->read(ProxyValueName::Override).has_value());
  ASSERT_TRUE(this->store_->write(ProxyValueName::Enable, dword_value(1)));
  ASSERT_TRUE(this->store_->write(ProxyValueName::Override, string_value("<local>")));
  // Removing Enable after all three are set must leave the other two texts exactly as written.
  ASSERT_TRUE(this->store_->remove(ProxyValueName::Enable));
  EXPECT_EQ(this->store_->read(ProxyValueName::Server), string_value("10.1.1.1:80"));
  EXPECT_EQ(this->store_->read(ProxyValueName::Override), string_value("<local>"));
}

TYPED_TEST(SystemProxyContract, RemoveMakesAbsentAndFailsWhenAlreadyAbsent) {
  for (auto name : kAllNames) {
    SCOPED_TRACE(std::string(proxy_value_name_text(name)));
    // Enable holds a number and the other two hold text, so the sample value follows the name.
    const ProxyValue value =
        name == ProxyValueName::Enable ? dword_value(1) : string_value("127.0.0.1:1080");
    ASSERT_TRUE(this->store_->write(name, value));
    EXPECT_TRUE(this->store_->remove(name));
    EXPECT_FALSE(this->store_->read(name).has_value());
    // The second removal must fail, so a caller can tell "removed" from "was not there".
    EXPECT_FALSE(this->store_->remove(name).has_value());
  }
}

TYPED_TEST(SystemProxyContract, OverwriteReplacesTheValue) {
  ASSERT_TRUE(this->store_->write(ProxyValueName::Server, string_value("a.example:1")));
  ASSERT_TRUE(this->store_->write(ProxyValueName::Server, string_value("b.example:65535")));
  // The new text replaces the old one whole, and 65535, the highest port number, must come back
  // intact.
  EXPECT_EQ(this->store_->read(ProxyValueName::Server), string_value("b.example:65535"));
  this->store_->broadcast();
}

}  // namespace
}  // namespace vantrel
