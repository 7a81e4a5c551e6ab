#include "core/connection/system_proxy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/app_state.hpp"
#include "util/format.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"

namespace vantrel {

namespace {

// A ProxyEnable value as a number; nothing for another type or length.
std::optional<std::uint32_t> dword_of(const ProxyValue& value) {
  if (value.data.size() != 4) return std::nullopt;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(value.data[i]));
  };
  switch (value.type) {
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
  if (value.type == ProxyValueType::MultiString) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

std::optional<std::string> read_text(SystemProxyStore& store, ProxyValueName name) {
  const auto value = store.read(name);
  if (!value) return std::nullopt;
  return text_of(*value);
}

// Writes or, for an absent text, removes (a failed removal is ignored).
Result<void> put_text(SystemProxyStore& store, ProxyValueName name,
                      const std::optional<std::string>& text) {
  if (text) return store.write(name, string_value(*text));
  (void)store.remove(name);
  return {};
}

}  // namespace

Result<void> enable_system_proxy(SystemProxyStore& store, std::uint16_t http_port) {
  if (auto opened = store.open(); !opened) return opened;
  if (auto r = store.write(ProxyValueName::Enable, dword_value(1)); !r) return r;
  const std::string server = format_text("127.0.0.1:{}", http_port);
  if (auto r = store.write(ProxyValueName::Server, string_value(server)); !r) return r;
  if (auto r = store.write(ProxyValueName::Override, string_value("<local>")); !r) return r;
  store.broadcast();
  return {};
}

Result<void> disable_system_proxy(SystemProxyStore& store) {
  if (auto opened = store.open(); !opened) return opened;
  auto written = store.write(ProxyValueName::Enable, dword_value(0));
  if (written) store.broadcast();
  return written;
}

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
  backup.enable = sysproxy_is_enabled(store);
  backup.server = read_text(store, ProxyValueName::Server);
  backup.override = read_text(store, ProxyValueName::Override);
  return backup;
}

void restore_system_proxy(AppState& state) {
  bool complete = true;
  {
    auto backup = state.proxy_backup.lock();
    if (backup->has_value() && state.system_proxy != nullptr) {
      SystemProxyStore& store = *state.system_proxy;
      const ProxyBackup& snapshot = **backup;
      complete = store.open() &&
                 store.write(ProxyValueName::Enable, dword_value(snapshot.enable ? 1 : 0)) &&
                 put_text(store, ProxyValueName::Server, snapshot.server) &&
                 put_text(store, ProxyValueName::Override, snapshot.override);
      if (complete) store.broadcast();
    }
  }
  if (complete) remove_proxy_flag(state.data_dir);
}

void recover_system_proxy_after_crash(SystemProxyStore& store,
                                      const std::filesystem::path& data_dir) {
  if (!proxy_flag_present(data_dir)) return;
  if (sysproxy_is_enabled(store) && !disable_system_proxy(store)) return;
  remove_proxy_flag(data_dir);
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

Result<void> switch_system_proxy_on(AppState& state, std::uint16_t http_port) {
  write_proxy_flag(state.data_dir);
  return enable_system_proxy(*state.system_proxy, http_port);
}

}  // namespace vantrel
