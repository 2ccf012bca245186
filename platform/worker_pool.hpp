#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <vector>

namespace tamsel::platform {

/// The process-wide worker pool of a queue priority: max(2, hardware threads) event loops,
/// each run by one thread of its own, started on first use and kept for the life of the
/// process. Accept handlers, socket completions and handler process callbacks run here.
///
/// A listener's accept loop or a connection lives on one loop for its whole life, so its
/// completions never run at once and never hop between threads; the loops share nothing, so
/// no thread waits on another's queue.
class WorkerPool {
 public:
  explicit WorkerPool(std::int64_t priority);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// The number of loops.
  std::size_t size() const { return loops_.size(); }
  /// Loop `index` (below size()).
  asio::io_context& context(std::size_t index);

 private:
  struct Loop;
  std::vector<std::unique_ptr<Loop>> loops_;
};

/// The pool of a queue priority.
WorkerPool& workerPool(std::int64_t priority);

/// True on a thread that runs one of the pools' event loops: such a thread must never wait
/// for work of the loops, its own included.
bool isWorkerThread();

}  // namespace tamsel::platform
