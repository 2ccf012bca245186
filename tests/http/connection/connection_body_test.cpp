/*
 * Sends request bodies over raw sockets and checks what the echo handler answers, what the access
 * log shows and what the recording request class was given. Fixed-length and chunked bodies arrive
 * whole, byte by byte or in pieces. Bodies that break off or break their framing must end with
 * their status and log line and never reach a handler, which handled_ counts. The fixture starts
 * the server in SetUp with a 64-byte chunk line limit, so tests only connect and send.
 */
#include <gmock/gmock.h>

#include <atomic>

#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/recording_bodies.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using tamsel::test::RawClient;
using namespace std::chrono_literals;

// The head ends just after "Content-Length: ", so each case appends the length in decimal, the
// blank line and then the body.
const std::string kFixedHead =
    "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\nContent-Length: ";
const std::string kChunkedHead =
    "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

// Echoes POST /echo bodies (and those of the recording request class on /record) and counts
// the requests that reached the handler.
class ConnectionBodyTest : public test::WireTest {
 protected:
  void SetUp() override {
    // The shared record pointer is set before the server starts, so a RecordingRequest always has
    // somewhere to write.
    test::RecordingRequest::record = &record_;
    const auto echo = [this](std::shared_ptr<Request> request) {
      ++handled_;
      const auto& body = static_cast<DataRequest&>(*request).data();
      return DataResponse::responseWithData(body, "text/plain");
    };
    server_->addHandlerForMethod("POST", "/echo", requestClass<DataRequest>(), echo);
    server_->addHandlerForMethod("POST", "/record", requestClass<test::RecordingRequest>(), echo);
    // The 64-byte chunk line limit is what ChunkLineTooLong exceeds.
    startServer({{"MaxChunkLineLength", std::int64_t{64}}});
  }
  void TearDown() override {
    // The base teardown runs first, and the pointer is cleared only afterwards.
    test::WireTest::TearDown();
    test::RecordingRequest::record = nullptr;
  }

  std::atomic<int> handled_{0};
  test::BodyRecord record_;
};

TEST_F(ConnectionBodyTest, ReceivesBodiesWholeHoweverTheyArrive) {
  struct Case {
    const char* name;
    std::string request;
    std::size_t pieceSize;
    std::string body;
  };
  const std::string payload(3000, 'p');
  // A pieceSize of 0 sends the request in one write; any other value sends pieces of that size 1
  // ms apart. "11" is the decimal length of "hello world", while chunk size "A" is hex for ten.
  const std::vector<Case> cases = {
      {"EmptyFixed", kFixedHead + "0\r\n\r\n", 0, ""},
      {"FixedWithTheHead", kFixedHead + "5\r\n\r\nhello", 0, "hello"},
      {"FixedByteByByte", kFixedHead + "11\r\n\r\nhello world", 1, "hello world"},
      {"LargeFixed", kFixedHead + "3000\r\n\r\n" + payload, 700, payload},
      {"Chunked", kChunkedHead + "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nX-T: 1\r\n\r\n", 0,
       "Wikipedia"},
      {"ChunkedByteByByte", kChunkedHead + "4\r\nWiki\r\nA\r\n0123456789\r\n0\r\n\r\n", 1,
       "Wiki0123456789"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    RawClient client(port_);
    if (testCase.pieceSize == 0) {
      client.send(testCase.request);
    } else {
      client.sendInPieces(testCase.request, testCase.pieceSize, 1ms);
    }
    const auto response = parseResponse(client.readAll());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->body, testCase.body);
  }
  // Every case reached the handler exactly once.
  EXPECT_EQ(handled_, static_cast<int>(cases.size()));
}

TEST_F(ConnectionBodyTest, AccessLogCountsHeadAndBodyBytes) {
  const std::string request = kFixedHead + "5\r\n\r\nhello";
  const std::string raw = exchange(request);
  ASSERT_TRUE(parseResponse(raw));
  // The log line quotes the method and path, then bytes read | bytes written. The request size
  // here counts both the head and the body.
  EXPECT_NE(log_.waitFor("\"POST /echo\" (" + std::to_string(request.size()) + " | " +
                         std::to_string(raw.size()) + ")"),
            "");
}

TEST_F(ConnectionBodyTest, BodyThatCannotBeReceivedWholeNeverReachesTheHandler) {
  struct Case {
    const char* name;
    std::string request;
    int status;  ///< 0: no answer, the client having gone
    std::string logged;
  };
  // Rows with status 0 break off before the body is complete, so nothing is answered. The
  // ChunkLineTooLong line is 102 bytes against the 64-byte limit. The gzip row's body is the 9
  // bytes "not gzip!".
  const std::vector<Case> cases = {
      {"PeerClosesEarly", kFixedHead + "10\r\n\r\nshort", 0, "No more data available"},
      {"ChunkedPeerClosesEarly", kChunkedHead + "5\r\nabc", 0, "No more data available"},
      {"InvalidChunkSize", kChunkedHead + "-5\r\nabcde\r\n0\r\n\r\n", 400, "Invalid chunk length"},
      {"NonHexChunkSize", kChunkedHead + "zz\r\nabcde\r\n0\r\n\r\n", 400, "Invalid chunk length"},
      {"HexPrefixedSize", kChunkedHead + "0x5\r\nabcde\r\n0\r\n\r\n", 400, "Invalid chunk length"},
      {"MissingCRLF", kChunkedHead + "5\r\nabcdeXY0\r\n\r\n", 400, "Missing terminating CRLF"},
      {"BareLFInChunkLine", kChunkedHead + "5\nabcde\r\n0\r\n\r\n", 400, "Bare CR or LF"},
      {"ChunkLineTooLong", kChunkedHead + "5;" + std::string(100, 'e') + "\r\nabcde\r\n0\r\n\r\n",
       400, "Chunk line too long"},
      // Held until its framing is checked, a chunk may be no larger than a whole body.
      {"ChunkLargerThanABody", kChunkedHead + "40000001\r\nabc", 413, "Chunk larger than"},
      {"UndecodableGzip",
       "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
       "Content-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!",
       500, "(ZlibErrorDomain -3)"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    RawClient client(port_);
    client.send(testCase.request);
    // Closing the sending side lets the server see the end of input; readAll then ending without a
    // timeout shows the server closed the connection.
    client.shutdownSend();
    const std::string raw = client.readAll();
    EXPECT_FALSE(client.timedOut());
    if (testCase.status == 0) {
      EXPECT_EQ(raw, "");
    } else {
      const auto response = parseResponse(raw);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->statusCode, testCase.status);
    }
    EXPECT_NE(log_.waitFor(testCase.logged), "");
  }
  // None of the bad bodies reached the handler.
  EXPECT_EQ(handled_, 0);
}

TEST_F(ConnectionBodyTest, ChunkDataReachesTheRequestOnlyWithItsFraming) {
  // The second chunk's data is complete but not followed by CR LF: none of it may reach the
  // request's writer, however the bytes were cut, and the request is still closed.
  const std::string request =
      "POST /record HTTP/1.1\r\nHost: a\r\nContent-Type: text/plain\r\n"
      "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\npediaX";
  // The request is sent first in one write and then byte by byte.
  for (const std::size_t pieceSize : {request.size(), std::size_t{1}}) {
    SCOPED_TRACE(pieceSize);
    // The record is shared by every iteration, so it is reset each time.
    record_.data.clear();
    record_.requestCloses = 0;
    RawClient client(port_);
    client.sendInPieces(request, pieceSize, 1ms);
    const auto response = parseResponse(client.readAll());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 400);
    // Only the complete chunk "abc" was written. "pedia" was held, and because X came where CR was
    // due it was never passed on. The request was still closed once.
    EXPECT_EQ(record_.written(), "abc");
    EXPECT_EQ(record_.requestCloses, 1);
  }
  EXPECT_EQ(handled_, 0);
}

}  // namespace
}  // namespace tamsel::http
