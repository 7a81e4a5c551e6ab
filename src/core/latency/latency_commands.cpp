/*
 * Runs the two latency commands over the shared node list. Each copies what it needs under the
 * node lock, hands the targets to the prober and returns; the prober's callback then moves the
 * rest to the blocking pool through finish_on_pool. There the results are written into the list,
 * the list is saved and the answer is sent. The list may change while a measurement runs, so
 * results are matched to nodes by id, never by position or pointer.
 */
#include "core/latency/latency_commands.hpp"

#include <exception>
#include <optional>
#include <vector>

#include "records/node.hpp"
#include "records/stores.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

// Gives the nodes as one JSON array in list order; an empty list gives "[]".
std::string nodes_json(const std::vector<Node>& nodes) {
  std::string out = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) out.push_back(',');
    serialize_node(nodes[i], out);
  }
  out.push_back(']');
  return out;
}

// Runs the finishing step (store, save, answer) on the blocking pool, since it
// writes a file; an exception answers the job-failure text.
void finish_on_pool(Runtime& runtime, std::function<void(Result<std::string>)> done,
                    std::function<Result<std::string>()> step) {
  runtime.spawn_blocking([done = std::move(done), step = std::move(step)] {
    // Holds a failure until the step has given its result, so there is a valid answer to send on
    // every path. The callback runs after the try block, so an exception it throws is not turned
    // into a second answer.
    Result<std::string> answer = fail(format_text(texts::kLatencyJobFailed, "no answer"));
    try {
      answer = step();
    } catch (const std::exception& error) {
      answer = fail(format_text(texts::kLatencyJobFailed, error.what()));
    }
    done(std::move(answer));
  });
}

}  // namespace

void latency_test(std::shared_ptr<AppState> state, LatencyProber& prober, std::string node_id,
                  std::chrono::milliseconds timeout,
                  std::function<void(Result<std::string>)> done) {
  // A copy, so that the lock can go before the slow measurement starts. It stays empty when no
  // node has the id.
  std::optional<Node> copy;
  {
    auto nodes = state->nodes->lock();
    for (const Node& node : *nodes) {
      if (node.id == node_id) {
        copy = clone_node(node);
        break;
      }
    }
  }
  if (!copy) {
    done(fail(std::string(texts::kNodeNotFound)));
    return;
  }
  // Built before the call below, which moves the copy into its callback.
  LatencyTarget target{copy->address, copy->port};
  Runtime& runtime = prober.runtime();
  prober.measure(
      std::move(target), timeout,
      [state = std::move(state), &runtime, node = std::move(*copy), node_id = std::move(node_id),
       done = std::move(done)](LatencyOutcome outcome) mutable {
        if (!outcome) {
          done(fail(std::move(outcome.error())));
          return;
        }
        finish_on_pool(runtime, std::move(done),
                       [state, node = std::move(node), node_id,
                        ms = *outcome]() mutable -> Result<std::string> {
                         {
                           // The node may have been removed meanwhile. Then nothing is stored, but
                           // the save still runs and the answer is still the copy with its new
                           // latency.
                           auto nodes = state->nodes->lock();
                           for (Node& stored : *nodes) {
                             if (stored.id == node_id) {
                               stored.latency_ms = ms;
                               break;
                             }
                           }
                         }
                         if (auto saved = save_nodes(*state); !saved) {
                           return std::unexpected(saved.error());
                         }
                         // The answer comes from the copy taken at the start, so changes made to
                         // the stored node during the measurement do not show in it.
                         node.latency_ms = ms;
                         return node_to_json(node);
                       });
      });
}

void latency_test_all(std::shared_ptr<AppState> state, LatencyProber& prober,
                      std::chrono::milliseconds timeout,
                      std::function<void(Result<std::string>)> done) {
  // The two lists are filled side by side under one lock: ids[i] names the node behind targets[i],
  // and the outcomes come back in the same order.
  std::vector<std::string> ids;
  std::vector<LatencyTarget> targets;
  {
    auto nodes = state->nodes->lock();
    ids.reserve(nodes->size());
    targets.reserve(nodes->size());
    for (const Node& node : *nodes) {
      ids.push_back(node.id);
      targets.push_back(LatencyTarget{node.address, node.port});
    }
  }
  Runtime& runtime = prober.runtime();
  prober.measure_all(std::move(targets), timeout,
                     [state = std::move(state), &runtime, ids = std::move(ids),
                      done = std::move(done)](std::vector<LatencyOutcome> outcomes) mutable {
                       finish_on_pool(runtime, std::move(done),
                                      [state, ids = std::move(ids),
                                       outcomes = std::move(outcomes)]() -> Result<std::string> {
                                        {
                                          auto nodes = state->nodes->lock();
                                          for (std::size_t i = 0; i < ids.size(); ++i) {
                                            // A failed measurement leaves the stored latency as it
                                            // was. With ids a, b, c and outcomes 12, failure, 40,
                                            // a gets 12, c gets 40 and b keeps its old value.
                                            if (!outcomes[i]) continue;
                                            for (Node& stored : *nodes) {
                                              if (stored.id == ids[i]) {
                                                stored.latency_ms = *outcomes[i];
                                                break;
                                              }
                                            }
                                          }
                                        }
                                        if (auto saved = save_nodes(*state); !saved)
                                          return std::unexpected(saved.error());
                                        // Taken after the save, so it also holds nodes that were
                                        // added during the run and lacks those removed.
                                        return nodes_json(state->nodes->snapshot());
                                      });
                     });
}

}  // namespace vantrel
