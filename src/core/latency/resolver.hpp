#pragma once
// Name resolution for the latency tests, behind an interface so that tests
// can give any answer (a slow one, a failure, several addresses) without a
// name server.

#include <asio/ip/address.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel {

struct ResolveError {
  std::string text;  // the lookup error's text
  // The lookup failed for want of a file descriptor; the caller tries again
  // later instead of reporting it.
  bool out_of_descriptors = false;
};

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // Blocking; called on one of the prober's lookup threads, several at once. The
  // addresses in the resolver's order (stream sockets, any family); an empty
  // list is a valid answer.
  virtual std::expected<std::vector<asio::ip::address>, ResolveError> resolve(
      const std::string& host) = 0;
};

// The system resolver (getaddrinfo). An error reads as the resolver's message;
// a system error as "<message> (os error <code>)".
std::shared_ptr<HostResolver> make_system_resolver();

}  // namespace vantrel
