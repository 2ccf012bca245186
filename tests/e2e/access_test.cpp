// Who can reach the agent, tried with curl against the real program: the addresses it
// listens on, the Host check, the origin rules and CORS preflights.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/support/address.hpp"
#include "tests/e2e/spawned_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel {
namespace {

using ::testing::HasSubstr;

// This is both the program the tests start and the parameter value that the name generator at the
// end recognises as the agent.
const std::string kProgram = TAMSEL_BINARY_DIR "/shell/tamsel";
const std::string kFileServer = TAMSEL_BINARY_DIR "/examples/tamsel-fileserver";

std::string portOf(const test::SpawnedServer& server) {
  return server.url().substr(server.url().rfind(':') + 1);
}

/// One exchange with curl: the parsed reply, or an empty one (status 0) when curl failed.
test::ParsedResponse curl(const std::string& url, const std::vector<std::string>& options) {
  // -i puts the status line and header fields into the output so parseResponse can read them.
  // --max-time bounds each exchange, so an address the server does not listen on ends in a failure
  // rather than a hang.
  std::vector<std::string> argv{"curl", "-si", "--max-time", "20"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(url);
  const test::CommandResult result = test::runCommand(argv);
  // When the connection is refused or times out, the output is empty and parsing fails. The
  // default response is returned instead, and the network case expects its status 0.
  return test::parseResponse(result.standardOutput).value_or(test::ParsedResponse{});
}

/// A non-loopback IPv4 address of this computer, if it has one.
std::optional<std::string> networkAddress() {
  const std::optional<std::string> address = http::primaryAddress(false);
  // A 127.x address is loopback and would reach the server even without --lan, so it counts as no
  // network address.
  if (!address || address->starts_with("127.")) {
    return std::nullopt;
  }
  return address;
}

class AgentAccess : public ::testing::Test {
 protected:
  // GTEST_SKIP here skips every test in the suite, including the parameterised ListeningAddresses
  // tests derived from this fixture.
  static void SetUpTestSuite() {
    if (!test::commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
  }

  // Every test starts with one allowed and one blocked origin. ADamagedSitesFileAllowsNothing
  // overwrites this file, which it must do before it calls start().
  void SetUp() override {
    config_.writeFile(
        "tamsel/sites.json",
        R"({"https://allowed.example": "allow", "https://blocked.example": "block"})");
  }

  /// Starts the agent with the test's own configuration directory.
  std::unique_ptr<test::SpawnedServer> start(std::vector<std::string> extra = {}) {
    // Port 0 lets the system choose a free port. The chosen port is read back from the printed URL
    // with portOf.
    std::vector<std::string> argv{kProgram, "--headless", "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto agent = std::make_unique<test::SpawnedServer>(argv, environment());
    // An empty URL means the agent never announced where it serves; its output is attached to
    // explain why.
    EXPECT_FALSE(agent->url().empty()) << agent->output();
    return agent;
  }

  std::vector<std::string> environment() const {
    // The agent looks for its sites file under this directory, which is where SetUp wrote
    // tamsel/sites.json. The "sites" subcommands further down get the same variable through env.
    return {"XDG_CONFIG_HOME=" + config_.path().string()};
  }

  test::TempDir config_;
};

TEST_F(AgentAccess, ServesOnlyRequestsAddressedToThisComputer) {
  const auto agent = start();
  const std::string port = portOf(*agent);
  const std::string url = "http://127.0.0.1:" + port + "/QVTPrinterServer";
  const struct {
    std::string host;  // empty: no Host field at all
    int status;
  } cases[] = {
      {"localhost", 200},
      {"localhost:" + port, 200},
      {"LocalHost:1", 200},
      {"127.0.0.1", 200},
      {"127.0.0.1:" + port, 200},
      {"[::1]", 200},
      {"[::1]:" + port, 200},
      {"evil.example", 421},
      {"evil.example:" + port, 421},
      {"localhost.evil.example", 421},
      {"127.0.0.2", 421},
      {"localhost:http", 400},  // not a Host at all: the port must be digits
      {"localhost:", 421},
      {"[::2]:" + port, 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    const test::ParsedResponse response = curl(
        url,
        {"--http1.0", "-H", "Host:" + (c.host.empty() ? "" : " " + c.host), "-d", "command=ECHO"});
    EXPECT_EQ(response.statusCode, c.status) << c.host;
    // The 400 case has no body check; only its status is compared.
    if (c.status == 421) {
      EXPECT_EQ(response.statusLine, "HTTP/1.1 421 Misdirected Request");
      EXPECT_EQ(response.body, "This agent answers only requests addressed to this computer.\n");
    } else if (c.status == 200) {
      EXPECT_EQ(response.body, "ECHO:OK");
    }
  }
  // An absolute target names the host itself, whatever the Host field says.
  test::RawClient client(static_cast<std::uint16_t>(std::stoi(port)));
  // curl would rewrite an absolute target, so the raw client sends this request line byte for
  // byte.
  client.send("GET http://evil.example/QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(test::parseResponse(client.readAll())->statusCode, 421);
}

TEST_F(AgentAccess, ServesOnlyOriginsTheUserAllows) {
  const auto agent = start({"--allow-origin", "HTTPS://Run.Example:443"});
  const std::string port = portOf(*agent);
  const std::string url = "http://localhost:" + port + "/QVTPrinterServer";
  const struct {
    std::string origin;  // empty: no Origin field
    bool allowed;
    // An origin of "null" is refused without being echoed back in Access-Control-Allow-Origin.
    bool echoed;  // a refusal names the origin to the page
  } cases[] = {
      {"", true, false},
      {"http://localhost:" + port, true, true},  // the agent's own page
      {"http://127.0.0.1:" + port, true, true},
      {"http://[::1]:" + port, true, true},
      {"https://allowed.example", true, true},
      {"https://run.example", true, true},
      {"https://blocked.example", false, true},
      {"https://unlisted.example", false, true},
      {"https://allowed.example:8443", false, true},
      {"http://allowed.example", false, true},
      {"http://localhost:1", false, true},  // another program's page on this computer
      {"null", false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> options{"-d", "command=ECHO"};
    if (!c.origin.empty()) {
      options.insert(options.end(), {"-H", "Origin: " + c.origin});
    }
    const test::ParsedResponse response = curl(url, options);
    // Vary is expected on every answer, allowed or refused, because the reply depends on the
    // Origin field.
    EXPECT_EQ(response.field("Vary"), "Origin") << c.origin;
    if (c.allowed) {
      EXPECT_EQ(response.statusCode, 200) << c.origin;
      EXPECT_EQ(response.body, "ECHO:OK") << c.origin;
      // An allowed origin is echoed back exactly as sent. With no Origin field there are no CORS
      // fields at all.
      EXPECT_EQ(response.field("Access-Control-Allow-Origin"),
                c.origin.empty() ? std::nullopt : std::optional(c.origin));
      EXPECT_EQ(response.field("Access-Control-Expose-Headers"),
                c.origin.empty()
                    ? std::nullopt
                    : std::optional<std::string>("QVTHeader, QVTJobId, Content-Disposition"));
    } else {
      EXPECT_EQ(response.statusCode, 403) << c.origin;
      EXPECT_EQ(response.field("Content-Type"), "application/json");
      EXPECT_EQ(response.body, R"({"Code":"403","Msg":"Origin )" + c.origin +
                                   R"( is not allowed to use this printer agent","Data":""})");
      EXPECT_EQ(response.field("Access-Control-Allow-Origin"),
                c.echoed ? std::optional(c.origin) : std::nullopt);
    }
  }
  // The headless agent cannot ask anyone: an unlisted site is refused, not remembered.
  EXPECT_EQ(test::runCommand({"env", environment()[0], kProgram, "sites", "list"}).standardOutput,
            "allow https://allowed.example\nblock https://blocked.example\n");

  // A change of the sites file applies to the running agent at once.
  ASSERT_EQ(test::runCommand(
                {"env", environment()[0], kProgram, "sites", "allow", "https://unlisted.example"})
                .exitCode,
            0);
  // After forget, allowed.example is no longer listed, so the headless agent refuses it just like
  // any other unlisted site.
  ASSERT_EQ(test::runCommand(
                {"env", environment()[0], kProgram, "sites", "forget", "https://allowed.example"})
                .exitCode,
            0);
  // No restart happens between the edit and this request: the running agent picks up both changes.
  EXPECT_EQ(curl(url, {"-d", "command=ECHO", "-H", "Origin: https://unlisted.example"}).statusCode,
            200);
  EXPECT_EQ(curl(url, {"-d", "command=ECHO", "-H", "Origin: https://allowed.example"}).statusCode,
            403);
}

TEST_F(AgentAccess, StatusProbeAndTestPageFollowTheSameRules) {
  const auto agent = start();
  const std::string base = "http://localhost:" + portOf(*agent);
  // Both the status probe and the test page at "/" allow and refuse by the same origin rules.
  for (const std::string path : {"/QVTPrinterServer?command=ServerStatus", "/"}) {
    const test::ParsedResponse allowed =
        curl(base + path, {"-H", "Origin: https://allowed.example"});
    EXPECT_EQ(allowed.statusCode, 200) << path;
    EXPECT_EQ(allowed.field("Access-Control-Allow-Origin"), "https://allowed.example");
    EXPECT_EQ(curl(base + path, {"-H", "Origin: https://blocked.example"}).statusCode, 403);
  }
}

TEST_F(AgentAccess, AnswersPreflightsOfAllowedOriginsOnly) {
  const auto agent = start();
  const std::string url = "http://localhost:" + portOf(*agent) + "/QVTPrinterServer";
  const std::vector<std::string> preflight{
      "-X", "OPTIONS",
      "-H", "Access-Control-Request-Method: POST",
      "-H", "Access-Control-Request-Headers: content-type,x-tamsel-job"};

  std::vector<std::string> allowed = preflight;
  allowed.insert(allowed.end(), {"-H", "Origin: https://allowed.example", "-H",
                                 "Access-Control-Request-Private-Network: true"});
  const test::ParsedResponse response = curl(url, allowed);
  EXPECT_EQ(response.statusLine, "HTTP/1.1 204 No Content");
  EXPECT_EQ(response.field("Access-Control-Allow-Origin"), "https://allowed.example");
  EXPECT_EQ(response.field("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  // The requested headers come back exactly as the request listed them.
  EXPECT_EQ(response.field("Access-Control-Allow-Headers"), "content-type,x-tamsel-job");
  EXPECT_EQ(response.field("Access-Control-Max-Age"), "600");
  EXPECT_EQ(response.field("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(response.field("Vary"), "Origin");
  EXPECT_EQ(response.body, "");

  std::vector<std::string> withoutNetwork = preflight;
  withoutNetwork.insert(withoutNetwork.end(), {"-H", "Origin: https://allowed.example"});
  // The Private-Network permission is granted only when the preflight asks for it.
  EXPECT_EQ(curl(url, withoutNetwork).field("Access-Control-Allow-Private-Network"), std::nullopt);

  for (const char* origin : {"https://unlisted.example", "https://blocked.example"}) {
    std::vector<std::string> refused = preflight;
    refused.insert(refused.end(), {"-H", std::string("Origin: ") + origin});
    const test::ParsedResponse refusal = curl(url, refused);
    EXPECT_EQ(refusal.statusCode, 403) << origin;
    // A refused preflight still echoes the origin, so the page can read the 403, but it carries no
    // Allow-Methods and so grants nothing.
    EXPECT_EQ(refusal.field("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(refusal.field("Access-Control-Allow-Methods"), std::nullopt);
  }
}

TEST_F(AgentAccess, ADamagedSitesFileAllowsNothing) {
  // The closing brace is missing, and even the origin listed as allowed is then refused.
  config_.writeFile("tamsel/sites.json", R"({"https://allowed.example": "allow")");
  const auto agent = start();
  const test::ParsedResponse response =
      curl("http://localhost:" + portOf(*agent) + "/QVTPrinterServer",
           {"-d", "command=ECHO", "-H", "Origin: https://allowed.example"});
  EXPECT_EQ(response.statusCode, 403);
}

/// Each program listens on loopback only unless started with --lan.
class ListeningAddresses : public AgentAccess, public ::testing::WithParamInterface<std::string> {};

TEST_P(ListeningAddresses, ReachFromTheNetworkOnlyWithLan) {
  const std::optional<std::string> address = networkAddress();
  if (!address) {
    GTEST_SKIP() << "this computer has no network address besides loopback";
  }
  // The agent needs --headless, while the file server needs --root and serves the index.html
  // written here at "/".
  const bool agent = GetParam() == kProgram;
  test::TempDir root;
  root.writeFile("index.html", "served");
  const std::vector<std::string> argv =
      agent ? std::vector<std::string>{GetParam(), "--port", "0", "--headless"}
            : std::vector<std::string>{GetParam(), "--port", "0", "--root", root.path().string()};
  const std::string path = agent ? "/QVTPrinterServer?command=ServerStatus" : "/";
  for (const bool lan : {false, true}) {
    std::vector<std::string> args = argv;
    if (lan) {
      args.push_back("--lan");
    }
    // The server stops when it goes out of scope at the end of each pass, so the runs with and
    // without --lan never overlap.
    const test::SpawnedServer server(args, environment());
    ASSERT_FALSE(server.url().empty()) << server.output();
    const std::string port = portOf(server);
    EXPECT_EQ(curl("http://127.0.0.1:" + port + path, {}).statusCode, 200);
    EXPECT_EQ(curl("http://[::1]:" + port + path, {}).statusCode, 200);
    const test::ParsedResponse remote = curl("http://" + *address + ":" + port + path, {});
    // Without --lan the connection to the network address fails, curl prints nothing, and the
    // status is 0.
    EXPECT_EQ(remote.statusCode, lan ? 200 : 0) << "--lan " << lan;
    if (lan && agent) {
      // The computer's own names are accepted on the network; others still are not.
      std::array<char, 256> name{};
      // The buffer starts zeroed and at most 255 bytes are filled, so a terminating NUL is always
      // present even if the name is cut short.
      ASSERT_EQ(::gethostname(name.data(), name.size() - 1), 0);
      // Keeps the part of the name before the first dot, so "box.lan" becomes "box", and sends it
      // as "box.local" with the port.
      const std::string local =
          std::string(name.data()).substr(0, std::string(name.data()).find('.'));
      EXPECT_EQ(curl("http://127.0.0.1:" + port + path, {"-H", "Host: " + local + ".local:" + port})
                    .statusCode,
                200);
      EXPECT_EQ(curl("http://127.0.0.1:" + port + path, {"-H", "Host: evil.example"}).statusCode,
                421);
      // Even with --lan, the printed URL still names localhost.
      EXPECT_THAT(server.url(), HasSubstr("localhost"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ListeningAddresses, ::testing::Values(kProgram, kFileServer),
                         [](const auto& info) {
                           // Test names may contain only letters, digits and underscores, so each
                           // program path is replaced by a short name.
                           return info.param == kProgram ? std::string("Agent")
                                                         : std::string("FileServer");
                         });

}  // namespace
}  // namespace tamsel
