/*
 * Checks the node commands by sending JSON payloads through a dispatcher and comparing the answer,
 * the nodes in memory and the nodes on disk. Tests seed the list straight into the shared state,
 * run commands by name and look at the result. Nodes refer to each other by id through via, so
 * much here is about those links: which are accepted, which form a loop, and what happens to them
 * when a node is deleted. validate_via, which checks a link, is also called directly. In case
 * tables run against one fixture, later rows see the changes of earlier ones.
 */
#include "commands/node_commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "records/stores.hpp"
#include "texts.hpp"
#include "unit/commands/command_bench.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

Node make_node(std::string id, std::string name, std::optional<std::string> via = std::nullopt) {
  Node node;
  node.id = std::move(id);
  node.name = std::move(name);
  node.protocol = Protocol::Trojan;
  node.address = "203.0.113.7";
  node.port = 443;
  node.password = "secret";
  node.via = std::move(via);
  return node;
}

std::string node_arg(const Node& node) { return R"({"node":)" + node_to_json(node) + "}"; }

// The 4 is the version digit and [89ab] the variant digit of a random UUID. regex_match needs the
// whole string to fit, and upper case is refused.
bool is_uuid_v4(const std::string& id) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, uuid);
}

class NodeCommands : public test::CommandBench {
 protected:
  // Replaces the whole list in memory and does not save it, so what saved_nodes returns later was
  // written by a command. The lock is held until the end of the statement.
  void put_nodes(std::vector<Node> nodes) { *state_->nodes->lock() = std::move(nodes); }
  std::vector<Node> nodes() { return state_->nodes->snapshot(); }
  std::vector<Node> saved_nodes() { return load_nodes(state_->data_dir); }
};

TEST_F(NodeCommands, ListAnswersEveryNodeInOrder) {
  EXPECT_EQ(ok("node_list"), "[]");
  put_nodes({make_node("b", "B"), make_node("a", "A")});
  EXPECT_EQ(ok("node_list"), "[" + node_to_json(make_node("b", "B")) + "," +
                                 node_to_json(make_node("a", "A")) + "]");
  EXPECT_EQ(nodes_to_json({}), "[]");
}

TEST_F(NodeCommands, AddGivesANewNodeAFreshIdEachTimeAndSaves) {
  const Node fresh = make_node("", "  ");  // stored as given: no trimming, no checks
  Node zero_port = fresh;
  zero_port.port = 0;
  const std::string first = ok("node_add", node_arg(zero_port));
  // The same payload again: an empty id asks for a new one on each call, so this makes a second
  // node and not an update.
  const std::string second = ok("node_add", node_arg(zero_port));
  auto list = nodes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(is_uuid_v4(list[0].id)) << list[0].id;
  EXPECT_TRUE(is_uuid_v4(list[1].id)) << list[1].id;
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(list[0].name, "  ");
  EXPECT_EQ(list[0].port, 0);
  EXPECT_EQ(first, node_to_json(list[0]));
  EXPECT_EQ(second, node_to_json(list[1]));
  EXPECT_EQ(saved_nodes(), list);
}

TEST_F(NodeCommands, AddKeepsAGivenIdEvenWhenTakenAndLookupsFindTheFirst) {
  put_nodes({make_node("dup", "first")});
  ok("node_add", node_arg(make_node("dup", "second")));
  ASSERT_EQ(nodes().size(), 2u);
  // Two nodes now share the id; the rename takes the first match and leaves the second alone.
  ok("node_rename", R"({"id":"dup","name":"renamed"})");
  EXPECT_EQ(nodes()[0].name, "renamed");
  EXPECT_EQ(nodes()[1].name, "second");
}

TEST_F(NodeCommands, AddChecksTheUpstreamOfANewNodeOnly) {
  put_nodes({make_node("a", "A")});
  struct Case {
    std::optional<std::string> via;
    std::string id;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {.via = "gone", .id = "", .error = std::string(texts::kViaMissing)},
      {.via = "gone", .id = "given", .error = std::nullopt},  // a given id is not checked
      {.via = std::nullopt, .id = "", .error = std::nullopt},
      {.via = "", .id = "", .error = std::nullopt},
      {.via = "a", .id = "", .error = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.via.value_or("<absent>") + " id=" + c.id);
    // Taken anew for each row because accepted nodes stay: the list grows from 1 to 5 over the
    // table.
    const auto before = nodes().size();
    auto answer = call("node_add", node_arg(make_node(c.id, "N", c.via)));
    if (c.error) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.body, *c.error);
      EXPECT_EQ(nodes().size(), before);
    } else {
      EXPECT_TRUE(answer.ok) << answer.body;
      EXPECT_EQ(nodes().size(), before + 1);
    }
  }
}

TEST_F(NodeCommands, UpdateChecksInOrderAndKeepsTheStoredUpstreamAndSubscription) {
  Node stored = make_node("n", "Old", "up");
  stored.sub_id = "sub-1";
  put_nodes({make_node("up", "Up"), stored});
  struct Case {
    std::string_view label;
    std::string id;
    std::string name;
    std::string address;
    std::uint16_t port;
    std::string_view expected;
  };
  // The first three rows also break a rule that is checked later, so the expected text shows which
  // check came first. In the last row port 0 is the one fault.
  const Case cases[] = {
      {.label = "lookup first",
       .id = "nope",
       .name = "",
       .address = "",
       .port = 0,
       .expected = texts::kNodeNotFound},
      {.label = "name before address",
       .id = "n",
       .name = " \t",
       .address = "\xE3\x80\x80",
       .port = 1,
       .expected = texts::kNodeNameEmpty},
      {.label = "address before port",
       .id = "n",
       .name = "ok",
       .address = " ",
       .port = 0,
       .expected = texts::kNodeAddressEmpty},
      {.label = "port",
       .id = "n",
       .name = "ok",
       .address = "h",
       .port = 0,
       .expected = texts::kNodePortInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Node sent = make_node(c.id, c.name);
    sent.address = c.address;
    sent.port = c.port;
    EXPECT_EQ(error("node_update", node_arg(sent)), c.expected);
    EXPECT_EQ(nodes()[1], stored);
  }

  // The sent via and sub_id are ignored, and "other" is no error although no such node exists. The
  // name and address are trimmed, including the two bytes before the first space; latency and
  // remark are taken as sent.
  Node sent = make_node("n", "\xC2\xA0 New \n", "other");
  sent.address = "  example.org ";
  sent.sub_id = "sub-2";
  sent.latency_ms = 42;
  sent.remark = "r";
  const std::string answer = ok("node_update", node_arg(sent));
  Node expected = sent;
  expected.name = "New";
  expected.address = "example.org";
  expected.via = "up";
  expected.sub_id = "sub-1";
  EXPECT_EQ(answer, node_to_json(expected));
  EXPECT_EQ(nodes()[1], expected);
  EXPECT_EQ(saved_nodes(), nodes());
}

TEST_F(NodeCommands, RenameTrimsAndChecksTheNameBeforeTheLookup) {
  put_nodes({make_node("n", "Old")});
  // Both faults at once: the blank name is reported first, the reverse of node_update, which looks
  // the node up first.
  EXPECT_EQ(error("node_rename", R"({"id":"nope","name":"  "})"), texts::kNodeNameEmpty);
  EXPECT_EQ(error("node_rename", R"({"id":"nope","name":"x"})"), texts::kNodeNotFound);
  EXPECT_EQ(error("node_rename", R"({"id":"n"})"),
            format_text(texts::kInvalidArgs, "name", "node_rename",
                        format_text(texts::kMissingRequiredKey, "node_rename", "name")));
  // Outer spaces go and the one inside the name stays; the unknown key x is ignored.
  const std::string answer = ok("node_rename", R"({"id":"n","name":"  东京 1 ","x":1})");
  Node expected = make_node("n", "东京 1");
  EXPECT_EQ(answer, node_to_json(expected));
  EXPECT_EQ(saved_nodes(), std::vector<Node>{expected});
}

TEST_F(NodeCommands, ChainSetValidatesTheUpstream) {
  // a -> b; c has no upstream.
  put_nodes({make_node("a", "A", "b"), make_node("b", "B"), make_node("c", "C", "gone")});
  struct Case {
    std::string_view payload;
    std::optional<std::string_view> error;
    std::optional<std::string> via_after = std::nullopt;  // of the node named by id
  };
  // The rows build on each other. b via a is a loop while a -> b stands; b via c then gives b -> c
  // -> gone, and the next row unlinks b again. null, an empty string and a missing key each leave
  // the node without a link. The id with a space in front is not trimmed, so it is not found.
  const Case cases[] = {
      {.payload = R"({"id":"x","via":"a"})", .error = texts::kNodeNotFound},
      {.payload = R"({"id":"a","via":"a"})", .error = texts::kViaSelf},
      {.payload = R"({"id":"b","via":"a"})", .error = texts::kViaLoop},
      {.payload = R"({"id":"b","via":"missing"})", .error = texts::kViaMissing},
      // An upstream whose own chain ends in a deleted node is accepted.
      {.payload = R"({"id":"b","via":"c"})", .error = std::nullopt, .via_after = "c"},
      {.payload = R"({"id":"b","via":null})", .error = std::nullopt, .via_after = std::nullopt},
      {.payload = R"({"id":"a","via":""})", .error = std::nullopt, .via_after = std::nullopt},
      {.payload = R"({"id":"a"})", .error = std::nullopt, .via_after = std::nullopt},
      {.payload = R"({"id":"a","via":" b"})", .error = texts::kViaMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto before = nodes();
    auto answer = call("node_chain_set", c.payload);
    if (c.error) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.body, *c.error);
      EXPECT_EQ(nodes(), before);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.body;
    const std::string id = json::Value::parse(c.payload)["id"];
    auto list = nodes();
    auto it = std::find_if(list.begin(), list.end(), [&](const Node& n) { return n.id == id; });
    EXPECT_EQ(it->via, c.via_after);
    EXPECT_EQ(answer.body, node_to_json(*it));
  }
  EXPECT_EQ(saved_nodes(), nodes());
}

TEST(ValidateVia, WalksUpTheLinks) {
  const std::vector<Node> list = {make_node("a", "A", "b"), make_node("b", "B", "c"),
                                  make_node("c", "C"), make_node("d", "D", "d2"),
                                  make_node("d2", "D2", "d")};
  struct Case {
    std::string_view edited;
    std::optional<std::string> via;
    std::optional<std::string_view> error;
  };
  // The walk goes up from via and reports a loop at the edited node or at a node met before.
  // Without the second stop, starting from d would run forever, since x is not part of that loop.
  const Case cases[] = {
      {.edited = "c", .via = "a", .error = texts::kViaLoop},  // a -> b -> c
      {.edited = "x", .via = "a", .error = std::nullopt},     // ends at c
      {.edited = "x", .via = "d", .error = texts::kViaLoop},  // d <-> d2 met twice
      {.edited = "", .via = "a", .error = std::nullopt},      // a new node
      {.edited = "", .via = "", .error = std::nullopt},
      {.edited = "b", .via = "b", .error = texts::kViaSelf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edited) + " via " + c.via.value_or("<none>"));
    auto result = validate_via(list, c.edited, c.via);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, *c.error);
    } else {
      // The text after << is evaluated just when the check fails, so error() is not read from a
      // good result.
      EXPECT_TRUE(result.has_value()) << result.error().message;
    }
  }
}

TEST_F(NodeCommands, ChainPathNamesTheHopsEntryFirst) {
  put_nodes({make_node("a", "A", "b"), make_node("b", "B \"2\""), make_node("c", "C", "gone")});
  // The upstream b comes first and the node asked for comes last. The quotes in b's name must be
  // escaped in the JSON answer.
  EXPECT_EQ(ok("node_chain_path", R"({"id":"a"})"), R"(["B \"2\"","A"])");
  EXPECT_EQ(ok("node_chain_path", R"({"id":"b"})"), R"(["B \"2\""])");
  // A broken chain is an error here, although node_chain_set accepts an upstream with such a
  // chain. An unknown id gives the same text.
  EXPECT_EQ(error("node_chain_path", R"({"id":"c"})"), texts::kChainNodeDeleted);
  EXPECT_EQ(error("node_chain_path", R"({"id":"nope"})"), texts::kChainNodeDeleted);
}

// The subscription rule: only a subscription that held the deleted node and
// has no node left is dropped.
TEST_F(NodeCommands, DeleteDropsOnlySubscriptionsItEmptied) {
  // v has x as its upstream, so deleting x must also clear that link.
  put_nodes({make_node("x", "X"), make_node("y", "Y"), make_node("v", "V", "x")});
  *state_->subscriptions->lock() = {
      Sub{.id = "only-x", .url = "u1", .node_ids = {"x", "x"}},
      Sub{.id = "never-refreshed", .url = "u2"},
      Sub{.id = "x-and-y", .url = "u3", .node_ids = {"x", "y"}},
      Sub{.id = "only-y", .url = "u4", .node_ids = {"y"}},
  };
  // only-x lists x twice; both entries go, it is left empty and is dropped. never-refreshed was
  // empty before, so it stays, and x-and-y keeps y.
  EXPECT_EQ(ok("node_delete", R"({"id":"x","extra":true})"), "true");
  const auto list = nodes();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "y");
  EXPECT_EQ(list[1].via, std::nullopt);  // lost its deleted upstream
  const std::vector<Sub> expected = {
      Sub{.id = "never-refreshed", .url = "u2"},
      Sub{.id = "x-and-y", .url = "u3", .node_ids = {"y"}},
      Sub{.id = "only-y", .url = "u4", .node_ids = {"y"}},
  };
  EXPECT_EQ(state_->subscriptions->snapshot(), expected);
  EXPECT_EQ(load_subscriptions(state_->data_dir), expected);
  EXPECT_EQ(saved_nodes(), list);

  // An unknown id removes nothing, still rewrites nodes.json and keeps the
  // empty subscription.
  std::filesystem::remove(state_->data_dir / "nodes.json");
  // The file was removed just above, so equal content below can come from this call alone.
  EXPECT_EQ(ok("node_delete", R"({"id":"x"})"), "false");
  EXPECT_EQ(saved_nodes(), list);
  EXPECT_EQ(state_->subscriptions->snapshot(), expected);
}

TEST_F(NodeCommands, FailedSaveIsAnsweredAndTheChangeStaysInMemory) {
  put_nodes({make_node("n", "Old")});
  break_data_dir();
  const std::string text = error("node_rename", R"({"id":"n","name":"New"})");
  // Just the fixed part of the system error is compared, as its number and words depend on the
  // platform.
  EXPECT_NE(text.find("(os error "), std::string::npos) << text;
  // No rollback: the rename holds in memory though the caller got an error. The delete below
  // behaves the same.
  EXPECT_EQ(nodes()[0].name, "New");
  EXPECT_NE(error("node_delete", R"({"id":"n"})").find("(os error "), std::string::npos);
  EXPECT_TRUE(nodes().empty());
}

TEST_F(NodeCommands, NodeArgumentErrorsNeverReachTheBody) {
  EXPECT_EQ(error("node_add", "{}"),
            format_text(texts::kInvalidArgs, "node", "node_add",
                        format_text(texts::kMissingRequiredKey, "node_add", "node")));
  // 65536 is one above the largest 16-bit port, so it is written into the text instead of the
  // node. 10 is the length of "port":443.
  std::string big = node_arg(make_node("n", "N"));
  big.replace(big.find("\"port\":443"), 10, "\"port\":65536");
  EXPECT_TRUE(
      error("node_update", big).starts_with("invalid args `node` for command `node_update`: "));
  EXPECT_TRUE(nodes().empty());
}

}  // namespace
}  // namespace vantrel::commands
