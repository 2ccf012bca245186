#include "http/connection/connection.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "http/support/address.hpp"
#include "platform/log.hpp"

namespace tamsel::http {

namespace {

// How long, and how much, a connection answered before its request was read whole goes on
// reading what the client still sends before it closes. The amount covers what is usually
// on its way already when the client sees the answer (the socket buffers of both ends, a few
// MiB), so that those bytes do not reset the connection before the client has read it; a
// client that sends on regardless is cut off soon after.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = std::size_t{8} << 20;

}  // namespace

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
  enterStage(Stage::Head);
  if (!server_->willStartConnection(*this)) {
    TAMSEL_LOG(Error, "Too many connections being answered: refusing socket %i", descriptor_);
    teardown(false);
    return false;
  }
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
  readBuffer_ = ReadBuffer::acquire();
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
  operationStarted_ = std::chrono::steady_clock::now();
  operationTimed_ = true;
  updateDeadline();
  if (timerArmed_ && timer_.expiry() <= deadline_) {
    return;  // it fires first and re-arms itself for the new deadline
  }
  waitForDeadline();
}

void Connection::updateDeadline() {
  using Clock = std::chrono::steady_clock;
  if (lingering_) {
    deadline_ = lingerDeadline_;
    deadlineMessage_ = nullptr;  // the client was answered: the end of lingering is no fault
    return;
  }
  const auto& limits = server_->limits();
  // Under pressure every wait is cut short, so that connections held open without progress
  // make room for clients that are being served.
  const bool pressed = server_->isUnderConnectionPressure();
  deadline_ = operationStarted_ +
              (pressed ? std::min(limits.idleTimeout, limits.pressureTimeout) : limits.idleTimeout);
  deadlineMessage_ = "No activity on socket %i in time, closing";
  const auto bound = [this](Clock::time_point limit, const char* message) {
    if (limit < deadline_) {
      deadline_ = limit;
      deadlineMessage_ = message;
    }
  };
  constexpr const char* kHeadLate = "Request head not complete in time on socket %i, closing";
  if (headDeadline_) {
    bound(*headDeadline_, kHeadLate);
  }
  const Progress current = progress();
  if (current.stage == Stage::Head && pressed) {
    bound(current.since + limits.pressureTimeout, kHeadLate);
  } else if (current.stage == Stage::Body) {
    bound(bodyDeadline(pressed ? std::min(limits.bodyTimeout, limits.pressureTimeout)
                               : limits.bodyTimeout),
          "Request body arriving too slowly on socket %i, closing");
  }
}

std::chrono::steady_clock::time_point Connection::bodyDeadline(
    std::chrono::milliseconds grace) const {
  const Progress body = progress();
  const auto keepingUp = std::chrono::milliseconds(
      body.bodyBytes / std::max<std::uint64_t>(server_->limits().minimumBodyRate, 1) * 1000);
  return body.since + std::max(grace, keepingUp);
}

Connection::Progress Connection::progress() const {
  return {stage_.load(std::memory_order_relaxed),
          std::chrono::steady_clock::time_point(
              std::chrono::steady_clock::duration(stageSince_.load(std::memory_order_relaxed))),
          bodyBytes_.load(std::memory_order_relaxed)};
}

void Connection::enterStage(Stage stage) {
  stageSince_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                    std::memory_order_relaxed);
  stage_.store(stage, std::memory_order_relaxed);
}

void Connection::shed(const char* reason) {
  // Marked at once, so that the next newcomer does not pick the same connection again.
  stage_.store(Stage::Closing, std::memory_order_relaxed);
  asio::post(socket_.get_executor(), [self = shared_from_this(), reason] {
    if (!self->ended_) {
      TAMSEL_LOG(Warning, reason, self->descriptor_);
      self->end();
    }
  });
}

void Connection::waitForDeadline() {
  timerArmed_ = true;
  // The timer wakes at least once per pressure timeout all the same, so that pressure that
  // arises while an operation waits shortens that wait too.
  timer_.expires_at(
      std::min(deadline_, std::chrono::steady_clock::now() + server_->limits().pressureTimeout));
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
  updateDeadline();
  if (std::chrono::steady_clock::now() < deadline_) {
    waitForDeadline();  // a later operation, or a longer deadline: wait on
    return;
  }
  timedOut_ = true;
  if (deadlineMessage_ != nullptr) {
    TAMSEL_LOG(Error, deadlineMessage_, descriptor_);
  }
  // The pending operation completes with operation_aborted and sees timedOut_.
  std::error_code ignored;
  socket_.cancel(ignored);
}

void Connection::readSome(std::size_t maxLength, ReadStep step) {
  const std::size_t length = std::min(maxLength, kReadBufferSize);
  if (inlineDepth_ < kMaxInlineDepth && !ended_) {
    // Usually the bytes are there already: taken at once, they need no wait, no deadline
    // and no trip through the event loop. Anything else (none yet, the end, an error) is
    // left to the asynchronous read, which meets it again and reports it.
    const ssize_t count = ::recv(descriptor_, readBuffer_.data(), length, MSG_DONTWAIT);
    if (count > 0) {
      const InlineStep inlineStep(*this);
      const std::string_view bytes(readBuffer_.data(), static_cast<std::size_t>(count));
      didReadBytes(bytes);
      (this->*step)(true, bytes);
      return;
    }
  }
  armDeadline();
  socket_.async_read_some(
      asio::buffer(readBuffer_.data(), length),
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
        const std::string_view bytes(readBuffer_.data(), count);
        didReadBytes(bytes);
        (this->*step)(true, bytes);
      });
}

void Connection::write(std::size_t pieceCount, WriteStep step) {
  writeCount_ = pieceCount;
  std::size_t sent = 0;
  if (inlineDepth_ < kMaxInlineDepth && !ended_) {
    // As with reads: a socket with room takes the bytes at once, and the step follows
    // without a wait; what it does not take is left to the asynchronous write.
    std::array<iovec, 4> pieces{};
    std::size_t total = 0;
    for (std::size_t i = 0; i < pieceCount; ++i) {
      pieces[i] = {const_cast<char*>(writeViews_[i].data()), writeViews_[i].size()};
      total += writeViews_[i].size();
    }
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieceCount;
    const ssize_t count = ::sendmsg(descriptor_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count >= 0 && static_cast<std::size_t>(count) == total) {
      const InlineStep inlineStep(*this);
      didWriteBytes(std::span<const std::string_view>(writeViews_.data(), writeCount_));
      (this->*step)(true);
      return;
    }
    sent = count > 0 ? static_cast<std::size_t>(count) : 0;
  }
  armDeadline();
  // The buffer array travels with the operation; unused places stay empty, and the bytes
  // sent already are left out.
  std::array<asio::const_buffer, 4> buffers;
  for (std::size_t i = 0; i < pieceCount; ++i) {
    const std::size_t skipped = std::min(sent, writeViews_[i].size());
    sent -= skipped;
    buffers[i] = asio::buffer(writeViews_[i].data() + skipped, writeViews_[i].size() - skipped);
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

void Connection::closeAfterResponse(bool written) {
  if (!written || inputComplete_ || ended_) {
    end();
    return;
  }
  // The client was answered before its request was read whole (a body refused unread, a
  // head refused halfway) and may still be sending. A close with its bytes unread would
  // reset the connection, and the reset destroys the answer before the client reads it. So
  // the sending side is shut (the client reads the end of the answer), and what the client
  // still sends is dropped until it closes too, within a bound of time and bytes.
  std::error_code error;
  socket_.shutdown(asio::socket_base::shutdown_send, error);
  if (error) {
    end();
    return;
  }
  enterStage(Stage::Closing);
  lingering_ = true;
  lingerDeadline_ = std::chrono::steady_clock::now() + kLingerTime;
  drainInput();
}

void Connection::drainInput() {
  armDeadline();
  socket_.async_read_some(
      asio::buffer(readBuffer_.data(), kReadBufferSize),
      [this, self = shared_from_this()](const std::error_code& error, std::size_t count) {
        disarmDeadline();
        drained_ += count;
        if (error || timedOut_ || ended_ || drained_ >= kLingerBytes) {
          end();
          return;
        }
        drainInput();
      });
}

void Connection::end() {
  if (ended_) {
    return;
  }
  teardown(opened_);
}

void Connection::closeOpenBodies() {
  // A request or response class of the application's may hold files or other resources that
  // its close releases, so close runs on every way out: a timeout, a peer gone, a shed.
  if (requestBodyOpen_) {
    closeRequestBody();
  }
  if (responseOpened_) {
    responseOpened_ = false;
    guarded("closing the response body", [this] { response_->performClose(); });
  }
}

void Connection::teardown(bool runCloseHook) {
  if (ended_) {
    return;
  }
  ended_ = true;
  if (timerArmed_) {
    timer_.cancel();
  }
  closeOpenBodies();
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
