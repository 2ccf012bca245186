/*
 * Runs CupsPrintSystem against a live CUPS scheduler that CupsRig provides, with the queues
 * "colour", "mono" and "png-only", and checks what the scheduler recorded. Each test is skipped
 * when the rig is unavailable, and otherwise holds a CupsRig::Lock for its whole run. Jobs a call
 * made are found by noting lastJobId before it and listing jobsAfter that id. waitUntilJobEnds
 * gives a job's final state as text, and printedBytes gives what reached a queue's output.
 */
#include "platform/printing/cups_print_system.hpp"

#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/resources.hpp"
#include "tests/support/cups_rig.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using test::CupsRig;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Yields an empty path when the resource is not found, so printFile fails and the test reports it
// rather than crashing.
std::string testPagePath() {
  return resourcePath("testpdf", "pdf").value_or("");
}

// Binary mode keeps the comparison byte-exact; a file that cannot be opened reads as an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class CupsPrintSystemTest : public ::testing::Test {
 protected:
  // The skip check comes before the lock, so a missing rig is never locked; GTEST_SKIP here keeps
  // the test body from running.
  void SetUp() override {
    if (const std::optional<std::string> reason = CupsRig::unavailableReason()) {
      GTEST_SKIP() << *reason;
    }
    rigLock = std::make_unique<CupsRig::Lock>();
  }

  // Fixes the values the job test checks one by one. Two collated copies must appear as
  // "separate-documents-collated-copies", and pages 1 to 999999 as page-ranges "1-999999". The job
  // name is a path, to show it reaches job-name unchanged.
  PrintJobSettings settings(std::optional<Duplex> duplex, std::optional<std::string> slot) {
    PrintJobSettings settings;
    settings.copies = 2;
    settings.collate = true;
    settings.firstPage = 1;
    settings.lastPage = 999999;
    settings.duplex = duplex;
    settings.inputSlot = std::move(slot);
    settings.jobName = "/private/tmp/nomefile.pdf";
    settings.documentFormat = "application/pdf";
    return settings;
  }

  // A pointer, because the lock is taken only after the skip check; it is declared before
  // printSystem, so printSystem is destroyed first.
  std::unique_ptr<CupsRig::Lock> rigLock;
  CupsPrintSystem printSystem;
};

// printerNames keeps the scheduler's order. Names that are no queue, including empty, path-like or
// spaced ones, give nullopt; nullptr asks for no failure text.
TEST_F(CupsPrintSystemTest, DescribesTheSchedulersQueuesInItsOrder) {
  EXPECT_EQ(printSystem.printerNames(), (std::vector<std::string>{"colour", "mono", "png-only"}));

  const std::optional<PrinterDescription> colour = printSystem.printer("colour", nullptr);
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->name, "colour");
  EXPECT_TRUE(colour->color);
  EXPECT_EQ(colour->inputSlots, (std::vector<std::string>{"Upper", "Lower", "Manual"}));
  EXPECT_TRUE(contains(colour->mimeTypes, "application/pdf"));

  const std::optional<PrinterDescription> mono = printSystem.printer("mono", nullptr);
  ASSERT_TRUE(mono);
  EXPECT_FALSE(mono->color);
  EXPECT_TRUE(mono->inputSlots.empty());
  EXPECT_TRUE(contains(mono->mimeTypes, "application/pdf"));

  const std::optional<PrinterDescription> pngOnly = printSystem.printer("png-only", nullptr);
  ASSERT_TRUE(pngOnly);
  EXPECT_TRUE(contains(pngOnly->mimeTypes, "image/png"));
  EXPECT_FALSE(contains(pngOnly->mimeTypes, "application/pdf"));

  for (const char* missing : {"nobody", "", "colour/../mono", "col our"}) {
    EXPECT_FALSE(printSystem.printer(missing, nullptr)) << missing;
  }
}

struct JobCase {
  std::optional<Duplex> duplex;
  std::optional<std::string> slot;
  std::string sides;
};

// Each case pairs a Duplex value with the IPP "sides" keyword it must produce; an absent slot must
// leave InputSlot empty.
TEST_F(CupsPrintSystemTest, QueuesTheFileWithTheSettingsOfTheJob) {
  const std::vector<JobCase> cases = {
      {Duplex::TwoSidedLongEdge, "Lower", "two-sided-long-edge"},
      {Duplex::TwoSidedShortEdge, "Manual", "two-sided-short-edge"},
      {Duplex::OneSided, std::nullopt, "one-sided"},
  };
  for (const JobCase& c : cases) {
    // Taking the last id first means exactly one job after it belongs to this call.
    const int before = CupsRig::lastJobId();
    const PrintStatus status =
        printSystem.printFile("colour", testPagePath(), settings(c.duplex, c.slot));
    ASSERT_TRUE(status.ok()) << status.code << " " << status.message;

    const std::vector<CupsRig::Job> jobs = CupsRig::jobsAfter(before);
    ASSERT_EQ(jobs.size(), 1u) << c.sides;
    const CupsRig::Job& job = jobs[0];
    // The job is waited for first, so it has ended before its output is compared.
    EXPECT_EQ(CupsRig::waitUntilJobEnds(job.id), "completed") << c.sides;
    EXPECT_EQ(job.attribute("job-name"), "/private/tmp/nomefile.pdf");
    EXPECT_EQ(job.attribute("copies"), "2");
    EXPECT_EQ(job.attribute("multiple-document-handling"), "separate-documents-collated-copies");
    EXPECT_EQ(job.attribute("page-ranges"), "1-999999");
    EXPECT_EQ(job.attribute("sides"), c.sides);
    EXPECT_EQ(job.attribute("InputSlot"), c.slot.value_or("")) << c.sides;
    EXPECT_EQ(job.attribute("document-format"), "application/pdf");
    EXPECT_EQ(CupsRig::printedBytes("colour"), readFile(testPagePath())) << c.sides;
  }
}

// Because 7 and 256 share no factor, the first 256 values of i * 7 % 256 hit every byte value
// once. For example, i = 37 gives 259 % 256 = 3.
TEST_F(CupsPrintSystemTest, BytesArePrintedExactlyAsInTheFile) {
  // Every byte value, including what a text conversion or decompression would change.
  test::TempDir directory;
  std::string document = "%PDF-1.4\n";
  for (int i = 0; i < 4096; ++i) {
    document += static_cast<char>(i * 7 % 256);
  }
  const std::string path = directory.writeFile("nomefile.pdf", document).string();
  const int before = CupsRig::lastJobId();
  ASSERT_TRUE(printSystem.printFile("mono", path, settings(std::nullopt, std::nullopt)).ok());
  const std::vector<CupsRig::Job> jobs = CupsRig::jobsAfter(before);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(CupsRig::waitUntilJobEnds(jobs[0].id), "completed");
  EXPECT_EQ(CupsRig::printedBytes("mono"), document);
}

struct FailureCase {
  std::string printer;
  std::string path;
  int code;
};

// Each case expects a particular IPP status: an unknown queue gives not found, a missing file
// gives document access, and a format the queue lacks gives format not supported. The message must
// also be non-empty, and any job the refused call left must end "canceled"; no job at all also
// passes.
TEST_F(CupsPrintSystemTest, RefusedJobsReportTheSchedulersStatusAndLeaveNoJob) {
  const std::vector<FailureCase> cases = {
      {"nobody", testPagePath(), IPP_STATUS_ERROR_NOT_FOUND},
      {"colour", "/nonexistent/nomefile.pdf", IPP_STATUS_ERROR_DOCUMENT_ACCESS},
      {"png-only", testPagePath(), IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED},
  };
  for (const FailureCase& c : cases) {
    const int before = CupsRig::lastJobId();
    const PrintStatus status =
        printSystem.printFile(c.printer, c.path, settings(std::nullopt, std::nullopt));
    EXPECT_EQ(status.code, c.code) << c.printer << " " << status.message;
    EXPECT_FALSE(status.message.empty()) << c.printer;
    for (const CupsRig::Job& job : CupsRig::jobsAfter(before)) {
      EXPECT_EQ(CupsRig::waitUntilJobEnds(job.id), "canceled") << c.printer;
    }
  }
}

// A queue paused through the rig must be reported as Stopped with the single reason "paused"; the
// colour queue stays Idle with no reasons.
TEST_F(CupsPrintSystemTest, DescribesWhereEachQueueIsAndWhatItIsDoing) {
  const std::optional<PrinterDescription> colour = printSystem.printer("colour", nullptr);
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->description, "Tamsel test queue colour");
  EXPECT_EQ(colour->location, "Rig shelf colour");
  EXPECT_TRUE(colour->duplex);
  EXPECT_EQ(colour->state, PrinterState::Idle);
  EXPECT_TRUE(colour->stateReasons.empty());

  const CupsRig::PausedQueue paused("mono");
  ASSERT_TRUE(paused.paused());
  const std::optional<PrinterDescription> mono = printSystem.printer("mono", nullptr);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->state, PrinterState::Stopped);
  EXPECT_EQ(mono->stateReasons, (std::vector<std::string>{"paused"}));
}

// EXPECT rather than ASSERT lets the restore below always run, so LPDEST is left as it was found
// for later tests.
TEST_F(CupsPrintSystemTest, NamesTheUsersDefaultPrinter) {
  const char* previous = std::getenv("LPDEST");
  const std::string saved = previous ? previous : "";
  ::setenv("LPDEST", "mono", 1);
  EXPECT_EQ(printSystem.defaultPrinterName(), "mono");
  if (previous) {
    ::setenv("LPDEST", saved.c_str(), 1);
  } else {
    ::unsetenv("LPDEST");
  }
}

// The 5-second margin allows for the scheduler's clock reading slightly behind the test's.
TEST_F(CupsPrintSystemTest, FollowsAJobUntilItEnds) {
  const std::time_t start = std::time(nullptr);
  const PrintStatus status =
      printSystem.printFile("colour", testPagePath(), settings(std::nullopt, std::nullopt));
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_GT(status.jobId, 0);
  EXPECT_EQ(CupsRig::lastJobId(), status.jobId);
  ASSERT_EQ(CupsRig::waitUntilJobEnds(status.jobId), "completed");

  const std::optional<JobDescription> job = printSystem.job(status.jobId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, status.jobId);
  EXPECT_EQ(job->printerName, "colour");
  EXPECT_EQ(job->state, JobState::Completed);
  ASSERT_TRUE(job->created && job->completed);
  EXPECT_GE(*job->created, start - 5);
  EXPECT_GE(*job->completed, *job->created);

  // An unknown id and id 0 both find no job, and a job that has already completed cannot be
  // cancelled.
  EXPECT_FALSE(printSystem.job(status.jobId + 1000));
  EXPECT_FALSE(printSystem.job(0));
  EXPECT_FALSE(printSystem.cancelJob(status.jobId).ok()) << "a completed job cannot be cancelled";
}

// The paused queue keeps the job Pending. holdJob then moves it to Held with reasons, cancelJob
// ends it as Canceled with a completion time, and an unknown id gives not found.
TEST_F(CupsPrintSystemTest, CancelsAHeldJob) {
  const CupsRig::PausedQueue paused("mono");
  ASSERT_TRUE(paused.paused());
  const PrintStatus status =
      printSystem.printFile("mono", testPagePath(), settings(std::nullopt, std::nullopt));
  ASSERT_TRUE(status.ok()) << status.message;
  std::optional<JobDescription> job = printSystem.job(status.jobId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, JobState::Pending);
  EXPECT_FALSE(job->completed);

  ASSERT_TRUE(CupsRig::holdJob(status.jobId));
  job = printSystem.job(status.jobId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, JobState::Held);
  EXPECT_FALSE(job->stateReasons.empty());

  const PrintStatus cancelled = printSystem.cancelJob(status.jobId);
  EXPECT_TRUE(cancelled.ok()) << cancelled.message;
  EXPECT_EQ(CupsRig::waitUntilJobEnds(status.jobId), "canceled");
  job = printSystem.job(status.jobId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, JobState::Canceled);
  EXPECT_TRUE(job->completed);

  const PrintStatus unknown = printSystem.cancelJob(status.jobId + 1000);
  EXPECT_EQ(unknown.code, IPP_STATUS_ERROR_NOT_FOUND) << unknown.message;
}

}  // namespace
}  // namespace tamsel::platform
