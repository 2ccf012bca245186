#include "http/server/accepted_socket.hpp"

#include <unistd.h>

namespace tamsel::http {
namespace {

/// Asio tells a socket it was handed apart from one it opened by flags of its implementation
/// that it offers no way to set: a handed socket "may have been duplicated" and is made
/// non-blocking again before its first operation. Both are untrue of an accepted descriptor
/// only this process holds, so this adopter corrects them after the assignment.
class AdoptedSocket : public asio::ip::tcp::socket {
 public:
  explicit AdoptedSocket(const asio::any_io_executor& executor) : asio::ip::tcp::socket(executor) {}

  void adopt(const asio::ip::tcp& protocol, int descriptor, asio::error_code& error) {
    assign(protocol, descriptor, error);
    if (!error) {
      namespace ops = asio::detail::socket_ops;
      auto& state = impl_.get_implementation().state_;
      state =
          static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::internal_non_blocking);
    }
  }
};

}  // namespace

asio::ip::tcp::socket adoptAcceptedSocket(const asio::any_io_executor& executor,
                                          const asio::ip::tcp& protocol, int descriptor,
                                          asio::error_code& error) {
  AdoptedSocket socket(executor);
  socket.adopt(protocol, descriptor, error);
  if (error) {
    ::close(descriptor);
  }
  return asio::ip::tcp::socket(std::move(static_cast<asio::ip::tcp::socket&>(socket)));
}

}  // namespace tamsel::http
