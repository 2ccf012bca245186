// A server that answers before it has read the body (credentials refused, a declared length
// over the limit) closes after the answer while the client may still be sending. The client
// must still receive that answer: a close that resets the connection destroys it.
#include <gtest/gtest.h>

#include "http/requests/data_request.hpp"
#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::http {
namespace {

using namespace std::chrono_literals;

class LingeringCloseTest : public test::WireTest {
 protected:
  void SetUp() override {
    server_->addHandlerForMethod(
        "POST", "/up", requestClass<DataRequest>(), [](std::shared_ptr<Request> request) {
          return DataResponse::responseWithText(
              std::to_string(static_cast<DataRequest&>(*request).data().size()));
        });
  }

  /// curl's exit code and the status it reports for an upload of `size` bytes; curl sends
  /// the body at once, without waiting for a continue.
  std::pair<int, std::string> upload(std::size_t size) {
    const auto file = directory_.writeFile("body", std::string(size, 'u'));
    const tamsel::test::CommandResult result =
        tamsel::test::runCommand({"curl", "-s", "-S", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                  "Expect:", "--data-binary", "@" + file.string(), url("/up")},
                                 30s);
    return {result.exitCode, result.standardOutput + result.standardError};
  }

  tamsel::test::TempDir directory_;
};

TEST_F(LingeringCloseTest, AClientStillSendingReceivesTheAnswerGivenBeforeItsBody) {
  struct Case {
    const char* name;
    Options options;
    const char* status;
  };
  const Case cases[] = {
      {"declared length over the limit", {{"MaxRequestBodySize", std::int64_t{1} << 20}}, "413"},
      {"credentials refused",
       {{"AuthenticationMethod", std::string("Basic")},
        {"AuthenticationAccounts", std::map<std::string, std::string>{{"user", "secret"}}}},
       "401"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startServer(c.options);
    for (int round = 0; round < 3; ++round) {
      const auto [exitCode, reported] = upload(32 << 20);
      EXPECT_EQ(exitCode, 0) << reported;
      EXPECT_EQ(reported, c.status);
    }
    server_->stop();
  }
}

TEST_F(LingeringCloseTest, ARequestReadWholeIsAnsweredAndLingeringIsBounded) {
  startServer({{"MaxRequestBodySize", std::int64_t{16} << 20}});
  const auto [exitCode, reported] = upload(8 << 20);
  EXPECT_EQ(exitCode, 0) << reported;
  EXPECT_EQ(reported, "200");

  // A client that never closes is let go after the bound, when it keeps sending too.
  tamsel::test::RawClient client(port_);
  ASSERT_TRUE(client.send("POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999\r\n\r\n"));
  const std::string answer = client.readAll(5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  EXPECT_FALSE(client.timedOut()) << "the answer did not end with the server's close";
  const auto started = std::chrono::steady_clock::now();
  const std::string piece(64 << 10, 'x');
  bool sent = true;
  for (int i = 0; i < 4096 && sent && std::chrono::steady_clock::now() - started < 20s; ++i) {
    sent = client.send(piece);
  }
  EXPECT_FALSE(sent) << "the server read on past its bound";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace tamsel::http
