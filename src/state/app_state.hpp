#pragma once
// The one record of shared state of the running program. The setup hook
// builds it once; every command body and background task shares it. Each
// field has its own lock; the only nesting is subscriptions, then nodes (the
// subscription refresh). Store writers take their list's lock themselves, so
// callers release it before saving.

#include <filesystem>
#include <memory>
#include <vector>

#include "records/log_ring.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "records/sub.hpp"
#include "util/guarded.hpp"

namespace vantrel {

struct AppState {
  // Chosen at start-up and never changed.
  std::filesystem::path data_dir;
  Shared<std::vector<Node>> nodes = make_shared_guarded<std::vector<Node>>();
  Shared<Settings> settings = make_shared_guarded<Settings>();
  Shared<std::vector<Sub>> subscriptions = make_shared_guarded<std::vector<Sub>>();
  std::shared_ptr<LogRing> log_ring = std::make_shared<LogRing>();
};

}  // namespace vantrel
