// The node commands: list and edit the node list of AppState. Each changing
// command releases the list lock before saving nodes.json (the writer takes
// it itself); a failed save is answered with its text and the change stays
// in memory, to be written by the next successful save.
#include "commands/node_commands.hpp"

#include <algorithm>
#include <unordered_set>

#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "core/config_gen/chain.hpp"
#include "core/sub/subscriptions.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vantrel::commands {

std::string nodes_to_json(const std::vector<Node>& nodes) {
  std::string out;
  // A node's compact object is a few hundred bytes. Reserving a generous
  // 1 KiB each saves the regrowth copies of a large list; pages that are
  // never written are never touched.
  out.reserve(2 + nodes.size() * 1024);
  out.push_back('[');
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_node(nodes[i], out);
  }
  out.push_back(']');
  return out;
}

Node insert_node(std::vector<Node>& list, Node node) {
  if (node.id.empty()) node.id = new_uuid_v4();
  list.push_back(node);
  return node;
}

Result<void> validate_via(const std::vector<Node>& list, std::string_view edited_id,
                          const std::optional<std::string>& via) {
  if (!via || via->empty()) return {};
  if (*via == edited_id) return fail(std::string(texts::kViaSelf));
  auto find = [&](std::string_view id) {
    return std::find_if(list.begin(), list.end(), [&](const Node& n) { return n.id == id; });
  };
  if (find(*via) == list.end()) return fail(std::string(texts::kViaMissing));
  // Every step adds a new id, so the walk ends within list.size() + 1 steps.
  std::unordered_set<std::string> visited;
  std::string current = *via;
  while (true) {
    if (!visited.insert(current).second) return fail(std::string(texts::kViaLoop));
    auto node = find(current);
    if (node == list.end()) return {};
    if (!node->via || node->via->empty()) return {};
    if (*node->via == edited_id) return fail(std::string(texts::kViaLoop));
    current = *node->via;
  }
}

namespace {

// The first node with the id, or end.
std::vector<Node>::iterator find_node(std::vector<Node>& list, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const Node& n) { return n.id == id; });
}

// Saves nodes.json and answers the node, or the save error.
void save_and_answer(Call& call, AppState& state, const Node& node) {
  if (auto saved = save_nodes(state); !saved) return respond_error(call.responder, saved.error());
  respond_node(call.responder, node);
}

void node_list(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  std::string answer;
  {
    // Written straight from the locked list rather than from a copy of
    // every node: about as quick as the copy alone (a few ms for 10,000
    // nodes), and the answer is the list as it stood under the lock.
    auto list = (*state)->nodes->lock();
    answer = nodes_to_json(*list);
  }
  call.responder.ok(std::move(answer));
}

void node_add(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto node = read_node(call, "node");
  if (!node) return respond_error(call.responder, node.error());
  Node stored;
  {
    auto list = (*state)->nodes->lock();
    // Only a new node's upstream is checked; a caller-given id is taken as is.
    if (node->id.empty()) {
      if (auto valid = validate_via(*list, "", node->via); !valid) {
        return respond_error(call.responder, valid.error());
      }
    }
    stored = insert_node(*list, std::move(*node));
  }
  save_and_answer(call, **state, stored);
}

void node_update(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto node = read_node(call, "node");
  if (!node) return respond_error(call.responder, node.error());
  Node updated = std::move(*node);
  {
    auto list = (*state)->nodes->lock();
    auto stored = find_node(*list, updated.id);
    if (stored == list->end()) return call.responder.error(std::string(texts::kNodeNotFound));
    updated.name = std::string(trim_unicode(updated.name));
    updated.address = std::string(trim_unicode(updated.address));
    if (updated.name.empty()) return call.responder.error(std::string(texts::kNodeNameEmpty));
    if (updated.address.empty()) {
      return call.responder.error(std::string(texts::kNodeAddressEmpty));
    }
    if (updated.port == 0) return call.responder.error(std::string(texts::kNodePortInvalid));
    // The subscription and the upstream are changed only by their own commands.
    updated.sub_id = stored->sub_id;
    updated.via = stored->via;
    *stored = updated;
  }
  save_and_answer(call, **state, updated);
}

void node_rename(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto id = read_text(call, "id");
  if (!id) return respond_error(call.responder, id.error());
  auto name = read_text(call, "name");
  if (!name) return respond_error(call.responder, name.error());
  const std::string trimmed(trim_unicode(*name));
  if (trimmed.empty()) return call.responder.error(std::string(texts::kNodeNameEmpty));
  Node renamed;
  {
    auto list = (*state)->nodes->lock();
    auto stored = find_node(*list, *id);
    if (stored == list->end()) return call.responder.error(std::string(texts::kNodeNotFound));
    stored->name = trimmed;
    renamed = *stored;
  }
  save_and_answer(call, **state, renamed);
}

void node_chain_set(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto id = read_text(call, "id");
  if (!id) return respond_error(call.responder, id.error());
  auto via = read_optional_text(call, "via");
  if (!via) return respond_error(call.responder, via.error());
  if (*via && (*via)->empty()) via->reset();
  Node changed;
  {
    auto list = (*state)->nodes->lock();
    auto stored = find_node(*list, *id);
    if (stored == list->end()) return call.responder.error(std::string(texts::kNodeNotFound));
    if (auto valid = validate_via(*list, *id, *via); !valid) {
      return respond_error(call.responder, valid.error());
    }
    stored->via = *via;
    changed = *stored;
  }
  save_and_answer(call, **state, changed);
}

void node_delete(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto id = read_text(call, "id");
  if (!id) return respond_error(call.responder, id.error());
  AppState& app = **state;

  std::size_t removed = 0;
  {
    auto list = app.nodes->lock();
    const auto before = list->size();
    std::erase_if(*list, [&](const Node& n) { return n.id == *id; });
    removed = before - list->size();
    for (Node& node : *list) {
      if (node.via && *node.via == *id) node.via.reset();
    }
  }

  // Only a subscription that held the node and has none left goes: one that
  // was just added, or whose refresh failed or found only duplicates, has an
  // empty list without having lost anything.
  bool subscriptions_changed = false;
  {
    auto subs = app.subscriptions->lock();
    std::erase_if(*subs, [&](Sub& sub) {
      if (std::find(sub.node_ids.begin(), sub.node_ids.end(), *id) == sub.node_ids.end()) {
        return false;
      }
      subscriptions_changed = true;
      return !remove_node_from_sub(*id, sub);
    });
  }

  if (auto saved = save_nodes(app); !saved) return respond_error(call.responder, saved.error());
  if (subscriptions_changed) {
    if (auto saved = save_subscriptions(app); !saved) {
      return respond_error(call.responder, saved.error());
    }
  }
  respond_bool(call.responder, removed > 0);
}

void node_chain_path(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto id = read_text(call, "id");
  if (!id) return respond_error(call.responder, id.error());
  const std::vector<Node> copy = (*state)->nodes->snapshot();
  auto chain = resolve_chain(copy, *id);
  if (!chain) return respond_error(call.responder, chain.error());
  respond_string_list(call.responder, chain_node_names(*chain));
}

}  // namespace

std::vector<CommandRow> node_command_rows() {
  return {
      {"node_list", Runs::kMainThread, &node_list},
      {"node_add", Runs::kMainThread, &node_add},
      {"node_update", Runs::kMainThread, &node_update},
      {"node_rename", Runs::kMainThread, &node_rename},
      {"node_delete", Runs::kMainThread, &node_delete},
      {"node_chain_set", Runs::kMainThread, &node_chain_set},
      {"node_chain_path", Runs::kMainThread, &node_chain_path},
  };
}

}  // namespace vantrel::commands
