#include "core/http/name_cache.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <system_error>
#include <thread>

#include "util/format.hpp"

namespace vantrel {

// One look-up: written once by its thread, read by every caller that
// waited for it and by later callers while it is fresh.
struct NameCache::Flight {
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool done = false;
  NameAnswer answer;
  Clock::time_point finished{};
};

namespace {

// libcurl asks for IPv6 addresses too only where an IPv6 socket can be made.
bool system_has_ipv6() {
  static const bool has = [] {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }();
  return has;
}

}  // namespace

NameAnswer system_name_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = system_has_ipv6() ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code == EAI_NONAME) return NameAnswer{.kind = NameAnswer::Kind::kNoSuchName};
  if (code != 0) return NameAnswer{.kind = NameAnswer::Kind::kFailed};
  NameAnswer answer{.kind = NameAnswer::Kind::kFound};
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) {
        answer.addresses.emplace_back(text);
      }
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
        std::string address = text;
        // A link-local address is only usable with its interface.
        if (v6->sin6_scope_id != 0) address += "%" + std::to_string(v6->sin6_scope_id);
        answer.addresses.push_back(std::move(address));
      }
    }
  }
  ::freeaddrinfo(list);
  if (answer.addresses.empty()) answer.kind = NameAnswer::Kind::kFailed;
  return answer;
}

NameCache::NameCache(NameLookup lookup, std::function<Clock::time_point()> now,
                     NameKeeping keeping)
    : lookup_(std::move(lookup)), now_(std::move(now)), keeping_(keeping) {}

Result<std::vector<std::string>> NameCache::resolve(const std::string& host,
                                                    Clock::time_point deadline) {
  const auto called = Clock::now();
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Flight>& latest = flights_[host];
    bool join = false;
    if (latest) {
      std::lock_guard state(latest->mutex);
      const auto age = now_() - latest->finished;
      join = !latest->done ||
             (latest->answer.kind == NameAnswer::Kind::kFound && age < keeping_.found) ||
             (latest->answer.kind == NameAnswer::Kind::kNoSuchName && age < keeping_.missing);
    }
    if (!join) {
      latest = std::make_shared<Flight>();
      try {
        std::thread([flight = latest, lookup = lookup_, now = now_, host] {
          NameAnswer answer = lookup(host);
          const auto at = now();
          {
            std::lock_guard state(flight->mutex);
            flight->answer = std::move(answer);
            flight->finished = at;
            flight->done = true;
          }
          flight->finished_signal.notify_all();
        }).detach();
      } catch (const std::system_error&) {
        // No thread to be had: this look-up fails, the next caller tries again.
        latest->finished = now_();
        latest->done = true;
      }
    }
    flight = latest;
  }
  std::unique_lock state(flight->mutex);
  if (!flight->finished_signal.wait_until(state, deadline, [&] { return flight->done; })) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - called);
    return fail(format_text("Resolving timed out after {} milliseconds", waited.count()));
  }
  if (flight->answer.kind == NameAnswer::Kind::kFound) return flight->answer.addresses;
  return fail("Could not resolve host: " + host);
}

}  // namespace vantrel
