#include "core/connection/auto_connect.hpp"

#include <algorithm>
#include <mutex>

#include "core/connection/connect.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {

void auto_connect_last(const std::shared_ptr<AppState>& state, Runtime& runtime) {
  using namespace std::chrono_literals;
  runtime.clock().sleep_for(800ms);
  AppState& app = *state;
  // The user connected meanwhile: this start has its connection already.
  if (app.conn_active.load() == 1) return;
  const auto last = load_last_connection(app.data_dir);
  if (!last) return;
  bool known = false;
  {
    auto nodes = app.nodes->lock();
    known = std::any_of(nodes->begin(), nodes->end(),
                        [&](const Node& node) { return node.id == last->node_id; });
  }
  if (!known) {
    push_log(*app.log_ring, std::string(texts::kAutoNodeGone));
    remove_last_connection(app.data_dir);
    return;
  }
  std::unique_lock connecting(app.connect_mutex);
  // A connect of the user's that was in progress has finished by now.
  if (app.conn_active.load() == 1) return;
  const auto connected = connect_node(state, runtime, last->node_id, connecting);
  connecting.unlock();
  if (!connected) {
    push_log(*app.log_ring, format_text(texts::kAutoFailed, connected.error().message));
    return;
  }
  // A stop arrived during the connect and won: nothing is connected.
  if (connected->state != ConnState::Running) return;
  push_log(*app.log_ring,
           format_text(texts::kAutoConnected, connected->node_name.value_or(std::string())));
  if (app.tray != nullptr) (void)app.tray->set_connected(true);
}

void start_auto_connect(std::shared_ptr<AppState> state, Runtime& runtime) {
  runtime.post_blocking(
      [state = std::move(state), &runtime] { auto_connect_last(state, runtime); });
}

}  // namespace vantrel
