// The network probe commands: latency_test, latency_test_all, ip_probe and
// geo_resolve. All four run as tasks; each body reads its arguments, starts
// its work on the runtime and returns, and the work answers the call once.
#include <exception>
#include <memory>

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "commands/probe_services.hpp"
#include "core/geo/exit_ip.hpp"
#include "core/geo/geo_lookup.hpp"
#include "core/latency/latency_commands.hpp"
#include "runtime/runtime.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

// The responder shared by the completion handlers, which must be copyable.
std::shared_ptr<Responder> share(Call& call) {
  // Moving the responder out leaves the one in the call without a sink, so any later answer
  // through call.responder is silently dropped. Bodies therefore call this only after their last
  // early return. If the last shared copy is destroyed unanswered, the Responder's destructor
  // still answers an error.
  return std::make_shared<Responder>(std::move(call.responder));
}

// A success text goes out unchanged as the JSON answer, so it must already be valid JSON; an error
// message is passed on as plain text.
void answer(Responder& responder, const Result<std::string>& result) {
  if (result) {
    responder.ok(*result);
  } else {
    responder.error(result.error().message);
  }
}

// On null the error has already been answered here, so a caller just returns. It must run before
// share(), while the call still holds its sink.
ProbeServices* probe_services(Call& call) {
  ProbeServices* probes = call.services != nullptr ? call.services->probes : nullptr;
  if (probes == nullptr) call.responder.error(format_text(texts::kServiceMissing, "probes"));
  return probes;
}

void latency_test_body(Call& call) {
  auto state = read_state(call);
  if (!state) return call.responder.error(state.error().message);
  auto node_id = read_text(call, "nodeId");
  if (!node_id) return call.responder.error(node_id.error().message);
  ProbeServices* probes = probe_services(call);
  if (probes == nullptr) return;
  auto responder = share(call);
  latency_test(std::move(*state), *probes->prober, std::move(*node_id), probes->latency.one,
               [responder](Result<std::string> result) { answer(*responder, result); });
}

void latency_test_all_body(Call& call) {
  auto state = read_state(call);
  if (!state) return call.responder.error(state.error().message);
  ProbeServices* probes = probe_services(call);
  if (probes == nullptr) return;
  auto responder = share(call);
  latency_test_all(std::move(*state), *probes->prober, probes->latency.all,
                   [responder](Result<std::string> result) { answer(*responder, result); });
}

void ip_probe_body(Call& call) {
  auto proxy = read_optional_text(call, "proxy");
  if (!proxy) return call.responder.error(proxy.error().message);
  ProbeServices* probes = probe_services(call);
  if (probes == nullptr) return;
  Runtime& runtime = probes->prober->runtime();
  auto responder = share(call);
  // Its requests block, one at a time: one job of the probe pool.
  runtime.post_probe([responder, probes, &runtime, proxy = std::move(*proxy)] {
    try {
      auto result = probe_exit_ip(probes->services, runtime.clock(), proxy, probes->exit_ip,
                                  probes->client_base);
      if (result) {
        responder->ok(ip_probe_result_json(*result));
      } else {
        responder->error(result.error().message);
      }
    } catch (const std::exception& ex) {
      responder->error(format_text(texts::kCommandFailed, ex.what()));
    }
  });
}

void geo_resolve_body(Call& call) {
  auto state = read_state(call);
  if (!state) return call.responder.error(state.error().message);
  auto addresses = read_text_list(call, "addresses");
  if (!addresses) return call.responder.error(addresses.error().message);
  ProbeServices* probes = probe_services(call);
  if (probes == nullptr) return;
  auto options = std::make_shared<GeoLookupOptions>();
  options->services = probes->services;
  options->system_proxy = probes->system_proxy;
  options->request_timeout = probes->geo_request_timeout;
  options->group_size = probes->geo_group_size;
  options->client_base = probes->client_base;
  auto responder = share(call);
  // A page that is gone (its window closed) stops the lookups of its call:
  // the page of a new window asks again for what it still lacks.
  options->caller_waiting = [responder] { return responder->caller_waiting(); };
  geo_resolve(
      std::move(*state), probes->prober->runtime(), std::move(options), std::move(*addresses),
      [responder](std::vector<GeoEntry> entries) { responder->ok(geo_entries_json(entries)); });
}

}  // namespace

// As task rows, these are refused by the dispatcher when there is no runtime, and their payload is
// parsed inside the task.
std::vector<CommandRow> probe_command_rows() {
  return {
      {"latency_test", Runs::kTask, &latency_test_body},
      {"latency_test_all", Runs::kTask, &latency_test_all_body},
      {"ip_probe", Runs::kTask, &ip_probe_body},
      {"geo_resolve", Runs::kTask, &geo_resolve_body},
  };
}

}  // namespace vantrel::commands
