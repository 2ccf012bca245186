#include "platform/blocking_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/log.hpp"

namespace tamsel::platform {

/// What the pool's threads share with the pool object; they keep it alive, so a thread
/// blocked in a task may outlive the pool.
struct BlockingPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> queue;
  std::size_t queueLength = 0;
  std::size_t running = 0;
  bool abandoned = false;
};

namespace {

void blockTerminationSignals() {
  // Termination signals belong to the thread that runs the main loop.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

/// Runs one task and returns its delivery; a task that throws delivers nothing.
std::function<void()> runWork(BlockingPool::Work& work) {
  try {
    return work();
  } catch (const std::exception& exception) {
    TAMSEL_LOG(Error, "Uncaught exception in a blocking task: %s", exception.what());
  }
  return {};
}

}  // namespace

void BlockingPool::serve(const std::shared_ptr<Shared>& shared) {
  blockTerminationSignals();
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->abandoned || !shared->queue.empty(); });
    if (shared->abandoned) {
      return;
    }
    BlockingPool::Work work = std::move(shared->queue.front());
    shared->queue.pop_front();
    ++shared->running;
    lock.unlock();
    std::function<void()> deliver = runWork(work);
    work = nullptr;
    lock.lock();
    --shared->running;
    if (shared->abandoned) {
      // The result is dropped outside the lock: destroying it may close a connection.
      lock.unlock();
      TAMSEL_LOG(Info, "A blocking task abandoned at stop has ended; its result is dropped");
      deliver = nullptr;
      return;
    }
    if (deliver) {
      lock.unlock();
      deliver();
      deliver = nullptr;
      lock.lock();
    }
  }
}

BlockingPool::BlockingPool(Limits limits) : shared_(std::make_shared<Shared>()) {
  shared_->queueLength = limits.queueLength;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.threads); ++i) {
    // Detached: a thread blocked in a task must never hold up whoever drops the pool.
    std::thread([shared = shared_] { serve(shared); }).detach();
  }
}

BlockingPool::~BlockingPool() {
  abandon();
}

bool BlockingPool::trySubmit(Work& work) {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned || shared_->queue.size() >= shared_->queueLength) {
      return false;
    }
    shared_->queue.push_back(std::move(work));
  }
  shared_->wake.notify_one();
  return true;
}

void BlockingPool::abandon() {
  std::deque<Work> dropped;
  std::size_t running = 0;
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->abandoned) {
      return;
    }
    shared_->abandoned = true;
    dropped.swap(shared_->queue);
    running = shared_->running;
  }
  shared_->wake.notify_all();
  if (running + dropped.size() > 0) {
    appLog(
        platform::formatMessage("Stopping without waiting for %zu running and %zu queued "
                                "commands; their results are dropped",
                                running, dropped.size()));
  }
}

}  // namespace tamsel::platform
