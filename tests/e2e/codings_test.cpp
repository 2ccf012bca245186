// Gzip content coding both ways over HTTP with curl as the client.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "http/responses/streamed_response.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/http/gzip_bytes.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::http {
namespace {

class CodingsTest : public test::WireTest {
 protected:
  void SetUp() override {
    if (!tamsel::test::commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
    // Answers with the (inflated) body it received.
    server_->addHandlerForMethod(
        "POST", "/echo", requestClass<DataRequest>(), [](std::shared_ptr<Request> request) {
          return DataResponse::responseWithData(static_cast<DataRequest&>(*request).data(),
                                                "application/octet-stream");
        });
    server_->addHandlerForMethod(
        "GET", "/text", requestClass<Request>(), [this](std::shared_ptr<Request> request) {
          auto response = DataResponse::responseWithText(text_);
          response->setGZipContentEncodingEnabled(request->acceptsGzipContentEncoding());
          return response;
        });
    server_->addHandlerForMethod(
        "GET", "/stream", requestClass<Request>(), [](std::shared_ptr<Request> request) {
          auto next = std::make_shared<int>(0);
          auto response = StreamedResponse::responseWithContentTypeAsyncStreamBlock(
              "text/plain", [next](ReadCompletion completion) {
                const int index = (*next)++;
                std::thread([completion, index] {
                  completion(index < 100 ? "piece " + std::to_string(index) + "\n" : Bytes(),
                             std::nullopt);
                }).detach();
              });
          response->setGZipContentEncodingEnabled(request->acceptsGzipContentEncoding());
          return response;
        });
  }

  tamsel::test::CommandResult curl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"curl", "-sS"});
    return tamsel::test::runCommand(arguments);
  }

  /// POSTs the file's bytes as a gzip-coded body; the output ends with the status.
  tamsel::test::CommandResult postGzip(const std::string& body) {
    const auto file = files_.writeFile("body.gz", body);
    return curl({"-w", "\n%{http_code}", "-H", "Content-Encoding: gzip", "--data-binary",
                 "@" + file.string(), url("/echo")});
  }

  std::string text_ = std::string(50000, 'a') + test::noise(1000) + "end";
  tamsel::test::TempDir files_;
};

TEST_F(CodingsTest, CurlCompressedDecodesGzipResponses) {
  startServer();
  const auto headers = curl({"--compressed", "-D", "-", "-o", "/dev/null", url("/text")});
  EXPECT_NE(headers.standardOutput.find("Content-Encoding: gzip\r\n"), std::string::npos);
  EXPECT_NE(headers.standardOutput.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(curl({"--compressed", url("/text")}).standardOutput, text_);
  // Without Accept-Encoding the same handler sends plain text.
  EXPECT_EQ(curl({url("/text")}).standardOutput, text_);

  // A streamed response whose pieces arrive later on other threads is compressed whole.
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    expected += "piece " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(curl({"--compressed", url("/stream")}).standardOutput, expected);
}

TEST_F(CodingsTest, GzipRequestBodiesAreInflatedOnArrival) {
  startServer({{"MaxInflatedBodySize", std::int64_t{8 << 20}}});
  const std::string plain = test::noise(300000);
  EXPECT_EQ(postGzip(test::compress(plain)).standardOutput, plain + "\n200");
  EXPECT_EQ(postGzip(test::compress("")).standardOutput, "\n200");
  // A raw deflate stream is not gzip: the request fails.
  EXPECT_EQ(postGzip(test::compress(plain, -15)).standardOutput, "\n500");
  // 64 MiB of zeros in about 64 KiB: refused at the limit.
  EXPECT_EQ(postGzip(test::compress(std::string(64 << 20, '\0'))).standardOutput, "\n413");
  EXPECT_NE(log_.waitFor("inflates past"), "");
}

}  // namespace
}  // namespace tamsel::http
