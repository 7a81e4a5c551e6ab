// The proxy snapshot, restore and crash recovery over the memory store,
// whose values carry types the way the desktop's setting can.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/connection/system_proxy.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "state/app_state.hpp"

namespace vantrel {
namespace {

using Name = ProxyValueName;

// Pairs a type with raw bytes without checking that they fit together, so a test can store, for
// example, a Dword of 8 bytes.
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
  // The user's setting as these values: ProxyEnable 1 or 0, absent texts absent.
  void put_users(const ProxyBackup& values) {
    const auto text = [](const std::optional<std::string>& value) -> std::optional<ProxyValue> {
      if (!value) return std::nullopt;
      return string_value(*value);
    };
    memory_->put(Name::Enable, dword_value(values.enable ? 1 : 0));
    memory_->put(Name::Server, text(values.server));
    memory_->put(Name::Override, text(values.override));
  }

  std::shared_ptr<MemoryProxyStore> memory_ = std::make_shared<MemoryProxyStore>();
  AppState state_;
};

// Only a number of exactly four bytes can mean on, and then any non-zero value does. A text "1" or
// a Dword of 8 bytes counts as off, although both contain a one.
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
    // The live check and the snapshot must agree on every stored form.
    EXPECT_EQ(sysproxy_is_enabled(*memory_), row.enable);
  }
}

// Text cleaning works on the stored bytes: trailing NULs are cut and a NUL between two parts
// becomes a line break, so the five bytes a, NUL, b, NUL, NUL read as "a\nb". A byte that is not
// valid UTF-8 becomes U+FFFD, the bytes EF BF BD. A binary value gives no text, even when its
// bytes would be readable.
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
    // Both names get the same value, so the server and the override are shown to follow the same
    // reading rules.
    memory_->put(Name::Server, row.stored);
    memory_->put(Name::Override, row.stored);
    const ProxyBackup backup = take_proxy_snapshot(*memory_);
    EXPECT_EQ(backup.server, row.text);
    EXPECT_EQ(backup.override, row.text);
  }
}

TEST_F(ProxyLogic, UnreachableStoreSnapshotsNothing) {
  memory_->put(Name::Enable, dword_value(1));
  memory_->put(Name::Server, string_value("user:3128"));
  memory_->set_openable(false);
  snapshot_now();
  EXPECT_EQ(*state_.proxy_backup.lock(), (ProxyBackup{std::nullopt, std::nullopt, false}));
}

// The user's own changes while the program runs and has never switched the
// proxy on: no restore touches them, whatever the start-up snapshot holds.
TEST_F(ProxyLogic, RestoreWritesNothingWhileTheProgramDoesNotHoldTheProxy) {
  struct Case {
    std::string_view what;
    ProxyBackup at_start;
    ProxyBackup changed_to;
  };
  const Case cases[] = {
      {.what = "manual proxy switched on",
       .at_start = {"user.proxy:3128", std::nullopt, false},
       .changed_to = {"user.proxy:3128", std::nullopt, true}},
      {.what = "manual proxy switched off",
       .at_start = {"user.proxy:3128", "<local>", true},
       .changed_to = {"user.proxy:3128", "<local>", false}},
      {.what = "server changed",
       .at_start = {"user.proxy:3128", std::nullopt, true},
       .changed_to = {"other.proxy:8080", std::nullopt, true}},
      {.what = "nothing at start, everything set later",
       .at_start = {std::nullopt, std::nullopt, false},
       .changed_to = {"new:1", "a;b", true}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    memory_ = std::make_shared<MemoryProxyStore>();
    state_.system_proxy = memory_;
    put_users(row.at_start);
    snapshot_now();
    put_users(row.changed_to);
    const std::size_t writes = memory_->write_count();
    restore_system_proxy(state_);
    recover_system_proxy_after_crash(*memory_, state_.data_dir);
    EXPECT_EQ(memory_->write_count(), writes);
    EXPECT_EQ(memory_->broadcast_count(), 0u);
    EXPECT_EQ(take_proxy_snapshot(*memory_), row.changed_to);
    // The start-up snapshot stays for its readers.
    EXPECT_EQ(*state_.proxy_backup.lock(), row.at_start);
  }
}

TEST_F(ProxyLogic, SwitchOnThenRestoreGivesTheUserValuesBackExactly) {
  memory_->put(Name::Enable, typed(ProxyValueType::DwordBigEndian, std::string("\0\0\0\1", 4)));
  memory_->put(Name::Server, string_value("corp:3128"));
  snapshot_now();

  ASSERT_TRUE(switch_system_proxy_on(state_, 10819));
  EXPECT_TRUE(flag());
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

  // Given back: a later change of the user's stays through every restore.
  memory_->put(Name::Server, string_value("changed-by-user:1"));
  const std::size_t writes = memory_->write_count();
  restore_system_proxy(state_);
  EXPECT_EQ(memory_->get(Name::Server), string_value("changed-by-user:1"));
  EXPECT_EQ(memory_->write_count(), writes);
}

// What comes back is what the user had right before each switch-on, not
// what they had at start-up.
TEST_F(ProxyLogic, EachSwitchOnSnapshotsTheValuesOfThatMoment) {
  memory_->put(Name::Enable, dword_value(0));
  memory_->put(Name::Server, string_value("start-up:1"));
  snapshot_now();
  const ProxyBackup start_up = **state_.proxy_backup.lock();

  const ProxyBackup changes[] = {{"before-first:2", "<local>", true},
                                 {"before-second:3", std::nullopt, false}};
  for (const ProxyBackup& change : changes) {
    SCOPED_TRACE(*change.server);
    put_users(change);
    ASSERT_TRUE(switch_system_proxy_on(state_, 10819));
    EXPECT_EQ(load_persisted_proxy_snapshot(state_.data_dir), change);
    restore_system_proxy(state_);
    EXPECT_EQ(take_proxy_snapshot(*memory_), change);
  }
  EXPECT_EQ(*state_.proxy_backup.lock(), start_up);
}

// Here proxy_backup was never filled, so there is nothing to write back. put() does not raise
// write_count, so a count of 0 means that the restore itself wrote nothing.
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
    state_.system_proxy = memory_;
    std::filesystem::remove(state_.data_dir / kProxySnapshotFile);
    ASSERT_TRUE(switch_system_proxy_on(state_, 2000));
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
    // The failing write never reaches the inner store: when the second one fails, exactly one has
    // arrived.
    EXPECT_EQ(memory->write_count(), failing - 1);
    EXPECT_EQ(memory->broadcast_count(), 0u);
  }
}

// No snapshot file exists here, so recovery can only turn enable off. The server and override
// texts of the dead run stay behind, and the next snapshot picks them up as if they were the
// user's.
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
  // With enable already 0, both counters must stand still while the flag is still removed.
  const std::size_t writes = memory_->write_count();
  recover_system_proxy_after_crash(*memory_, state_.data_dir);
  EXPECT_EQ(memory_->write_count(), writes);
  EXPECT_EQ(memory_->broadcast_count(), broadcasts + 1);
  EXPECT_FALSE(flag());

  // A folder of that name counts as the flag too.
  std::filesystem::create_directory(state_.data_dir / kProxyFlagFile);
  EXPECT_TRUE(flag());
}

// Switching off takes one write here, so failing the first write is enough. The flag survives, and
// that is what lets the second recovery, with a working store, finish the job.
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

// Returns the permission bits including set-id and sticky, or 0 when stat fails, so a missing path
// can never pass as 0600 or 0700.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
}

// Records, at the first write that reaches the store, what the data folder
// held then: the write-ahead rule says the user's values are on disk first.
class FirstWriteWitness : public ForwardingProxyStore {
 public:
  FirstWriteWitness(std::shared_ptr<SystemProxyStore> inner, std::filesystem::path data_dir)
      : ForwardingProxyStore(std::move(inner)), data_dir_(std::move(data_dir)) {}
  // Looks at the folder before passing the write on, while the store still holds the user's
  // values. seen_ limits this to the first write; a later look would not prove the order.
  Result<void> write(ProxyValueName name, const ProxyValue& value) override {
    if (!seen_) {
      seen_ = true;
      flag_then = proxy_flag_present(data_dir_);
      snapshot_then = load_persisted_proxy_snapshot(data_dir_);
    }
    return ForwardingProxyStore::write(name, value);
  }
  // Both results keep their defaults, false and empty, if no write arrives, so a switch-on that
  // wrote nothing fails the expectations too.
  bool flag_then = false;
  std::optional<ProxyBackup> snapshot_then;

 private:
  std::filesystem::path data_dir_;
  bool seen_ = false;
};

TEST_F(ProxyLogic, SwitchOnPersistsTheUsersValuesBeforeTheFirstProxyWrite) {
  memory_->put(Name::Enable, dword_value(1));
  memory_->put(Name::Server, string_value("10.1.2.3:3128"));
  memory_->put(Name::Override, string_value("<local>;intranet"));
  snapshot_now();
  const ProxyBackup users{"10.1.2.3:3128", "<local>;intranet", true};
  auto witness = std::make_shared<FirstWriteWitness>(memory_, state_.data_dir);
  // The witness stays in place for the rest of the test, but only the first switch-on can fill its
  // record.
  state_.system_proxy = witness;

  ASSERT_TRUE(switch_system_proxy_on(state_, 10819));
  EXPECT_TRUE(witness->flag_then);
  EXPECT_EQ(witness->snapshot_then, users);
  EXPECT_EQ(memory_->get(Name::Server), string_value("127.0.0.1:10819"));
  // Owner read and write only, whatever the umask of the test run is.
  EXPECT_EQ(mode_of(state_.data_dir / kProxySnapshotFile), 0600u);
  // Written whole by rename: no temporary file is left beside it.
  EXPECT_FALSE(std::filesystem::exists(state_.data_dir / "sysproxy-snapshot.json.tmp"));

  // A second switch-on keeps the file: it holds what the user had before we
  // first touched the setting, whatever memory holds now.
  *state_.proxy_backup.lock() = ProxyBackup{"127.0.0.1:10819", "<local>", true};
  // The snapshot in memory was just replaced by our own values, as if taken while our proxy was
  // on. The file must still hold the user's.
  ASSERT_TRUE(switch_system_proxy_on(state_, 10820));
  EXPECT_EQ(load_persisted_proxy_snapshot(state_.data_dir), users);
  restore_system_proxy(state_);
  // The user's values come back although memory holds ours, which shows that a restore prefers the
  // persisted snapshot to the one in memory.
  EXPECT_EQ(take_proxy_snapshot(*memory_), users);
  EXPECT_FALSE(proxy_snapshot_persisted(state_.data_dir));
  EXPECT_FALSE(flag());
}

// Saving the user's values is a condition for the switch-on, not a best effort: when it fails, the
// call returns an error before any proxy write, and no flag is left to set off a recovery.
TEST_F(ProxyLogic, SwitchOnThatCannotPersistTheSnapshotLeavesTheProxyAlone) {
  memory_->put(Name::Server, string_value("user:1"));
  snapshot_now();
  // A folder where the temporary file should go makes the atomic write fail.
  std::filesystem::create_directory(state_.data_dir / "sysproxy-snapshot.json.tmp");
  EXPECT_FALSE(switch_system_proxy_on(state_, 10819).has_value());
  EXPECT_EQ(memory_->write_count(), 0u);
  EXPECT_FALSE(flag());
}

// A folder the switch-on creates is private; one that was there keeps its
// mode: it may be the user's, as the current folder is when the data folder
// is "." (no HOME, no XDG_DATA_HOME).
TEST_F(ProxyLogic, SwitchOnCreatesAPrivateDataFolderButNarrowsNoneThatWasThere) {
  snapshot_now();
  struct Case {
    std::string_view what;
    bool exists_before;
    unsigned mode_before;
    bool current_folder = false;
  };
  const Case cases[] = {
      {.what = "created by the switch-on", .exists_before = false, .mode_before = 0},
      {.what = "existing 0755", .exists_before = true, .mode_before = 0755},
      {.what = "existing 0777", .exists_before = true, .mode_before = 0777},
      {.what = "the current folder as \".\"",
       .exists_before = true,
       .mode_before = 0755,
       .current_folder = true},
  };
  const auto saved_umask = ::umask(022);
  const auto saved_cwd = std::filesystem::current_path();
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    const auto folder = state_.data_dir / "nested" / "data";
    std::filesystem::remove_all(state_.data_dir / "nested");
    if (row.exists_before) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), row.mode_before);
    }
    AppState state;
    state.data_dir = folder;
    if (row.current_folder) {
      std::filesystem::current_path(folder);
      state.data_dir = ".";
    }
    state.system_proxy = memory_;
    *state.proxy_backup.lock() = ProxyBackup{};
    ASSERT_TRUE(switch_system_proxy_on(state, 10819));
    EXPECT_TRUE(std::filesystem::exists(folder / kProxySnapshotFile));
    EXPECT_TRUE(std::filesystem::exists(folder / kProxyFlagFile));
    std::filesystem::current_path(saved_cwd);
    if (row.exists_before) {
      EXPECT_EQ(mode_of(folder), row.mode_before);
    } else {
      EXPECT_EQ(mode_of(folder), 0700u);
      EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
    }
  }
  ::umask(saved_umask);
}

// Success reported by the writes is not enough for a restore: it reads the values back and drops
// the flag and the snapshot file only when they match. Here the first restore changes nothing in
// the store, so both files stay and a later restore can still use them.
TEST_F(ProxyLogic, RestoreKeepsTheFilesUntilTheValuesReadBackRight) {
  memory_->put(Name::Enable, dword_value(1));
  memory_->put(Name::Server, string_value("user:3128"));
  snapshot_now();
  ASSERT_TRUE(switch_system_proxy_on(state_, 10819));

  // The store takes every write and keeps none (dconf without a bus).
  state_.system_proxy = std::make_shared<DroppingWritesStore>(memory_);
  restore_system_proxy(state_);
  EXPECT_TRUE(flag());
  EXPECT_TRUE(proxy_snapshot_persisted(state_.data_dir));

  state_.system_proxy = memory_;
  restore_system_proxy(state_);
  // The retry brings back the server and enable and leaves no override, because the user had none.
  EXPECT_EQ(take_proxy_snapshot(*memory_), (ProxyBackup{"user:3128", std::nullopt, true}));
  EXPECT_FALSE(flag());
  EXPECT_FALSE(proxy_snapshot_persisted(state_.data_dir));
}

// The program dies after switching on; the next start has only the files.
TEST_F(ProxyLogic, CrashRecoveryWritesThePersistedSnapshotBackExactly) {
  // Absent and empty texts have separate rows because the snapshot file must keep them apart: an
  // absent one has to be deleted again, an empty one written back as empty.
  struct Case {
    std::string_view what;
    std::optional<ProxyValue> enable, server, override_list;
  };
  const Case cases[] = {
      {.what = "manual with a bypass list",
       .enable = dword_value(1),
       .server = string_value("10.1.2.3:3128"),
       .override_list = string_value("<local>;*.corp")},
      {.what = "off with an old server",
       .enable = dword_value(0),
       .server = string_value("old.example:8080"),
       .override_list = std::nullopt},
      {.what = "nothing set",
       .enable = std::nullopt,
       .server = std::nullopt,
       .override_list = std::nullopt},
      {.what = "empty texts",
       .enable = dword_value(1),
       .server = string_value(""),
       .override_list = string_value("")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    memory_ = std::make_shared<MemoryProxyStore>();
    memory_->put(Name::Enable, row.enable);
    memory_->put(Name::Server, row.server);
    memory_->put(Name::Override, row.override_list);
    const ProxyBackup users = take_proxy_snapshot(*memory_);
    {
      // This state ends with the block, so the recovery has only the store and the data folder to
      // work from.
      AppState running;
      running.data_dir = state_.data_dir;
      running.system_proxy = memory_;
      *running.proxy_backup.lock() = users;
      ASSERT_TRUE(switch_system_proxy_on(running, 10819));
    }
    recover_system_proxy_after_crash(*memory_, state_.data_dir);
    // Compares snapshots, not raw values: an enable that was absent and one stored as 0 both read
    // as off.
    EXPECT_EQ(take_proxy_snapshot(*memory_), users);
    EXPECT_FALSE(flag());
    EXPECT_FALSE(proxy_snapshot_persisted(state_.data_dir));
  }
}

TEST_F(ProxyLogic, RecoveryThatCannotWriteKeepsTheSnapshotForTheNextStart) {
  memory_->put(Name::Enable, dword_value(1));
  memory_->put(Name::Server, string_value("10.1.2.3:3128"));
  snapshot_now();
  // Two dereferences, the first through the lock and the second through the optional, give a copy
  // that later changes to the state do not touch.
  const ProxyBackup users = **state_.proxy_backup.lock();
  ASSERT_TRUE(switch_system_proxy_on(state_, 10819));

  FailingNthWriteStore failing(memory_, 2);
  recover_system_proxy_after_crash(failing, state_.data_dir);
  EXPECT_TRUE(flag());
  EXPECT_TRUE(proxy_snapshot_persisted(state_.data_dir));
  // This start's snapshot is the user's, not the half-restored values.
  EXPECT_NE(take_proxy_snapshot(*memory_), users);
  // With the data folder given, the persisted file wins over the store. Without this, the next
  // switch-on and restore would treat our own address as the user's.
  EXPECT_EQ(take_proxy_snapshot(*memory_, state_.data_dir), users);

  recover_system_proxy_after_crash(*memory_, state_.data_dir);
  EXPECT_EQ(take_proxy_snapshot(*memory_), users);
  EXPECT_FALSE(proxy_snapshot_persisted(state_.data_dir));
}

// Cut-off JSON counts as having no snapshot, so recovery only switches the proxy off. The broken
// file is removed along with the flag.
TEST_F(ProxyLogic, UnreadableSnapshotFallsBackToSwitchingOff) {
  ASSERT_TRUE(enable_system_proxy(*memory_, 10819));
  write_proxy_flag(state_.data_dir);
  std::ofstream(state_.data_dir / kProxySnapshotFile) << "{\"server\":";
  recover_system_proxy_after_crash(*memory_, state_.data_dir);
  EXPECT_EQ(memory_->get(Name::Enable), dword_value(0));
  EXPECT_FALSE(flag());
  EXPECT_FALSE(proxy_snapshot_persisted(state_.data_dir));
}

// Pins the exact text, with its key order and no spaces. An absent text is written as null, which
// keeps it apart from an empty one.
TEST_F(ProxyLogic, SnapshotFileForm) {
  const ProxyBackup full{"a:1", "b;<local>", true};
  EXPECT_EQ(serialize_proxy_backup(full),
            R"({"server":"a:1","override":"b;<local>","enable":true})");
  EXPECT_EQ(serialize_proxy_backup(ProxyBackup{}),
            R"({"server":null,"override":null,"enable":false})");
  for (const ProxyBackup& backup :
       {full, ProxyBackup{}, ProxyBackup{"", "", false},
        ProxyBackup{std::string("nul\0inside\n", 12), "\xE4\xB8\xAD", true}}) {
    // The round trip includes bytes that need escaping. The length 12 also takes in the literal's
    // closing NUL, so that text has one NUL in the middle and one at the end.
    EXPECT_EQ(read_proxy_backup(serialize_proxy_backup(backup)), backup);
  }
  // Reading is strict: a missing key, a wrong type, an extra key and a repeated key are all
  // refused. In the last row the second "server" is a valid text, so a parser that simply kept the
  // last value would accept it.
  for (std::string_view bad : {
           "",
           "[]",
           R"({"server":null,"override":null})",
           R"({"server":1,"override":null,"enable":true})",
           R"({"server":null,"override":null,"enable":1})",
           R"({"server":null,"override":null,"enable":true,"extra":1})",
           R"({"server":null,"server":"x","override":null,"enable":true})",
       }) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(read_proxy_backup(bad).has_value());
  }
}

}  // namespace
}  // namespace vantrel
