/*
 * Drives the access gate through a real agent server on a free port, using raw HTTP clients and a
 * held site prompt that the test answers by hand. The first test checks three things: requests
 * waiting for a decision hold up no one else, one origin gets one question however many requests
 * wait on it, and a decision is kept only when asked to remember it. The second test checks how
 * the server answers OPTIONS for the whole server and for a route.
 */
#include "agent/access_gate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "agent/agent_routes.hpp"
#include "platform/main_loop.hpp"
#include "tests/support/held_site_prompt.hpp"
#include "tests/support/no_operations.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using namespace std::chrono_literals;

/// ECHO and VERSION need no operations.
using test::NoOperations;

std::string echoRequest(const std::string& origin) {
  // An empty origin leaves out the Origin header altogether. Content-Length 12 is the length of
  // "command=ECHO": 7 + 1 + 4.
  return "POST /QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\n" +
         (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\n"
         "command=ECHO";
}

TEST(AccessGateTest, RequestsWaitingForTheUserBlockNoOneAndShareOneQuestion) {
  tamsel::test::TempDir dir;
  auto prompt = std::make_shared<tamsel::test::HeldSitePrompt>();
  auto sites = std::make_shared<SitesFile>((dir.path() / "sites.json").string());
  AgentServer agent(std::make_shared<NoOperations>(), platform::MainLoop::create(),
                    AgentAccess{false, {}, sites, prompt});
  // Port 0 lets the system pick a free port; the real one is then read from the server.
  ASSERT_TRUE(agent.AvviaWebServer(0));
  const auto port = static_cast<std::uint16_t>(agent.currentServer()->port());

  // More waiting requests than the engine has event loops: were any loop held by a wait,
  // the request without Origin below could not be answered.
  constexpr int kWaiting = 16;
  std::vector<std::unique_ptr<tamsel::test::RawClient>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<tamsel::test::RawClient>(port));
    ASSERT_TRUE(waiting.back()->send(echoRequest("https://shop.example")));
  }
  // Sixteen requests but only one question: the count of questions asked reaches 1 and must not go
  // beyond it.
  ASSERT_TRUE(prompt->waitUntilAsked(1, 20s));

  tamsel::test::RawClient other(port);
  other.send(echoRequest(""));
  // A request without Origin is answered while all sixteen still wait.
  EXPECT_EQ(tamsel::test::parseResponse(other.readAll(20s))->body, "ECHO:OK");
  tamsel::test::RawClient refused(port);
  refused.send(echoRequest("https://other.example"));
  ASSERT_TRUE(prompt->waitUntilAsked(2, 20s));
  // Blocked and not remembered: the request gets 403, and further down the file has no entry for
  // this origin.
  prompt->answer("https://other.example", SiteDecision::Block, false);
  EXPECT_EQ(tamsel::test::parseResponse(refused.readAll(20s))->statusCode, 403);

  // Allowed and remembered: all sixteen waiting requests now get ECHO:OK with their origin echoed
  // in the CORS header.
  prompt->answer("https://shop.example", SiteDecision::Allow, true);
  for (const auto& client : waiting) {
    const auto response = tamsel::test::parseResponse(client->readAll(20s));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->body, "ECHO:OK");
    EXPECT_EQ(response->field("Access-Control-Allow-Origin"), "https://shop.example");
  }
  // Exactly two questions, one for each origin, in the order they were asked.
  EXPECT_EQ(prompt->asked(),
            (std::vector<std::string>{"https://shop.example", "https://other.example"}));
  EXPECT_EQ(sites->decisionFor("https://shop.example"), SiteDecision::Allow);
  EXPECT_EQ(sites->decisionFor("https://other.example"), std::nullopt);
}

TEST(AccessGateTest, OptionsForTheWholeServerIsAnsweredBesideThePreflights) {
  tamsel::test::TempDir dir;
  AgentServer agent(std::make_shared<NoOperations>(), platform::MainLoop::create(),
                    AgentAccess{false,
                                {},
                                std::make_shared<SitesFile>((dir.path() / "sites.json").string()),
                                std::make_shared<tamsel::test::HeldSitePrompt>()});
  ASSERT_TRUE(agent.AvviaWebServer(0));
  const auto port = static_cast<std::uint16_t>(agent.currentServer()->port());
  const auto statusOf = [port](const std::string& request) {
    tamsel::test::RawClient client(port);
    client.send(request);
    const auto response = tamsel::test::parseResponse(client.readAll(20s));
    return response ? response->statusCode : 0;
  };
  // No route speaks for the server as a whole; that is no failure of the agent.
  EXPECT_EQ(statusOf("OPTIONS * HTTP/1.1\r\nHost: localhost\r\n\r\n"), 501);
  // The same request with a foreign Host gets 421.
  EXPECT_EQ(statusOf("OPTIONS * HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 421);
  // A preflight to the command route gets 204.
  EXPECT_EQ(statusOf("OPTIONS /QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\n\r\n"), 204);
}

}  // namespace
}  // namespace tamsel::agent
