#pragma once
// Where the servers of the nodes stand: `geo_resolve` answers a country, a
// city, a code and a display label per address, from the process-wide cache
// (AppState::geo_cache, kept in geo-cache.json) or, for addresses it does not
// know, from the IP services, a bounded group at a time, on the runtime's
// probe pool. Each lookup asks through the desktop's proxy first when one is
// switched on, then directly.
// Successful lookups join the cache and the file is rewritten; failures leave
// no trace. Nothing is logged (no address of a proxy, no URL, no answer).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geo/ip_services.hpp"
#include "platform/system_proxy/system_proxy.hpp"
#include "records/stores.hpp"
#include "util/private_file.hpp"

namespace vantrel {

struct AppState;
class Runtime;

struct GeoEntry {
  std::string address;  // trimmed
  std::string country;
  std::string city;
  std::string code;
  std::string label;  // place_label, made for every answer, never stored

  friend bool operator==(const GeoEntry&, const GeoEntry&) = default;
};

struct GeoLookupOptions {
  IpServiceAddresses services{};
  // The desktop's proxy setting, read (never written) by every lookup; null
  // means no system proxy.
  std::shared_ptr<SystemProxyStore> system_proxy{};
  // Total time-out of each request.
  std::chrono::milliseconds request_timeout{8'000};
  // Lookups started together; the next group waits for the whole group.
  std::size_t group_size = 5;
  // Further client options (a test's trusted authorities).
  FetchOptions client_base{};
  // Asked before each group, on a runtime thread: false ends the call there,
  // with what it has found so far (kept and written as usual), because
  // nobody waits for its answer any more. Empty: the call runs to its end.
  std::function<bool()> caller_waiting{};
};

// The proxy URL of a ProxyServer text: the "http=" entry of a per-scheme list
// ("http=h:p;https=h:p"), else the whole text; trimmed; "http://" put in
// front unless it starts with "http://" or "https://". Nothing when empty.
std::optional<std::string> proxy_url_from_server_value(std::string_view value);
// The system proxy's URL when ProxyEnable is on and ProxyServer is a text
// that gives a URL the HTTP client accepts; nothing otherwise.
std::optional<std::string> system_proxy_url(SystemProxyStore& store);

// One address: through the system proxy the field-filter, error-flag and
// code-only requests, then directly error-flag, code-only and field-filter;
// the first record wins. Blocking (a thread of the runtime's probe pool).
std::optional<GeoInfo> geo_lookup(const GeoLookupOptions& options, std::string_view address);

// The whole command. Takes the cache lock only for copies and single
// inserts. `done` runs once, on a runtime thread, with the cache hits in
// input order followed by the successful lookups in input order. Never blocks
// the calling thread.
void geo_resolve(std::shared_ptr<AppState> state, Runtime& runtime,
                 std::shared_ptr<const GeoLookupOptions> options,
                 std::vector<std::string> addresses,
                 std::function<void(std::vector<GeoEntry>)> done);

// Writes the whole cache to geo-cache.json through the durable file writer.
// Writes are serialised (AppState::geo_cache_file_mutex) and each one takes
// its snapshot under that lock, so the last write holds every entry. Errors
// are ignored: the entries stay in memory for the next write. A file that
// could not be read at start-up (AppState::unreadable_stores) is not written.
void write_geo_cache(AppState& state, const FileWriteHook& before_step = {});

// The compact JSON array of {address, country, city, code, label}.
std::string geo_entries_json(const std::vector<GeoEntry>& entries);

}  // namespace vantrel
