/*
 * Checks how a node list and a selected id become a chain of hops. resolve_chain follows the via
 * links upstream from the selected node and returns the nodes with the entry hop first and the
 * selected node last, or an error when a link loops or leads to an id that is not in the list.
 * chain_node_names then turns such a chain into names in the same order.
 */
#include "core/config_gen/chain.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "texts.hpp"
#include "unit/config_gen/test_nodes.hpp"

namespace vantrel {
namespace {

// Without a name the node is called after its id, so linked("a", "b") is named "name of a". The id
// has to be stored first, because the parameter is moved from by the time the name is built from
// node.id.
Node linked(std::string id, std::optional<std::string> via, std::string name = "") {
  Node node = testing_nodes::bare(Protocol::Socks5);
  node.id = std::move(id);
  node.name = name.empty() ? "name of " + node.id : std::move(name);
  node.via = std::move(via);
  return node;
}

std::vector<std::string> ids_of(const std::vector<Node>& chain) {
  std::vector<std::string> ids;
  for (const Node& node : chain) ids.push_back(node.id);
  return ids;
}

// A row expects either a chain or an error. An empty error marks success, so a failing row leaves
// chain_ids at its default.
struct ResolveCase {
  const char* name;
  std::vector<Node> nodes;
  std::string selected;
  std::vector<std::string> chain_ids = {};  // empty when an error is expected
  std::string_view error = {};
};

TEST(ResolveChain, FollowsLinksOrRefusesWithTheRightText) {
  // In the row a to b to c to b the walk never returns to a, so comparing with the selected node
  // alone would not end it; nodes met on the way count too. Ids are matched exactly: "B" and " b "
  // do not find "b", and the result is the same error as for a deleted node.
  const std::vector<ResolveCase> cases = {
      {.name = "no via", .nodes = {linked("a", std::nullopt)}, .selected = "a", .chain_ids = {"a"}},
      {.name = "empty via means none",
       .nodes = {linked("a", "")},
       .selected = "a",
       .chain_ids = {"a"}},
      {.name = "three hops come out entry first",
       .nodes = {linked("a", "b"), linked("b", "c"), linked("c", std::nullopt)},
       .selected = "a",
       .chain_ids = {"c", "b", "a"}},
      {.name = "selecting the middle ignores nodes below it",
       .nodes = {linked("a", "b"), linked("b", "c"), linked("c", std::nullopt)},
       .selected = "b",
       .chain_ids = {"c", "b"}},
      {.name = "a node reached through itself",
       .nodes = {linked("a", "a")},
       .selected = "a",
       .error = texts::kChainLoop},
      {.name = "two nodes pointing at each other",
       .nodes = {linked("a", "b"), linked("b", "a")},
       .selected = "a",
       .error = texts::kChainLoop},
      {.name = "a loop further up wins over nothing else",
       .nodes = {linked("a", "b"), linked("b", "c"), linked("c", "b")},
       .selected = "a",
       .error = texts::kChainLoop},
      {.name = "upstream deleted",
       .nodes = {linked("a", "b")},
       .selected = "a",
       .error = texts::kChainNodeDeleted},
      {.name = "selected node not in list",
       .nodes = {linked("a", std::nullopt)},
       .selected = "x",
       .error = texts::kChainNodeDeleted},
      {.name = "empty list", .nodes = {}, .selected = "a", .error = texts::kChainNodeDeleted},
      {.name = "via differs by case",
       .nodes = {linked("a", "B"), linked("b", std::nullopt)},
       .selected = "a",
       .error = texts::kChainNodeDeleted},
      {.name = "via with blanks around the id",
       .nodes = {linked("a", " b "), linked("b", std::nullopt)},
       .selected = "a",
       .error = texts::kChainNodeDeleted},
  };
  for (const ResolveCase& row : cases) {
    SCOPED_TRACE(row.name);
    const auto chain = resolve_chain(row.nodes, row.selected);
    if (row.error.empty()) {
      ASSERT_TRUE(chain) << chain.error().message;
      EXPECT_EQ(ids_of(*chain), row.chain_ids);
    } else {
      ASSERT_FALSE(chain);
      EXPECT_EQ(chain.error().message, row.error);
    }
  }
}

TEST(ResolveChain, TheFirstNodeWithARepeatedIdIsUsedEverywhere) {
  // Each lookup takes the first match. The first a leads to the first up, which has no via and
  // ends the chain. Taking the second a would give one hop, and taking the second up, which points
  // back to a, would give a loop.
  const std::vector<Node> nodes = {
      linked("a", "up", "first a"), linked("a", std::nullopt, "second a"),
      linked("up", std::nullopt, "first up"), linked("up", "a", "second up")};
  const auto chain = resolve_chain(nodes, "a");
  ASSERT_TRUE(chain) << chain.error().message;
  EXPECT_EQ(chain_node_names(*chain), (std::vector<std::string>{"first up", "first a"}));
}

TEST(ResolveChain, ReturnsFullCopiesAndLeavesTheListAlone) {
  // The upstream node carries credentials and alpn so that a copy which dropped fields would fail
  // the whole-node comparison.
  Node upstream = testing_nodes::with_credentials(Protocol::Trojan);
  upstream.id = "up";
  upstream.alpn = {"h2"};
  Node selected = linked("a", "up");
  const std::vector<Node> nodes = {selected, upstream};
  const std::vector<Node> before = nodes;
  const auto chain = resolve_chain(nodes, "a");
  ASSERT_TRUE(chain);
  // The list has the selected node first and the chain has it last, so the order comes from the
  // links and not from the list.
  EXPECT_EQ(*chain, (std::vector<Node>{upstream, selected}));
  EXPECT_EQ(nodes, before);
}

TEST(ChainNodeNames, AreInChainOrder) {
  const std::vector<Node> nodes = {linked("a", "b", "Alpha"), linked("b", "c", "Beta"),
                                   linked("c", std::nullopt, "Gamma")};
  const auto chain = resolve_chain(nodes, "a");
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain_node_names(*chain), (std::vector<std::string>{"Gamma", "Beta", "Alpha"}));
  // An empty chain gives no names rather than an error.
  EXPECT_TRUE(chain_node_names({}).empty());
}

}  // namespace
}  // namespace vantrel
