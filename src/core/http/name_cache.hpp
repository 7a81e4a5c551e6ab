#pragma once
// Host names looked up for the HTTP client once for many requests and many
// threads. libcurl's own resolver starts a thread for every look-up, polls
// it (at first every millisecond, then four times a second) for as long as
// the name server takes, and keeps answers per handle, one handle per
// thread; the geo lookups of a long node list ask the same three hosts
// thousands of times from many threads, so they paid a look-up per request
// and kept waking up while a slow name server made them wait. Here:
//   - a name is looked up by one thread at a time; whoever needs it
//     meanwhile waits for that answer, asleep, until it comes or the
//     caller's own time limit passes (the look-up then goes on for the
//     next caller);
//   - addresses are kept for a minute (libcurl's own cache time);
//   - the name server's definite "no such name" is kept for
//     a few seconds, so a list of requests to a name that does not exist
//     does not ask it again for each one; any other failure (no name server
//     reachable, a time-out) is not kept.
// Thread: any. Look-ups run on threads of their own, which outlive the cache
// if they must (they share only their own state with it).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"

namespace vantrel {

// What one look-up of a name found.
struct NameAnswer {
  enum class Kind {
    kFound,       // `addresses`, numeric, in the resolver's order
    kNoSuchName,  // the name server's definite answer
    kFailed,      // anything else
  };
  Kind kind = Kind::kFailed;
  std::vector<std::string> addresses{};
};

// One look-up of a name, blocking; called on a thread of its own.
using NameLookup = std::function<NameAnswer(const std::string& host)>;

// The system resolver (getaddrinfo), for stream sockets, IPv6 and IPv4 when
// the system has IPv6 at all, IPv4 only otherwise (as libcurl asks).
NameAnswer system_name_lookup(const std::string& host);

// How long an answer serves later callers.
struct NameKeeping {
  std::chrono::milliseconds found{60'000};
  std::chrono::milliseconds missing{5'000};
};

class NameCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NameCache(NameLookup lookup = system_name_lookup,
                     std::function<Clock::time_point()> now = Clock::now,
                     NameKeeping keeping = NameKeeping{});
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;

  // The addresses of `host`, waiting (asleep) until `deadline` at most.
  // Errors read as libcurl's: "Could not resolve host: <host>", and
  // "Resolving timed out after <n> milliseconds" when the deadline passed
  // first (n counted from this call).
  Result<std::vector<std::string>> resolve(const std::string& host, Clock::time_point deadline);

 private:
  struct Flight;

  NameLookup lookup_;
  std::function<Clock::time_point()> now_;
  NameKeeping keeping_;
  std::mutex mutex_;
  // The latest look-up of each name, under way or done.
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace vantrel
