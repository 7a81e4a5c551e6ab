#include "core/sub/subscriptions.hpp"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "import/import_text.hpp"
#include "import/sub_error.hpp"
#include "import/subscription_body.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vantrel {
namespace {

std::uint64_t system_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The pointer leads into the vector: use it only while the list stays locked and nothing is added
// or erased.
Sub* find_sub(std::vector<Sub>& list, std::string_view id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const Sub& s) { return s.id == id; });
  return it == list.end() ? nullptr : &*it;
}

Result<std::string> fetch_body(const std::string& url, FetchOptions options) {
  // A failing status is judged as its head arrives, before any body.
  options.stop_at_failing_status = true;
  auto response = http_get(url, options);
  if (!response) return fail(SubError::fetch(response.error().message).text());
  if (response->status < 200 || response->status > 299) {
    return fail(SubError::fetch(http_status_text(response->status)).text());
  }
  return decode_utf8_lossy(response->body);
}

Result<void> save_both(AppState& state) {
  if (auto saved = save_nodes(state); !saved) return saved;
  return save_subscriptions(state);
}

}  // namespace

Sub new_subscription(std::vector<Sub>& list, std::string url, std::optional<std::string> name) {
  Sub sub;
  sub.id = new_uuid_v4();
  sub.url = std::move(url);
  sub.name = std::move(name);
  list.push_back(sub);
  return sub;
}

std::vector<Sub> sub_list(AppState& state) { return state.subscriptions->snapshot(); }

Result<Sub> sub_add(AppState& state, std::string url, std::optional<std::string> name) {
  // The lock is a temporary that ends with this statement, so the list is free again before the
  // save locks it.
  Sub sub = new_subscription(*state.subscriptions->lock(), std::move(url), std::move(name));
  if (auto saved = save_subscriptions(state); !saved) return std::unexpected(saved.error());
  return sub;
}

Result<std::size_t> sub_update(AppState& state, std::string_view id,
                               const SubUpdateOptions& options) {
  std::string url;
  {
    auto subs = state.subscriptions->lock();
    const Sub* sub = find_sub(*subs, id);
    if (sub == nullptr) return fail(std::string(texts::kSubNotFound));
    url = sub->url;
  }

  auto body = fetch_body(url, options.fetch);
  if (!body) return std::unexpected(body.error());
  NodesOrSubError parsed = parse_nodes(*body);
  if (!parsed) return fail(parsed.error().text());
  for (Node& node : *parsed) node.sub_id = std::string(id);

  std::size_t added = 0;
  {
    // The subscription may have been deleted during the fetch: look again
    // under its lock, so no node is merged that no subscription records.
    auto subs = state.subscriptions->lock();
    Sub* sub = find_sub(*subs, id);
    if (sub == nullptr) return fail(std::string(texts::kSubNotFound));
    const std::uint64_t now = options.now ? options.now() : system_unix_seconds();
    auto nodes = state.nodes->lock();
    // The new node list and record are built aside and swapped in only when
    // whole: a failure on the way (an allocation included) leaves both as
    // they were.
    std::vector<Node> next;
    next.reserve(nodes->size() + parsed->size());
    for (const Node& node : *nodes) {
      if (!(node.sub_id && *node.sub_id == id)) next.push_back(node);
    }
    added = merge_nodes(next, std::move(*parsed)).added;
    Sub record = *sub;
    record.last_update = now;
    record.node_ids = node_ids_of_subscription(next, id);
    static_assert(std::is_nothrow_move_assignable_v<Sub>);
    nodes->swap(next);
    *sub = std::move(record);
  }

  if (auto saved = save_both(state); !saved) return std::unexpected(saved.error());
  return added;
}

Result<bool> sub_delete(AppState& state, std::string_view id) {
  bool removed = false;
  {
    auto subs = state.subscriptions->lock();
    const auto before = subs->size();
    std::erase_if(*subs, [&](const Sub& s) { return s.id == id; });
    removed = subs->size() != before;
  }
  // Must follow the removal of the subscription. A refresh holds the subscription lock through its
  // whole merge, so it has either finished, and its nodes are removed here, or it will no longer
  // find the subscription and merges nothing.
  remove_subscription_nodes(*state.nodes->lock(), id);
  if (auto saved = save_both(state); !saved) return std::unexpected(saved.error());
  return removed;
}

void remove_subscription_nodes(std::vector<Node>& nodes, std::string_view sub_id) {
  // Nodes without a sub_id belong to no subscription and are kept, whatever id is passed.
  std::erase_if(nodes, [&](const Node& node) { return node.sub_id && *node.sub_id == sub_id; });
}

bool remove_node_from_sub(std::string_view node_id, Sub& sub) {
  std::erase_if(sub.node_ids, [&](const std::string& id) { return id == node_id; });
  return !sub.node_ids.empty();
}

}  // namespace vantrel
