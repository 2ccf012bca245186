/*
 * Plugs connection subclasses into the server through the ConnectionClass option and checks which
 * overridden hooks run. RewritingConnection counts the bytes passed to the read and write hooks,
 * rewrites the URL path and counts closes, each time calling the base class so normal serving
 * continues. RefusingConnection refuses in open. Both write into the HookRecord that SetUp
 * publishes through the global record pointer.
 */
#include <gmock/gmock.h>

#include <atomic>

#include "http/connection/connection.hpp"
#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using tamsel::test::RawClient;
using namespace std::chrono_literals;

// What the hook subclasses saw, read by the tests once the connection has ended.
struct HookRecord {
  // The counters are atomic so the test thread can read values updated while the server handles
  // the connection.
  std::atomic<std::uint64_t> bytesRead{0};
  std::atomic<std::uint64_t> bytesWritten{0};
  std::atomic<int> closes{0};
};
// A global, because the server creates the connection objects itself and they cannot be handed the
// fixture.
HookRecord* record = nullptr;

// Moves "/old..." to "/new..." and counts what the byte hooks are given.
class RewritingConnection : public Connection {
 public:
  using Connection::Connection;

 protected:
  void didReadBytes(std::string_view bytes) override {
    record->bytesRead += bytes.size();
    Connection::didReadBytes(bytes);
  }
  void didWriteBytes(std::span<const std::string_view> pieces) override {
    for (const auto& piece : pieces) {
      record->bytesWritten += piece.size();
    }
    Connection::didWriteBytes(pieces);
  }
  // "/old/page" becomes "/new/page" because substr(4) drops "/old". Any path with that prefix is
  // rewritten, so "/older" becomes "/newer"; other URLs are returned unchanged.
  Url rewriteRequestURL(const Url& url, const std::string&, const HeaderMap&) override {
    if (url.path().starts_with("/old")) {
      return *Url::parse("/new" + std::string(url.path().substr(4)));
    }
    return url;
  }
  void close() override {
    ++record->closes;
    Connection::close();
  }
};

class RefusingConnection : public Connection {
 public:
  using Connection::Connection;

 protected:
  bool open() override { return false; }
  // Counts without calling the base close.
  void close() override { ++record->closes; }
};

class ConnectionHooksTest : public test::WireTest {
 protected:
  void SetUp() override {
    record = &record_;
    server_->addDefaultHandlerForMethod("GET", requestClass<Request>(),
                                        [](std::shared_ptr<Request> request) {
                                          return DataResponse::responseWithText(request->path());
                                        });
  }
  void TearDown() override {
    test::WireTest::TearDown();
    record = nullptr;
  }

  HookRecord record_;
};

TEST_F(ConnectionHooksTest, SubclassSeesEveryByteAndRewritesTheURL) {
  startServer({{"ConnectionClass", connectionClass<RewritingConnection>()}});
  const std::string request = "GET /old/page HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string raw = exchange(request);
  const auto response = parseResponse(raw);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "/new/page");
  // The access-log line is written by the close hook, after the socket has closed.
  ASSERT_NE(log_.waitFor("\"GET /new/page\" (" + std::to_string(request.size()) + " | " +
                         std::to_string(raw.size()) + ")"),
            "");
  // Waiting for the log line first ensures the close hook has run before the counts are read.
  // Counts equal to the full request and response sizes show each byte passed through the hooks
  // once.
  EXPECT_EQ(record_.bytesRead, request.size());
  EXPECT_EQ(record_.bytesWritten, raw.size());
  EXPECT_EQ(record_.closes, 1);
}

TEST_F(ConnectionHooksTest, RefusedConnectionIsClosedWithoutTheCloseHook) {
  startServer({{"ConnectionClass", connectionClass<RefusingConnection>()}});
  RawClient client(port_);
  client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  // Empty and not timed out: the connection was closed without any response.
  EXPECT_EQ(client.readAll(5s), "");
  EXPECT_FALSE(client.timedOut());
  EXPECT_EQ(record_.closes, 0);
}

}  // namespace
}  // namespace tamsel::http
