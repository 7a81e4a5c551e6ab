#pragma once
// The shared state the connect benchmarks start from: a fresh data folder,
// an in-memory desktop proxy, the build's test engine, two free loopback
// ports and one node.

#include <filesystem>
#include <memory>

#include "records/node.hpp"
#include "state/app_state.hpp"

namespace vantrel::bench {

std::shared_ptr<AppState> connect_state(const std::filesystem::path& data_dir, Node node);

}  // namespace vantrel::bench
