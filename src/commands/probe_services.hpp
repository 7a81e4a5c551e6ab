#pragma once
// What the probe commands are assembled with: the addresses of the IP
// services, the name resolver and the bounded latency prober, the desktop's
// proxy setting (read only), and the time limits. `app/` builds one with the
// real resolver and the GSettings store; tests point the addresses at local
// servers and shorten the limits.

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/geo/exit_ip.hpp"
#include "core/geo/ip_services.hpp"
#include "core/http/http_fetch.hpp"
#include "core/latency/latency_commands.hpp"
#include "core/latency/resolver.hpp"
#include "core/latency/tcp_latency.hpp"
#include "platform/system_proxy/system_proxy.hpp"

namespace vantrel {
class Runtime;
}  // namespace vantrel

namespace vantrel::commands {

struct ProbeServices {
  // `max_in_flight` 0 sizes the latency bound from the open-file limit, so
  // build this after raise_open_file_limit().
  explicit ProbeServices(Runtime& runtime,
                         std::shared_ptr<HostResolver> resolver = make_system_resolver(),
                         std::size_t max_in_flight = 0)
      : prober(std::make_shared<LatencyProber>(runtime, std::move(resolver), max_in_flight)) {}

  std::shared_ptr<LatencyProber> prober;
  IpServiceAddresses services{};
  // Read by every geo lookup; null means no system proxy.
  std::shared_ptr<SystemProxyStore> system_proxy{};
  LatencyTimeouts latency{};
  ExitIpTimings exit_ip{};
  std::chrono::milliseconds geo_request_timeout{8'000};
  std::size_t geo_group_size = 5;
  // Further HTTP options for every probe request (a test's trusted authorities).
  FetchOptions client_base{};
};

}  // namespace vantrel::commands
