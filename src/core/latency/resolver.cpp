/*
 * Looks up host names with getaddrinfo and turns its linked list into asio addresses. A failure
 * for want of a file descriptor is marked apart from the others, so that the caller can tell it
 * from a name that does not resolve.
 */
#include "core/latency/resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "util/os_error.hpp"

namespace vantrel {
namespace {

class SystemResolver : public HostResolver {
 public:
  std::expected<std::vector<asio::ip::address>, ResolveError> resolve(
      const std::string& host) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo lists the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (code != 0) {
      if (code == EAI_SYSTEM) {
        // Only EAI_SYSTEM leaves its reason in errno, which is read first because later calls may
        // change it.
        const int error = errno;
        return std::unexpected(
            ResolveError{os_error_text(error), error == EMFILE || error == ENFILE});
      }
      return std::unexpected(ResolveError{::gai_strerror(code), false});
    }
    std::vector<asio::ip::address> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &v4->sin_addr, bytes.size());
        addresses.emplace_back(asio::ip::address_v4(bytes));
      } else if (entry->ai_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
        // The scope id names the network interface; a link-local address cannot be connected to
        // without it.
        addresses.emplace_back(asio::ip::address_v6(bytes, v6->sin6_scope_id));
      }
    }
    ::freeaddrinfo(list);
    return addresses;
  }
};

}  // namespace

std::shared_ptr<HostResolver> make_system_resolver() { return std::make_shared<SystemResolver>(); }

}  // namespace vantrel
