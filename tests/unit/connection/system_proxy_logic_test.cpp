// The proxy snapshot, restore and crash recovery over the memory store,
// whose values carry types the way the desktop's setting can.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/connection/system_proxy.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "state/app_state.hpp"

namespace vantrel {
namespace {

using Name = ProxyValueName;

ProxyValue typed(ProxyValueType type, std::string data) {
  return ProxyValue{type, std::move(data)};
}

class ProxyLogic : public ::testing::Test {
 protected:
  ProxyLogic() {
    std::string pattern = std::filesystem::temp_directory_path() / "vantrel-proxy-XXXXXX";
    state_.data_dir = mkdtemp(pattern.data());
    state_.system_proxy = memory_;
  }
  ~ProxyLogic() override { std::filesystem::remove_all(state_.data_dir); }

  void snapshot_now() { *state_.proxy_backup.lock() = take_proxy_snapshot(*memory_); }
  bool flag() const { return proxy_flag_present(state_.data_dir); }

  std::shared_ptr<MemoryProxyStore> memory_ = std::make_shared<MemoryProxyStore>();
  AppState state_;
};

TEST_F(ProxyLogic, SnapshotReadsEnableByTypeAndLength) {
  struct Case {
    std::string_view what;
    std::optional<ProxyValue> stored;
    bool enable;
  };
  const Case cases[] = {
      {.what = "absent", .stored = std::nullopt, .enable = false},
      {.what = "dword 1", .stored = dword_value(1), .enable = true},
      {.what = "dword 0", .stored = dword_value(0), .enable = false},
      {.what = "dword 2", .stored = dword_value(2), .enable = true},
      {.what = "big-endian 1",
       .stored = typed(ProxyValueType::DwordBigEndian, std::string("\0\0\0\1", 4)),
       .enable = true},
      {.what = "big-endian 0",
       .stored = typed(ProxyValueType::DwordBigEndian, std::string(4, '\0')),
       .enable = false},
      {.what = "3 bytes", .stored = typed(ProxyValueType::Dword, "\1\0\0"), .enable = false},
      {.what = "8 bytes",
       .stored = typed(ProxyValueType::Dword, std::string("\1\0\0\0\0\0\0\0", 8)),
       .enable = false},
      {.what = "text 1", .stored = string_value("1"), .enable = false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    memory_->put(Name::Enable, row.stored);
    EXPECT_EQ(take_proxy_snapshot(*memory_).enable, row.enable);
    EXPECT_EQ(sysproxy_is_enabled(*memory_), row.enable);
  }
}

TEST_F(ProxyLogic, SnapshotReadsTextsOfTheThreeTextTypesOnly) {
  struct Case {
    std::string_view what;
    std::optional<ProxyValue> stored;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {.what = "absent", .stored = std::nullopt, .text = std::nullopt},
      {.what = "string", .stored = string_value("proxy:8080"), .text = "proxy:8080"},
      {.what = "trailing NULs", .stored = string_value(std::string("p:1\0\0", 5)), .text = "p:1"},
      {.what = "expand string kept unexpanded",
       .stored = typed(ProxyValueType::ExpandString, "%HOST%:1"),
       .text = "%HOST%:1"},
      {.what = "multi string",
       .stored = typed(ProxyValueType::MultiString, std::string("a\0b\0\0", 5)),
       .text = "a\nb"},
      {.what = "invalid UTF-8 replaced",
       .stored = string_value("h\xff:1"),
       .text = "h\xEF\xBF\xBD:1"},
      {.what = "number", .stored = dword_value(1), .text = std::nullopt},
      {.what = "binary", .stored = typed(ProxyValueType::Binary, "p:1"), .text = std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    memory_->put(Name::Server, row.stored);
    memory_->put(Name::Override, row.stored);
    const ProxyBackup backup = take_proxy_snapshot(*memory_);
    EXPECT_EQ(backup.server, row.text);
    EXPECT_EQ(backup.override, row.text);
  }
}

TEST_F(ProxyLogic, UnreachableStoreSnapshotsNothingAndLaterRestoreDeletesTexts) {
  memory_->put(Name::Enable, dword_value(1));
  memory_->put(Name::Server, string_value("user:3128"));
  memory_->set_openable(false);
  snapshot_now();
  EXPECT_EQ(*state_.proxy_backup.lock(), (ProxyBackup{std::nullopt, std::nullopt, false}));
  memory_->set_openable(true);
  restore_system_proxy(state_);
  EXPECT_EQ(memory_->get(Name::Enable), dword_value(0));
  EXPECT_FALSE(memory_->get(Name::Server).has_value());
  EXPECT_FALSE(memory_->get(Name::Override).has_value());
}

TEST_F(ProxyLogic, EnableThenRestoreGivesTheUserValuesBackExactly) {
  memory_->put(Name::Enable, typed(ProxyValueType::DwordBigEndian, std::string("\0\0\0\1", 4)));
  memory_->put(Name::Server, string_value("corp:3128"));
  snapshot_now();

  ASSERT_TRUE(enable_system_proxy(*memory_, 10819));
  write_proxy_flag(state_.data_dir);
  EXPECT_EQ(memory_->get(Name::Enable), dword_value(1));
  EXPECT_EQ(memory_->get(Name::Server), string_value("127.0.0.1:10819"));
  EXPECT_EQ(memory_->get(Name::Override), string_value("<local>"));
  EXPECT_EQ(memory_->broadcast_count(), 1u);

  restore_system_proxy(state_);
  // Written back as a plain little-endian number; the absent override is removed.
  EXPECT_EQ(memory_->get(Name::Enable), dword_value(1));
  EXPECT_EQ(memory_->get(Name::Server), string_value("corp:3128"));
  EXPECT_FALSE(memory_->get(Name::Override).has_value());
  EXPECT_EQ(memory_->broadcast_count(), 2u);
  EXPECT_FALSE(flag());

  // Every restore of the run writes the same snapshot.
  memory_->put(Name::Server, string_value("changed-by-user:1"));
  restore_system_proxy(state_);
  EXPECT_EQ(memory_->get(Name::Server), string_value("corp:3128"));
}

TEST_F(ProxyLogic, RestoreWithoutSnapshotWritesNothingButDropsTheFlag) {
  memory_->put(Name::Enable, dword_value(1));
  write_proxy_flag(state_.data_dir);
  restore_system_proxy(state_);
  EXPECT_EQ(memory_->write_count(), 0u);
  EXPECT_EQ(memory_->broadcast_count(), 0u);
  EXPECT_FALSE(flag());
}

TEST_F(ProxyLogic, FailedRestoreWriteStopsThereAndKeepsTheFlag) {
  struct Case {
    std::string_view what;
    std::size_t failing_write;
    bool server_restored;
  };
  const Case cases[] = {
      {.what = "ProxyEnable fails", .failing_write = 1, .server_restored = false},
      {.what = "ProxyServer fails", .failing_write = 2, .server_restored = false},
      {.what = "ProxyOverride fails", .failing_write = 3, .server_restored = true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    memory_ = std::make_shared<MemoryProxyStore>();
    memory_->put(Name::Server, string_value("user:1"));
    memory_->put(Name::Override, string_value("user-list"));
    snapshot_now();
    ASSERT_TRUE(enable_system_proxy(*memory_, 2000));
    write_proxy_flag(state_.data_dir);
    const std::size_t broadcasts = memory_->broadcast_count();

    state_.system_proxy = std::make_shared<FailingNthWriteStore>(memory_, row.failing_write);
    restore_system_proxy(state_);
    EXPECT_EQ(memory_->get(Name::Server),
              string_value(row.server_restored ? "user:1" : "127.0.0.1:2000"));
    EXPECT_EQ(memory_->get(Name::Override), string_value("<local>"));
    EXPECT_EQ(memory_->broadcast_count(), broadcasts);
    // The proxy may still point at us: the next start must still switch it off.
    EXPECT_TRUE(flag());
  }
}

TEST_F(ProxyLogic, EnableStopsAtTheFirstFailedWriteWithoutBroadcast) {
  for (std::size_t failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    auto memory = std::make_shared<MemoryProxyStore>();
    FailingNthWriteStore store(memory, failing);
    EXPECT_FALSE(enable_system_proxy(store, 10819).has_value());
    EXPECT_EQ(memory->write_count(), failing - 1);
    EXPECT_EQ(memory->broadcast_count(), 0u);
  }
}

TEST_F(ProxyLogic, CrashRecoverySwitchesOffOnlyWhenOnAndThenSnapshotsOurTexts) {
  ASSERT_TRUE(enable_system_proxy(*memory_, 10819));
  write_proxy_flag(state_.data_dir);
  const std::size_t broadcasts = memory_->broadcast_count();

  recover_system_proxy_after_crash(*memory_, state_.data_dir);
  EXPECT_EQ(memory_->get(Name::Enable), dword_value(0));
  EXPECT_EQ(memory_->broadcast_count(), broadcasts + 1);
  EXPECT_FALSE(flag());
  EXPECT_EQ(take_proxy_snapshot(*memory_), (ProxyBackup{"127.0.0.1:10819", "<local>", false}));

  // Flag present while already off: the flag goes, nothing is written.
  write_proxy_flag(state_.data_dir);
  const std::size_t writes = memory_->write_count();
  recover_system_proxy_after_crash(*memory_, state_.data_dir);
  EXPECT_EQ(memory_->write_count(), writes);
  EXPECT_EQ(memory_->broadcast_count(), broadcasts + 1);
  EXPECT_FALSE(flag());

  // A folder of that name counts as the flag too.
  std::filesystem::create_directory(state_.data_dir / kProxyFlagFile);
  EXPECT_TRUE(flag());
}

TEST_F(ProxyLogic, CrashRecoveryThatCannotSwitchOffKeepsTheFlag) {
  ASSERT_TRUE(enable_system_proxy(*memory_, 10819));
  write_proxy_flag(state_.data_dir);
  FailingNthWriteStore failing(memory_, 1);
  recover_system_proxy_after_crash(failing, state_.data_dir);
  EXPECT_TRUE(flag());
  recover_system_proxy_after_crash(*memory_, state_.data_dir);
  EXPECT_FALSE(flag());
  EXPECT_EQ(memory_->get(Name::Enable), dword_value(0));
}

TEST_F(ProxyLogic, FlagFileHoldsOneCharacter) {
  write_proxy_flag(state_.data_dir);
  std::ifstream in(state_.data_dir / kProxyFlagFile, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "1");
}

}  // namespace
}  // namespace vantrel
