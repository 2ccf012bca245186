#include "platform/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <csignal>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "http/support/log.hpp"

namespace tamsel::platform {
namespace {

class WorkerPool {
 public:
  explicit WorkerPool(std::int64_t priority) : guard_(context_.get_executor()) {
    const unsigned count = std::max(2U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      std::thread([this, priority] { work(priority); }).detach();
    }
  }

  asio::io_context& context() { return context_; }

 private:
  void work(std::int64_t priority) {
    // Termination signals belong to the thread that runs the main loop.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    for (;;) {
      try {
        context_.run();
        return;
      } catch (const std::exception& exception) {
        // One failing task must not take a worker thread down with it.
        TAMSEL_LOG(Error, "Uncaught exception in worker pool %lld: %s",
                   static_cast<long long>(priority), exception.what());
      }
    }
  }

  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace

asio::io_context& workerPool(std::int64_t priority) {
  static std::mutex mutex;
  // Never destroyed: detached threads run the pools until the process ends, so tearing an
  // io_context down at exit would pull it from under them.
  static auto* pools = new std::map<std::int64_t, WorkerPool*>();
  const std::lock_guard lock(mutex);
  auto [position, inserted] = pools->try_emplace(priority, nullptr);
  if (inserted) {
    position->second = new WorkerPool(priority);
  }
  return position->second->context();
}

}  // namespace tamsel::platform
