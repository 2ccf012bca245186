/*
 * Implements the loopback wire-test client and the response helpers used with it. The client keeps
 * one socket and one buffer that only grows. readSome() does a single poll-and-recv against an
 * absolute deadline and records why it stopped; readAtLeast() and readAll() loop over it and each
 * return the whole buffer received so far across calls. parseResponse() splits raw bytes into
 * status line, fields and body, and decodeChunked() unframes a chunked body on its own.
 * closedPort() finds a free loopback port by binding to port 0.
 */
#include "tests/support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tamsel::test {

RawClient::RawClient(std::uint16_t port, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    return;
  }
  int rc = -1;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  // A failed connect leaves fd_ at -1, so isConnected() reports it and the destructor does not
  // close the descriptor twice.
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would kill the test process. Partial sends loop until every byte is out.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawClient::sendInPieces(std::string_view bytes, std::size_t pieceSize,
                             std::chrono::milliseconds pause) {
  // A pieceSize of 0 is raised to 1 so the loop still makes progress.
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  while (!bytes.empty()) {
    const std::size_t length = std::min(pieceSize, bytes.size());
    if (!send(bytes.substr(0, length))) {
      return false;
    }
    bytes.remove_prefix(length);
    // No pause follows the last piece, so sending 10 bytes in pieces of 4 pauses twice, not three
    // times.
    if (!bytes.empty() && pause.count() > 0) {
      // The pause is the point of the test (a slow sender), not a wait for an event.
      std::this_thread::sleep_for(pause);
    }
  }
  return true;
}

void RawClient::shutdownSend() {
  ::shutdown(fd_, SHUT_WR);
}

bool RawClient::readSome(std::chrono::steady_clock::time_point deadline) {
  // The remaining time is recomputed from the absolute deadline on every call, so retries after
  // EINTR never extend the total wait.
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) {
    timedOut_ = true;
    return false;
  }
  pollfd descriptor{fd_, POLLIN, 0};
  const int ready = ::poll(&descriptor, 1, static_cast<int>(remaining.count()));
  if (ready < 0) {
    // An interrupted poll returns true, so the caller's loop retries with a smaller remaining
    // time.
    return errno == EINTR;
  }
  if (ready == 0) {
    timedOut_ = true;
    return false;
  }
  char buffer[16384];
  const ssize_t count = ::recv(fd_, buffer, sizeof(buffer), 0);
  if (count < 0) {
    // Interruption or a spurious wakeup is not an end; the caller keeps reading.
    if (errno == EINTR || errno == EAGAIN) {
      return true;
    }
    // Any other receive error ends the stream, and only ECONNRESET is reported as a reset.
    reset_ = errno == ECONNRESET;
    closed_ = true;
    return false;
  }
  if (count == 0) {
    closed_ = true;
    return false;
  }
  received_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::string RawClient::readAtLeast(std::size_t count, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  timedOut_ = false;
  // count is measured against everything received on this client, including earlier reads.
  // timedOut_ is cleared per call, but closed_ stays set, so after the peer closes later calls
  // return the buffer at once.
  while (fd_ >= 0 && !closed_ && received_.size() < count && readSome(end)) {
  }
  return received_;
}

std::string RawClient::readAll(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  timedOut_ = false;
  while (fd_ >= 0 && !closed_ && readSome(end)) {
  }
  return received_;
}

std::optional<std::string> ParsedResponse::field(std::string_view name) const {
  for (const auto& [fieldName, value] : fields) {
    // Names match only when their lengths are equal and strncasecmp agrees, so "content-length"
    // finds "Content-Length" but "Content" does not. The first match in wire order wins.
    if (fieldName.size() == name.size() &&
        ::strncasecmp(fieldName.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ParsedResponse::fieldNames() const {
  std::vector<std::string> names;
  for (const auto& entry : fields) {
    names.push_back(entry.first);
  }
  return names;
}

std::optional<ParsedResponse> parseResponse(std::string_view raw) {
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    return std::nullopt;
  }
  ParsedResponse response;
  // The head keeps the CRLF of its last line, so every line in the loop below ends in a CRLF that
  // find() can locate.
  std::string_view head = raw.substr(0, headEnd + 2);
  response.body = std::string(raw.substr(headEnd + 4));
  std::size_t lineEnd = head.find("\r\n");
  response.statusLine = std::string(head.substr(0, lineEnd));
  // In "HTTP/1.1 200 OK" the code starts at offset 9; a line shorter than 12 characters leaves
  // statusCode at 0.
  if (response.statusLine.size() >= 12) {
    response.statusCode = std::atoi(response.statusLine.c_str() + 9);
  }
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    const std::size_t colon = line.find(':');
    // A head line without a colon makes the whole response unparseable rather than being skipped.
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    // Only leading spaces and tabs are stripped; trailing whitespace stays in the value.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    response.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return response;
}

std::optional<std::string> decodeChunked(std::string_view framed) {
  std::string body;
  while (true) {
    const std::size_t lineEnd = framed.find("\r\n");
    // An empty size line, or one with no CRLF, counts as broken framing.
    if (lineEnd == std::string_view::npos || lineEnd == 0) {
      return std::nullopt;
    }
    std::size_t size = 0;
    // Each character must be a hex digit, so chunk extensions after ";" are rejected. The shift
    // check stops the size from overflowing before the multiply.
    for (const char c : framed.substr(0, lineEnd)) {
      const int digit = std::isxdigit(static_cast<unsigned char>(c))
                            ? (std::isdigit(static_cast<unsigned char>(c))
                                   ? c - '0'
                                   : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10))
                            : -1;
      if (digit < 0 || size > (SIZE_MAX >> 4)) {
        return std::nullopt;
      }
      size = size * 16 + static_cast<std::size_t>(digit);
    }
    framed.remove_prefix(lineEnd + 2);
    if (size == 0) {
      // After the zero-size chunk only the final CRLF may remain, so trailer fields are rejected.
      // For example, "5\r\nhello\r\n0\r\n\r\n" decodes to "hello".
      return framed == "\r\n" ? std::optional<std::string>(body) : std::nullopt;
    }
    // The chunk's data must be followed by CRLF exactly where its declared size ends.
    if (framed.size() < size + 2 || framed.substr(size, 2) != "\r\n") {
      return std::nullopt;
    }
    body.append(framed.substr(0, size));
    framed.remove_prefix(size + 2);
  }
}

std::uint16_t closedPort() {
  // Binding to port 0 makes the kernel pick a free port. getsockname reads it back, and closing
  // the socket leaves it unused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tamsel::test
