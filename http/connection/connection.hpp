#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "http/connection/chunked_decoder.hpp"
#include "http/connection/read_buffer.hpp"
#include "http/connection/request_head_parser.hpp"
#include "http/connection/response_head.hpp"
#include "http/server/handler.hpp"
#include "http/server/server.hpp"
#include "http/support/socket_address.hpp"
#include "platform/thread_block_cache.hpp"

namespace tamsel::http {

/// Serves one accepted socket for exactly one request: reads the head, matches a handler,
/// receives the body, has the request processed, writes the response and closes. It keeps
/// itself alive through its one pending operation or handler completion, and runs every step
/// on the executor its socket was accepted onto, so it needs no lock.
///
/// Every response carries "Connection: Close". The limits of the server (head size, header
/// count, target length, chunk-line length, idle and head deadlines) are enforced here.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
             std::optional<SocketAddress> localAddress, SocketAddress remoteAddress);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Counts the connection in, runs the open hook and starts reading the head. False when
  /// the hook refused (the socket is closed and the connection counted out then).
  bool start();

  const std::shared_ptr<Server>& server() const { return server_; }
  const std::optional<SocketAddress>& localAddressData() const { return localAddress_; }
  const SocketAddress& remoteAddressData() const { return remoteAddress_; }
  std::uint64_t totalBytesRead() const { return totalBytesRead_; }
  std::uint64_t totalBytesWritten() const { return totalBytesWritten_; }
  bool isUsingIPv6() const;
  std::string localAddressString() const;
  std::string remoteAddressString() const;

  /// How far a connection has come, as the server's admission sees it from any thread.
  enum class Stage : int { Head, Body, Answering, Closing };
  struct Progress {
    Stage stage;
    /// When the stage began (for Head: when the connection was accepted).
    std::chrono::steady_clock::time_point since;
    std::uint64_t bodyBytes;  ///< body bytes received so far (raw, as framed on the wire)
  };
  Progress progress() const;
  /// Closes the connection soon, on its own executor, logging `reason` (a format with the
  /// socket's %i) at WARNING unless it has ended by then. Any thread.
  void shed(const char* reason);

 protected:
  /// Hook: false refuses the connection. Default true.
  virtual bool open() { return true; }
  /// Hook: called after every successful read with exactly the bytes received. The default
  /// counts them into totalBytesRead.
  virtual void didReadBytes(std::string_view bytes);
  /// Hook: called once per successful write with all the pieces of that write. The default
  /// counts them into totalBytesWritten.
  virtual void didWriteBytes(std::span<const std::string_view> pieces);
  /// Hook: the URL handlers will see, given the request's URL, method and headers. Default:
  /// the URL unchanged.
  virtual Url rewriteRequestURL(const Url& url, const std::string& method,
                                const HeaderMap& headers);
  /// Hook: a response to send instead of running the handler (authentication), or null.
  virtual std::shared_ptr<Response> preflightRequest(const std::shared_ptr<Request>& request);
  /// Hook: runs the matched handler; `completion` is called exactly once, from any thread.
  virtual void processRequest(std::shared_ptr<Request> request, CompletionBlock completion);
  /// Hook: the response to send in place of `response` (conditional requests: 304 or 412).
  virtual std::shared_ptr<Response> overrideResponse(std::shared_ptr<Response> response,
                                                     const std::shared_ptr<Request>& request);
  /// Hook: answers with a bare head of `statusCode` and ends the connection. `request` may be
  /// null (no valid head was read).
  virtual void abortRequest(const std::shared_ptr<Request>& request, int statusCode);
  /// Hook: called once at teardown when open succeeded. The default writes the access-log
  /// line at level Verbose.
  virtual void close();

  /// Ends the connection: nothing further is started; the socket closes and the connection is
  /// counted out. Safe to call more than once.
  void end();

  /// The request being served (null before a head matched, or a plain request for 501).
  const std::shared_ptr<Request>& request() const { return request_; }
  /// Status code of the response head written last; 0 while none was built.
  int statusCode() const { return statusCode_; }

 private:
  // Each socket read or write continues in a member function, so that its completion needs
  // no heap-allocated closure beyond the handler memory Asio recycles.
  using ReadStep = void (Connection::*)(bool ok, std::string_view bytes);
  using WriteStep = void (Connection::*)(bool ok);

  // connection.cpp: the read and write primitives, deadlines and teardown.
  void readSome(std::size_t maxLength, ReadStep step);
  // A read or write that completes at once runs its step inline, on the caller's stack; one
  // nested that deep goes through the event loop, so a long run of them (a body arriving as
  // fast as it is read) cannot grow the stack without bound.
  static constexpr int kMaxInlineDepth = 4;
  struct InlineStep {
    explicit InlineStep(Connection& connection)
        : connection(connection), self(connection.shared_from_this()) {
      ++connection.inlineDepth_;
    }
    ~InlineStep() { --connection.inlineDepth_; }
    InlineStep(const InlineStep&) = delete;
    InlineStep& operator=(const InlineStep&) = delete;
    Connection& connection;
    std::shared_ptr<Connection> self;  // the step may end the connection
  };
  void write(std::size_t pieceCount, WriteStep step);
  /// Starts timing the operation about to be started: it must end by the idle deadline (and
  /// the head deadline while the head is read).
  void armDeadline();
  /// Computes deadline_ for the pending operation from its start, the stage and the pressure
  /// on the server.
  void updateDeadline();
  /// Arms the timer for deadline_ as it stands.
  void waitForDeadline();
  /// The operation ended: nothing is timed until the next armDeadline.
  void disarmDeadline() { operationTimed_ = false; }
  /// The latest a body that has received `bodyBytes` may end its next read: its grace time
  /// from the start of the body, or longer as long as it keeps up the minimum rate.
  std::chrono::steady_clock::time_point bodyDeadline(std::chrono::milliseconds grace) const;
  void enterStage(Stage stage);
  void onDeadline(const std::error_code& error);
  /// Ends the connection once its response was written (or failed to be).
  void closeAfterResponse(bool written);
  /// Reads and drops what the client still sends, until it closes or the linger bound.
  void drainInput();
  void teardown(bool runCloseHook);
  /// Closes whatever request or response body is still open, however the connection ended.
  void closeOpenBodies();

  // connection_input.cpp: the head, matching and the checks before a body.
  void readHead();
  void onHeadBytes(bool ok, std::string_view bytes);
  void interpretHead(std::string_view initialBody);
  void afterContinueWrite(bool ok);

  // connection_body.cpp: fixed-length and chunked bodies.
  /// Opens the request's body and reads it in the request's framing.
  void beginBody(std::string_view initialBody);
  void readFixedBody(std::string_view initialBody);
  void onFixedBodyBytes(bool ok, std::string_view bytes);
  void readChunkedBody(std::string_view initialBody);
  void onChunkedBodyBytes(bool ok, std::string_view bytes);
  bool writeBodyPiece(std::string_view bytes);
  /// Closes the opened request body; false (and logged) when it failed.
  bool closeRequestBody();
  void endBodyReception(bool ok);

  // connection_processing.cpp: authentication, the handler, conditionals, aborts.
  void startProcessingRequest();
  void finishProcessingRequest(std::shared_ptr<Response> response);
  std::shared_ptr<Response> preflightBasic(const Request& request,
                                           const std::map<std::string, std::string>& accounts);
  std::shared_ptr<Response> preflightDigest(const Request& request,
                                            const std::map<std::string, std::string>& accounts);
  void afterAbortWrite(bool ok);
  /// Runs a step of code the connection does not own (a match block, a handler, a body
  /// writer or reader): an exception it throws, an allocation failure included, is logged
  /// and reported as false instead of escaping into the event loop.
  template <class Step>
  bool guarded(const char* what, Step&& step) noexcept {
    try {
      step();
      return true;
    } catch (const std::exception& exception) {
      logException(what, exception.what());
    } catch (...) {
      logException(what, "unknown exception");
    }
    return false;
  }
  void logException(const char* what, const char* reason) const noexcept;

  // connection_output.cpp: the response head and body.
  ResponseHead startResponseHead(int statusCode);
  void buildResponseHead();
  void writeResponse();
  void writeNextBodyPiece();
  void onBodyPiece(std::optional<Bytes> piece, const std::optional<Error>& error);
  void afterBodyPieceWrite(bool ok);
  void finishResponse(bool ok);

  // The server's admission keeps its open connections in a list through these two links,
  // read and written only under its lock.
  friend class ConnectionAdmission;
  Connection* admittedPrevious_ = nullptr;
  Connection* admittedNext_ = nullptr;

  std::shared_ptr<Server> server_;
  asio::ip::tcp::socket socket_;
  // The timer is armed lazily: an operation only moves deadline_, and the timer, when it
  // fires, re-arms itself for a deadline that moved. So an operation costs no timer update
  // on the event loop, only the first one of the connection does.
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point operationStarted_;
  bool timerArmed_ = false;
  /// printf format of the log line when deadline_ passes; null for a deadline that is no fault
  const char* deadlineMessage_ = "";
  bool operationTimed_ = false;
  std::optional<SocketAddress> localAddress_;
  SocketAddress remoteAddress_;
  std::uint64_t totalBytesRead_ = 0;
  std::uint64_t totalBytesWritten_ = 0;
  int descriptor_ = -1;
  bool counted_ = false;
  bool opened_ = false;
  bool ended_ = false;
  bool virtualHEAD_ = false;
  bool timedOut_ = false;
  /// The request was read to its end: nothing more is expected from the client.
  bool inputComplete_ = false;
  bool lingering_ = false;
  std::chrono::steady_clock::time_point lingerDeadline_;
  std::size_t drained_ = 0;  ///< bytes dropped while lingering
  // The authentication the server required when this connection started.
  enum class Authentication { None, Basic, Digest } authentication_ = Authentication::None;

  std::optional<std::chrono::steady_clock::time_point> headDeadline_;
  // Written on the connection's executor, read by the server's admission on any thread.
  std::atomic<Stage> stage_{Stage::Head};
  std::atomic<std::chrono::steady_clock::rep> stageSince_{0};
  std::atomic<std::uint64_t> bodyBytes_{0};
  std::optional<RequestHeadParser> headParser_;
  std::unique_ptr<ChunkedDecoder> chunkedDecoder_;
  std::uint64_t bodyRemaining_ = 0;
  std::uint64_t bodyReceived_ = 0;  ///< body bytes after decoding the framing
  std::uint64_t maxBodySize_ = 0;   ///< the server's limit, or the request's own when lower
  bool requestBodyOpen_ = false;    ///< opened and not yet closed
  /// The status a failed body ends with: 400 for broken framing, 413 when it grew past the
  /// limit, else 500.
  std::int64_t bodyFailureStatus_ = 500;

  std::shared_ptr<Request> request_;
  std::shared_ptr<const Handler> handler_;
  // The handler's completion: the first call answers. One made on the connection's thread
  // while the handler runs leaves its response here for startProcessingRequest.
  std::atomic<bool> answered_{false};
  std::atomic<bool> processingInline_{false};
  std::thread::id processingThread_;
  bool answeredInline_ = false;
  std::shared_ptr<Response> inlineResponse_;
  std::shared_ptr<Response> response_;
  bool sendBody_ = false;
  bool responseOpened_ = false;
  int statusCode_ = 0;

  // Bytes an asynchronous write refers to; they live until its completion.
  std::string headBytes_;
  bool headPending_ = false;
  Bytes bodyPiece_;
  std::array<char, 20> chunkSizeLine_{};
  std::array<std::string_view, 4> writeViews_{};
  std::size_t writeCount_ = 0;
  int inlineDepth_ = 0;

  // A response body piece delivered synchronously is handled after performReadData returns,
  // not inside it; one delivered from another thread is posted back onto the executor.
  std::atomic<bool> readingInline_{false};
  std::thread::id readingThread_;
  std::optional<std::optional<Bytes>> inlinePiece_;
  std::optional<Error> inlineError_;

  // Bytes that followed the head, waiting in readBuffer_ while the continue message is sent.
  std::string_view pendingBody_;
  static constexpr std::size_t kReadBufferSize = ReadBuffer::kSize;
  ReadBuffer readBuffer_;
};

/// The memory of connections, one made and dropped for every request: larger than the heap's
/// quick paths serve, so it is kept on each event loop's thread for the next connection.
using ConnectionBlocks = platform::ThreadBlockCache<2048, 16>;

/// The "ConnectionClass" factory of a connection class: connectionClass<MyConnection>().
template <class T>
ConnectionFactory connectionClass() {
  static_assert(std::is_base_of_v<Connection, T>);
  return [](std::shared_ptr<Server> server, asio::ip::tcp::socket socket,
            std::optional<SocketAddress> localAddress,
            SocketAddress remoteAddress) -> std::shared_ptr<Connection> {
    auto connection =
        std::allocate_shared<T>(platform::ThreadBlockAllocator<T, ConnectionBlocks>(),
                                std::move(server), std::move(socket), localAddress, remoteAddress);
    if (!connection->start()) {
      return nullptr;
    }
    return connection;
  };
}

}  // namespace tamsel::http
