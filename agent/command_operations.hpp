#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/print_activity.hpp"
#include "http/responses/response.hpp"

namespace tamsel::agent {

/// The commands whose work lives outside the dispatcher: the printers, printing, jobs and the
/// file system. Each returns the reply to send, or null for "no response" (answered 500). Called
/// on the engine's worker threads, possibly several at once.
class CommandOperations {
 public:
  virtual ~CommandOperations() = default;

  /// PRINTERS: the "PRINTERS:" line.
  virtual std::shared_ptr<http::Response> printerList() = 0;
  /// PRINT: prints the Base64 document with the settings line; "PRINT:" plus the outcome.
  virtual std::shared_ptr<http::Response> print(const std::optional<std::string>& printParam,
                                                const std::optional<std::string>& printFile) = 0;
  /// PRINT of a document uploaded as a file part: the same reply as print(). The job is named
  /// `documentName` when the upload had one.
  virtual std::shared_ptr<http::Response> printFile(
      const std::optional<std::string>& printParam, const std::string& path,
      const std::optional<std::string>& documentName) = 0;
  /// GETFS: a JSON listing of a directory, the file itself, or a JSON error.
  virtual std::shared_ptr<http::Response> getFS(const std::optional<std::string>& path) = 0;
  /// PRINTERINFO: the printers with their settings and state, as JSON.
  virtual std::shared_ptr<http::Response> printerInfo() = 0;
  /// JOBSTATUS: the state of a job this agent queued, as JSON.
  virtual std::shared_ptr<http::Response> jobStatus(const std::optional<std::string>& jobId) = 0;
  /// CANCEL: cancels a job this agent queued; JSON.
  virtual std::shared_ptr<http::Response> cancelJob(const std::optional<std::string>& jobId) = 0;
  /// Told how each PRINT ended, after its reply is made; nothing by default.
  virtual void printEnded(const PrintJobRecord& /*record*/) {}
};

}  // namespace tamsel::agent
