#include "core/connection/system_proxy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "json/strict_reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "state/app_state.hpp"
#include "util/format.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"

namespace vantrel {

namespace {

// A ProxyEnable value as a number; nothing for another type or length.
std::optional<std::uint32_t> dword_of(const ProxyValue& value) {
  if (value.data.size() != 4) return std::nullopt;
  // The step through unsigned char keeps a byte such as 0x80 from being sign-extended, which would
  // set the upper bits of the result.
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[i]));
  };
  switch (value.type) {
    // The bytes 01 00 00 00 give 1 here; the big-endian case below needs 00 00 00 01 for the same
    // number.
    case ProxyValueType::Dword: return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    case ProxyValueType::DwordBigEndian:
      return byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
    default: return std::nullopt;
  }
}

// A text value as text: trailing NULs dropped, the NULs between the texts
// of a MultiString turned into line feeds, nothing expanded.
std::optional<std::string> text_of(const ProxyValue& value) {
  switch (value.type) {
    case ProxyValueType::String:
    case ProxyValueType::ExpandString:
    case ProxyValueType::MultiString: break;
    default: return std::nullopt;
  }
  std::string text = decode_utf8_lossy(value.data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // This runs after the trailing NULs are gone, so "a\0b\0\0" becomes "a\nb" without line feeds at
  // the end.
  if (value.type == ProxyValueType::MultiString) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

// A missing value and one that is not text both come back as nothing.
std::optional<std::string> read_text(SystemProxyStore& store, ProxyValueName name) {
  const auto value = store.read(name);
  if (!value) return std::nullopt;
  return text_of(*value);
}

// Writes or, for an absent text, removes (a failed removal is ignored).
Result<void> put_text(SystemProxyStore& store, ProxyValueName name,
                      const std::optional<std::string>& text) {
  // An ignored removal failure is still noticed: write_back reads the values again and finds the
  // text that should be gone.
  if (text) return store.write(name, string_value(*text));
  (void)store.remove(name);
  return {};
}

}  // namespace

// The switch comes last: on a desktop that keeps it apart from the address
// (GSettings' mode), a reader never sees it on with the address of before.
// A restore (write_back) writes it first, for the same reason.
Result<void> enable_system_proxy(SystemProxyStore& store, std::uint16_t http_port) {
  if (auto opened = store.open(); !opened) return opened;
  const std::string server = format_text("127.0.0.1:{}", http_port);
  if (auto r = store.write(ProxyValueName::Server, string_value(server)); !r) return r;
  if (auto r = store.write(ProxyValueName::Override, string_value("<local>")); !r) return r;
  if (auto r = store.write(ProxyValueName::Enable, dword_value(1)); !r) return r;
  store.broadcast();
  return {};
}

// Changes only Enable; the server and override texts stay as they are.
Result<void> disable_system_proxy(SystemProxyStore& store) {
  if (auto opened = store.open(); !opened) return opened;
  auto written = store.write(ProxyValueName::Enable, dword_value(0));
  if (written) store.broadcast();
  return written;
}

// A store that does not open, a missing value and one of the wrong type or length all count as
// off. Any number except 0 counts as on.
bool sysproxy_is_enabled(SystemProxyStore& store) {
  if (!store.open()) return false;
  const auto value = store.read(ProxyValueName::Enable);
  if (!value) return false;
  const auto number = dword_of(*value);
  return number.has_value() && *number != 0;
}

ProxyBackup take_proxy_snapshot(SystemProxyStore& store) {
  ProxyBackup backup;
  if (!store.open()) return backup;
  // This opens the store a second time, so `open` must allow repeated calls. Enable is reduced to
  // on or off: a stored 2 is later written back as 1.
  backup.enable = sysproxy_is_enabled(store);
  backup.server = read_text(store, ProxyValueName::Server);
  backup.override = read_text(store, ProxyValueName::Override);
  return backup;
}

namespace {

// Writes `snapshot` (the store is opened first) and broadcasts when every
// write went through; true when the values then read back equal to it.
bool write_back(SystemProxyStore& store, const ProxyBackup& snapshot) {
  // The chain stops at the first failure, so a partial write gets no broadcast and reports false,
  // which makes the callers keep their files for another try.
  const bool written = store.open() &&
                       store.write(ProxyValueName::Enable, dword_value(snapshot.enable ? 1 : 0)) &&
                       put_text(store, ProxyValueName::Server, snapshot.server) &&
                       put_text(store, ProxyValueName::Override, snapshot.override);
  if (!written) return false;
  store.broadcast();
  return take_proxy_snapshot(store) == snapshot;
}

void remove_snapshot_file(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(data_dir / kProxySnapshotFile, ignored);
}

// The flag goes first: a kill between the two deletions leaves the
// snapshot, whose next write-back is harmless, never a lone flag, whose
// fallback would switch a restored manual proxy off.
void forget_switch_on(const std::filesystem::path& data_dir) {
  remove_proxy_flag(data_dir);
  remove_snapshot_file(data_dir);
}

// The hook runs while switch_system_proxy_on still holds the `proxy_backup` lock.
void step(AppState& state, LifecycleStep reached) {
  if (state.step_hook) state.step_hook(reached);
}

}  // namespace

Result<void> switch_system_proxy_on(AppState& state, std::uint16_t http_port,
                                    const std::function<bool()>& still_wanted) {
  auto serialised = state.proxy_backup.lock();
  if (still_wanted && !still_wanted()) return {};
  if (state.system_proxy == nullptr) return fail("no proxy store");
  SystemProxyStore& store = *state.system_proxy;
  if (!proxy_snapshot_persisted(state.data_dir)) {
    // The user's values right before our first write: a change made since
    // start-up is what comes back.
    const ProxyBackup snapshot = take_proxy_snapshot(store);
    if (auto folder = create_private_folders(state.data_dir); !folder) return folder;
    if (auto saved = write_private_file(state.data_dir / kProxySnapshotFile,
                                        serialize_proxy_backup(snapshot));
        !saved) {
      return saved;
    }
  }
  step(state, LifecycleStep::ProxySnapshotPersisted);
  write_proxy_flag(state.data_dir);
  step(state, LifecycleStep::ProxyFlagWritten);
  return enable_system_proxy(store, http_port);
}

// The file comes first because the store may hold our values instead of the user's while the proxy
// is switched on.
ProxyBackup take_proxy_snapshot(SystemProxyStore& store, const std::filesystem::path& data_dir) {
  if (auto persisted = load_persisted_proxy_snapshot(data_dir)) return *persisted;
  return take_proxy_snapshot(store);
}

void restore_system_proxy(AppState& state) {
  auto serialised = state.proxy_backup.lock();
  const std::optional<ProxyBackup> snapshot = load_persisted_proxy_snapshot(state.data_dir);
  if (!snapshot) {
    remove_proxy_flag(state.data_dir);
    return;
  }
  if (state.system_proxy == nullptr) return;
  if (write_back(*state.system_proxy, *snapshot)) forget_switch_on(state.data_dir);
}

void recover_system_proxy_after_crash(SystemProxyStore& store,
                                      const std::filesystem::path& data_dir) {
  if (auto snapshot = load_persisted_proxy_snapshot(data_dir)) {
    if (write_back(store, *snapshot)) forget_switch_on(data_dir);
    return;
  }
  if (proxy_flag_present(data_dir)) {
    // Returns early only when the proxy is on and cannot be switched off; the flag then survives
    // for the next start. A proxy that is already off just loses its flag.
    if (sysproxy_is_enabled(store) && !disable_system_proxy(store)) return;
    remove_proxy_flag(data_dir);
  }
  // An unreadable snapshot is of no use to any later start.
  remove_snapshot_file(data_dir);
}

std::string serialize_proxy_backup(const ProxyBackup& backup) {
  json::Value value = json::Value::object();
  // An absent text is written as null, not left out, because read_proxy_backup insists on all
  // three members.
  value["server"] = backup.server ? json::Value(*backup.server) : json::Value(nullptr);
  value["override"] = backup.override ? json::Value(*backup.override) : json::Value(nullptr);
  value["enable"] = backup.enable;
  return json::dump_compact(value);
}

std::optional<ProxyBackup> read_proxy_backup(std::string_view text) {
  const auto document = json::parse_strict(text);
  if (!document || !document->repeated_keys.empty() || !document->value.is_object()) {
    return std::nullopt;
  }
  const json::Value& value = document->value;
  if (value.size() != 3) return std::nullopt;
  const auto text_field = [&](const char* key, std::optional<std::string>& out) {
    const auto found = value.find(key);
    if (found == value.end()) return false;
    if (found->is_null()) return true;
    if (!found->is_string()) return false;
    out = found->get<std::string>();
    return true;
  };
  ProxyBackup backup;
  const auto enable = value.find("enable");
  if (!text_field("server", backup.server) || !text_field("override", backup.override) ||
      enable == value.end() || !enable->is_boolean()) {
    return std::nullopt;
  }
  backup.enable = enable->get<bool>();
  return backup;
}

// A missing, unreadable or malformed file gives the same empty result, so callers go straight to
// their fallback.
std::optional<ProxyBackup> load_persisted_proxy_snapshot(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kProxySnapshotFile, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return std::nullopt;
  return read_proxy_backup(text);
}

// Looks only at whether the entry exists, not at its content. lstat does not follow links, so a
// dangling symlink counts too.
bool proxy_snapshot_persisted(const std::filesystem::path& data_dir) {
  struct stat info {};
  return ::lstat((data_dir / kProxySnapshotFile).c_str(), &info) == 0;
}

void write_proxy_flag(const std::filesystem::path& data_dir) {
  // A failed write is ignored: the flag only helps the next start's recovery.
  (void)write_private_file(data_dir / kProxyFlagFile, "1");
}

void remove_proxy_flag(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove(data_dir / kProxyFlagFile, ignored);
}

bool proxy_flag_present(const std::filesystem::path& data_dir) {
  // Any kind of entry counts: the test is whether its metadata can be read.
  struct stat info {};
  return ::lstat((data_dir / kProxyFlagFile).c_str(), &info) == 0;
}

}  // namespace vantrel
