// Publication by DNS service discovery against the private avahi-daemon of
// scripts/avahi-rig.sh, with avahi-browse as the independent client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "tests/http/server/server_test_rig.hpp"
#include "tests/support/discovery_rigs.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/raw_client.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::AvahiRig;
using tamsel::test::eventually;
using tamsel::test::LogCapture;
using test::LoopThread;
using test::RecordingDelegate;
using namespace std::chrono_literals;

/// A service name no other test process uses at the same time.
std::string uniqueName(const std::string& base) {
  // Appending the process id, as in "Tamsel Published 4242", keeps the name apart from any other
  // test process publishing on the same rig daemon at the same time.
  return base + " " + std::to_string(::getpid());
}

// Keeps only records whose name matches exactly; one name can come back as several records, so
// callers check each one, and an empty result means the name is not published.
std::vector<AvahiRig::Record> recordsNamed(const std::string& type, const std::string& name) {
  std::vector<AvahiRig::Record> named;
  for (AvahiRig::Record& record : AvahiRig::browse(type)) {
    if (record.name == name) {
      named.push_back(std::move(record));
    }
  }
  return named;
}

// Any reply that starts with a status line counts, so this only shows the server still takes
// connections and answers, whatever the status.
bool answers(std::uint64_t port) {
  tamsel::test::RawClient client(static_cast<std::uint16_t>(port), false);
  return client.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n") &&
         client.readAll().starts_with("HTTP/1.1 ");
}

// SetUp checks the rig's availability before taking rigLock, and rigLock is held until the fixture
// is destroyed.
class ServerDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAMSEL_REQUIRE_SERVICE(AvahiRig::unavailableReason());
    rigLock = std::make_unique<AvahiRig::Lock>();
  }

  // Ports and loopback are added with emplace and can be overridden by the caller; EXPECT_TRUE is
  // used here since gtest's ASSERT macros need a void function.
  std::shared_ptr<Server> startServer(Options options,
                                      std::shared_ptr<RecordingDelegate> delegate) {
    auto server = Server::create();
    server->setMainLoop(loop.loop());
    server->setDelegate(delegate);
    options.emplace("Port", std::int64_t{0});
    options.emplace("BindToLocalhost", true);
    EXPECT_TRUE(server->startWithOptions(options, nullptr));
    return server;
  }

  std::unique_ptr<AvahiRig::Lock> rigLock;
  LoopThread loop;
};

TEST_F(ServerDiscoveryTest, PublishesResolvesAndWithdrawsAtStop) {
  const std::string name = uniqueName("Tamsel Published");
  LogCapture log;
  auto delegate = std::make_shared<RecordingDelegate>();
  auto server = startServer({{"BonjourName", name}}, delegate);
  const std::string port = std::to_string(server->port());
  EXPECT_EQ(server->bonjourName(), name);
  EXPECT_EQ(server->bonjourType(), "_http._tcp");

  // Publication finishes asynchronously, so the URL and the browse are checked only after the
  // delegate saw the first "bonjour" event.
  ASSERT_TRUE(delegate->waitForEvent("bonjour", 1));
  EXPECT_EQ(server->bonjourServerURL(), "http://tamsel-rig.local:" + port + "/");
  EXPECT_THAT(log.lines(), ::testing::Contains("WebServer now locally reachable at "
                                               "http://tamsel-rig.local:" +
                                               port + "/"));
  const std::vector<AvahiRig::Record> records = recordsNamed("_http._tcp", name);
  ASSERT_FALSE(records.empty());
  for (const AvahiRig::Record& record : records) {
    // Only "lo" is expected because BindToLocalhost is set in startServer.
    EXPECT_EQ(record.interfaceName, "lo");  // it listens on loopback only
    EXPECT_EQ(record.type, "_http._tcp");
    EXPECT_EQ(record.domain, "local");
    EXPECT_EQ(record.hostName, "tamsel-rig.local");
    EXPECT_EQ(std::to_string(record.port), port);
    EXPECT_EQ(record.txt, "");
  }

  // The getters read nullopt as soon as stop() returns, but the daemon drops the record later, so
  // its absence is polled with eventually.
  server->stop();
  EXPECT_EQ(server->bonjourName(), std::nullopt);
  EXPECT_EQ(server->bonjourType(), std::nullopt);
  EXPECT_EQ(server->bonjourServerURL(), std::nullopt);
  EXPECT_EQ(server->serverURL(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return recordsNamed("_http._tcp", name).empty(); }));
}

// An empty BonjourName takes the ServerName value as the published name, and BonjourType replaces
// the default "_http._tcp".
TEST_F(ServerDiscoveryTest, AnEmptyNameTakesTheServerNameAndTheTypeIsAnOption) {
  const std::string serverName = uniqueName("Tamsel Named");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto server = startServer({{"BonjourName", std::string()},
                             {"ServerName", serverName},
                             {"BonjourType", std::string("_tamsel-test._tcp")}},
                            delegate);
  EXPECT_EQ(server->bonjourName(), serverName);
  EXPECT_EQ(server->bonjourType(), "_tamsel-test._tcp");
  ASSERT_TRUE(delegate->waitForEvent("bonjour", 1));
  EXPECT_THAT(recordsNamed("_tamsel-test._tcp", serverName), ::testing::Not(::testing::IsEmpty()));
  server->stop();
}

// No BonjourName option at all means no publication, so every discovery getter, the public URL
// included, stays empty.
TEST_F(ServerDiscoveryTest, WithoutANameNothingIsPublished) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto server = startServer({}, delegate);
  EXPECT_EQ(server->bonjourName(), std::nullopt);
  EXPECT_EQ(server->bonjourType(), std::nullopt);
  EXPECT_EQ(server->bonjourServerURL(), std::nullopt);
  EXPECT_EQ(server->publicServerURL(), std::nullopt);
  server->stop();
}

TEST_F(ServerDiscoveryTest, ATakenNameIsReplacedByTheNextFreeOne) {
  const std::string name = uniqueName("Tamsel Twin");
  auto firstDelegate = std::make_shared<RecordingDelegate>();
  auto first = startServer({{"BonjourName", name}}, firstDelegate);
  ASSERT_TRUE(firstDelegate->waitForEvent("bonjour", 1));

  // The capture starts after the first server is published, so the "already taken" line can only
  // come from the second one.
  LogCapture log;
  auto secondDelegate = std::make_shared<RecordingDelegate>();
  auto second = startServer({{"BonjourName", name}}, secondDelegate);
  ASSERT_TRUE(secondDelegate->waitForEvent("bonjour", 1));
  EXPECT_EQ(first->bonjourName(), name);
  EXPECT_EQ(second->bonjourName(), name + " #2");
  EXPECT_THAT(log.lines(),
              ::testing::Contains("Bonjour name \"" + name +
                                  "\" is already taken: publishing as \"" + name + " #2\""));
  const std::vector<AvahiRig::Record> records = recordsNamed("_http._tcp", name + " #2");
  ASSERT_FALSE(records.empty());
  // The renamed record carries the second server's port, not the first's.
  EXPECT_EQ(std::to_string(records.front().port), std::to_string(second->port()));
  second->stop();
  first->stop();
}

TEST_F(ServerDiscoveryTest, PublicationComesBackWhenTheDaemonRestarts) {
  const std::string name = uniqueName("Tamsel Restarted");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto server = startServer({{"BonjourName", name}}, delegate);
  ASSERT_TRUE(delegate->waitForEvent("bonjour", 1));

  LogCapture log;
  // With the daemon gone, the URL is cleared and a registration error is logged, while plain HTTP
  // serving carries on.
  ASSERT_TRUE(AvahiRig::stopDaemon());
  EXPECT_TRUE(eventually([&] { return !server->bonjourServerURL(); }));
  EXPECT_THAT(log.lines(),
              ::testing::Contains(::testing::StartsWith("Bonjour registration error ")));
  EXPECT_TRUE(answers(server->port()));  // serving goes on without the daemon

  ASSERT_TRUE(AvahiRig::startDaemon());
  // A second "bonjour" event shows the server published again once the daemon was back.
  ASSERT_TRUE(delegate->waitForEvent("bonjour", 2));
  EXPECT_EQ(server->bonjourServerURL(),
            "http://tamsel-rig.local:" + std::to_string(server->port()) + "/");
  EXPECT_TRUE(eventually([&] { return !recordsNamed("_http._tcp", name).empty(); }));
  server->stop();
}

}  // namespace
}  // namespace tamsel::http
