#include <gmock/gmock.h>

#include "http/connection/digest_nonce.hpp"
#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "http/support/dates.hpp"
#include "http/support/digest.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/http/server/server_test_rig.hpp"
#include "tests/support/command.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::commandExists;
using tamsel::test::parseResponse;
using tamsel::test::runCommand;
using ::testing::ElementsAre;

const Date kTenOClock = *dateFromRFC822("Sat, 12 Dec 2026 10:00:00 GMT");

// Serves "/" with a text carrying a date, a tag and an extra header, and "/missing" as 404.
class ConnectionProcessingTest : public test::WireTest {
 protected:
  void SetUp() override {
    for (const char* method : {"GET", "POST"}) {
      server_->addDefaultHandlerForMethod(method, requestClass<Request>(),
                                          [](std::shared_ptr<Request> request) {
                                            auto response = DataResponse::responseWithText("ok");
                                            response->setLastModifiedDate(kTenOClock);
                                            response->setETag("\"v1\"");
                                            response->setValueForAdditionalHeader("1", "X-Extra");
                                            if (request->path() == "/missing") {
                                              response->setStatusCode(404);
                                            }
                                            return response;
                                          });
    }
  }

  void startWithAccounts(const std::string& method) {
    startServer(
        {{"AuthenticationMethod", method},
         {"AuthenticationRealm", std::string("Tamsel Test")},
         {"AuthenticationAccounts", std::map<std::string, std::string>{{"alice", "s3cret"}}}});
  }

  std::string get(const std::string& extraFields, const std::string& method = "GET",
                  const std::string& path = "/") {
    return exchange(method + " " + path + " HTTP/1.1\r\nHost: a\r\n" + extraFields + "\r\n");
  }

  /// Checks what curl, authenticating with `scheme` ("--basic" or "--digest"), gets for "/"
  /// with the right password and with a wrong one.
  void expectCurlAdmitsOnlyTheRightPassword(const std::string& scheme) {
    if (!commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
    for (const auto& [account, status] :
         {std::pair{"alice:s3cret", "200"}, {"alice:nope", "401"}}) {
      const auto result = runCommand({"curl", "-sS", scheme, "-u", account, "-o", "/dev/null", "-w",
                                      "%{http_code}", url("/")});
      EXPECT_EQ(result.standardOutput, status) << account << ": " << result.standardError;
    }
  }
};

TEST_F(ConnectionProcessingTest, ConditionalRequestsAreAnsweredWithoutTheBody) {
  startServer();
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string fields;
    int status;
  };
  const std::vector<Case> cases = {
      {"SameDate", "GET", "/", "If-Modified-Since: Sat, 12 Dec 2026 10:00:00 GMT\r\n", 304},
      {"LaterDate", "GET", "/", "If-Modified-Since: Sat, 12 Dec 2026 11:00:00 GMT\r\n", 304},
      {"EarlierDate", "GET", "/", "If-Modified-Since: Sat, 12 Dec 2026 09:59:59 GMT\r\n", 200},
      {"SameTag", "GET", "/", "If-None-Match: \"v1\"\r\n", 304},
      {"AnyTag", "GET", "/", "If-None-Match: *\r\n", 304},
      {"OtherTag", "GET", "/", "If-None-Match: \"v2\"\r\n", 200},
      {"UnsafeMethod", "POST", "/", "If-None-Match: *\r\n", 412},
      {"ErrorStatus", "GET", "/missing", "If-None-Match: *\r\n", 404},
      {"TagInList", "GET", "/", "If-None-Match: \"v0\", W/\"v1\"\r\n", 304},
      {"TagNotInList", "GET", "/", "If-None-Match: \"v0\", \"v2\"\r\n", 200},
      // The tags decide alone: a matching date does not make a changed tag unchanged.
      {"TagsOverDate", "GET", "/",
       "If-None-Match: \"v2\"\r\nIf-Modified-Since: Sat, 12 Dec 2026 11:00:00 GMT\r\n", 200},
      // A date only makes reads conditional: a POST is processed whatever its date says.
      {"DateOnUnsafeMethod", "POST", "/", "If-Modified-Since: Sat, 12 Dec 2026 11:00:00 GMT\r\n",
       200},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const auto response = parseResponse(get(testCase.fields, testCase.method, testCase.path));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, testCase.status);
    if (testCase.status == 304 || testCase.status == 412) {
      // The date and tag survive; the handler's extra header and its body do not.
      EXPECT_THAT(response->fieldNames(),
                  ElementsAre("Connection", "Server", "Date", "Last-Modified", "ETag"));
      EXPECT_EQ(response->field("Last-Modified"), "Sat, 12 Dec 2026 10:00:00 GMT");
      EXPECT_EQ(response->field("ETag"), "\"v1\"");
      EXPECT_EQ(response->body, "");
    }
  }
}

TEST_F(ConnectionProcessingTest, BasicAuthenticationChallengesAndAdmits) {
  startWithAccounts("Basic");
  for (const std::string& authorization :
       {std::string(), std::string("Authorization: basic YWxpY2U6czNjcmV0\r\n"),
        std::string("Authorization: Basic YWxpY2U6d3Jvbmc=\r\n")}) {
    SCOPED_TRACE(authorization);
    const auto response = parseResponse(get(authorization));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 401);
    EXPECT_EQ(response->field("WWW-Authenticate"), "Basic realm=\"Tamsel Test\"");
  }
  const auto admitted = parseResponse(get("Authorization: Basic YWxpY2U6czNjcmV0\r\n"));
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->statusCode, 200);

  expectCurlAdmitsOnlyTheRightPassword("--basic");
}

TEST_F(ConnectionProcessingTest, DigestAuthenticationChallengesAndAdmits) {
  startWithAccounts("DigestAccess");
  const std::string challenge = "Digest realm=\"Tamsel Test\", nonce=\"" + digestNonce() + "\"";
  const auto bare = parseResponse(get(""));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->statusCode, 401);
  EXPECT_EQ(bare->field("WWW-Authenticate"), challenge);

  const std::string ha1 = md5HexDigest("alice:Tamsel Test:s3cret");
  auto authorization = [&](const std::string& user, const std::string& nonce,
                           const std::string& method) {
    const std::string answer = md5HexDigest(ha1 + ":" + nonce + ":" + md5HexDigest(method + ":/"));
    return "Authorization: Digest username=\"" + user + "\", realm=\"Tamsel Test\", nonce=\"" +
           nonce + "\", uri=\"/\", response=\"" + answer + "\"\r\n";
  };
  const auto stale = parseResponse(get(authorization("alice", "0123456789abcdef", "GET")));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->statusCode, 401);
  EXPECT_EQ(stale->field("WWW-Authenticate"), challenge + ", stale=TRUE");

  EXPECT_EQ(parseResponse(get(authorization("alice", digestNonce(), "GET")))->statusCode, 200);
  EXPECT_EQ(parseResponse(get(authorization("bob", digestNonce(), "GET")))->statusCode, 401);
  // The server checks a HEAD served as GET with the method the handler sees.
  EXPECT_EQ(parseResponse(get(authorization("alice", digestNonce(), "HEAD"), "HEAD"))->statusCode,
            401);

  expectCurlAdmitsOnlyTheRightPassword("--digest");
}

TEST_F(ConnectionProcessingTest, AcceptedConnectionStaysAuthenticatedAfterTheServerStops) {
  test::LoopThread loop;
  auto delegate = std::make_shared<test::RecordingDelegate>();
  server_->setMainLoop(loop.loop());
  server_->setDelegate(delegate);
  startWithAccounts("Basic");
  tamsel::test::RawClient client(port_);
  ASSERT_TRUE(client.isConnected());
  client.send("GET / HTTP/1.1\r\n");
  // Stop only once the server has accepted the connection.
  ASSERT_THAT(delegate->waitForEvents(2), ElementsAre("start", "connect"));
  server_->stop();
  client.send("Host: a\r\n\r\n");
  const auto response = parseResponse(client.readAll());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 401);
}

}  // namespace
}  // namespace tamsel::http
