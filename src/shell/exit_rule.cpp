#include "shell/exit_rule.hpp"

#include <memory>

#include "core/connection/system_proxy.hpp"
#include "state/app_state.hpp"

namespace vantrel::shell {

std::unique_lock<std::mutex> final_exit(AppState& state, std::chrono::milliseconds reap_limit) {
  std::unique_lock connect_lock(state.connect_mutex);
  std::shared_ptr<ChildProcess> child;
  {
    auto slot = state.xray_child->lock();
    child = std::move(*slot);
    *slot = nullptr;
  }
  if (child) {
    (void)child->kill();
    (void)child->wait_for(reap_limit);
  }
  restore_system_proxy(state);
  return connect_lock;
}

}  // namespace vantrel::shell
