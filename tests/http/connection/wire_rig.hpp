#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/server/server.hpp"
#include "platform/log.hpp"
#include "tests/support/raw_client.hpp"

namespace tamsel::http::test {

/// Collects the engine's log lines (all levels) while it lives and lets a test wait for one.
class LogLines {
 public:
  LogLines() {
    platform::setLogLevel(0);
    platform::setLogSinkForTesting([this](platform::LogLevel, std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
  }
  ~LogLines() {
    platform::setLogSinkForTesting(nullptr);
    platform::setLogLevel(static_cast<int>(platform::LogLevel::Info));
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  /// The first line containing `text` that arrives before the deadline, or "" when none does.
  std::string waitFor(const std::string& text,
                      std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, deadline, [&] {
      for (const auto& line : lines_) {
        if (line.find(text) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

/// A real server on an ephemeral loopback port; each test registers its handlers, then starts.
class WireTest : public testing::Test {
 protected:
  void TearDown() override { server_->stop(); }

  /// Starts the server bound to localhost on port 0 with the extra options given.
  void startServer(Options options = {}) {
    options.emplace("Port", std::int64_t{0});
    options.emplace("BindToLocalhost", true);
    options.emplace("ServerName", std::string("TestServer"));
    Error error;
    ASSERT_TRUE(server_->startWithOptions(options, &error)) << error.description;
    port_ = static_cast<std::uint16_t>(server_->port());
  }

  /// Sends `request` whole and returns everything the server sent until it closed.
  std::string exchange(std::string_view request) {
    tamsel::test::RawClient client(port_);
    EXPECT_TRUE(client.isConnected());
    client.send(request);
    return client.readAll(std::chrono::seconds(10));
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  LogLines log_;
  std::shared_ptr<Server> server_ = Server::create();
  std::uint16_t port_ = 0;
};

}  // namespace tamsel::http::test
