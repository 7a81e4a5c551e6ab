#pragma once
// TCP latency of a server: the name lookup plus the TCP handshake, measured
// straight from this machine (never through a proxy), nothing sent or read;
// the socket is closed the moment it is connected.
//
// The measurements run on the shared runtime: connects are non-blocking
// asio operations on the worker pool, each bounded by a timer, and only a
// host name that is not an IP literal goes to the resolver, on the prober's
// own lookup threads (LookupThreads), never on the runtime's pools. A prober
// admits a bounded number of measurements at once, sized from the open-file
// limit; the rest wait for a slot. A measurement that finds no descriptor
// free (EMFILE, ENFILE) goes back to the queue and is started again later
// instead of being reported as failed, until its own time-out has passed
// since it was asked for: then it answers texts::kLatencyConnectFailed with
// the shortage's text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/latency/resolver.hpp"
#include "runtime/clock.hpp"

namespace vantrel {

class Runtime;
namespace latency_detail {
struct Queue;
}  // namespace latency_detail

// Whole milliseconds, or one of the outcome texts: texts::kLatencyTimeout,
// kLatencyConnectFailed, kLatencyResolveFailed, kLatencyNoAddress.
using LatencyOutcome = std::expected<std::uint64_t, std::string>;

// Elapsed time truncated to whole milliseconds; 0 when `end` is not later.
std::uint64_t elapsed_whole_ms(Clock::TimePoint start, Clock::TimePoint end);

struct LatencyTarget {
  std::string address;  // used exactly as stored: not trimmed, no brackets removed
  std::uint16_t port = 0;
};

class LatencyProber {
 public:
  // `max_in_flight` 0: sized from the open-file limit (latency_in_flight_limit).
  // The prober must outlive every measurement it started, and the runtime
  // must outlive the prober.
  LatencyProber(Runtime& runtime, std::shared_ptr<HostResolver> resolver,
                std::size_t max_in_flight = 0);
  ~LatencyProber();
  LatencyProber(const LatencyProber&) = delete;
  LatencyProber& operator=(const LatencyProber&) = delete;

  // One measurement; `done` runs once, on a runtime thread.
  void measure(LatencyTarget target, std::chrono::milliseconds timeout,
               std::function<void(LatencyOutcome)> done);
  // Every target; `done` runs once with the outcomes in target order.
  void measure_all(std::vector<LatencyTarget> targets, std::chrono::milliseconds timeout,
                   std::function<void(std::vector<LatencyOutcome>)> done);

  Runtime& runtime();
  std::size_t max_in_flight() const;
  // The most measurements that held a socket at once so far.
  std::size_t peak_in_flight() const;
  // Measurements put back because no descriptor was free.
  std::size_t descriptor_retries() const;

 private:
  std::shared_ptr<latency_detail::Queue> impl_;
};

// Raises the soft open-file limit to the hard limit where the system allows
// it; call once at start-up, before threads open files. Answers the soft
// limit in force afterwards.
std::uint64_t raise_open_file_limit();

// How many measurements may hold a socket at once: the soft open-file limit
// less the descriptors already open and a reserve for the rest of the
// program, at least 1 and at most 16,384.
std::size_t latency_in_flight_limit();

}  // namespace vantrel
