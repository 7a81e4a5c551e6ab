#pragma once
// The socket basics the loopback helpers of this folder share.

#include <netinet/in.h>

#include <cstdint>

namespace vantrel::test::detail {

sockaddr_in loopback_address(std::uint16_t port);

// A listening socket on 127.0.0.1:0 (the kernel picks the port); throws
// std::system_error when the socket cannot be made.
int listen_on_free_port(int backlog);

std::uint16_t bound_port(int fd);

}  // namespace vantrel::test::detail
