/*
 * Releases the connection, then polls for the connect lock until a steady-clock deadline.
 */
#include "shell/exit_rule.hpp"

#include <thread>

#include "core/connection/connect.hpp"
#include "state/app_state.hpp"

namespace vantrel::shell {

std::unique_lock<std::mutex> final_exit(AppState& state, std::chrono::milliseconds connect_limit) {
  release_connection_for_exit(state);
  std::unique_lock connect_lock(state.connect_mutex, std::defer_lock);
  const auto deadline = std::chrono::steady_clock::now() + connect_limit;
  // The lock is tried before the clock is read, so a limit of zero still gets one attempt.
  while (!connect_lock.try_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return connect_lock;
}

}  // namespace vantrel::shell
