// The agent with a print service that accepts connections and never answers: the commands
// that wait on it hang on the blocking pool, while ECHO and the status probe are answered
// at once, PRINT fails with the timeout in time, and SIGTERM still ends the agent promptly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/spawned_server.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/silent_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = TAMSEL_BINARY_DIR "/shell/tamsel";

std::string post(const std::string& form) {
  return "POST /QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(form.size()) + "\r\n\r\n" + form;
}

const std::string kPrint = post(
    "command=PRINT&PrintParam=PrinterName%3Dcolour+Port%3DUSB+%2Fno_prn_dlg+Copies%3D1+P%3Da+"
    "C%3Dt+Tray%3D-1+Duplex%3D1+%2Fkeep_file&PrintFile=JVBERi0xLjQK");
const std::string kPrinters = post("command=PRINTERS");

/// Sends the request on a connection of its own and leaves the answer to be read later.
std::unique_ptr<test::RawClient> send(std::uint16_t port, const std::string& request) {
  auto client = std::make_unique<test::RawClient>(port);
  EXPECT_TRUE(client->isConnected());
  client->send(request);
  return client;
}

/// The body of the response to `request`, and how long it took to arrive.
std::pair<std::string, std::chrono::steady_clock::duration> timed(std::uint16_t port,
                                                                  const std::string& request) {
  const auto start = std::chrono::steady_clock::now();
  auto client = send(port, request);
  const std::optional<test::ParsedResponse> response = test::parseResponse(client->readAll(20s));
  return {response ? response->body : "(no response)", std::chrono::steady_clock::now() - start};
}

/// Four PRINT and four PRINTERS commands, each on its own connection.
std::vector<std::unique_ptr<test::RawClient>> hangEight(std::uint16_t port) {
  std::vector<std::unique_ptr<test::RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(send(port, kPrint));
    clients.push_back(send(port, kPrinters));
  }
  return clients;
}

std::size_t documentsBelow(const std::filesystem::path& directory) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    count += entry.path().filename().string().starts_with("document-") ? 1 : 0;
  }
  return count;
}

TEST(HungPrintService, TheAgentAnswersWhatItCanFailsInTimeAndStopsPromptly) {
  test::SilentService service;
  test::TempDir temporary;
  test::SpawnedServer agent(
      {kProgram, "--headless", "--port", "0", "--command-threads", "8", "--print-request-timeout",
       "4"},
      {"CUPS_SERVER=" + service.address(), "TMPDIR=" + temporary.path().string()});
  ASSERT_FALSE(agent.url().empty()) << agent.output();
  const auto port =
      static_cast<std::uint16_t>(std::stoi(agent.url().substr(agent.url().rfind(':') + 1)));

  std::vector<std::unique_ptr<test::RawClient>> hung = hangEight(port);
  ASSERT_TRUE(service.waitForConnections(8, 20s)) << "the commands never reached the service";
  for (int round = 0; round < 3; ++round) {
    const auto [echo, echoTime] = timed(port, post("command=ECHO"));
    EXPECT_EQ(echo, "ECHO:OK");
    EXPECT_LT(echoTime, 1s) << round;
    const auto [probe, probeTime] = timed(
        port, "GET /QVTPrinterServer?command=ServerStatus HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_NE(probe.find("\"Status\":\"running\""), std::string::npos) << probe;
    EXPECT_LT(probeTime, 1s) << round;
  }

  // Each command then ends with what the service's silence allows.
  for (std::size_t i = 0; i < hung.size(); ++i) {
    const std::optional<test::ParsedResponse> response = test::parseResponse(hung[i]->readAll(30s));
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->body, i % 2 == 0 ? "PRINT:The print service at " + service.address() +
                                               " did not answer within 4 s"
                                         : "PRINTERS:")
        << i;
  }

  // Hung again, SIGTERM ends the agent within 2 s (the second a stop gives commands in
  // flight, and the closing), and no saved document stays behind.
  hung = hangEight(port);
  ASSERT_TRUE(service.waitForConnections(16, 20s));
  const auto start = std::chrono::steady_clock::now();
  const std::optional<int> status = agent.terminate(10s);
  const auto stopping = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_LT(stopping, 2s);
  EXPECT_EQ(documentsBelow(temporary.path()), 0u);
}

}  // namespace
}  // namespace tamsel
