// PRINTERS and PRINT sent with curl to the agent's routes on a real listening server, printing
// on the private cupsd of the test rig.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_operations.hpp"
#include "agent/agent_routes.hpp"
#include "http/server/server.hpp"
#include "platform/blocking_pool.hpp"
#include "platform/printing/cups_print_system.hpp"
#include "platform/resources.hpp"
#include "platform/temporary_directory.hpp"
#include "tests/support/command.hpp"
#include "tests/support/cups_rig.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using test::CupsRig;

// The PRINTERS reply in full: each queue's entry is a run of colon-separated fields ended by "^".
// Only the colour queue lists trays, and they come in the order that Tray=1 to Tray=3 select in
// PRINT, so Tray=2 is "Lower" and Tray=3 is "Manual".
constexpr const char* kExpectedPrinters =
    "PRINTERS:QXJ_colour:*-1:C1:D1:P1:S1:L1:B2:PS:1 - Upper,2 - Lower,3 - Manual,^"
    "QXJ_mono:*-1:C1:D1:P1:S1:L1:B1:PS:^"
    "QXJ_png-only:*-1:C1:D1:P1:S1:L1:B1:PS:^";

// Reads the whole file as raw bytes. A path that cannot be opened yields an empty string, so a
// missing resource shows up as a failed "%PDF-" check rather than a crash.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Standard Base64 with "=" padding; an empty input gives an empty string. Example: "Ma" makes one
// group with n = 2 and group = 0x4D6100, whose sextets 19, 22, 4 give "TWE" and then one "=", so
// the result is "TWE=".
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The number of real bytes in this group: 3, except possibly in the last group.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Missing bytes of a short last group are shifted in as zeros, so the 24-bit layout is the
      // same for every group.
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n real bytes fill n + 1 characters; the remaining positions of the four are "=".
      text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

// A settings line as pages send it.
std::string printParam(const std::string& printer, int copies, int tray, int duplex,
                       const std::string& last = "/keep_file") {
  // Always nine space-separated settings; the failure cases rely on that count. Copies, Tray and
  // Duplex are the only numbers, and the last setting chooses whether the agent keeps or deletes
  // its saved document.
  return "PrinterName=\"" + printer + "\" Port=USB /no_prn_dlg Copies=" + std::to_string(copies) +
         " Pages=all Collate=true Tray=" + std::to_string(tray) +
         " Duplex=" + std::to_string(duplex) + " " + last;
}

// Each test gets its own server and its own agent operations on an ephemeral localhost port, and
// holds the rig lock so that job ids and saved documents seen by the test are its own.
class PrintOverHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig check comes first, so a machine without the private scheduler skips before waiting
    // for the lock.
    if (const std::optional<std::string> reason = CupsRig::unavailableReason()) {
      GTEST_SKIP() << *reason;
    }
    // The lock is released only when the fixture is destroyed. rigLock is declared first, so it is
    // destroyed last, after the server and the agent state it owns.
    rigLock = std::make_unique<CupsRig::Lock>();
    if (!test::commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
    // Every test registers a new AgentOperations, so no saved documents or known job ids carry
    // over between tests.
    registerAgentRoutes(*server, std::make_shared<AgentOperations>(),
                        std::make_shared<platform::BlockingPool>(platform::BlockingPool::Limits{}),
                        AccessGate::forAccess({}));
    // Port 0 lets the system pick a free port; server->port() then reports the one actually bound.
    ASSERT_TRUE(
        server->startWithOptions({{"Port", std::int64_t{0}}, {"BindToLocalhost", true}}, nullptr));
    url = "http://127.0.0.1:" + std::to_string(server->port()) + "/QVTPrinterServer";
  }

  // Some tests stop and reset the server themselves, so TearDown must accept a null pointer.
  void TearDown() override {
    if (server) {
      server->stop();
    }
  }

  // POSTs the form (each value URL-encoded by curl, "@file" values read from that file; as
  // multipart/form-data parts when `multipart`, "@file" values then being file parts) and
  // returns the response; the body of a failed exchange is empty.
  test::ParsedResponse post(const std::vector<std::pair<std::string, std::string>>& fields,
                            bool multipart = false) {
    // "-D -" writes the response head to standard output ahead of the body, so parseResponse can
    // read the status and header fields. curl's own 60 s limit expires before runCommand's 90 s
    // limit.
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "-D", "-", url};
    for (const auto& [name, value] : fields) {
      argv.push_back(multipart ? "-F" : "--data-urlencode");
      // With --data-urlencode, "name@file" makes curl read the file and URL-encode its contents,
      // so no "=" is added. With -F, "name=@file" makes a file part. For example, {"PrintFile",
      // "@/x.b64"} becomes "PrintFile@/x.b64" or "PrintFile=@/x.b64".
      argv.push_back(name + (value.starts_with("@") && !multipart ? "" : "=") + value);
    }
    const test::CommandResult result = test::runCommand(argv, std::chrono::seconds(90));
    // EXPECT rather than ASSERT lets the caller continue and compare the empty response it gets
    // back.
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    return test::parseResponse(result.standardOutput).value_or(test::ParsedResponse{});
  }

  // PRINT with the document in a file of its own, Base64-encoded as a page sends it.
  test::ParsedResponse print(const std::string& param, const std::string& document) {
    // The Base64 text goes through a file so that large documents never appear on curl's command
    // line.
    const std::string file = directory.writeFile("printfile.b64", base64(document)).string();
    return post({{"command", "PRINT"}, {"PrintParam", param}, {"PrintFile", "@" + file}});
  }

  // The agent's saved documents in the private temporary directory. Printing tests hold the
  // rig, so no other test process adds any meanwhile.
  static std::set<std::string> documentFiles() {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(platform::temporaryDirectory())) {
      // The agent names its saved documents with this prefix; other files in the shared temporary
      // directory are ignored.
      if (entry.path().filename().string().starts_with("document-")) {
        files.insert(entry.path().string());
      }
    }
    return files;
  }

  std::unique_ptr<CupsRig::Lock> rigLock;
  // The server is created together with the fixture, even for tests that are skipped later.
  std::shared_ptr<http::Server> server = http::Server::create();
  std::string url;
  test::TempDir directory;
};

TEST_F(PrintOverHttpTest, PrintersListsTheSchedulersQueues) {
  const test::ParsedResponse response = post({{"command", "printers"}});
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.field("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(response.body, kExpectedPrinters);
}

TEST_F(PrintOverHttpTest, PrintsTheTestPageAndADocumentWithTheirSettings) {
  // A missing resource falls back to an empty path, which makes readFile return "" and the next
  // assertion fail.
  const std::string testPage = readFile(platform::resourcePath("testpdf", "pdf").value_or(""));
  ASSERT_TRUE(testPage.starts_with("%PDF-"));
  std::string document = "%PDF-1.4\n% a document sent by a page\n";
  // Because 31 is odd, every 256 consecutive values of i cover all byte values, including NUL and
  // bytes above 0x7F. Base64 decoding must therefore restore arbitrary binary data.
  for (int i = 0; i < 3000; ++i) {
    document += static_cast<char>(i * 31 % 256);
  }
  struct Case {
    std::string param;
    std::optional<std::string> printFile;  // the test marker when empty
    // A reference to testPage or document, both of which outlive the cases.
    const std::string& expected;
    std::string copies, sides, inputSlot;
  };
  // Tray 2 maps to "Lower", Tray 3 to "Manual", and -1 sets no InputSlot. Duplex 1, 2 and 3 map to
  // one-sided, two-sided-long-edge and two-sided-short-edge.
  const std::vector<Case> cases = {
      {printParam("colour", 2, 2, 2), std::nullopt, testPage, "2", "two-sided-long-edge", "Lower"},
      {printParam("colour", 1, 3, 3), document, document, "1", "two-sided-short-edge", "Manual"},
      {printParam("mono", 3, -1, 1), document, document, "3", "one-sided", ""},
  };
  for (const Case& c : cases) {
    // The last id is taken before each command, so jobsAfter returns exactly the job that this one
    // command created.
    const int before = CupsRig::lastJobId();
    const test::ParsedResponse response =
        c.printFile
            ? print(c.param, *c.printFile)
            : post(
                  {{"command", "PRINT"}, {"PrintParam", c.param}, {"PrintFile", "*CWGIBBAEKHMI*"}});
    EXPECT_EQ(response.body, "PRINT:OK") << c.param;

    const std::vector<CupsRig::Job> jobs = CupsRig::jobsAfter(before);
    ASSERT_EQ(jobs.size(), 1u) << c.param;
    const CupsRig::Job& job = jobs[0];
    // The job must finish before printedBytes can hold the complete output.
    EXPECT_EQ(CupsRig::waitUntilJobEnds(job.id), "completed") << c.param;
    EXPECT_EQ(job.attribute("copies"), c.copies) << c.param;
    EXPECT_EQ(job.attribute("multiple-document-handling"), "separate-documents-collated-copies");
    // Pages=all arrives at the scheduler as this range.
    EXPECT_EQ(job.attribute("page-ranges"), "1-999999");
    EXPECT_EQ(job.attribute("sides"), c.sides) << c.param;
    EXPECT_EQ(job.attribute("InputSlot"), c.inputSlot) << c.param;
    EXPECT_THAT(job.attribute("job-name"), testing::StartsWith("Tamsel document 2"));
    // The queue name is recovered from the quoted PrinterName in the settings.
    const std::string queue = c.param.find("\"mono\"") != std::string::npos ? "mono" : "colour";
    EXPECT_EQ(CupsRig::printedBytes(queue), c.expected) << c.param;
  }
}

TEST_F(PrintOverHttpTest, FailuresAreRepliedAndNothingIsPrinted) {
  const std::string document = "%PDF-1.4\n%%EOF\n";
  struct Case {
    std::string param;
    std::string printFile;
    std::string reply;
  };
  // Every case must be refused without creating a job. In the Base64 case the "*" sits at
  // zero-based index 4, which is reported as character 5. In the unsplit-setting case, "Copies" is
  // the fourth space-separated setting.
  const std::vector<Case> cases = {
      {printParam("nobody", 1, -1, 1), base64(document), "PRINT:No printer named \"nobody\""},
      {printParam("colour", 1, 0, 1), base64(document),
       "PRINT:Printer \"colour\" has no tray 0 (its trays are 1 to 3)"},
      {printParam("colour", 1, 4, 1), base64(document),
       "PRINT:Printer \"colour\" has no tray 4 (its trays are 1 to 3)"},
      {printParam("mono", 1, 1, 1), base64(document),
       "PRINT:Printer \"mono\" has no tray 1 (it has none)"},
      {printParam("png-only", 1, -1, 1), base64(document),
       "PRINT:MIME type application/pdf isn't supported by the printer"},
      {"PrinterName=colour Copies=1", base64(document),
       "PRINT:PrintParam must have 9 settings separated by spaces, but it has 2"},
      {"PrinterName=colour Port=USB /no_prn_dlg Copies 1 P=a C=t T=1 D=1 /x", base64(document),
       "PRINT:PrintParam setting 4 (\"Copies\") is not of the form key=value"},
      // Documents that are no Base64 PDF are refused before the scheduler is asked anything.
      {printParam("colour", 1, -1, 1), "JVBE*Ri0x",
       "PRINT:The document is not valid Base64 (at character 5)"},
      {printParam("colour", 1, -1, 1), "", "PRINT:No document was sent"},
      {printParam("colour", 1, -1, 1), base64("<html></html>"), "PRINT:The document is not a PDF"},
  };
  // One id is taken for all cases, so any job created by any of them makes the final check fail.
  const int before = CupsRig::lastJobId();
  for (const Case& c : cases) {
    const test::ParsedResponse response =
        post({{"command", "PRINT"}, {"PrintParam", c.param}, {"PrintFile", c.printFile}});
    // Refusals are still HTTP 200; the reason is carried in the body.
    EXPECT_EQ(response.statusCode, 200) << c.param;
    EXPECT_EQ(response.body, c.reply) << c.param;
  }
  EXPECT_TRUE(CupsRig::jobsAfter(before).empty());
}

TEST_F(PrintOverHttpTest, DocumentsGoWhenAskedAndTheRestWhenTheAgentEnds) {
  const std::set<std::string> before = documentFiles();
  // With /keep_file the saved document remains, so exactly one new file appears.
  EXPECT_EQ(print(printParam("mono", 1, -1, 1), "%PDF-1.4\n%keep\n").body, "PRINT:OK");
  const std::set<std::string> kept = documentFiles();
  ASSERT_EQ(kept.size(), before.size() + 1);
  // With /delete_file_after the new document is removed again, leaving the same set as after the
  // first print.
  EXPECT_EQ(print(printParam("mono", 1, -1, 1, "/delete_file_after"), "%PDF-1.4\n%go\n").body,
            "PRINT:OK");
  EXPECT_EQ(documentFiles(), kept);
  server->stop();
  server.reset();  // with its routes, the last owner of the agent's operations
  // Ending the agent also removes the document that /keep_file kept.
  EXPECT_EQ(documentFiles(), before);
}

TEST_F(PrintOverHttpTest, TwentyCommandsAtOnceOnTwoQueuesEachPrintTheirOwnDocument) {
  // Command k prints document k on queue k % 2 with k / 2 + 1 copies: queue and copies tell
  // its job apart from the others'; the sides vary too.
  constexpr int kCommands = 20;
  const std::set<std::string> before = documentFiles();
  const std::vector<std::string> sides = {"one-sided", "two-sided-long-edge",
                                          "two-sided-short-edge"};
  std::vector<std::string> documents;
  std::vector<std::string> files;
  for (int k = 0; k < kCommands; ++k) {
    // Every document has a different body, and its length is k * 100 bytes of one letter; for
    // example, k = 19 gives 1900 "t" characters.
    documents.push_back("%PDF-1.4\n% document " + std::to_string(k) + "\n" +
                        std::string(static_cast<std::size_t>(k) * 100, static_cast<char>('a' + k)));
    files.push_back(
        directory.writeFile("doc" + std::to_string(k) + ".b64", base64(documents.back())).string());
  }
  const auto queueOf = [](int k) { return std::string(k % 2 == 0 ? "colour" : "mono"); };
  const int before_id = CupsRig::lastJobId();
  std::vector<std::string> replies(kCommands);
  std::vector<std::thread> clients;
  for (int k = 0; k < kCommands; ++k) {
    // k is captured by value, and each thread writes only its own slot of replies, so the threads
    // share no written data.
    clients.emplace_back([&, k] {
      // Copies run from 1 (k = 0, 1) to 10 (k = 18, 19). Five commands (k % 4 == 0) keep their
      // file, and the rest delete theirs after printing.
      const std::string param = printParam(queueOf(k), k / 2 + 1, -1, k % 3 + 1,
                                           k % 4 == 0 ? "/keep_file" : "/delete_file_after");
      replies[static_cast<std::size_t>(k)] =
          post({{"command", "PRINT"}, {"PrintParam", param}, {"PrintFile", "@" + files[k]}}).body;
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  for (const std::string& reply : replies) {
    EXPECT_EQ(reply, "PRINT:OK");
  }
  const std::vector<CupsRig::Job> jobs = CupsRig::jobsAfter(before_id);
  ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kCommands));
  std::set<int> seen;
  for (const CupsRig::Job& job : jobs) {
    EXPECT_EQ(CupsRig::waitUntilJobEnds(job.id), "completed");
    const bool mono = job.attribute("job-printer-uri").ends_with("/mono");
    // This inverts the encoding above. For example, a mono job with 4 copies gives k = 3 * 2 + 1 =
    // 7, and indeed 7 / 2 + 1 = 4 and 7 is odd.
    const int k = (std::stoi(job.attribute("copies")) - 1) * 2 + (mono ? 1 : 0);
    ASSERT_TRUE(k >= 0 && k < kCommands) << job.attribute("copies");
    // insert returns false for a k already seen, which would mean two jobs from one command.
    EXPECT_TRUE(seen.insert(k).second) << "two jobs of command " << k;
    EXPECT_EQ(CupsRig::jobDocument(job.id), documents[static_cast<std::size_t>(k)]) << k;
    EXPECT_EQ(job.attribute("sides"), sides[static_cast<std::size_t>(k % 3)]) << k;
    EXPECT_EQ(job.attribute("page-ranges"), "1-999999") << k;
  }
  server->stop();
  server.reset();
  // Once the agent is gone, even the five kept documents have been removed.
  EXPECT_EQ(documentFiles(), before);
}

// Reads the JSON reply of a structured command.
nlohmann::json replyJson(const test::ParsedResponse& response) {
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.field("Content-Type"), "application/json");
  // Parsing without exceptions yields a discarded value on bad JSON, so the field checks that
  // follow fail instead of the test aborting.
  return nlohmann::json::parse(response.body, nullptr, false);
}

TEST_F(PrintOverHttpTest, UploadedPdfIsPrintedAsItIsAndItsJobFollowedToTheEnd) {
  // A document of every byte value, as a page's Blob carries it: no Base64 on the way.
  std::string document = "%PDF-1.7\n";
  // 13 is odd, so every byte value occurs; 70000 bytes make a large part.
  for (int i = 0; i < 70000; ++i) {
    document += static_cast<char>(i * 13 % 256);
  }
  // The file name is UTF-8 ("résumé.pdf"), and the job name must match it byte for byte.
  const std::string file = directory.writeFile("r\xc3\xa9sum\xc3\xa9.pdf", document).string();
  const int before = CupsRig::lastJobId();
  // In curl's -F syntax, ";type=application/pdf" sets the Content-Type of the file part.
  const test::ParsedResponse printed = post({{"command", "PRINT"},
                                             {"PrintParam", printParam("colour", 2, 3, 2)},
                                             {"PrintFile", "@" + file + ";type=application/pdf"}},
                                            true);
  EXPECT_EQ(printed.statusCode, 200);
  EXPECT_EQ(printed.body, "PRINT:OK");
  const std::vector<CupsRig::Job> jobs = CupsRig::jobsAfter(before);
  ASSERT_EQ(jobs.size(), 1u);
  // The QVTJobId response header carries the scheduler's id of the created job.
  EXPECT_EQ(printed.field("QVTJobId"), std::to_string(jobs[0].id));
  EXPECT_EQ(jobs[0].attribute("copies"), "2");
  EXPECT_EQ(jobs[0].attribute("InputSlot"), "Manual");
  EXPECT_EQ(jobs[0].attribute("sides"), "two-sided-long-edge");
  // The job bears the uploaded file's name, as the user knows it.
  EXPECT_EQ(jobs[0].attribute("job-name"), "r\xc3\xa9sum\xc3\xa9.pdf");
  EXPECT_EQ(CupsRig::waitUntilJobEnds(jobs[0].id), "completed");
  // The bytes printed must equal the uploaded bytes, which shows that no decoding was applied to a
  // file part.
  EXPECT_EQ(CupsRig::jobDocument(jobs[0].id), document);

  const nlohmann::json status = replyJson(
      post({{"command", "JOBSTATUS"}, {"JobId", printed.field("QVTJobId").value_or("")}}));
  EXPECT_EQ(status["Code"], "0");
  EXPECT_EQ(status["Data"]["Id"], jobs[0].id);
  EXPECT_EQ(status["Data"]["Printer"], "colour");
  EXPECT_EQ(status["Data"]["State"], "completed");
  EXPECT_TRUE(status["Data"]["Created"].is_string());
  EXPECT_TRUE(status["Data"]["Completed"].is_string());

  // The other fields of a multipart command are its form fields; a text PrintFile is Base64.
  EXPECT_EQ(post({{"command", "echo"}}, true).body, "ECHO:OK");
  // Here the PrintFile part is text rather than a file, so the agent treats it as Base64.
  const test::ParsedResponse base64Part = post({{"command", "PRINT"},
                                                {"PrintParam", printParam("mono", 1, -1, 1)},
                                                {"PrintFile", base64(document)}},
                                               true);
  EXPECT_EQ(base64Part.body, "PRINT:OK");
  const std::vector<CupsRig::Job> both = CupsRig::jobsAfter(before);
  ASSERT_EQ(both.size(), 2u);
  // A text part has no file name, so the job falls back to the generic name prefix.
  EXPECT_THAT(both[1].attribute("job-name"), testing::StartsWith("Tamsel document 2"));
  const test::ParsedResponse notPdf =
      post({{"command", "PRINT"},
            {"PrintParam", printParam("mono", 1, -1, 1)},
            {"PrintFile", "@" + directory.writeFile("page.html", "<html></html>").string()}},
           true);
  EXPECT_EQ(notPdf.body, "PRINT:The document is not a PDF");
  // The header is absent when nothing was printed.
  EXPECT_FALSE(notPdf.field("QVTJobId"));
  EXPECT_EQ(CupsRig::jobsAfter(before).size(), 2u);
}

TEST_F(PrintOverHttpTest, HeldJobIsCancelledOnlyWhenThisAgentPrintedIt) {
  // The paused queue keeps the job from completing before it can be held.
  const CupsRig::PausedQueue paused("mono");
  ASSERT_TRUE(paused.paused());
  const test::ParsedResponse printed = print(printParam("mono", 1, -1, 1), "%PDF-1.4\n%held\n");
  ASSERT_EQ(printed.body, "PRINT:OK");
  const std::string id = printed.field("QVTJobId").value_or("");
  ASSERT_TRUE(CupsRig::holdJob(std::stoi(id)));

  // Another program's job on the same queue.
  platform::CupsPrintSystem printSystem;
  platform::PrintJobSettings settings;
  settings.documentFormat = "application/pdf";
  const std::string otherFile = directory.writeFile("other.pdf", "%PDF-1.4\n%other\n").string();
  const int other = printSystem.printFile("mono", otherFile, settings).jobId;
  ASSERT_GT(other, 0);

  nlohmann::json reply = replyJson(post({{"command", "JOBSTATUS"}, {"JobId", id}}));
  EXPECT_EQ(reply["Data"]["State"], "held");
  EXPECT_TRUE(reply["Data"]["Completed"].is_null());
  // Both status and cancel requests reply with Code "1" for a job the agent did not create.
  for (const char* command : {"JOBSTATUS", "CANCEL"}) {
    reply = replyJson(post({{"command", command}, {"JobId", std::to_string(other)}}));
    EXPECT_EQ(reply["Code"], "1") << command;
    EXPECT_EQ(reply["Msg"], "Job " + std::to_string(other) + " was not printed by this agent");
  }
  // The refused CANCEL left the other job untouched.
  EXPECT_EQ(printSystem.job(other)->state, platform::JobState::Pending);

  // The queue's state shows in PRINTERINFO while it is paused.
  reply = replyJson(post({{"command", "PRINTERINFO"}}));
  // Three queues, with mono second.
  ASSERT_EQ(reply["Data"].size(), 3u);
  EXPECT_EQ(reply["Data"][1]["Name"], "mono");
  EXPECT_EQ(reply["Data"][1]["State"], "stopped");
  EXPECT_EQ(reply["Data"][1]["Reasons"], nlohmann::json::array({"paused"}));

  reply = replyJson(post({{"command", "CANCEL"}, {"JobId", id}}));
  EXPECT_EQ(reply["Code"], "0");
  // Cancelling the agent's own held job ends it with the state "canceled".
  EXPECT_EQ(CupsRig::waitUntilJobEnds(std::stoi(id)), "canceled");
  reply = replyJson(post({{"command", "JOBSTATUS"}, {"JobId", id}}));
  EXPECT_EQ(reply["Data"]["State"], "canceled");
  // Removes the other job so that it does not remain on the rig's queue.
  EXPECT_TRUE(printSystem.cancelJob(other).ok());
}

TEST_F(PrintOverHttpTest, PrinterInfoDescribesTheQueuesByTheNamesPrintTakes) {
  const nlohmann::json reply = replyJson(post({{"command", "PRINTERINFO"}}));
  EXPECT_EQ(reply["Code"], "0");
  EXPECT_EQ(reply["Msg"], "");
  // Queue names here are the short names PRINT accepts, and the order of the colour queue's trays
  // matches tray numbers 1 to 3.
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"Name": "colour", "Description": "Tamsel test queue colour", "Location": "Rig shelf colour",
     "Colour": true, "Duplex": true, "Trays": ["Upper", "Lower", "Manual"], "State": "idle",
     "Reasons": [], "AcceptsPDF": true, "IsDefault": false},
    {"Name": "mono", "Description": "Tamsel test queue mono", "Location": "Rig shelf mono",
     "Colour": false, "Duplex": true, "Trays": [], "State": "idle", "Reasons": [],
     "AcceptsPDF": true, "IsDefault": false},
    {"Name": "png-only", "Description": "Tamsel test queue png-only",
     "Location": "Rig shelf png-only", "Colour": false, "Duplex": true, "Trays": [],
     "State": "idle", "Reasons": [], "AcceptsPDF": false, "IsDefault": false}])");
  EXPECT_EQ(reply["Data"], expected);
}

}  // namespace
}  // namespace tamsel::agent
