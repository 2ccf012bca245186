/*
 * Starts a real AgentServer on a port the system picks and drives it over a raw socket, checking
 * the status, content type, body and the Origin-related headers of each route. The fixture's
 * exchange builds a minimal HTTP/1.1 request from a request line and an optional form body, sends
 * it through RawClient and parses the whole reply. A parameterised suite covers the command route,
 * the page and script routes and the status probe. Two further tests check that stopping and
 * starting again gives a new server with its handlers, and that a port already in use is reported
 * as a failure. FixedOperations lets the PRINTERS case prove that the command route reaches the
 * operations object.
 */
#include "agent/agent_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "http/responses/data_response.hpp"
#include "platform/main_loop.hpp"
#include "platform/resources.hpp"
#include "tests/support/no_operations.hpp"
#include "tests/support/raw_client.hpp"

namespace tamsel::agent {
namespace {

using namespace std::chrono_literals;

/// Answers PRINTERS with a fixed line, to show the command route reaches the operations.
class FixedOperations : public tamsel::test::NoOperations {
 public:
  // The only override, so PRINTERS is the one command whose answer names this class; every other
  // operation keeps the NoOperations behaviour.
  std::shared_ptr<http::Response> printerList() override {
    return http::DataResponse::responseWithText("PRINTERS:fixed");
  }
};

// Expected body of the routes that serve the test page: the bundled index.html resource, or an
// empty string when it cannot be read, so a missing resource shows up as a body mismatch instead
// of an exception.
std::string testPageFile() {
  return platform::readResource("index", "html").value_or("");
}

// The client as it is kept in the source tree.
std::string clientScriptFile() {
  // TAMSEL_SOURCE_DIR is joined to the path by string-literal concatenation; if the file cannot be
  // opened, both iterators are at end at once and the result is empty.
  std::ifstream file(TAMSEL_SOURCE_DIR "/clients/js/tamsel.js", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class AgentRoutes : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which exchange reads back through
  // currentServer()->port(); the ASSERT stops the test when the server does not start.
  void SetUp() override { ASSERT_TRUE(agent_.AvviaWebServer(0)); }

  // head is only the request line; the Host header, the optional form headers and the blank line
  // that ends the header block are added here.
  tamsel::test::ParsedResponse exchange(const std::string& head, const std::string& body = "") {
    tamsel::test::RawClient client(static_cast<std::uint16_t>(agent_.currentServer()->port()));
    EXPECT_TRUE(client.isConnected());
    std::string request = head + "\r\nHost: localhost\r\n";
    // Content-Type and Content-Length are sent only with a body, so the GET cases carry no body
    // headers.
    if (!body.empty()) {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    }
    client.send(request + "\r\n" + body);
    // readAll waits up to 10 seconds; when the reply cannot be parsed, an empty ParsedResponse is
    // returned after the failed expectation, so the caller goes on checking fields instead of
    // crashing.
    std::optional<tamsel::test::ParsedResponse> response =
        tamsel::test::parseResponse(client.readAll(10s));
    EXPECT_TRUE(response.has_value());
    return response.value_or(tamsel::test::ParsedResponse{});
  }

  // Each test gets its own main loop and server; as a fixture member it is built before SetUp
  // starts it.
  AgentServer agent_{std::make_shared<FixedOperations>(), platform::MainLoop::create()};
};

// One route check: name becomes the test name suffix, contentType nullopt means the header must be
// absent, and vary says whether "Vary: Origin" is expected.
struct RouteCase {
  const char* name;
  const char* head;
  const char* body;
  int status;
  std::optional<std::string> contentType;
  std::optional<std::string> replyBody;  // nullopt: the test page file
  bool vary;
};

class AgentRouteCases : public AgentRoutes, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(AgentRouteCases, AnswerWithTheirReplyAndHeaders) {
  const RouteCase& c = GetParam();
  const tamsel::test::ParsedResponse response = exchange(c.head, c.body);
  EXPECT_EQ(response.statusCode, c.status);
  EXPECT_EQ(response.field("Content-Type"), c.contentType);
  // Bodies are compared only for 200 replies; the empty bodies given for the 500 and 501 cases are
  // not checked.
  if (c.status == 200) {
    EXPECT_EQ(response.body, c.replyBody.value_or(testPageFile()));
  }
  // Without an Origin no page is asking: nothing to allow, but the reply depends on it.
  EXPECT_EQ(response.field("Access-Control-Allow-Origin"), std::nullopt);
  // Every case that answers 200 expects "Vary: Origin"; the 500 and 501 cases expect no Vary
  // header.
  EXPECT_EQ(response.field("Vary"), c.vary ? std::optional<std::string>("Origin") : std::nullopt);
}

const char* const kHTML = "text/html; charset=utf-8";
const char* const kText = "text/plain; charset=utf-8";
const char* const kJSON = "application/json";

// The cases show that the command path matches in any letter case, that a POST to another path
// gets 501, that CLOSE gets 500, and that a GET to the command path answers JSON whatever its
// command.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRouteCases,
    ::testing::Values(
        RouteCase{"EchoInLowerCasePath", "POST /qvtprinterserver HTTP/1.1", "command=echo", 200,
                  kText, "ECHO:OK", true},
        RouteCase{"PrintersReachTheOperations", "POST /QVTPrinterServer HTTP/1.1",
                  "command=PRINTERS", 200, kText, "PRINTERS:fixed", true},
        RouteCase{"CloseHasNoReply", "POST /QVTPrinterServer HTTP/1.1", "command=CLOSE", 500,
                  std::nullopt, "", false},
        RouteCase{"PostElsewhereMatchesNoHandler", "POST /other HTTP/1.1", "command=ECHO", 501,
                  std::nullopt, "", false},
        RouteCase{"Root", "GET / HTTP/1.1", "", 200, kHTML, std::nullopt, true},
        RouteCase{"IndexInUpperCase", "GET /INDEX.HTML HTTP/1.1", "", 200, kHTML, std::nullopt,
                  true},
        RouteCase{"AnyOtherPath", "GET /elsewhere/page.html HTTP/1.1", "", 200, kHTML,
                  "<html><body><p>Test Tamsel. Pagina di prova: index.html</p></body></html>",
                  true},
        RouteCase{"ClientScript", "GET /tamsel.js HTTP/1.1", "", 200,
                  "text/javascript; charset=utf-8", clientScriptFile(), true},
        RouteCase{"StatusProbe", "GET /QVTPrinterServer?command=ServerStatus HTTP/1.1", "", 200,
                  kJSON,
                  R"({"Code":"0","Data":{"Status":"running","Version":")" +
                      platform::bundleVersion() + R"("},"Msg":""})",
                  true},
        RouteCase{"StatusProbeOtherCommand", "GET /qvtprinterserver?command=ECHO HTTP/1.1", "", 200,
                  kJSON, R"({"Code":"1","Data":"","Msg":"Comando non supportato"})", true},
        RouteCase{"StatusProbeWithoutCommand", "GET /QVTPrinterServer HTTP/1.1", "", 200, kJSON,
                  R"({"Code":"1","Data":"","Msg":"Comando non supportato"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentRoutes, EachRestartMakesAFreshServerWithTheRoutesOnce) {
  const std::shared_ptr<http::Server> first = agent_.currentServer();
  const std::uint64_t firstPort = first->port();
  agent_.FermaWebServer();
  EXPECT_EQ(agent_.currentServer(), nullptr);
  EXPECT_FALSE(first->isRunning());
  // After FermaWebServer the old port no longer accepts connections, so stopping closes the
  // listening socket as well as clearing currentServer.
  EXPECT_FALSE(tamsel::test::RawClient(static_cast<std::uint16_t>(firstPort)).isConnected());

  ASSERT_TRUE(agent_.AvviaWebServer(0));
  ASSERT_NE(agent_.currentServer(), first);
  // The new server must hold six handlers, so starting again does not register the routes a second
  // time.
  EXPECT_EQ(agent_.currentServer()->handlers()->size(), 6U);
  EXPECT_EQ(exchange("POST /QVTPrinterServer HTTP/1.1", "command=ECHO").body, "ECHO:OK");
}

TEST_F(AgentRoutes, StartOnAPortInUseReportsFailure) {
  AgentServer other(std::make_shared<FixedOperations>(), platform::MainLoop::create());
  // The second agent asks for the port the fixture's server already holds: AvviaWebServer returns
  // false, yet currentServer is still set, to a server that is not running.
  EXPECT_FALSE(other.AvviaWebServer(agent_.currentServer()->port()));
  ASSERT_NE(other.currentServer(), nullptr);
  EXPECT_FALSE(other.currentServer()->isRunning());
}

}  // namespace
}  // namespace tamsel::agent
