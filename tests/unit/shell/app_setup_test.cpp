// The setup hook's store loads: a store file that exists but cannot be read
// gives its default, and no save of the run replaces it.
#include "shell/app_setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/system_proxy/memory_system_proxy.hpp"
#include "records/stores.hpp"
#include "support/engine_harness.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(AppSetup, AnUnreadableNodeListLoadsEmptyAndIsNeverSavedOver) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const std::string user_nodes = "[ what the user had, unreadable this run ]";
  std::ofstream(data / kNodesFile, std::ios::binary) << user_nodes;
  Settings settings;
  settings.socks_port = test::free_loopback_port();
  settings.http_port = test::free_loopback_port();
  ASSERT_TRUE(save_settings(settings, data / kSettingsFile).has_value());

  Runtime runtime(std::make_shared<ManualClock>());
  const Error eio{"Input/output error (os error 5)"};
  const SetupServices services{
      .choose_data_dir = [&]() -> Result<fs::path> { return data; },
      .proxy_store = [](const fs::path&) { return std::make_shared<MemoryProxyStore>(); },
      .engine = {},
      .runtime = &runtime,
      .before_read = [&](const fs::path& path) -> Result<void> {
        if (path.filename() == kNodesFile) return std::unexpected(eio);
        return {};
      },
  };
  auto state = prepare_app_state(services, nullptr);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  AppState& app = **state;
  EXPECT_TRUE(app.nodes->lock()->empty());
  EXPECT_EQ(app.settings->snapshot(), settings);

  app.nodes->lock()->push_back(Node{.id = "n", .name = "new"});
  const auto saved = save_nodes(app);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, format_text(texts::kStoreUnreadable, kNodesFile, eio.message));
  EXPECT_EQ(read_file(data / kNodesFile), user_nodes);
  // The files that were read save as usual.
  EXPECT_TRUE(save_subscriptions(app).has_value());
  EXPECT_TRUE(save_settings(app, settings).has_value());
}

}  // namespace
}  // namespace vantrel::shell
