#pragma once
// The engine configuration document (`xray-config.json`).

#include <string>
#include <string_view>
#include <vector>

#include "core/config_gen/outbound.hpp"
#include "json/value.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"

namespace vantrel {

// The whole configuration for `chain` (entry hop first, selected node last):
// SOCKS and HTTP inbounds on `listen` with the settings' ports, the selected
// node's outbound tagged "proxy" first, then the upstream hops tagged
// "hop-<position>" in chain order, then "direct" and "blocked". Every element
// after the entry hop dials through its predecessor (sockopt.dialerProxy).
// Routing blocks geoip:private and, with `bypass_mainland`, sends mainland
// traffic direct. Fails with MissingField texts::kChainNodeItem for an empty
// chain, else with the MissingField of the first element (entry hop first)
// that lacks its protocol's credential; upstream hops are checked like the
// selected node. Pure.
XrayConfigResult<json::SortedValue> build_xray_config(const std::vector<Node>& chain,
                                                      const Settings& settings,
                                                      std::string_view listen);

// The document as written to disk: keys sorted bytewise, two-space indent,
// no final line break. Invalid UTF-8 in a text is written as U+FFFD so the
// output is always valid JSON.
std::string to_pretty_json(const json::SortedValue& document);

}  // namespace vantrel
