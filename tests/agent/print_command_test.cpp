/*
 * Drives `PrintCommand` end to end against a fake print system with three scripted printers. A
 * call decodes a Base64 document or takes an uploaded file and checks that it is a PDF. It saves
 * the document to a private file in a given directory, reads the nine-setting settings line and
 * maps its tray, copies and duplex values onto job settings. It then submits the job and answers
 * in plain text with "PRINT:" followed by "OK" or a reason. The tests cover how settings are
 * translated, failure messages and their precedence, the lifetime and permissions of saved files,
 * job naming, print-service failures, concurrent calls, and the job-id header that names a queued
 * job.
 */
#include "agent/print_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/submitted_jobs.hpp"
#include "http/responses/data_response.hpp"
#include "platform/resources.hpp"
#include "tests/support/fake_print_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using platform::Duplex;
using platform::FakePrintSystem;

// "%PDF-1.4\n%test\n" in strict Base64.
constexpr const char* kDocumentBase64 = "JVBERi0xLjQKJXRlc3QK";
// The decoded form of `kDocumentBase64`, compared against what the fake received.
constexpr const char* kDocument = "%PDF-1.4\n%test\n";

// Office has three named trays and accepts PDF; Lab has no trays; Photo has one tray but accepts
// only PNG. That gives the tray-range, no-tray and unsupported-format failures below.
std::vector<platform::PrinterDescription> scriptedPrinters() {
  return {
      {"Office",
       true,
       {"Tray1", "Manual", "Tray3"},
       {"application/octet-stream", "application/pdf"}},
      {"Lab", false, {}, {"application/pdf"}},
      {"Photo", false, {"Roll"}, {"image/png"}},
  };
}

// A settings line as pages send it.
std::string printParam(const std::string& printer, const std::string& copies, int tray, int duplex,
                       const std::string& last = "/keep_file") {
  // The line has exactly nine space-separated tokens; the last one is the file flag, "/keep_file"
  // or "/delete_file_after".
  return "PrinterName=\"" + printer + "\" Port=USB /no_prn_dlg Copies=" + copies +
         " Pages=all Collate=true Tray=" + std::to_string(tray) +
         " Duplex=" + std::to_string(duplex) + " " + last;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class PrintCommandTest : public ::testing::Test {
 protected:
  std::string print(const std::optional<std::string>& param,
                    const std::optional<std::string>& file = kDocumentBase64) {
    // A response that is not a `DataResponse` yields a null pointer and an empty reply, so the
    // test fails cleanly.
    const auto response = std::dynamic_pointer_cast<http::DataResponse>(command.print(param, file));
    EXPECT_NE(response, nullptr);
    if (!response) {
      return {};
    }
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(response->contentType(), "text/plain; charset=utf-8");
    return response->data();
  }

  test::TempDir directory;
  FakePrintSystem printSystem{scriptedPrinters()};
  PrintCommand command{printSystem, directory.path().string()};
};

struct JobCase {
  std::string param;
  std::string printer;
  std::optional<int> copies;
  std::optional<std::string> inputSlot;
  std::optional<Duplex> duplex;
};

TEST_F(PrintCommandTest, PrintsTheSavedDocumentWithTheSettingsOfTheLine) {
  // Tray numbers are 1-based indexes into the printer's slot list: on Office, 2 gives "Manual" and
  // 3 gives "Tray3". -1 leaves the slot unset. Duplex 1, 2 and 3 map to one-sided, long-edge and
  // short-edge.
  const std::vector<JobCase> cases = {
      {printParam("Office", "3", 2, 2), "Office", 3, "Manual", Duplex::TwoSidedLongEdge},
      {printParam("Office", "1", 3, 3), "Office", 1, "Tray3", Duplex::TwoSidedShortEdge},
      {printParam("Office", "2", 1, 1), "Office", 2, "Tray1", Duplex::OneSided},
      {printParam("Lab", "1", -1, 1), "Lab", 1, std::nullopt, Duplex::OneSided},
      // Copies that are no number and unknown duplex modes leave the printer's defaults.
      {printParam("Lab", "many", -1, 7), "Lab", std::nullopt, std::nullopt, std::nullopt},
      {printParam("Lab", "0", -1, 0), "Lab", std::nullopt, std::nullopt, std::nullopt},
      // Without quotes, with a second "=" in a value, and with tokens after the ninth.
      {"PrinterName=Office Port=x /no_prn_dlg Copies=4=1 P=a C=t Tray=1 Duplex=2 /keep extra",
       "Office", 4, "Tray1", Duplex::TwoSidedLongEdge},
  };
  for (const JobCase& c : cases) {
    // The jobs are counted before each call, so every case must add exactly one job.
    const std::size_t before = printSystem.jobs().size();
    EXPECT_EQ(print(c.param), "PRINT:OK") << c.param;
    const std::vector<FakePrintSystem::Job> jobs = printSystem.jobs();
    ASSERT_EQ(jobs.size(), before + 1) << c.param;
    const FakePrintSystem::Job& job = jobs.back();
    EXPECT_EQ(job.printerName, c.printer) << c.param;
    EXPECT_EQ(job.document, kDocument) << c.param;
    // The document must be saved under the command's own directory, not passed inline.
    EXPECT_EQ(job.path.substr(0, job.path.rfind('/')), directory.path().string()) << c.param;
    EXPECT_EQ(job.settings.copies, c.copies) << c.param;
    EXPECT_EQ(job.settings.inputSlot, c.inputSlot) << c.param;
    EXPECT_EQ(job.settings.duplex, c.duplex) << c.param;
    EXPECT_TRUE(job.settings.collate) << c.param;
    // "Pages=all" becomes the range 1 to 999999 rather than an empty range.
    EXPECT_EQ(job.settings.firstPage, 1) << c.param;
    EXPECT_EQ(job.settings.lastPage, 999999) << c.param;
    // When no name is given, the job is named after the current local date and time.
    EXPECT_THAT(job.settings.jobName,
                testing::MatchesRegex("Tamsel document [0-9]{4}-[0-9]{2}-[0-9]{2} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2}"))
        << c.param;
    EXPECT_EQ(job.settings.documentFormat, "application/pdf") << c.param;
  }
}

// Settings are built fresh for each job: a tray chosen earlier must not stay selected when a later
// line gives -1.
TEST_F(PrintCommandTest, TrayOfAnEarlierJobDoesNotCarryOver) {
  EXPECT_EQ(print(printParam("Office", "1", 2, 1)), "PRINT:OK");
  EXPECT_EQ(print(printParam("Office", "1", -1, 1)), "PRINT:OK");
  const std::vector<FakePrintSystem::Job> jobs = printSystem.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].settings.inputSlot, "Manual");
  EXPECT_EQ(jobs[1].settings.inputSlot, std::nullopt);
}

TEST_F(PrintCommandTest, TestMarkerPrintsTheBuiltInTestPage) {
  // The fixed marker in place of a document makes the command print a test page bundled with the
  // agent, not the data that was sent.
  EXPECT_EQ(print(printParam("Office", "1", -1, 1), "*CWGIBBAEKHMI*"), "PRINT:OK");
  const std::optional<std::string> testPage = platform::resourcePath("testpdf", "pdf");
  ASSERT_TRUE(testPage);
  const std::vector<FakePrintSystem::Job> jobs = printSystem.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0].document.starts_with("%PDF-"));
  EXPECT_EQ(jobs[0].document, readFile(*testPage));
}

struct FailureCase {
  std::optional<std::string> param;
  std::optional<std::string> file;
  std::string reply;
};

TEST_F(PrintCommandTest, FailuresAreToldInTheReplyAndPrintNothing) {
  // Tray errors give the valid range as 1 to the slot count, so both 0 and 4 fail on Office, while
  // Lab says it has none. Structural errors count tokens and number settings from 1.
  const std::vector<FailureCase> cases = {
      {printParam("Nobody", "1", -1, 1), kDocumentBase64, "PRINT:No printer named \"Nobody\""},
      {printParam("Office", "1", 0, 1), kDocumentBase64,
       "PRINT:Printer \"Office\" has no tray 0 (its trays are 1 to 3)"},
      {printParam("Office", "1", 4, 1), kDocumentBase64,
       "PRINT:Printer \"Office\" has no tray 4 (its trays are 1 to 3)"},
      {printParam("Lab", "1", 1, 1), kDocumentBase64,
       "PRINT:Printer \"Lab\" has no tray 1 (it has none)"},
      {printParam("Photo", "1", 1, 1), kDocumentBase64,
       "PRINT:MIME type application/pdf isn't supported by the printer"},
      {"PrinterName=Office Port=x /no_prn_dlg", kDocumentBase64,
       "PRINT:PrintParam must have 9 settings separated by spaces, but it has 3"},
      {"PrinterName=Office Port=x /no_prn_dlg Copies=1 P=a C=t Tray -1 Duplex=1", kDocumentBase64,
       "PRINT:PrintParam setting 7 (\"Tray\") is not of the form key=value"},
      {std::nullopt, kDocumentBase64,
       "PRINT:PrintParam must have 9 settings separated by spaces, but it has 1"},
      // Documents are checked first: whatever the settings, nothing else is tried.
      {printParam("Office", "1", -1, 1), "JVBE%Ri0x",
       "PRINT:The document is not valid Base64 (at character 5)"},
      {printParam("Nobody", "1", -1, 1), "JVBERi0xL",
       "PRINT:The document is not valid Base64 (at character 10)"},
      {printParam("Office", "1", -1, 1), std::nullopt, "PRINT:No document was sent"},
      {printParam("Office", "1", -1, 1), "", "PRINT:No document was sent"},
      {printParam("Office", "1", -1, 1), "aGVsbG8=", "PRINT:The document is not a PDF"},
  };
  for (const FailureCase& c : cases) {
    EXPECT_EQ(print(c.param, c.file), c.reply) << c.param.value_or("(no PrintParam)");
  }
  // No failing case may leave a job behind on the fake.
  EXPECT_TRUE(printSystem.jobs().empty());
}

TEST_F(PrintCommandTest, RefusedSubmissionIsReportedWithTheSystemsStatus) {
  // A refused submission is reported by the system call's name and status code; the status message
  // is not included.
  printSystem.setSubmissionFailure(platform::PrintStatus{1280, "Internal error"});
  EXPECT_EQ(print(printParam("Office", "1", -1, 1)),
            "PRINT:PMPrinterPrintWithFile returned error 1280");
  // Clearing the failure shows the command keeps no state from the failed call.
  printSystem.setSubmissionFailure(std::nullopt);
  EXPECT_EQ(print(printParam("Office", "1", -1, 1)), "PRINT:OK");
}

TEST_F(PrintCommandTest, SaveFailureIsReportedBeforeAnythingIsPrinted) {
  FakePrintSystem otherSystem{scriptedPrinters()};
  PrintCommand missingDirectory{otherSystem, (directory.path() / "missing").string()};
  // `saveDocument` is called directly, so each failure appears without any print attempt. The
  // fixed prefix is followed by the system's error text.
  EXPECT_EQ(missingDirectory.saveDocument(kDocument),
            "Errore in fase di salvataggio No such file or directory");
  // A path naming a regular file, used as the directory, fails with "Not a directory".
  PrintCommand notADirectory{otherSystem, directory.writeFile("file", "").string()};
  EXPECT_EQ(notADirectory.saveDocument(kDocument), "Errore in fase di salvataggio Not a directory");
  // An empty directory string is refused with its own message instead of a system error.
  PrintCommand noDirectory{otherSystem, ""};
  EXPECT_EQ(noDirectory.saveDocument(kDocument),
            "Errore in fase di salvataggio No private temporary directory is available");
  EXPECT_TRUE(otherSystem.jobs().empty());
}

/// The files in `directory` with their contents.
std::map<std::string, std::string> filesIn(const std::filesystem::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

TEST_F(PrintCommandTest, EachJobHasItsOwnPrivateFileRemovedWhenAskedOrAtTheEnd) {
  test::TempDir documents;
  // Held by `unique_ptr` so that destroying the command mid-test can be checked against files left
  // on disk.
  auto command = std::make_unique<PrintCommand>(printSystem, documents.path().string());
  const auto printOn = [&](const std::string& param) {
    return std::static_pointer_cast<http::DataResponse>(command->print(param, kDocumentBase64))
        ->data();
  };
  EXPECT_EQ(printOn(printParam("Office", "1", -1, 1, "/keep_file")), "PRINT:OK");
  EXPECT_EQ(printOn(printParam("Office", "1", -1, 1, "/delete_file_after")), "PRINT:OK");
  // A job that was not queued keeps its document too, until the end.
  EXPECT_EQ(printOn(printParam("Photo", "1", -1, 1, "/delete_file_after")),
            "PRINT:MIME type application/pdf isn't supported by the printer");

  const std::vector<FakePrintSystem::Job> jobs = printSystem.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  // Every job gets a distinct file, even for identical documents.
  EXPECT_NE(jobs[0].path, jobs[1].path);
  const std::map<std::string, std::string> kept = filesIn(documents.path());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept.contains(std::filesystem::path(jobs[0].path).filename().string()));
  EXPECT_FALSE(kept.contains(std::filesystem::path(jobs[1].path).filename().string()));
  for (const auto& [name, contents] : kept) {
    EXPECT_EQ(contents, kDocument) << name;
    // Saved files are readable and writable only by their owner.
    EXPECT_EQ(std::filesystem::status(documents.path() / name).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
  // Destroying the command removes every file it saved, whatever flag each job had.
  command.reset();
  EXPECT_TRUE(filesIn(documents.path()).empty());
}

TEST_F(PrintCommandTest, TheJobIsNamedAfterTheDocumentWhenThePageNamesIt) {
  // The third argument names the job; an empty name falls back to the timestamped default.
  ASSERT_NE(command.print(printParam("Lab", "1", -1, 1), kDocumentBase64, "Invoice 42.pdf"),
            nullptr);
  ASSERT_NE(command.print(printParam("Lab", "1", -1, 1), kDocumentBase64, ""), nullptr);
  const std::vector<FakePrintSystem::Job> jobs = printSystem.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].settings.jobName, "Invoice 42.pdf");
  EXPECT_THAT(jobs[1].settings.jobName, testing::StartsWith("Tamsel document 2"));
}

TEST_F(PrintCommandTest, AnUnreachablePrintServiceIsToldAsSuchNotAsAMissingPrinter) {
  // A service failure before submission is returned as the service's own text, not as "No printer
  // named".
  printSystem.setServiceFailure("The print service at localhost:631 did not answer within 30 s");
  EXPECT_EQ(print(printParam("Office", "1", -1, 1)),
            "PRINT:The print service at localhost:631 did not answer within 30 s");
  printSystem.setServiceFailure(std::nullopt);
  // A submission status marked as a service failure is likewise reported by its message instead of
  // by the system call and code.
  printSystem.setSubmissionFailure(
      platform::PrintStatus{.code = 1282,
                            .message = "The print service at localhost:631 cannot be reached",
                            .serviceFailure = true});
  EXPECT_EQ(print(printParam("Office", "1", -1, 1)),
            "PRINT:The print service at localhost:631 cannot be reached");
  EXPECT_TRUE(printSystem.jobs().empty());
}

TEST_F(PrintCommandTest, ConcurrentCommandsEachPrintTheirOwnDocument) {
  // Distinct documents: "%PDF-0", "%PDF-1", ... in Base64 (six bytes, no padding).
  constexpr int kCommands = 8;
  constexpr int kRounds = 5;
  const std::vector<std::string> encoded = {"JVBERi0w", "JVBERi0x", "JVBERi0y", "JVBERi0z",
                                            "JVBERi00", "JVBERi01", "JVBERi02", "JVBERi03"};
  // Several rounds of eight threads share one command and fixture, so each save and submission
  // must stay paired with its own document.
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::string> replies(kCommands);
    for (int i = 0; i < kCommands; ++i) {
      // Each command names its document in its copies, so its job can be told apart.
      threads.emplace_back([&, i] {
        // Copies are i + 1 because 0 copies would fall back to the default; the check below
        // subtracts 1 to recover the document index.
        replies[static_cast<std::size_t>(i)] =
            print(printParam("Office", std::to_string(i + 1), -1, 1),
                  encoded[static_cast<std::size_t>(i)]);
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    for (const std::string& reply : replies) {
      EXPECT_EQ(reply, "PRINT:OK");
    }
  }
  const std::vector<FakePrintSystem::Job> jobs = printSystem.jobs();
  ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kCommands * kRounds));
  for (const FakePrintSystem::Job& job : jobs) {
    ASSERT_TRUE(job.settings.copies);
    // A job printing another thread's document would fail here: copies 3 must go with "%PDF-2".
    EXPECT_EQ(job.document, "%PDF-" + std::to_string(*job.settings.copies - 1));
  }
}

TEST_F(PrintCommandTest, QueuedJobsAreNamedInTheReplyAndRemembered) {
  SubmittedJobs submitted;
  // Only a command given a `SubmittedJobs` record remembers its jobs; the fixture's command has
  // none.
  PrintCommand remembering{printSystem, directory.path().string(), &submitted};
  for (int expectedId = 1; expectedId <= 2; ++expectedId) {
    const auto response = remembering.print(printParam("Office", "1", -1, 1), kDocumentBase64);
    EXPECT_EQ(std::static_pointer_cast<http::DataResponse>(response)->data(), "PRINT:OK");
    // The fake hands out ids from 1 in order, so two successful prints return headers "1" and "2".
    EXPECT_EQ(response->additionalHeaders().find("QVTJobId")->second, std::to_string(expectedId));
    EXPECT_TRUE(submitted.contains(expectedId));
  }
  const auto refused = remembering.print(printParam("Nobody", "1", -1, 1), kDocumentBase64);
  // A refused print gets no id header and adds nothing to the record.
  EXPECT_EQ(refused->additionalHeaders().count("QVTJobId"), 0u);
  EXPECT_FALSE(submitted.contains(3));
}

TEST_F(PrintCommandTest, UploadedFileIsPrintedWhereItLiesOnceChecked) {
  const std::string upload = directory.writeFile("upload-1", kDocument).string();
  // `printFile` prints the uploaded path itself after checking that it is a PDF; it does not
  // decode or copy the document.
  const auto response =
      command.printFile(printParam("Lab", "2", -1, 1, "/delete_file_after"), upload);
  EXPECT_EQ(std::static_pointer_cast<http::DataResponse>(response)->data(), "PRINT:OK");
  EXPECT_EQ(response->additionalHeaders().find("QVTJobId")->second, "1");
  ASSERT_EQ(printSystem.jobs().size(), 1u);
  EXPECT_EQ(printSystem.jobs()[0].path, upload);
  EXPECT_EQ(printSystem.jobs()[0].document, kDocument);
  // The upload belongs to its request, which removes it; no copy of it was saved.
  EXPECT_EQ(filesIn(directory.path()),
            (std::map<std::string, std::string>{{"upload-1", kDocument}}));

  const std::string notPdf = directory.writeFile("upload-2", "GIF89a").string();
  // An upload that is not a PDF is refused, and no job is queued.
  const auto refused = command.printFile(printParam("Lab", "1", -1, 1), notPdf);
  EXPECT_EQ(std::static_pointer_cast<http::DataResponse>(refused)->data(),
            "PRINT:The document is not a PDF");
  EXPECT_EQ(printSystem.jobs().size(), 1u);
}

}  // namespace
}  // namespace tamsel::agent
