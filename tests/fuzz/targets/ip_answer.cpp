// An IP service's answer as the probes read a body: the size cap, lossy
// UTF-8 and the strict reader, then every service's readers. A reader that
// gives a result gives an exit IP that is trimmed and not empty, and the
// result's texts go into the probe's JSON answer, which must not throw.
#include <cstdlib>
#include <string_view>

#include "core/geo/exit_ip.hpp"
#include "core/geo/ip_services.hpp"
#include "core/geo/place_names.hpp"
#include "fuzz/target.hpp"
#include "util/text.hpp"

namespace {

void check_exit(const std::optional<vantrel::ExitIpAnswer>& answer) {
  if (!answer) return;
  if (answer->ip.empty() || vantrel::trim_unicode(answer->ip) != answer->ip) std::abort();
  vantrel::IpProbeResult result;
  result.ip = answer->ip;
  if (answer->location) {
    result.country = answer->location->country;
    result.city = answer->location->city;
    result.code = answer->location->code;
    result.label = vantrel::place_label(*answer->location);
  }
  if (vantrel::ip_probe_result_json(result).empty()) std::abort();
}

}  // namespace

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = parse_answer_body(body);
  if (!answer) return 0;
  check_exit(read_fields_exit(*answer));
  check_exit(read_error_flag_exit(*answer));
  check_exit(read_code_only_exit(*answer));
  check_exit(read_ip_echo_exit(*answer));
  for (const auto& info : {read_fields_lookup(*answer), read_error_flag_lookup(*answer),
                           read_code_only_lookup(*answer)}) {
    if (info) check_exit(ExitIpAnswer{"0.0.0.0", *info});
  }
  return 0;
}
