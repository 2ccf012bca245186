#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

namespace tamsel::http {

/// Wraps a descriptor accepted with SOCK_NONBLOCK | SOCK_CLOEXEC, and owned by nobody else,
/// in a socket on `executor`. Unlike a socket Asio accepts or is given, it costs no system
/// call beyond registering with the event loop: Asio knows the descriptor is already
/// non-blocking (no ioctl before the first operation) and that no duplicate of it exists (its
/// close needs no deregistration, the kernel drops a closed descriptor from the loop). On
/// failure the descriptor is closed and `error` set.
asio::ip::tcp::socket adoptAcceptedSocket(const asio::any_io_executor& executor,
                                          const asio::ip::tcp& protocol, int descriptor,
                                          asio::error_code& error);

}  // namespace tamsel::http
