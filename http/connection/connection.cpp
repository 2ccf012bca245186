#include "http/connection/connection.hpp"

#include <algorithm>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "http/support/address.hpp"
#include "http/support/log.hpp"

namespace tamsel::http {

Connection::Connection(std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
                       std::optional<SocketAddress> localAddress, SocketAddress remoteAddress)
    : server_(std::move(server)),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      localAddress_(localAddress),
      remoteAddress_(remoteAddress),
      descriptor_(socket_.is_open() ? static_cast<int>(socket_.native_handle()) : -1) {}

Connection::~Connection() {
  // Normally end() has run; this covers a connection dropped with an operation still
  // pending (its executor shut down), which must still be counted out.
  teardown(false);
}

bool Connection::start() {
  server_->willStartConnection(*this);
  counted_ = true;
  if (!open()) {
    teardown(false);
    return false;
  }
  opened_ = true;
  if (server_->authenticationBasicAccounts()) {
    authentication_ = Authentication::Basic;
  } else if (server_->authenticationDigestAccounts()) {
    authentication_ = Authentication::Digest;
  }
  // Heads and small bodies go out in one write each; waiting for more data (Nagle) would only
  // add latency to a connection that sends one response.
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  readBuffer_ = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
  readHead();
  return true;
}

bool Connection::isUsingIPv6() const {
  return localAddress_.has_value() && localAddress_->family() == AF_INET6;
}

std::string Connection::localAddressString() const {
  return localAddress_ ? addressString(*localAddress_, true) : std::string();
}

std::string Connection::remoteAddressString() const {
  return addressString(remoteAddress_, true);
}

void Connection::didReadBytes(std::string_view bytes) {
  totalBytesRead_ += bytes.size();
}

void Connection::didWriteBytes(std::span<const std::string_view> pieces) {
  for (const auto& piece : pieces) {
    totalBytesWritten_ += piece.size();
  }
}

Url Connection::rewriteRequestURL(const Url& url, const std::string&, const HeaderMap&) {
  return url;
}

void Connection::armDeadline() {
  const auto& limits = server_->limits();
  deadline_ = std::chrono::steady_clock::now() + limits.idleTimeout;
  if (headDeadline_) {
    deadline_ = std::min(deadline_, *headDeadline_);
  }
  operationTimed_ = true;
  if (timerArmed_ && timer_.expiry() <= deadline_) {
    return;  // it fires first and re-arms itself for the new deadline
  }
  waitForDeadline();
}

void Connection::waitForDeadline() {
  timerArmed_ = true;
  timer_.expires_at(deadline_);
  std::weak_ptr<Connection> weak = weak_from_this();
  timer_.async_wait([weak](const std::error_code& error) {
    if (auto self = weak.lock()) {
      self->onDeadline(error);
    }
  });
}

void Connection::onDeadline(const std::error_code& error) {
  if (error) {
    return;  // replaced by a wait for an earlier deadline, or cancelled at teardown
  }
  timerArmed_ = false;
  if (ended_ || !operationTimed_) {
    return;  // no operation is pending: the next one arms the timer again
  }
  if (std::chrono::steady_clock::now() < deadline_) {
    waitForDeadline();  // the pending operation started after this wait was armed
    return;
  }
  timedOut_ = true;
  if (headDeadline_ && std::chrono::steady_clock::now() >= *headDeadline_) {
    TAMSEL_LOG(Error, "Request head not complete in time on socket %i, closing", descriptor_);
  } else {
    TAMSEL_LOG(Error, "No activity on socket %i in time, closing", descriptor_);
  }
  // The pending operation completes with operation_aborted and sees timedOut_.
  std::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::readSome(std::size_t maxLength, ReadStep step) {
  armDeadline();
  const std::size_t length = std::min(maxLength, kReadBufferSize);
  socket_.async_read_some(
      asio::buffer(readBuffer_.get(), length),
      [this, self = shared_from_this(), step](const std::error_code& error, std::size_t count) {
        disarmDeadline();
        if (timedOut_ || ended_) {
          end();
          return;
        }
        if (error == asio::error::eof) {
          if (totalBytesRead_ == 0) {
            TAMSEL_LOG(Warning, "No data received from socket %i", descriptor_);
          } else {
            TAMSEL_LOG(Error, "No more data available on socket %i", descriptor_);
          }
          (this->*step)(false, {});
          return;
        }
        if (error) {
          if (error != asio::error::operation_aborted) {
            TAMSEL_LOG(Error, "Error while reading from socket %i: %s (%i)", descriptor_,
                       error.message().c_str(), error.value());
          }
          (this->*step)(false, {});
          return;
        }
        const std::string_view bytes(readBuffer_.get(), count);
        didReadBytes(bytes);
        (this->*step)(true, bytes);
      });
}

void Connection::write(std::size_t pieceCount, WriteStep step) {
  armDeadline();
  writeCount_ = pieceCount;
  // The buffer array travels with the operation; unused places stay empty.
  std::array<asio::const_buffer, 4> buffers;
  for (std::size_t i = 0; i < pieceCount; ++i) {
    buffers[i] = asio::buffer(writeViews_[i].data(), writeViews_[i].size());
  }
  // Asio sends with MSG_NOSIGNAL, so a peer that has gone away yields EPIPE, not SIGPIPE.
  asio::async_write(
      socket_, buffers,
      [this, self = shared_from_this(), step](const std::error_code& error, std::size_t) {
        disarmDeadline();
        if (timedOut_ || ended_) {
          end();
          return;
        }
        if (error) {
          if (error != asio::error::operation_aborted) {
            TAMSEL_LOG(Error, "Error while writing to socket %i: %s (%i)", descriptor_,
                       error.message().c_str(), error.value());
          }
          (this->*step)(false);
          return;
        }
        didWriteBytes(std::span<const std::string_view>(writeViews_.data(), writeCount_));
        (this->*step)(true);
      });
}

void Connection::end() {
  if (ended_) {
    return;
  }
  teardown(opened_);
}

void Connection::teardown(bool runCloseHook) {
  if (ended_) {
    return;
  }
  ended_ = true;
  timer_.cancel();
  if (socket_.is_open()) {
    std::error_code error;
    socket_.close(error);
    if (error) {
      TAMSEL_LOG(Error, "Failed closing socket %i for connection: %s (%i)", descriptor_,
                 error.message().c_str(), error.value());
    }
  }
  if (runCloseHook) {
    close();
  }
  if (counted_) {
    server_->didEndConnection(*this);
  }
}

}  // namespace tamsel::http
