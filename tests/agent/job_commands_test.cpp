/*
 * Checks the job-status and job-cancel commands against a fake print system, and the bounded
 * record of job ids this agent submitted. Each fixture test queues jobs on the fake and records
 * some of them in `submitted`. `JobCommands` receives both, so it can only report on or cancel
 * jobs found in that record. Replies are JSON objects with string fields "Code" and "Msg" and a
 * "Data" field, which `body` unwraps after checking the content type.
 */
#include "agent/job_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http/responses/data_response.hpp"
#include "tests/support/fake_print_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using nlohmann::json;
using platform::JobState;

// The fake system, the submitted-job record and the command under test are fields, so each test
// starts with an empty queue and an empty record.
class JobCommandsTest : public ::testing::Test {
 protected:
  // Queues a job on the fake, as this agent (remembered) or as another program.
  int queueJob(bool ours) {
    // A real file is written because the fake prints from a path; the same name is reused, so
    // every job points at the same document.
    const std::string path = directory.writeFile("document.pdf", "%PDF-1.4\n").string();
    const int id = printSystem.printFile("Lab", path, platform::PrintJobSettings{}).jobId;
    // Jobs queued with `ours` false stand for jobs from other programs: they exist on the fake but
    // are absent from `submitted`.
    if (ours) {
      submitted.add(id);
    }
    return id;
  }

  // Non-static helpers are not needed here; the cast assumes every JSON reply is a `DataResponse`,
  // and a wrong content type is reported before parsing.
  static json body(const std::shared_ptr<http::Response>& response) {
    EXPECT_EQ(response->contentType(), "application/json");
    return json::parse(std::static_pointer_cast<http::DataResponse>(response)->data());
  }

  test::TempDir directory;
  // One printer, "Lab", with no trays and PDF as its only format, is enough for queueing jobs.
  platform::FakePrintSystem printSystem{{{"Lab", false, {}, {"application/pdf"}}}};
  SubmittedJobs submitted;
  // The command holds references to the two fields above, so it must be declared after them.
  JobCommands commands{printSystem, submitted};
};

TEST_F(JobCommandsTest, StatusTellsEveryStateOfAnOwnJob) {
  const int id = queueJob(true);
  // Each state is set directly on the fake, so the expected lowercase name can be checked without
  // a real printer moving the job along.
  const std::vector<std::pair<JobState, std::string>> states = {
      {JobState::Pending, "pending"},       {JobState::Held, "held"},
      {JobState::Processing, "processing"}, {JobState::Stopped, "stopped"},
      {JobState::Canceled, "canceled"},     {JobState::Aborted, "aborted"},
      {JobState::Completed, "completed"},
  };
  for (const auto& [state, name] : states) {
    printSystem.setJobState(id, state);
    const json reply = body(commands.jobStatus(std::to_string(id)));
    EXPECT_EQ(reply["Code"], "0");
    EXPECT_EQ(reply["Msg"], "");
    // A fresh fake job has no state reasons, no printed pages and no timestamps, so those fields
    // come back as an empty array, 0 and JSON nulls.
    EXPECT_EQ(reply["Data"], (json{{"Id", id},
                                   {"Printer", "Lab"},
                                   {"State", name},
                                   {"Reasons", json::array()},
                                   {"PagesPrinted", 0},
                                   {"Created", nullptr},
                                   {"Completed", nullptr}}));
  }
}

TEST_F(JobCommandsTest, RefusesJobIdsThatNameNoJobOfThisAgent) {
  const int own = queueJob(true);
  const int foreign = queueJob(false);
  struct Case {
    std::optional<std::string> jobId;
    std::string message;
  };
  const std::string notANumber = "JobId must be the number of a job this agent printed";
  // A missing id, an empty string, signs, spaces, trailing text, 0 and a value too large for an
  // int all give the same message. Only a well-formed positive number reaches the ownership check,
  // whose message names the job.
  const std::vector<Case> cases = {
      {std::nullopt, notANumber},
      {"", notANumber},
      {"abc", notANumber},
      {"-1", notANumber},
      {"0", notANumber},
      {"+1", notANumber},
      {" 1", notANumber},
      {"1 ", notANumber},
      {"1x", notANumber},
      {"99999999999999999999", notANumber},
      {std::to_string(foreign),
       "Job " + std::to_string(foreign) + " was not printed by this agent"},
      {"4242", "Job 4242 was not printed by this agent"},
  };
  for (const Case& c : cases) {
    // Status and cancel share the refusal path, so each case is checked against both commands.
    for (const auto& reply : {commands.jobStatus(c.jobId), commands.cancelJob(c.jobId)}) {
      const json data = body(reply);
      EXPECT_EQ(data["Code"], "1") << c.jobId.value_or("(none)");
      EXPECT_EQ(data["Msg"], c.message) << c.jobId.value_or("(none)");
      EXPECT_EQ(data["Data"], "") << c.jobId.value_or("(none)");
    }
  }
  // The foreign job was left alone; the agent's own is still there to cancel.
  EXPECT_EQ(printSystem.job(foreign)->state, JobState::Pending);
  EXPECT_EQ(body(commands.cancelJob(std::to_string(own)))["Code"], "0");
}

TEST_F(JobCommandsTest, CancelEndsAnOwnJobOnceAndSaysWhyNotAgain) {
  const int id = queueJob(true);
  const json cancelled = body(commands.cancelJob(std::to_string(id)));
  EXPECT_EQ(cancelled["Code"], "0");
  EXPECT_EQ(cancelled["Data"]["State"], "canceled");
  EXPECT_EQ(printSystem.job(id)->state, JobState::Canceled);

  // A second cancel still carries the job's data, so a page can see why the cancel failed; the
  // message wraps the print system's own explanation.
  const json again = body(commands.cancelJob(std::to_string(id)));
  EXPECT_EQ(again["Code"], "1");
  EXPECT_EQ(again["Msg"], "Job " + std::to_string(id) +
                              " cannot be cancelled: The job cannot be cancelled: it has already "
                              "ended.");
  EXPECT_EQ(again["Data"]["State"], "canceled");
}

TEST(SubmittedJobsTest, ForgetsTheOldestBeyondItsCapacity) {
  SubmittedJobs jobs;
  // Adding kCapacity + 2 ids pushes the two oldest, 1 and 2, out of the record.
  for (int id = 1; id <= static_cast<int>(SubmittedJobs::kCapacity) + 2; ++id) {
    jobs.add(id);
  }
  // Re-adding 5 must not refresh its place or take a second slot; otherwise id 3 would be evicted
  // too and the check on 3 below would fail.
  jobs.add(5);  // already known: no second place in the order
  EXPECT_FALSE(jobs.contains(1));
  EXPECT_FALSE(jobs.contains(2));
  EXPECT_TRUE(jobs.contains(3));
  EXPECT_TRUE(jobs.contains(static_cast<int>(SubmittedJobs::kCapacity) + 2));
}

}  // namespace
}  // namespace tamsel::agent
