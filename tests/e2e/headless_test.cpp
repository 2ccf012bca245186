#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/resources.hpp"
#include "tests/e2e/spawned_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string kProgram = TAMSEL_BINARY_DIR "/shell/tamsel";

/// The port of the "http://localhost:PORT" URL the agent printed.
std::string portOf(const test::SpawnedServer& server) {
  return server.url().substr(server.url().rfind(':') + 1);
}

/// Where to send requests: always loopback, whatever address the agent announces.
std::string loopbackBase(const test::SpawnedServer& server) {
  return "http://127.0.0.1:" + portOf(server);
}

TEST(Headless, ServesTheAgentRoutesOnTheChosenPort) {
  const test::SpawnedServer agent({kProgram, "--headless", "--port", "0"}, {});
  ASSERT_THAT(agent.url(), StartsWith("http://localhost:")) << agent.output();
  const std::string base = loopbackBase(agent);

  const test::CommandResult echo =
      test::runCommand({"curl", "-si", "-d", "command=echo", base + "/QVTPrinterServer"});
  EXPECT_THAT(echo.standardOutput, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(echo.standardOutput, testing::Not(HasSubstr("Access-Control-Allow-Origin")));
  EXPECT_THAT(echo.standardOutput, testing::EndsWith("\r\n\r\nECHO:OK"));

  const test::CommandResult status =
      test::runCommand({"curl", "-s", base + "/QVTPrinterServer?command=ServerStatus"});
  EXPECT_EQ(status.standardOutput, R"({"Code":"0","Data":{"Status":"running","Version":")" +
                                       platform::bundleVersion() + R"("},"Msg":""})");

  std::ifstream file(*platform::resourcePath("index", "html"), std::ios::binary);
  const std::string page{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_EQ(test::runCommand({"curl", "-s", base + "/"}).standardOutput, page);
}

TEST(Headless, RefusesAPortInUse) {
  const test::SpawnedServer agent({kProgram, "--headless", "--port", "0"}, {});
  ASSERT_FALSE(agent.url().empty()) << agent.output();
  const test::CommandResult second =
      test::runCommand({kProgram, "--headless", "--port", portOf(agent)});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_THAT(second.standardError,
              HasSubstr("cannot listen on port " + portOf(agent) + ": Address already in use"));
}

class HeadlessSignal : public ::testing::TestWithParam<const char*> {};

TEST_P(HeadlessSignal, EndsTheRunCleanly) {
  // timeout sends the signal after two seconds and exits with the agent's own status.
  const test::CommandResult run =
      test::runCommand({"timeout", "--preserve-status", "-s", GetParam(), "2", kProgram,
                        "--headless", "--port", "0"},
                       std::chrono::seconds(20));
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_THAT(run.standardOutput, StartsWith("Tamsel is listening at http://localhost:"));
  EXPECT_THAT(run.standardError, testing::ContainsRegex("Visita http://[^ ]+/ nel tuo browser"));
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessSignal, ::testing::Values("INT", "TERM"));

TEST(Headless, ATerminationLetsCommandsInFlightFinishForASecondThenEnds) {
  test::SpawnedServer agent({kProgram, "--headless", "--port", "0"}, {});
  ASSERT_FALSE(agent.url().empty()) << agent.output();
  const auto port = static_cast<std::uint16_t>(std::stoi(portOf(agent)));
  const std::string head =
      "POST /QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\n";
  test::RawClient finishing(port);
  test::RawClient stalled(port);
  ASSERT_TRUE(finishing.send(head + "command=EC"));
  ASSERT_TRUE(stalled.send(head + "comm"));
  // Served after them, so both are being received when the signal comes.
  const test::CommandResult echo = test::runCommand(
      {"curl", "-s", "-d", "command=ECHO", loopbackBase(agent) + "/QVTPrinterServer"});
  ASSERT_EQ(echo.standardOutput, "ECHO:OK");

  const auto start = std::chrono::steady_clock::now();
  auto terminated = std::async(std::launch::async, [&] { return agent.terminate(10s); });
  // A slow client ends its body half a second into the stop: within the bound, it is
  // answered.
  std::this_thread::sleep_for(500ms);  // the client's pace, not a wait for an event
  ASSERT_TRUE(finishing.send("HO"));
  EXPECT_THAT(finishing.readAll(5s), testing::EndsWith("\r\n\r\nECHO:OK"));
  // One that never ends is closed at the bound, and the agent ends with it.
  EXPECT_EQ(stalled.readAll(5s), "");
  EXPECT_FALSE(stalled.timedOut());
  const std::optional<int> status = terminated.get();
  const auto stopping = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_GE(stopping, 900ms);
  EXPECT_LT(stopping, 2s);
}

TEST(Headless, AURLEncodedCommandIsBoundedBelowAMultipartOne) {
  const test::SpawnedServer agent({kProgram, "--headless", "--port", "0"}, {});
  ASSERT_FALSE(agent.url().empty()) << agent.output();
  const test::TempDir directory;
  const std::string large =
      directory.writeFile("large", "command=ECHO&x=" + std::string(33 << 20, 'a')).string();
  const std::string url = loopbackBase(agent) + "/QVTPrinterServer";
  // Refused from its declared length, before the body is read: curl, sending it all at once,
  // still hears the refusal.
  const test::CommandResult form =
      test::runCommand({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                        "Expect:", "--data-binary", "@" + large, url});
  EXPECT_EQ(form.exitCode, 0) << form.standardError;
  EXPECT_EQ(form.standardOutput, "413");
  // The same size as a file part of a multipart command is received.
  const test::CommandResult multipart =
      test::runCommand({"curl", "-sS", "-F", "command=ECHO", "-F", "x=@" + large, url}, 60s);
  EXPECT_EQ(multipart.exitCode, 0) << multipart.standardError;
  EXPECT_EQ(multipart.standardOutput, "ECHO:OK");
}

TEST(Headless, WithoutADesktopSessionTheWindowedAgentPointsToHeadless) {
  const test::CommandResult run = test::runCommand(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", kProgram});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.standardError, HasSubstr("--headless"));
}

}  // namespace
}  // namespace tamsel
