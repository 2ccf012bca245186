#include "platform/worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <csignal>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "platform/log.hpp"

namespace tamsel::platform {

/// One event loop and the thread that runs it.
struct WorkerPool::Loop {
  // One thread runs the loop; other threads only post to it.
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};

namespace {

thread_local bool onWorkerThread = false;

void run(asio::io_context& context, std::int64_t priority) {
  onWorkerThread = true;
  // Termination signals belong to the thread that runs the main loop.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& exception) {
      // One failing task must not take a worker thread down with it.
      TAMSEL_LOG(Error, "Uncaught exception in worker pool %lld: %s",
                 static_cast<long long>(priority), exception.what());
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(std::int64_t priority) {
  const unsigned count = std::max(2U, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<Loop>());
    std::thread(run, std::ref(loops_.back()->context), priority).detach();
  }
}

asio::io_context& WorkerPool::context(std::size_t index) {
  return loops_.at(index)->context;
}

bool isWorkerThread() {
  return onWorkerThread;
}

WorkerPool& workerPool(std::int64_t priority) {
  static std::mutex mutex;
  // Never destroyed: detached threads run the loops until the process ends, so tearing a
  // loop down at exit would pull it from under them.
  static auto* pools = new std::map<std::int64_t, WorkerPool*>();
  const std::lock_guard lock(mutex);
  auto [position, inserted] = pools->try_emplace(priority, nullptr);
  if (inserted) {
    position->second = new WorkerPool(priority);
  }
  return *position->second;
}

}  // namespace tamsel::platform
