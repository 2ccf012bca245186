/*
 * Exceptions thrown by handlers, or by a request body writer, end that request with a 500, and the
 * server keeps answering later requests. ExhaustingRequest throws bad_alloc once its stored body
 * would pass 1 KiB. The async routes throw either before calling their completion or after it.
 * statusOf parses one exchange and reduces it to its status code.
 */
#include <gmock/gmock.h>

#include <new>
#include <stdexcept>

#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;

/// A body writer that runs out of memory once the body passes 1 KiB.
class ExhaustingRequest : public DataRequest {
 public:
  using DataRequest::DataRequest;
  bool writeData(std::string_view data, Error* error) override {
    // The check runs before delegating, so the throw happens before the data is stored. For the
    // 4096-byte upload, the write that would push the total past 1024 bytes throws.
    if (this->data().size() + data.size() > 1024) {
      throw std::bad_alloc();
    }
    return DataRequest::writeData(data, error);
  }
};

// Every route fails its own way; GET /ok shows the server still serves afterwards.
class HandlerFailuresTest : public test::WireTest {
 protected:
  void SetUp() override {
    server_->addDefaultHandlerForMethod(
        "GET", requestClass<Request>(),
        [](std::shared_ptr<Request>) { return DataResponse::responseWithText("ok"); });
    server_->addHandlerForMethod(
        "GET", "/bad-alloc", requestClass<Request>(),
        [](std::shared_ptr<Request>) -> std::shared_ptr<Response> { throw std::bad_alloc(); });
    server_->addHandlerForMethodAsyncProcessBlock(
        "GET", "/async-throw", requestClass<Request>(),
        [](std::shared_ptr<Request>, CompletionBlock) { throw std::runtime_error("boom\n[x]"); });
    server_->addHandlerForMethodAsyncProcessBlock(
        "GET", "/answer-then-throw", requestClass<Request>(),
        [](std::shared_ptr<Request>, CompletionBlock completion) {
          completion(DataResponse::responseWithText("answered"));
          // Throwing a non-standard type after the completion has run tests that the response
          // already given is kept.
          throw 42;
        });
    server_->addHandlerForMethod(
        "POST", "/upload", requestClass<ExhaustingRequest>(),
        [](std::shared_ptr<Request>) { return DataResponse::responseWithText("stored"); });
    startServer();
  }

  int statusOf(const std::string& request) {
    const auto response = parseResponse(exchange(request));
    // 0 stands for no parsable response, which never equals any expected status.
    return response ? response->statusCode : 0;
  }
};

TEST_F(HandlerFailuresTest, ExceptionsEndTheirRequestWith500AndTheServerServesOn) {
  EXPECT_EQ(statusOf("GET /bad-alloc HTTP/1.1\r\nHost: a\r\n\r\n"), 500);
  EXPECT_NE(log_.waitFor("Exception in the request handler"), "");
  EXPECT_EQ(statusOf("GET /async-throw HTTP/1.1\r\nHost: a\r\n\r\n"), 500);
  // The message is a wire-independent value here, but still logged on one line.
  EXPECT_NE(log_.waitFor("boom\\n[x]"), "");
  const std::string body(4096, 'b');
  // A 4096-byte body is well past ExhaustingRequest's 1 KiB limit, so its writer throws while the
  // body is being received.
  EXPECT_EQ(statusOf("POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 4096\r\n\r\n" + body),
            500);
  EXPECT_NE(log_.waitFor("Exception in the request body writer"), "");

  // A handler that answered before throwing keeps its answer.
  const auto answered =
      parseResponse(exchange("GET /answer-then-throw HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->statusCode, 200);
  EXPECT_EQ(answered->body, "answered");

  EXPECT_EQ(statusOf("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"), 200);
}

}  // namespace
}  // namespace tamsel::http
