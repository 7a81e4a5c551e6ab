/*
 * Assembles the engine's whole configuration document from a resolved chain and the user's
 * settings. `build_xray_config` asks `build_outbound` for each hop, retags it and links it to the
 * hop before it, then adds the local inbounds, the fixed outbounds and the routing rules. The tags
 * tie the parts together: routing rules and `dialerProxy` name outbounds by tag, so a renamed tag
 * must change in each place that uses it.
 */
#include "core/config_gen/xray_config.hpp"

#include "json/writer.hpp"
#include "texts.hpp"

namespace vantrel {
namespace {

using json::SortedValue;

// Positions count from zero at the entry hop, so the first upstream tag is "hop-0".
std::string hop_tag(std::size_t position) { return "hop-" + std::to_string(position); }

// Makes `outbound` dial through the outbound tagged `upstream_tag`, keeping
// whatever `streamSettings` and `sockopt` already hold.
XrayConfigResult<void> dial_through(SortedValue& outbound, const std::string& upstream_tag) {
  // The shape is checked at each level because indexing by key needs an object; a value of another
  // kind is reported instead of being overwritten.
  if (!outbound.is_object()) return std::unexpected(XrayConfigError::unsupported_network());
  // Indexing creates an absent member as null, which the next line turns into an empty object.
  // This is the path a Shadowsocks outbound takes, as it comes without `streamSettings`.
  SortedValue& stream = outbound["streamSettings"];
  if (stream.is_null()) stream = SortedValue::object();
  if (!stream.is_object()) return std::unexpected(XrayConfigError::unsupported_network());
  SortedValue& sockopt = stream["sockopt"];
  if (sockopt.is_null()) sockopt = SortedValue::object();
  if (!sockopt.is_object()) return std::unexpected(XrayConfigError::unsupported_network());
  sockopt["dialerProxy"] = upstream_tag;
  return {};
}

SortedValue inbound(const char* tag, std::string_view listen, std::uint16_t port,
                    const char* protocol, SortedValue settings) {
  return {{"tag", tag},
          {"listen", listen},
          {"port", port},
          {"protocol", protocol},
          {"settings", std::move(settings)}};
}

// The rule matches on a single key, "ip" or "domain", holding one rule set.
SortedValue routing_rule(const char* match_key, const char* rule_set, const char* outbound_tag) {
  return {{"type", "field"},
          {match_key, SortedValue::array({rule_set})},
          {"outboundTag", outbound_tag}};
}

// The engine takes the first rule that matches, so the order counts: private addresses are blocked
// before any bypass rule can send them direct.
SortedValue routing(bool bypass_mainland) {
  SortedValue rules = SortedValue::array({routing_rule("ip", "geoip:private", "blocked")});
  if (bypass_mainland) {
    rules.push_back(routing_rule("domain", "geosite:cn", "direct"));
    rules.push_back(routing_rule("ip", "geoip:cn", "direct"));
    rules.push_back(routing_rule("domain", "geosite:geolocation-!cn", "proxy"));
  }
  return {{"domainStrategy", "IPIfNonMatch"}, {"rules", std::move(rules)}};
}

}  // namespace

XrayConfigResult<SortedValue> build_xray_config(const std::vector<Node>& chain,
                                                const Settings& settings, std::string_view listen) {
  if (chain.empty()) {
    return std::unexpected(XrayConfigError::missing_field(std::string(texts::kChainNodeItem)));
  }
  const std::size_t last = chain.size() - 1;
  SortedValue proxy;
  SortedValue outbounds = SortedValue::array();
  // For a chain A, B, C: A becomes "hop-0", B becomes "hop-1" and dials through "hop-0", and C
  // becomes "proxy" and dials through "hop-1". A chain of one gives only "proxy", with no dialer
  // link.
  for (std::size_t position = 0; position < chain.size(); ++position) {
    auto outbound = build_outbound(chain[position]);
    if (!outbound) return std::unexpected(outbound.error());
    (*outbound)["tag"] = position == last ? std::string("proxy") : hop_tag(position);
    if (position >= 1) {
      if (auto chained = dial_through(*outbound, hop_tag(position - 1)); !chained) {
        return std::unexpected(chained.error());
      }
    }
    if (position == last) {
      proxy = std::move(*outbound);
    } else {
      outbounds.push_back(std::move(*outbound));
    }
  }
  // The engine sends traffic that no rule matches to the first outbound, so the selected node has
  // to stand at the front. For A, B, C the final order is proxy, hop-0, hop-1, direct, blocked.
  outbounds.insert(outbounds.begin(), std::move(proxy));
  outbounds.push_back({{"tag", "direct"}, {"protocol", "freedom"}});
  outbounds.push_back({{"tag", "blocked"}, {"protocol", "blackhole"}});

  SortedValue inbounds = SortedValue::array(
      {inbound("socks-in", listen, settings.socks_port, "socks", {{"udp", true}}),
       inbound("http-in", listen, settings.http_port, "http", SortedValue::object())});

  return SortedValue{
      {"log", {{"loglevel", "warning"}, {"error", ""}, {"access", ""}}},
      {"inbounds", std::move(inbounds)},
      {"outbounds", std::move(outbounds)},
      {"routing", routing(settings.bypass_mainland)},
      {"stats", SortedValue::object()},
      {"api", {{"tag", "api"}, {"services", SortedValue::array({"StatsService"})}}},
  };
}

std::string to_pretty_json(const SortedValue& document) { return json::dump_indented(document); }

}  // namespace vantrel
