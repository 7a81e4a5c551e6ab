#pragma once
// What the program does to the desktop's proxy setting: point it at the
// engine, switch it off, take the start-up snapshot, write it back, and
// recover after a crash through the flag file `sysproxy-owned.flag`, whose
// presence means "switched on by us and not yet given back".

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/connection/conn_records.hpp"
#include "platform/system_proxy/system_proxy.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

inline constexpr std::string_view kProxyFlagFile = "sysproxy-owned.flag";

// ProxyEnable 1, ProxyServer "127.0.0.1:<port>", ProxyOverride "<local>",
// then the broadcast. Stops at the first failure (values written before it
// stay, no broadcast) and returns the store's error.
Result<void> enable_system_proxy(SystemProxyStore& store, std::uint16_t http_port);
// ProxyEnable 0 only, broadcast when it was written.
Result<void> disable_system_proxy(SystemProxyStore& store);
// Whether ProxyEnable is a 4-byte number (little- or big-endian by its
// type) other than 0; every failure is false.
bool sysproxy_is_enabled(SystemProxyStore& store);

// The user's values now. An unreachable store gives {absent, absent, off};
// a text value of another type than the three text types is absent.
ProxyBackup take_proxy_snapshot(SystemProxyStore& store);

// Writes the snapshot of `state.proxy_backup` back (under its lock, so two
// restores never interleave): ProxyEnable 1 or 0, each text written or,
// when absent, removed, then the broadcast. Without a snapshot nothing is
// written. The flag file is deleted afterwards, unless a write failed: then
// the proxy may still point at us, and the flag stays so that the next
// start's crash recovery switches it off.
void restore_system_proxy(AppState& state);

// Start-up, before the snapshot: when the flag file exists, switch the
// proxy off if it is on, then delete the flag. A failed switch-off keeps
// the flag for the next start. Reports nothing.
void recover_system_proxy_after_crash(SystemProxyStore& store,
                                      const std::filesystem::path& data_dir);

// Creates or truncates the flag file with "1"; failures are ignored.
void write_proxy_flag(const std::filesystem::path& data_dir);
// Deletes it; failures are ignored.
void remove_proxy_flag(const std::filesystem::path& data_dir);
bool proxy_flag_present(const std::filesystem::path& data_dir);

// Points the proxy at us by the write-ahead rule: the flag that marks the
// proxy as ours is written before the first proxy value, so a crash during
// or after the writes is recovered at the next start; then
// enable_system_proxy. After a failed switch the flag stays, since values
// written before the failure may already point at us.
Result<void> switch_system_proxy_on(AppState& state, std::uint16_t http_port);

}  // namespace vantrel
