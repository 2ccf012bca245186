#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/server/server.hpp"
#include "platform/main_loop.hpp"

namespace tamsel::http::test {

/// A main loop run by a thread of its own for the life of the object.
class LoopThread {
 public:
  LoopThread() : loop_(platform::MainLoop::create()), thread_([loop = loop_] { loop->run(); }) {}
  ~LoopThread() {
    loop_->stop();
    thread_.join();
  }
  const std::shared_ptr<platform::MainLoop>& loop() const { return loop_; }

 private:
  std::shared_ptr<platform::MainLoop> loop_;
  std::thread thread_;
};

/// Records every notification with the time it arrived, and lets a test wait for one.
class RecordingDelegate : public ServerDelegate {
 public:
  struct Event {
    std::string name;
    std::chrono::steady_clock::time_point at;
  };

  void webServerDidStart(Server&) override { record("start"); }
  void webServerDidConnect(Server&) override { record("connect"); }
  void webServerDidDisconnect(Server&) override { record("disconnect"); }
  void webServerDidStop(Server&) override { record("stop"); }
  void webServerDidCompleteBonjourRegistration(Server&) override { record("bonjour"); }
  void webServerDidUpdateNATPortMapping(Server&) override { record("nat"); }

  /// Waits until `count` events have arrived or `deadline` passes; returns all names.
  std::vector<std::string> waitForEvents(
      std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
    std::vector<std::string> names;
    for (const Event& event : events_) {
      names.push_back(event.name);
    }
    return names;
  }

  /// Waits until `count` events named `name` have arrived or `deadline` passes; true when
  /// they have.
  bool waitForEvent(const std::string& name, std::size_t count,
                    std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      std::size_t seen = 0;
      for (const Event& event : events_) {
        seen += event.name == name ? 1 : 0;
      }
      return seen >= count;
    });
  }

  std::vector<Event> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void record(std::string name) {
    const std::lock_guard lock(mutex_);
    events_.push_back({std::move(name), std::chrono::steady_clock::now()});
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace tamsel::http::test
