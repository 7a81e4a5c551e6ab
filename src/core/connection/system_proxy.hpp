#pragma once
// What the program does to the desktop's proxy setting: point it at the
// engine, switch it off, take the start-up snapshot, give the user's values
// back, and recover after a crash.
//
// Ownership: the program writes the desktop proxy back only while it holds
// it, that is while `sysproxy-snapshot.json` is in the data folder. The file
// is written by the switch-on of this run, or was left by a run that died
// while it held the proxy. Without it, no restore of any kind writes
// anything, so a change the user makes while the program runs stays.
//
// Write-ahead rule: before the first write that points the proxy at us, the
// user's values, read at that moment, are on disk: the snapshot (written
// atomically, 0600) and then `sysproxy-owned.flag` ("switched on by us and
// not yet given back"). A kill at any moment after that leaves the files, and
// the next start writes the snapshot back. The snapshot file is removed only
// after a restore whose values read back equal to it; until then nothing
// overwrites it, so it keeps the values the user had right before the
// program first touched the setting.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/connection/conn_records.hpp"
#include "platform/system_proxy/system_proxy.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

inline constexpr std::string_view kProxyFlagFile = "sysproxy-owned.flag";
inline constexpr std::string_view kProxySnapshotFile = "sysproxy-snapshot.json";

// ProxyServer "127.0.0.1:<port>", ProxyOverride "<local>", then ProxyEnable
// 1 (the switch last, so no reader sees it on with the old address), then
// the broadcast. Stops at the first failure (values written before it
// stay, no broadcast) and returns the store's error. Persists nothing: use
// switch_system_proxy_on.
Result<void> enable_system_proxy(SystemProxyStore& store, std::uint16_t http_port);
// ProxyEnable 0 only, broadcast when it was written.
Result<void> disable_system_proxy(SystemProxyStore& store);
// Whether ProxyEnable is a 4-byte number (little- or big-endian by its
// type) other than 0; every failure is false.
bool sysproxy_is_enabled(SystemProxyStore& store);

// Points the proxy at 127.0.0.1:`http_port` by the write-ahead rule: unless
// the program holds the proxy already (the snapshot file is there), the
// user's values are read now and written as the snapshot file; then the
// flag, then enable_system_proxy. A snapshot that cannot be persisted fails
// the call before anything is written to the proxy. The error is the
// store's or the file system's text (the caller wraps it in
// texts::kEnableProxyFailed). Holds the `proxy_backup` lock throughout, so it
// never interleaves with a restore. `still_wanted`, when given, is asked
// first under that lock: false makes the call read and write nothing and
// answer ok, so that a stop's (or the final exit's) restore is never
// followed by a switch-on of a connect it stopped. Used by the connect and
// `sysproxy_set`.
Result<void> switch_system_proxy_on(AppState& state, std::uint16_t http_port,
                                    const std::function<bool()>& still_wanted = {});

// The user's values now. An unreachable store gives {absent, absent, off};
// a text value of another type than the three text types is absent.
ProxyBackup take_proxy_snapshot(SystemProxyStore& store);
// The start-up snapshot (`AppState::proxy_backup`, for readers of what the
// user had at start-up; no restore writes it): the persisted one while it
// is still there (a recovery that could not finish leaves it, and the live
// values may then be ours), else the values now. The setup hook calls this
// right after the crash recovery.
ProxyBackup take_proxy_snapshot(SystemProxyStore& store, const std::filesystem::path& data_dir);

// Gives the proxy back while the program holds it (under the `proxy_backup`
// lock, so two restores never interleave): the persisted snapshot is
// written, ProxyEnable 1 or 0, each text written or, when absent, removed,
// then the broadcast. When the values read back equal to the snapshot, the
// flag and then the snapshot file are deleted; otherwise both stay for the
// next restore or the next start. Without a readable snapshot file the
// program does not hold the proxy: nothing is written and only a flag left
// alone is deleted. Reports nothing.
void restore_system_proxy(AppState& state);

// Start-up, before the snapshot. A persisted snapshot is written back as
// restore_system_proxy does (files removed only when it read back right).
// Only when none can be read and the flag exists does it fall back to
// switching the proxy off if it is on, then deleting the flag (a failed
// switch-off keeps it). An unreadable snapshot file is deleted then.
// Reports nothing.
void recover_system_proxy_after_crash(SystemProxyStore& store,
                                      const std::filesystem::path& data_dir);

// The snapshot file's text: compact JSON {"server":..,"override":..,
// "enable":..}, texts or null.
std::string serialize_proxy_backup(const ProxyBackup& backup);
// Nothing unless the text is exactly that form.
std::optional<ProxyBackup> read_proxy_backup(std::string_view text);
// The persisted snapshot; nothing when the file is missing or unreadable.
std::optional<ProxyBackup> load_persisted_proxy_snapshot(const std::filesystem::path& data_dir);
// Whether the snapshot file is there (readable or not).
bool proxy_snapshot_persisted(const std::filesystem::path& data_dir);

// Creates or truncates the flag file with "1"; failures are ignored.
void write_proxy_flag(const std::filesystem::path& data_dir);
// Deletes it; failures are ignored.
void remove_proxy_flag(const std::filesystem::path& data_dir);
bool proxy_flag_present(const std::filesystem::path& data_dir);

}  // namespace vantrel
