#include "core/geo/geo_lookup.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <unordered_set>

#include "core/connection/system_proxy.hpp"
#include "core/geo/place_names.hpp"
#include "json/writer.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

GeoEntry entry_of(std::string address, const GeoInfo& info) {
  return GeoEntry{std::move(address), info.country, info.city, info.code, place_label(info)};
}

// One call's working state, shared by its lookup jobs.
struct ResolveCall {
  std::shared_ptr<AppState> state;
  // Not owned: the runtime must outlive every job of the call.
  Runtime* runtime = nullptr;
  std::shared_ptr<const GeoLookupOptions> options;
  std::function<void(std::vector<GeoEntry>)> done;

  std::vector<GeoEntry> answer;
  std::vector<std::string> misses;
  // Index of the first miss whose group has not been applied yet; slot i of the group belongs to
  // misses[next_miss + i].
  std::size_t next_miss = 0;
  // Set by the first successful lookup; it decides whether finish writes the cache file.
  bool changed = false;

  // The group under way: one slot per lookup, written by its job only.
  std::vector<std::optional<GeoInfo>> group;
  std::atomic<std::size_t> pending{0};
};

// Declared ahead because apply_group and start_group call each other. Each round passes through
// spawned jobs, so the call stack does not grow with the number of groups.
void start_group(const std::shared_ptr<ResolveCall>& call);

void finish(const std::shared_ptr<ResolveCall>& call) {
  // Nothing new was learned, so no file is written. When no address was a miss, this runs `done`
  // inside the geo_resolve call, before it returns.
  if (!call->changed) {
    call->done(std::move(call->answer));
    return;
  }
  // Writing the file blocks, so it goes to the blocking pool; `done` follows once the write has
  // been tried.
  call->runtime->spawn_blocking([call] {
    write_geo_cache(*call->state);
    call->done(std::move(call->answer));
  });
}

// Runs once the whole group has ended; takes the results in group order.
void apply_group(const std::shared_ptr<ResolveCall>& call) {
  for (std::size_t i = 0; i < call->group.size(); ++i) {
    // An empty slot gives neither an answer nor a cache entry, so a later call asks for that
    // address again.
    if (!call->group[i]) continue;
    const std::string& address = call->misses[call->next_miss + i];
    call->answer.push_back(entry_of(address, *call->group[i]));
    {
      auto cache = call->state->geo_cache.lock();
      cache->insert_or_assign(address, *call->group[i]);
    }
    call->changed = true;
  }
  // Advanced only after the loop, which still indexes from the old value. With 7 misses and groups
  // of 5, the first group covers 0 to 4, next_miss becomes 5 and the second group has 2 slots.
  call->next_miss += call->group.size();
  start_group(call);
}

bool caller_gone(const ResolveCall& call) {
  return call.options->caller_waiting && !call.options->caller_waiting();
}

void start_group(const std::shared_ptr<ResolveCall>& call) {
  if (call->next_miss >= call->misses.size() || caller_gone(*call)) {
    finish(call);
    return;
  }
  const std::size_t size = std::min(std::max<std::size_t>(call->options->group_size, 1),
                                    call->misses.size() - call->next_miss);
  call->group.assign(size, std::nullopt);
  call->pending.store(size);
  for (std::size_t i = 0; i < size; ++i) {
    std::string address = call->misses[call->next_miss + i];
    // On the probe pool: a lookup may wait out every request's time limit.
    call->runtime->post_probe([call, i, address = std::move(address)] {
      try {
        call->group[i] = geo_lookup(*call->options, address);
      } catch (const std::exception&) {
        // A lookup that ends abnormally counts as no record.
      }
      if (call->pending.fetch_sub(1) == 1) {
        try {
          call->runtime->spawn([call] { apply_group(call); });
        } catch (const std::exception&) {
          // The runtime has stopped: the call goes unanswered with it.
        }
      }
    });
  }
}

}  // namespace

std::optional<std::string> proxy_url_from_server_value(std::string_view value) {
  if (trim_unicode(value).empty()) return std::nullopt;
  std::string_view taken = value;
  std::size_t begin = 0;
  // "http=h:1;https=h:2" gives "h:1"; "https=" does not match because it has an "s" where "=" is
  // expected. The first "http=" entry ends the search even when its value is empty, and then the
  // result is nothing. After the last piece, begin becomes size + 1, which ends the loop.
  while (begin <= value.size()) {
    const std::size_t end = std::min(value.find(';', begin), value.size());
    const std::string_view piece = trim_unicode(value.substr(begin, end - begin));
    if (piece.starts_with("http=")) {
      taken = piece.substr(5);
      break;
    }
    begin = end + 1;
  }
  taken = trim_unicode(taken);
  if (taken.empty()) return std::nullopt;
  if (taken.starts_with("http://") || taken.starts_with("https://")) return std::string(taken);
  return "http://" + std::string(taken);
}

std::optional<std::string> system_proxy_url(SystemProxyStore& store) {
  if (!sysproxy_is_enabled(store)) return std::nullopt;
  const auto value = store.read(ProxyValueName::Server);
  if (!value) return std::nullopt;
  if (value->type != ProxyValueType::String && value->type != ProxyValueType::ExpandString &&
      value->type != ProxyValueType::MultiString) {
    return std::nullopt;
  }
  // Stored texts can carry closing NUL characters, which must not end up in the URL. Only those at
  // the end are cut.
  std::string_view text = value->data;
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  auto url = proxy_url_from_server_value(text);
  if (!url || !check_proxy_url(*url)) return std::nullopt;
  return url;
}

// With a usable system proxy an address can cost six requests, three proxied and three direct, so
// up to 48 s at the default 8 s each. `proxied` is copied from `direct`, so both rounds share the
// time-out and the other client options.
std::optional<GeoInfo> geo_lookup(const GeoLookupOptions& options, std::string_view address) {
  FetchOptions direct = options.client_base;
  direct.total_timeout = options.request_timeout;
  direct.proxy.reset();
  if (options.system_proxy != nullptr) {
    if (auto url = system_proxy_url(*options.system_proxy)) {
      FetchOptions proxied = direct;
      proxied.proxy = std::move(*url);
      if (auto info = lookup_ip_fields_service(options.services, proxied, address)) return info;
      if (auto info = lookup_ip_fallback_services(options.services, proxied, address)) return info;
    }
  }
  if (auto info = lookup_ip_fallback_services(options.services, direct, address)) return info;
  return lookup_ip_fields_service(options.services, direct, address);
}

void geo_resolve(std::shared_ptr<AppState> state, Runtime& runtime,
                 std::shared_ptr<const GeoLookupOptions> options,
                 std::vector<std::string> addresses,
                 std::function<void(std::vector<GeoEntry>)> done) {
  auto call = std::make_shared<ResolveCall>();
  call->state = std::move(state);
  call->runtime = &runtime;
  call->options = std::move(options);
  call->done = std::move(done);

  // One copy serves the whole loop without holding the lock. An entry that another call adds
  // meanwhile is not seen, and that address is simply looked up again.
  const auto cache = call->state->geo_cache.snapshot();
  std::unordered_set<std::string> seen;
  for (const std::string& text : addresses) {
    const std::string address(trim_unicode(text));
    // Duplicates are judged by the trimmed text: " a" and "a" give one entry, while "A" and "a"
    // count as two addresses.
    if (address.empty() || !seen.insert(address).second) continue;
    if (const auto hit = cache.find(address); hit != cache.end()) {
      call->answer.push_back(entry_of(address, hit->second));
    } else {
      call->misses.push_back(address);
    }
  }
  start_group(call);
}

void write_geo_cache(AppState& state, const FileWriteHook& before_step) {
  // A file that could not be read at start-up keeps what it holds.
  if (!state.unreadable_stores.check_save(kGeoCacheFile)) return;
  std::lock_guard file_lock(state.geo_cache_file_mutex);
  (void)save_geo_cache(state.data_dir, state.geo_cache.snapshot(), before_step);
}

std::string geo_entries_json(const std::vector<GeoEntry>& entries) {
  json::Value list = json::Value::array();
  for (const GeoEntry& entry : entries) {
    json::Value object = json::Value::object();
    object["address"] = entry.address;
    object["country"] = entry.country;
    object["city"] = entry.city;
    object["code"] = entry.code;
    object["label"] = entry.label;
    list.push_back(std::move(object));
  }
  return json::dump_compact(list);
}

}  // namespace vantrel
