#pragma once
// The exit-IP probe: the public address under which traffic reaches the
// internet, directly or through a given proxy, with its location. The IP
// services are asked one after another in a fixed order until one names the
// IP, within a time budget; an IP without a location gets one per-address
// lookup on the same client. Touches no shared state and logs nothing.
//
// Blocking: runs its requests one at a time on the calling thread (a thread
// of the runtime's probe pool). Any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/geo/ip_services.hpp"
#include "runtime/clock.hpp"
#include "util/result.hpp"

namespace vantrel {

struct ExitIpTimings {
  // Total time-out of each request, from sending to the end of the body.
  std::chrono::milliseconds request_timeout{6'000};
  // No further service is started once this much has passed since the start.
  std::chrono::milliseconds budget{12'000};
};

struct IpProbeResult {
  std::string ip;
  std::string country;  // the four are empty when no location was found
  std::string city;
  std::string code;
  std::string label;
  std::uint64_t ms = 0;  // from the start to the assembly of the answer

  friend bool operator==(const IpProbeResult&, const IpProbeResult&) = default;
};

// The proxy URL for a proxy text: the trimmed text read as a URL, with
// "http://" put in front when it names no scheme ("host:port"). Nothing when
// no usable URL comes out.
std::optional<std::string> probe_proxy_url(std::string_view text);

// `proxy`: none, empty or blank means a direct probe (the client then
// follows the proxy environment variables). A proxy text that gives no
// usable URL fails with texts::kExitIpFailed rather than probing directly,
// so the answer never passes the direct IP off as the proxy's. The only
// failure text is texts::kExitIpFailed. `client_base` carries options such
// as a test's trusted authorities; its time-out and proxy are replaced.
Result<IpProbeResult> probe_exit_ip(const IpServiceAddresses& services, Clock& clock,
                                    const std::optional<std::string>& proxy,
                                    const ExitIpTimings& timings = {},
                                    const FetchOptions& client_base = {});

// The compact JSON object {ip, country, city, code, label, ms}.
std::string ip_probe_result_json(const IpProbeResult& result);

}  // namespace vantrel
