#pragma once

#include <asio/io_context.hpp>
#include <cstdint>

namespace tamsel::platform {

/// The process-wide worker pool of a queue priority: one io_context run by max(2, hardware
/// threads) threads, started on first use and kept for the life of the process. Accept
/// handlers, socket completions and handler process callbacks run here.
asio::io_context& workerPool(std::int64_t priority);

}  // namespace tamsel::platform
