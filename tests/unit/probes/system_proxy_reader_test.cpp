// The geo lookup's reading of the desktop's proxy setting through the
// GSettings backend (a private keyfile backend, never the user's settings).
#include <gtest/gtest.h>

#include "core/geo/geo_lookup.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "support/keyfile_env.hpp"

namespace vantrel {
namespace {

TEST(SystemProxyReader, GSettingsValuesGiveTheProxyUrl) {
  ASSERT_TRUE(test_support::kKeyfileEnvironmentReady);
  auto store = make_gsettings_proxy_store();
  ASSERT_TRUE(store->open());
  struct Case {
    std::uint32_t enable;
    std::string server;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {1, "127.0.0.1:10819", "http://127.0.0.1:10819"},
      // Different http and https entries are kept as a per-scheme list.
      {1, "http=127.0.0.1:8080;https=127.0.0.1:8443", "http://127.0.0.1:8080"},
      // No "http=" entry: the whole text is taken, and the client refuses
      // "http://https=127.0.0.1:8443" as a proxy.
      {1, "https=127.0.0.1:8443", std::nullopt},
      {0, "127.0.0.1:10819", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    ASSERT_TRUE(store->write(ProxyValueName::Server, string_value(c.server)));
    ASSERT_TRUE(store->write(ProxyValueName::Enable, dword_value(c.enable)));
    EXPECT_EQ(system_proxy_url(*store), c.url);
  }
  (void)store->remove(ProxyValueName::Server);
  (void)store->remove(ProxyValueName::Enable);
}

}  // namespace
}  // namespace vantrel
