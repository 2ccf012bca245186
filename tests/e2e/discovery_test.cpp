// tamsel-fileserver announced by DNS service discovery and mapped through a real NAT-PMP gateway
// (miniupnpd), each in the namespaces of its rig.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/spawned_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/discovery_rigs.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::test {
namespace {

using namespace std::chrono_literals;

const std::string kFileServer = std::string(TAMSEL_BINARY_DIR) + "/examples/tamsel-fileserver";
const std::string kAgent = std::string(TAMSEL_BINARY_DIR) + "/shell/tamsel";
const std::regex kPublicURL("(Public URL: [^\\n]*|No public URL)\\n");

/// The port of a URL "http://host:port".
std::string portOf(const std::string& url) {
  return url.substr(url.rfind(':') + 1);
}

/// The gateway's lease for `port`, or "" when it has none.
std::string leaseFor(const std::string& port) {
  for (const std::string& lease : NatPmpRig::leases()) {
    if (lease.starts_with("TCP:" + port + ":")) {
      return lease;
    }
  }
  return "";
}

/// When the lease expires, in seconds since the epoch.
long expiryOf(const std::string& lease) {
  std::size_t field = 0;
  for (int colons = 0; colons < 4 && field != std::string::npos; ++colons) {
    field = lease.find(':', field + 1);
  }
  return field == std::string::npos ? 0 : std::stol(lease.substr(field + 1));
}

class PortMappingTest : public testing::Test {
 protected:
  void SetUp() override {
    TAMSEL_REQUIRE_SERVICE(NatPmpRig::unavailableReason());
    root_.writeFile("ten.txt", "0123456789");
  }

  /// Runs the file server in the rig's namespace `name`, on all its interfaces, mapping its port.
  std::unique_ptr<SpawnedServer> start(const std::string& name,
                                       std::vector<std::string> extraArguments = {},
                                       const std::string& port = "0") {
    std::vector<std::string> argv{kFileServer, "--root", root_.path().string(), "--port", port,
                                  "--lan",     "--nat"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    auto server = std::make_unique<SpawnedServer>(NatPmpRig::inNamespace(name, argv),
                                                  std::vector<std::string>{});
    EXPECT_FALSE(server->url().empty()) << "no URL printed: " << server->output();
    return server;
  }

  TempDir root_;
};

TEST_F(PortMappingTest, TheGatewayGrantsRenewsAndDeletesTheMapping) {
  auto server = start("lan", {"--nat-lifetime", "4"});
  const std::string port = portOf(server->url());
  EXPECT_EQ(server->url(), "http://10.47.0.2:" + port);
  EXPECT_EQ(server->nextMatch(kPublicURL, 20s), "Public URL: http://192.0.3.1:" + port + "/");
  const std::string lease = leaseFor(port);
  EXPECT_THAT(lease, ::testing::StartsWith("TCP:" + port + ":10.47.0.2:" + port + ":"));
  // Renewed at half the 4 s lifetime: a new answer, and the lease lasts longer than before.
  EXPECT_EQ(server->nextMatch(kPublicURL, 20s), "Public URL: http://192.0.3.1:" + port + "/");
  EXPECT_TRUE(eventually([&] { return expiryOf(leaseFor(port)) > expiryOf(lease); }));

  server.reset();  // SIGTERM: the server stops and deletes the mapping
  EXPECT_TRUE(eventually([&] { return leaseFor(port).empty(); }, 3s));
}

TEST_F(PortMappingTest, StopDeletesAMappingLongBeforeItExpires) {
  auto server = start("lan");
  const std::string port = portOf(server->url());
  ASSERT_EQ(server->nextMatch(kPublicURL, 20s), "Public URL: http://192.0.3.1:" + port + "/");
  EXPECT_NE(leaseFor(port), "");
  server.reset();
  // Gone at once, not at the end of the default 7200 s lifetime.
  EXPECT_TRUE(eventually([&] { return leaseFor(port).empty(); }, 5s));
}

TEST_F(PortMappingTest, OnPort80NoURLNamesThePort) {
  TAMSEL_REQUIRE_SERVICE(AvahiRig::unavailableReason());
  const AvahiRig::Lock lock;
  const std::string name = "Tamsel Port 80 " + std::to_string(::getpid());
  auto server = start("lan", {"--bonjour", name}, "80");
  EXPECT_EQ(server->url(), "http://10.47.0.2");
  // Both answers come, in either order.
  std::set<std::string> lines;
  const std::regex news("(Public URL: [^\\n]*|No public URL|Published as [^\\n]*)\\n");
  for (int i = 0; i < 2; ++i) {
    lines.insert(server->nextMatch(news, 20s).value_or("none"));
  }
  EXPECT_EQ(lines,
            (std::set<std::string>{"Public URL: http://192.0.3.1/",
                                   "Published as " + name + " at http://tamsel-rig.local/"}));
}

TEST_F(PortMappingTest, WithoutAGatewayTheServerSaysSoAndServes) {
  auto server = start("isolated");
  EXPECT_EQ(server->nextMatch(kPublicURL, 20s), "No public URL");
  const CommandResult fetched =
      runCommand(NatPmpRig::inNamespace("isolated", {"curl", "-sS", server->url() + "/ten.txt"}));
  EXPECT_EQ(fetched.standardOutput, "0123456789") << fetched.standardError;
}

// A server that listens on every interface is reached at the primary IPv4 address, so without
// one it has no local URL.
TEST(ServerURL, OnTheNetworkWithoutAnIPv4AddressThereIsNone) {
  TAMSEL_REQUIRE_SERVICE(runCommand({"unshare", "--net", "true"}).exitCode == 0
                             ? std::nullopt
                             : std::optional<std::string>("cannot make a network namespace"));
  TempDir root;
  // A new network namespace's loopback interface is down and has no address at all.
  SpawnedServer server({"/usr/bin/unshare", "--net", kFileServer, "--root", root.path().string(),
                        "--port", "0", "--lan"},
                       {}, 0ms);
  EXPECT_EQ(server.nextMatch(std::regex("Serving .* at (.*)\\n"), 20s), "?");
}

TEST(FileServerPublication, AnnouncesItselfAndPrintsItsDiscoveryURL) {
  TAMSEL_REQUIRE_SERVICE(AvahiRig::unavailableReason());
  const AvahiRig::Lock lock;
  TempDir root;
  const std::string name = "Tamsel Files " + std::to_string(::getpid());
  SpawnedServer server(
      {kFileServer, "--root", root.path().string(), "--port", "0", "--bonjour", name}, {});
  ASSERT_FALSE(server.url().empty()) << server.output();
  const std::string port = portOf(server.url());
  EXPECT_EQ(server.nextMatch(std::regex("Published as ([^\\n]*)\\n"), 20s),
            name + " at http://tamsel-rig.local:" + port + "/");
  bool seen = false;
  for (const AvahiRig::Record& record : AvahiRig::browse("_http._tcp")) {
    seen = seen || (record.name == name && std::to_string(record.port) == port);
  }
  EXPECT_TRUE(seen);
}

TEST(AgentPublication, OnlyTheAgentOnTheNetworkAnnouncesItself) {
  TAMSEL_REQUIRE_SERVICE(AvahiRig::unavailableReason());
  const AvahiRig::Lock lock;
  const std::regex announced("Tamsel is announced as (.*) at http://tamsel-rig.local:\\d+/\\n");
  // Other agents may run beside this test: each is told apart by its port.
  const auto agentPublished = [](const std::string& port) {
    for (const AvahiRig::Record& record : AvahiRig::browse("_http._tcp")) {
      if (record.name.starts_with("QVTPrinterServer") && std::to_string(record.port) == port) {
        return true;
      }
    }
    return false;
  };

  SpawnedServer onLoopback({kAgent, "--headless", "--port", "0"}, {});
  ASSERT_FALSE(onLoopback.url().empty()) << onLoopback.output();
  EXPECT_EQ(onLoopback.nextMatch(announced, 3s), std::nullopt);
  EXPECT_FALSE(agentPublished(portOf(onLoopback.url())));

  SpawnedServer onNetwork({kAgent, "--headless", "--lan", "--port", "0"}, {});
  ASSERT_FALSE(onNetwork.url().empty()) << onNetwork.output();
  EXPECT_THAT(onNetwork.nextMatch(announced, 20s).value_or(""),
              ::testing::StartsWith("QVTPrinterServer"));
  EXPECT_TRUE(agentPublished(portOf(onNetwork.url())));
}

}  // namespace
}  // namespace tamsel::test
