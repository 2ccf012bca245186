/*
 * Runs a live server and sends raw requests to it to check that request bodies are capped by size.
 * The fixture registers three POST handlers under a 16 MiB server limit. /echo and /small answer
 * with the length of the in-memory body and bump handled_. /form answers with the decoded length
 * of field "x". The tests compare declared-length and chunked framing, and wait for log lines that
 * name which check refused. They also read the process's resident and peak memory to show that
 * large bodies are neither buffered whole nor copied over and over.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <fstream>

#include "http/requests/data_request.hpp"
#include "http/requests/url_encoded_form_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/http/gzip_bytes.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::parseResponse;
using tamsel::test::RawClient;
using namespace std::chrono_literals;

// 16 << 20 is 16,777,216 bytes, the figure the log assertions below search for.
constexpr std::int64_t kLimit = 16 << 20;

/// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes.
std::uint64_t memoryFigure(const std::string& name) {
  // Lines read like "VmRSS:   12345 kB"; the figure is in kibibytes.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name + ":")) {
      // stoull skips the leading blanks and stops at " kB", so 12345 becomes 12,641,280 bytes.
      return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
  }
  // A missing file or line yields 0, and then the "less than before plus margin" checks compare
  // against the margin alone.
  return 0;
}

// POST /echo collects bodies in memory under a 16 MiB body limit.
class RequestBodyLimitsTest : public test::WireTest {
 protected:
  // Every handler is registered before startServer, because the rig expects handlers first and
  // start second.
  void SetUp() override {
    server_->addHandlerForMethod(
        "POST", "/echo", requestClass<DataRequest>(), [this](std::shared_ptr<Request> request) {
          // Counting calls lets a test prove that a refused body never reached a handler.
          ++handled_;
          const auto& body = static_cast<DataRequest&>(*request).data();
          return DataResponse::responseWithText(std::to_string(body.size()));
        });
    server_->addHandlerForMethod(
        "POST", "/form", requestClass<URLEncodedFormRequest>(), [](std::shared_ptr<Request> r) {
          const auto& form = static_cast<URLEncodedFormRequest&>(*r).arguments();
          const auto x = form.find("x");
          // "-" marks an absent field; otherwise the reply is the decoded value's length.
          return DataResponse::responseWithText(x == form.end() ? "-"
                                                                : std::to_string(x->second.size()));
        });
    // A request class with a limit of its own, below the server's.
    server_->addHandlerForMethod(
        "POST", "/small",
        [](const std::string& method, const Url& url, const HeaderMap& headers,
           const std::string& path, const QueryMap& query) {
          // Builds a DataRequest through the stock factory and then lowers its own cap. A null
          // result from the factory is passed on untouched.
          auto request = requestClass<DataRequest>()(method, url, headers, path, query);
          if (request) {
            request->setMaxBodySize(kSmallLimit);
          }
          return request;
        },
        [this](std::shared_ptr<Request> request) {
          ++handled_;
          const auto& body = static_cast<DataRequest&>(*request).data();
          return DataResponse::responseWithText(std::to_string(body.size()));
        });
    // kLimit caps /echo and /form here; /small is capped lower by its request class.
    startServer({{"MaxRequestBodySize", kLimit}});
  }

  // 1024 bytes is far below the server's 16 MiB, so on /small only the request's own limit can
  // refuse.
  static constexpr std::uint64_t kSmallLimit = 1024;

  // Atomic so the test thread can read a count that the handlers bump.
  std::atomic<int> handled_{0};
};

TEST_F(RequestBodyLimitsTest, BodiesUpToTheLimitAreServed) {
  // Exactly kLimit bytes: the limit is inclusive, so this must be served.
  const std::string body(kLimit, 'a');
  const auto response = parseResponse(
      exchange("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(kLimit) +
               "\r\n\r\n" + body));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->body, std::to_string(kLimit));
}

TEST_F(RequestBodyLimitsTest, ARequestsOwnLowerLimitIsKeptDeclaredOrChunked) {
  const auto post = [this](const std::string& framing, const std::string& body) {
    const auto response =
        parseResponse(exchange("POST /small HTTP/1.1\r\nHost: a\r\n" + framing + "\r\n" + body));
    // A reply that cannot be parsed counts as status 0.
    return response ? response->statusCode : 0;
  };
  const std::string atLimit(kSmallLimit, 's');
  const std::string overLimit(kSmallLimit + 1, 's');
  // Makes one 0x400 = 1024-byte chunk, a second 1-byte chunk when the body is longer, then the
  // last chunk. For overLimit, 1024 + 1 = 1025 bytes, one past kSmallLimit.
  const auto chunked = [](const std::string& body) {
    return "400\r\n" + body.substr(0, 1024) + "\r\n" +
           (body.size() > 1024 ? "1\r\n" + body.substr(1024) + "\r\n" : std::string()) +
           "0\r\n\r\n";
  };
  EXPECT_EQ(post("Content-Length: 1024\r\n", atLimit), 200);
  EXPECT_EQ(post("Transfer-Encoding: chunked\r\n", chunked(atLimit)), 200);
  // Both at-limit bodies reached the handler.
  EXPECT_EQ(handled_, 2);
  // Refused from the declared length before any of the body is read, or as it arrives.
  EXPECT_EQ(post("Content-Length: 1025\r\n", ""), 413);
  // "is larger than" comes from the declared-length check and "grew larger than" from the running
  // count, so each log line shows which path refused.
  EXPECT_NE(log_.waitFor("is larger than 1024"), "");
  EXPECT_EQ(post("Transfer-Encoding: chunked\r\n", chunked(overLimit)), 413);
  EXPECT_NE(log_.waitFor("grew larger than 1024"), "");
  // Still 2: neither refusal invoked the handler.
  EXPECT_EQ(handled_, 2);
}

TEST_F(RequestBodyLimitsTest, OversizeBodiesAre413WithMemoryBounded) {
  // Starts the peak afresh at what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Baseline taken right after the peak reset, so VmHWM later shows only growth during this test.
  const std::uint64_t before = memoryFigure("VmRSS");
  // 2 GiB = 2,147,483,648 bytes, 128 times the limit.
  constexpr std::uint64_t kTwoGiB = 2ULL << 30;

  // Declared: refused from the head alone, before the client sends a byte of the body.
  {
    RawClient client(port_);
    // Only the head goes out; the answer has to come without any body.
    ASSERT_TRUE(client.send("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                            std::to_string(kTwoGiB) + "\r\n\r\n"));
    const auto response = parseResponse(client.readAll(10s));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 413);
    EXPECT_NE(log_.waitFor("is larger than 16777216"), "");
  }
  // Chunked: refused once it grows past the limit; the client is stopped long before 2 GiB.
  {
    RawClient client(port_);
    ASSERT_TRUE(
        client.send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Hex 100000 is 1,048,576 = 1 << 20, so each chunk carries the 1 MiB that sent adds.
    const std::string chunk = "100000\r\n" + std::string(1 << 20, 'z') + "\r\n";
    std::uint64_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Stops when a send fails because the server closed, at 2 GiB, or after 60 s.
    while (sent < kTwoGiB && std::chrono::steady_clock::now() < deadline && client.send(chunk)) {
      sent += 1 << 20;
    }
    // Under 64 MiB sent, four times the limit: the server cut the sender off early.
    EXPECT_LT(sent, 64ULL << 20);
    const auto response = parseResponse(client.readAll(10s));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 413);
    EXPECT_NE(log_.waitFor("grew larger than 16777216"), "");
  }
  // The peak across both refusals stayed within 64 MiB of the baseline.
  EXPECT_LT(memoryFigure("VmHWM"), before + (64ULL << 20));
  // Gzip (not measured: the test itself packs the body): the inflated size counts, not the bytes on
  // the wire.
  {
    // 16,777,217 inflated bytes pack into a far smaller Content-Length, so a 413 can only come
    // from counting the inflated size.
    const std::string packed = test::compress(std::string(kLimit + 1, 'q'));
    const auto response = parseResponse(
        exchange("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(packed.size()) + "\r\n\r\n" + packed));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 413);
  }
  // None of the three oversize requests reached /echo.
  EXPECT_EQ(handled_, 0);
}

TEST_F(RequestBodyLimitsTest, LargeFormIsDecodedWithoutCopiesOfTheBody) {
  // The same server is stopped and restarted at 256 MiB, because SetUp started it at 16 MiB and a
  // 64 MiB field must be allowed.
  server_->stop();
  startServer({{"MaxRequestBodySize", std::int64_t{256} << 20}});
  // 64 pieces of 1 MiB make a 67,108,864-byte value for x.
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::size_t kPieces = 64;
  // 15 bytes, so the declared length is 15 + 67,108,864 = 67,108,879.
  const std::string prefix = "command=ECHO&x=";
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = memoryFigure("VmRSS");
  RawClient client(port_);
  ASSERT_TRUE(client.send(
      "POST /form HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(prefix.size() + kPiece * kPieces) + "\r\n\r\n" + prefix));
  const std::string piece(kPiece, 'A');
  // The body follows the head in 1 MiB sends.
  for (std::size_t i = 0; i < kPieces; ++i) {
    ASSERT_TRUE(client.send(piece));
  }
  const auto response = parseResponse(client.readAll(30s));
  ASSERT_TRUE(response);
  // The reply is x's decoded length, which shows that the whole field arrived.
  EXPECT_EQ(response->body, std::to_string(kPiece * kPieces));
  // The body once and the field once, not the several copies that made 64 MiB cost 320.
  EXPECT_LT(memoryFigure("VmHWM"), before + (160ULL << 20));
}

}  // namespace
}  // namespace tamsel::http
