#pragma once
// The latency commands over the shared node list: measure, store the
// successes in `latency_ms` (found again by id, first match), save
// nodes.json, answer. The node lock is taken only for copies and for setting
// results, never while a measurement runs or while saving.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/latency/tcp_latency.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

struct LatencyTimeouts {
  std::chrono::milliseconds one{5'000};  // latency_test
  std::chrono::milliseconds all{3'000};  // latency_test_all, per node
};

// Answers, once and on a runtime thread, the tested node's JSON object with
// its new latency, or texts::kNodeNotFound, the outcome text of a failed
// measurement (nothing stored, no save), or a failed save's text.
void latency_test(std::shared_ptr<AppState> state, LatencyProber& prober, std::string node_id,
                  std::chrono::milliseconds timeout, std::function<void(Result<std::string>)> done);

// Measures every node (at most the prober's bound at once), stores the
// successes, always saves nodes.json, and answers the list as it then is, or
// a failed save's text.
void latency_test_all(std::shared_ptr<AppState> state, LatencyProber& prober,
                      std::chrono::milliseconds timeout,
                      std::function<void(Result<std::string>)> done);

}  // namespace vantrel
