// The print service's bounds: a scheduler that accepts and never answers, one that never
// accepts, and one that is not there fail every call within the timeouts, with a message that
// names the service and the cause.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/printing/cups_print_system.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/silent_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using namespace std::chrono_literals;


struct Outcome {
  std::string printerFailure;
  bool printerFound = true;
  std::size_t printerCount = 0;
  PrintStatus printStatus;
  bool defaultFound = true;
  bool jobFound = true;
  std::string jobFailure;
  PrintStatus cancelStatus;
  std::chrono::steady_clock::duration slowest{};
};

/// Every call of the print system against the scheduler at `address`, made on a thread of its
/// own (libcups keeps the scheduler address per thread), each one timed.
Outcome callEverything(const std::string& address, const PrintServiceTimeouts& timeouts) {
  Outcome outcome;
  test::TempDir directory;
  const std::string document = directory.writeFile("document.pdf", "%PDF-1.4\n").string();
  std::thread([&] {
    cupsSetServer(address.c_str());
    CupsPrintSystem printSystem(timeouts);
    const auto timed = [&](auto call) {
      const auto start = std::chrono::steady_clock::now();
      call();
      outcome.slowest = std::max(outcome.slowest, std::chrono::steady_clock::now() - start);
    };
    timed([&] {
      outcome.printerFound = printSystem.printer("colour", &outcome.printerFailure).has_value();
    });
    timed([&] { outcome.printerCount = printSystem.printerNames().size(); });
    PrintJobSettings settings;
    settings.documentFormat = "application/pdf";
    timed([&] { outcome.printStatus = printSystem.printFile("colour", document, settings); });
    timed([&] { outcome.defaultFound = printSystem.defaultPrinterName().has_value(); });
    timed([&] { outcome.jobFound = printSystem.job(1, &outcome.jobFailure).has_value(); });
    timed([&] { outcome.cancelStatus = printSystem.cancelJob(1); });
    cupsSetServer(nullptr);
  }).join();
  return outcome;
}

TEST(CupsTimeouts, EveryCallFailsInTimeNamingTheServiceAndTheCause) {
  test::SilentService answersNothing;
  test::SilentService acceptsNothing(false);
  const std::string refusing = "127.0.0.1:" + std::to_string(test::closedPort());
  struct Case {
    std::string address;
    std::string failure;
  };
  const Case cases[] = {
      {answersNothing.address(),
       "The print service at " + answersNothing.address() + " did not answer within 0.4 s"},
      {acceptsNothing.address(), "The print service at " + acceptsNothing.address() +
                                     " did not accept a connection within 0.3 s"},
      {refusing, "The print service at " + refusing + " cannot be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const Outcome outcome = callEverything(c.address, {300ms, 400ms});
    EXPECT_FALSE(outcome.printerFound);
    EXPECT_EQ(outcome.printerFailure, c.failure);
    EXPECT_EQ(outcome.printerCount, 0u);
    EXPECT_FALSE(outcome.printStatus.ok());
    EXPECT_TRUE(outcome.printStatus.serviceFailure);
    EXPECT_EQ(outcome.printStatus.message, c.failure);
    EXPECT_FALSE(outcome.defaultFound);
    EXPECT_FALSE(outcome.jobFound);
    EXPECT_EQ(outcome.jobFailure, c.failure);
    EXPECT_TRUE(outcome.cancelStatus.serviceFailure);
    EXPECT_EQ(outcome.cancelStatus.message, c.failure);
    // Generous for a loaded machine; a call without a bound would wait for minutes.
    EXPECT_LT(outcome.slowest, 10s);
  }
}

}  // namespace
}  // namespace tamsel::platform
