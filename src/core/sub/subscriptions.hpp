#pragma once
// The subscription list operations: add, list, refresh over HTTP, delete, and
// the helpers the node commands share.
//
// Locks: `subscriptions` and `nodes` of AppState are each taken alone, except
// in the refresh, which takes nodes while holding subscriptions; no code takes
// them in the other order. Store writers lock their list themselves, so every
// lock is released before a save. A failed save keeps the change in memory.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_fetch.hpp"
#include "records/node.hpp"
#include "records/sub.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

// Appends a new subscription (fresh id, never updated, no nodes) to `list`,
// which the caller holds locked, and returns a copy of it.
Sub new_subscription(std::vector<Sub>& list, std::string url, std::optional<std::string> name);

// Copies of every subscription, in list order.
std::vector<Sub> sub_list(AppState& state);

// Stores the url and name unchanged (neither is validated) and saves
// subscriptions.json. A failed save answers its error; the subscription stays
// in memory.
Result<Sub> sub_add(AppState& state, std::string url, std::optional<std::string> name);

struct SubUpdateOptions {
  FetchOptions fetch;
  // Unix seconds for last_update; empty: the system clock (0 before 1970).
  std::function<std::uint64_t()> now;
};

// Fetches the subscription, replaces its nodes with the parsed ones (skipping
// duplicates of every other node) and saves both stores. Answers the number of
// nodes added. The node list and the subscription record change together or
// not at all: a failure before they are replaced (an allocation failure
// included) leaves both as they were. Errors: texts::kSubNotFound (also when
// the subscription is deleted while the fetch runs; nothing is merged then),
// SubError texts for fetch, HTTP status, parse and empty bodies, or a save
// error. No lock is held during the network wait. Thread: any (a worker of
// the async runtime).
Result<std::size_t> sub_update(AppState& state, std::string_view id,
                               const SubUpdateOptions& options = {});

// Removes every subscription with the id and every node whose sub_id is the
// id (also when no subscription had it), then saves nodes.json and, if that
// worked, subscriptions.json. Answers whether a subscription was removed.
Result<bool> sub_delete(AppState& state, std::string_view id);

// Removes the nodes whose sub_id is present and equal to `sub_id`, keeping the
// order of the others. The caller holds the node-list lock.
void remove_subscription_nodes(std::vector<Node>& nodes, std::string_view sub_id);

// Drops every entry equal to `node_id` from sub.node_ids; true when at least
// one id is left (false also for a list that was empty to begin with).
bool remove_node_from_sub(std::string_view node_id, Sub& sub);

}  // namespace vantrel
