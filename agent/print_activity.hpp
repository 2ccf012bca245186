#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/responses/response.hpp"

namespace tamsel::agent {

/// One PRINT command as it ended.
struct PrintJobRecord {
  std::chrono::system_clock::time_point time;
  /// The web origin of the page that sent it; empty for a request without one.
  std::string site;
  /// The printer the settings line named; empty when the line could not be read.
  std::string printer;
  /// The copies the settings line asked for (0 when it gave no number).
  int copies = 0;
  /// "OK" once the job is queued, else the message of the step that failed.
  std::string outcome;
};

/// The record of a PRINT from `site` with the settings line `printParam` that was answered
/// `reply` (null: no reply); the outcome is what the reply told the page after "PRINT:".
PrintJobRecord printJobRecord(const std::string& site, const std::optional<std::string>& printParam,
                              const http::Response* reply);

/// Told about every PRINT command once it has ended, so that a person can see what pages
/// printed. Called on the thread that ran the command, possibly several at once.
class PrintActivity {
 public:
  virtual ~PrintActivity() = default;
  /// One more command has ended.
  virtual void printJobEnded(const PrintJobRecord& record) = 0;
};

}  // namespace tamsel::agent
