#pragma once
// The two local inbound ports: whether they are free, freeing them from a
// leftover engine of ours, and waiting until a started engine answers.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "records/log_ring.hpp"
#include "runtime/clock.hpp"
#include "util/result.hpp"

namespace vantrel {

// True when a listener can be bound to 127.0.0.1:`port` (backlog 128) and
// nothing answers a connect there. The connect matters because the engine
// listens with SO_REUSEPORT, so a failing bind alone does not tell. The
// test listener sets SO_REUSEADDR, as the engine does, so connections left
// in TIME_WAIT by an engine that just ended do not count as taken.
bool port_free(std::uint16_t port);

// Whether 127.0.0.1:`port` accepts a TCP connection within `limit`.
bool port_answers(std::uint16_t port, std::chrono::milliseconds limit);

// What makes a process one of our own engines.
struct EngineIdentity {
  // The resolved sidecar executable.
  std::filesystem::path sidecar;
  // Our engine configuration file (`runtime/xray-config.json`).
  std::filesystem::path config_file;
};

// Ends (SIGKILL) every process of the current user that is one of our
// engines: its executable is the sidecar, or its command line is exactly
// the one our connect uses (`<program> run -config <our configuration
// file>`), as an engine started through a wrapper that replaced itself
// shows. A process that merely names our file among other arguments, or a
// file whose name starts with it, is left alone, as is every other process
// whatever its name. Reports nothing.
void kill_stale_xray(const EngineIdentity& engine);

// Ok at once when both ports are free. Otherwise logs the "taken" line,
// runs kill_stale_xray and tests up to 12 times, 150 ms apart (sleeping on
// `clock`); ok with the "cleaned" line, or the error text naming both
// ports. Blocks the calling thread.
Result<void> ensure_ports_free(std::uint16_t socks_port, std::uint16_t http_port, LogRing& log,
                               Clock& clock, const EngineIdentity& engine);

// Tries the SOCKS port, then the HTTP port, until both answer in one
// attempt (true) or 5 whole seconds of `clock` have passed (false). Each
// connect is bounded by the time left, at most 500 ms; 100 ms of sleep
// follow a failed attempt. Blocks the calling thread.
bool wait_ports_ready(std::uint16_t socks_port, std::uint16_t http_port, Clock& clock);

}  // namespace vantrel
