#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::test {

/// A blocking loopback TCP client for wire tests: connects to 127.0.0.1 or ::1, sends bytes
/// (whole or in pieces with a pause between) and reads until the peer closes, always under a
/// deadline so a hung server fails the test instead of hanging it.
class RawClient {
 public:
  /// Connects to 127.0.0.1 (or ::1 when ipv6) on port; isConnected() tells whether it worked.
  explicit RawClient(std::uint16_t port, bool ipv6 = false);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool isConnected() const { return fd_ >= 0; }

  /// Sends all bytes; false when the peer reset or closed the connection.
  bool send(std::string_view bytes);

  /// Sends bytes in pieces of pieceSize with a pause between pieces; false on a send error.
  bool sendInPieces(std::string_view bytes, std::size_t pieceSize, std::chrono::milliseconds pause);

  /// Shuts down the sending side so the peer reads end of stream.
  void shutdownSend();

  /// Reads until at least `count` bytes in total have arrived, the peer closes or the
  /// deadline passes; returns everything read so far (also kept for readAll()).
  std::string readAtLeast(std::size_t count, std::chrono::milliseconds deadline);

  /// Reads everything until the peer closes, or the deadline passes (then timedOut() is true).
  std::string readAll(std::chrono::milliseconds deadline = std::chrono::seconds(10));

  /// True when the last read stopped at its deadline rather than at end of stream.
  bool timedOut() const { return timedOut_; }

  /// True when the last read ended with a connection reset rather than an orderly close.
  bool wasReset() const { return reset_; }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string received_;
  bool timedOut_ = false;
  bool reset_ = false;
  bool closed_ = false;
};

/// A loopback port where nothing listens (nothing did a moment ago).
std::uint16_t closedPort();

/// A response split into its parts: status line, header fields in wire order, body bytes.
struct ParsedResponse {
  std::string statusLine;
  int statusCode = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  /// Value of the first field with this name (case-insensitive), if any.
  std::optional<std::string> field(std::string_view name) const;
  /// Field names in the order they were sent.
  std::vector<std::string> fieldNames() const;
};

/// Splits raw response bytes at the first CRLFCRLF; nullopt when there is no complete head.
/// The body is returned as sent (still chunk-framed if the response was chunked).
std::optional<ParsedResponse> parseResponse(std::string_view raw);

/// Decodes a chunked body; nullopt on malformed framing or a missing last-chunk.
std::optional<std::string> decodeChunked(std::string_view framed);

}  // namespace tamsel::test
