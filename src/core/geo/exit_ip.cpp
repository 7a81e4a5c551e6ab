/*
 * Asks the IP services one by one through a table of probe functions and packs the first answer,
 * with its location and elapsed time, into one result. The client options are built once, before
 * the first request, and also serve the follow-up location lookup, so both requests take the same
 * route. A proxy text that yields no URL ends the call before anything is sent.
 */
#include "core/geo/exit_ip.hpp"

#include <array>

#include "core/geo/place_names.hpp"
#include "json/writer.hpp"
#include "texts.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

using Probe = std::optional<ExitIpAnswer> (*)(const IpServiceAddresses&, const FetchOptions&);

// The order of the services, by whether the caller gave a proxy.
constexpr std::array<Probe, 4> kWithProxyOrder = {probe_fields_service, probe_error_flag_service,
                                                  probe_ip_echo_service, probe_code_only_service};
constexpr std::array<Probe, 4> kDirectOrder = {probe_error_flag_service, probe_code_only_service,
                                               probe_ip_echo_service, probe_fields_service};

// A clock that stands still or steps back gives 0; without the check a negative difference would
// become a huge unsigned number. Fractions are cut, so 1999.9 ms counts as 1999.
std::uint64_t whole_ms_since(Clock& clock, Clock::TimePoint start) {
  const auto now = clock.now();
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

std::optional<std::string> probe_proxy_url(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto url = check_proxy_url(trimmed)) return std::move(*url);
  // No scheme ("127.0.0.1:10809", "localhost:8080") or no host: read again as http.
  if (trimmed.find("://") == std::string_view::npos) {
    if (auto url = check_proxy_url("http://" + std::string(trimmed))) return std::move(*url);
  }
  return std::nullopt;
}

Result<IpProbeResult> probe_exit_ip(const IpServiceAddresses& services, Clock& clock,
                                    const std::optional<std::string>& proxy,
                                    const ExitIpTimings& timings, const FetchOptions& client_base) {
  const Clock::TimePoint start = clock.now();
  const bool with_proxy = proxy.has_value() && !trim_unicode(*proxy).empty();

  FetchOptions client = client_base;
  client.total_timeout = timings.request_timeout;
  client.proxy.reset();
  if (with_proxy) {
    auto url = probe_proxy_url(*proxy);
    if (!url) return fail(std::string(texts::kExitIpFailed));
    client.proxy = std::move(*url);
  }

  const auto& order = with_proxy ? kWithProxyOrder : kDirectOrder;
  std::optional<ExitIpAnswer> found;
  for (std::size_t place = 0; place < order.size() && !found; ++place) {
    // Checked between services only, and not before the first, which is asked even with a budget
    // of 0. With the defaults, two requests that each time out after 6 s use up the 12 s and no
    // third starts.
    if (place > 0 && clock.now() - start >= timings.budget) break;
    found = order[place](services, client);
  }
  if (!found) return fail(std::string(texts::kExitIpFailed));

  std::optional<GeoInfo> location = std::move(found->location);
  // This lookup is outside the budget and can add one more request time-out. It needs found->ip,
  // which is moved away only afterwards.
  if (!location) location = lookup_ip_fields_service(services, client, found->ip);

  IpProbeResult result;
  result.ip = std::move(found->ip);
  if (location) {
    // The label is built first because the moves below empty the strings it reads.
    result.label = place_label(*location);
    result.country = std::move(location->country);
    result.city = std::move(location->city);
    result.code = std::move(location->code);
  }
  result.ms = whole_ms_since(clock, start);
  return result;
}

std::string ip_probe_result_json(const IpProbeResult& result) {
  json::Value object = json::Value::object();
  object["ip"] = result.ip;
  object["country"] = result.country;
  object["city"] = result.city;
  object["code"] = result.code;
  object["label"] = result.label;
  object["ms"] = result.ms;
  return json::dump_compact(object);
}

}  // namespace vantrel
