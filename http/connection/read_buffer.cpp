#include "http/connection/read_buffer.hpp"

#include <array>

namespace tamsel::http {
namespace {

constexpr std::size_t kKeptPerThread = 8;

/// The buffers kept on one thread.
struct KeptBuffers {
  std::array<char*, kKeptPerThread> buffers{};
  std::size_t count = 0;

  ~KeptBuffers();
};

thread_local KeptBuffers kept;
// Trivially destructible, so still readable while the thread's other objects are destroyed:
// a buffer released after `kept` is gone goes back to the heap.
thread_local bool keptAlive = true;

KeptBuffers::~KeptBuffers() {
  keptAlive = false;
  for (std::size_t i = 0; i < count; ++i) {
    delete[] buffers[i];
  }
}

}  // namespace

ReadBuffer ReadBuffer::acquire() {
  if (keptAlive && kept.count > 0) {
    return ReadBuffer(kept.buffers[--kept.count]);
  }
  return ReadBuffer(new char[kSize]);
}

void ReadBuffer::Release::operator()(char* bytes) const noexcept {
  if (keptAlive && kept.count < kKeptPerThread) {
    kept.buffers[kept.count++] = bytes;
    return;
  }
  delete[] bytes;
}

}  // namespace tamsel::http
