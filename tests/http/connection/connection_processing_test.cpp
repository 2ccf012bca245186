#include <gmock/gmock.h>

#include <future>

#include "http/connection/digest_nonce.hpp"
#include "http/requests/request.hpp"
#include "http/responses/data_response.hpp"
#include "http/support/dates.hpp"
#include "http/support/digest.hpp"
#include "http/support/header_values.hpp"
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
       {std::string(), std::string("Authorization: Basic YWxpY2U6d3Jvbmc=\r\n"),
        std::string("Authorization: Basic\r\n"),
        std::string("Authorization: BasicYWxpY2U6czNjcmV0\r\n"),
        std::string("Authorization: Bearer YWxpY2U6czNjcmV0\r\n")}) {
    SCOPED_TRACE(authorization);
    const auto response = parseResponse(get(authorization));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode, 401);
    EXPECT_EQ(response->field("WWW-Authenticate"), "Basic realm=\"Tamsel Test\"");
  }
  // The scheme's name is matched whatever its letter case.
  for (const char* scheme : {"Basic", "basic", "BASIC", "bAsIc"}) {
    SCOPED_TRACE(scheme);
    const auto admitted =
        parseResponse(get(std::string("Authorization: ") + scheme + " YWxpY2U6czNjcmV0\r\n"));
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->statusCode, 200);
  }

  expectCurlAdmitsOnlyTheRightPassword("--basic");
}

/// The nonce of a Digest challenge, or "" when there is none.
std::string nonceOf(const std::optional<std::string>& challenge) {
  return headerParameter(challenge, "nonce").value_or("");
}

TEST_F(ConnectionProcessingTest, DigestAuthenticationChallengesAndAdmits) {
  startWithAccounts("DigestAccess");
  const auto bare = parseResponse(get(""));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->statusCode, 401);
  const std::string nonce = nonceOf(bare->field("WWW-Authenticate"));
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_EQ(bare->field("WWW-Authenticate"),
            "Digest realm=\"Tamsel Test\", nonce=\"" + nonce + "\", qop=\"auth\", algorithm=MD5");
  // Every challenge has a nonce of its own.
  EXPECT_NE(nonceOf(parseResponse(get(""))->field("WWW-Authenticate")), nonce);

  const std::string ha1 = md5HexDigest("alice:Tamsel Test:s3cret");
  struct Signature {
    std::string user = "alice";
    std::string nonce;
    std::string count = "00000001";
    std::string method = "GET";  ///< the method signed
    std::string uri = "/";
  };
  auto authorization = [&](const Signature& s) {
    const std::string ha2 = md5HexDigest(s.method + ":" + s.uri);
    const std::string answer =
        md5HexDigest(ha1 + ":" + s.nonce + ":" + s.count + ":c1:auth:" + ha2);
    return "Authorization: Digest username=\"" + s.user + "\", realm=\"Tamsel Test\", nonce=\"" +
           s.nonce + "\", uri=\"" + s.uri + "\", qop=auth, nc=" + s.count +
           ", cnonce=\"c1\", response=\"" + answer + "\"\r\n";
  };
  const auto status = [&](const Signature& s, const std::string& method = "GET",
                          const std::string& path = "/") {
    return parseResponse(get(authorization(s), method, path))->statusCode;
  };

  // A well-signed request with a nonce this server never gave (or one that expired) is told
  // to sign again with a fresh one.
  const auto stale = parseResponse(get(authorization({.nonce = "0123456789abcdef"})));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->statusCode, 401);
  EXPECT_THAT(stale->field("WWW-Authenticate").value_or(""), ::testing::EndsWith(", stale=TRUE"));

  EXPECT_EQ(status({.nonce = nonce}), 200);
  // The same header again is a replay, and so is any count not above the last one.
  EXPECT_EQ(status({.nonce = nonce}), 401);
  EXPECT_EQ(status({.nonce = nonce, .count = "00000002"}), 200);
  EXPECT_EQ(status({.nonce = nonce, .count = "00000002"}), 401);
  // The signed target must be the request's own.
  EXPECT_EQ(status({.nonce = nonce, .count = "00000003", .uri = "/missing"}), 401);
  EXPECT_EQ(status({.user = "bob", .nonce = nonce, .count = "00000004"}), 401);
  // A HEAD is checked as the HEAD it is on the wire, though it is served as GET.
  EXPECT_EQ(status({.nonce = nonce, .count = "00000005"}, "HEAD"), 401);
  EXPECT_EQ(status({.nonce = nonce, .count = "00000006", .method = "HEAD"}, "HEAD"), 200);
  // The scheme's name is matched whatever its letter case.
  std::string lowerCase = authorization({.nonce = nonce, .count = "00000007"});
  lowerCase.replace(lowerCase.find("Digest"), 6, "dIGEST");
  EXPECT_EQ(parseResponse(get(lowerCase))->statusCode, 200);

  expectCurlAdmitsOnlyTheRightPassword("--digest");
}

TEST(DigestNoncesTest, NoncesExpireAndForgetTheOldestBeyondTheirCapacity) {
  DigestNonces::Clock::time_point now{};
  DigestNonces nonces(std::chrono::seconds(300), 2, [&] { return now; });
  const std::string first = nonces.issue();
  now += std::chrono::seconds(299);
  EXPECT_EQ(nonces.use(first, 1), DigestNonces::Verdict::Accepted);
  now += std::chrono::seconds(1);
  EXPECT_EQ(nonces.use(first, 2), DigestNonces::Verdict::Stale);

  const std::string a = nonces.issue();
  const std::string b = nonces.issue();
  const std::string c = nonces.issue();
  EXPECT_EQ(nonces.use(a, 1), DigestNonces::Verdict::Stale);
  EXPECT_EQ(nonces.use(b, 1), DigestNonces::Verdict::Accepted);
  EXPECT_EQ(nonces.use(c, 7), DigestNonces::Verdict::Accepted);
  EXPECT_EQ(nonces.use(c, 7), DigestNonces::Verdict::Replayed);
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
  // Stop only once the server has accepted the connection, and end the head while the stop
  // lets it finish, its accounts already dropped.
  ASSERT_THAT(delegate->waitForEvents(2), ElementsAre("start", "connect"));
  auto stopped = std::async(std::launch::async, [this] { server_->stop(); });
  ASSERT_THAT(delegate->waitForEvents(3), ElementsAre("start", "connect", "stop"));
  client.send("Host: a\r\n\r\n");
  const auto response = parseResponse(client.readAll());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode, 401);
  stopped.get();
}

}  // namespace
}  // namespace tamsel::http
