#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/command_operations.hpp"

namespace tamsel::test {

/// Command operations that answer nothing (the server then answers 500), for tests of what
/// lies around the commands; override the ones a test needs.
class NoOperations : public agent::CommandOperations {
 public:
  std::shared_ptr<http::Response> printerList() override { return nullptr; }
  std::shared_ptr<http::Response> print(const std::optional<std::string>&,
                                        const std::optional<std::string>&) override {
    return nullptr;
  }
  std::shared_ptr<http::Response> printFile(const std::optional<std::string>&, const std::string&,
                                            const std::optional<std::string>&) override {
    return nullptr;
  }
  std::shared_ptr<http::Response> getFS(const std::optional<std::string>&) override {
    return nullptr;
  }
  std::shared_ptr<http::Response> printerInfo() override { return nullptr; }
  std::shared_ptr<http::Response> jobStatus(const std::optional<std::string>&) override {
    return nullptr;
  }
  std::shared_ptr<http::Response> cancelJob(const std::optional<std::string>&) override {
    return nullptr;
  }
};

}  // namespace tamsel::test
