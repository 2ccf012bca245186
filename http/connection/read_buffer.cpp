/*
 * Draws kSize-byte read buffers from a thread block cache and hands them back to it on release.
 */
#include "http/connection/read_buffer.hpp"

#include "platform/thread_block_cache.hpp"

namespace tamsel::http {
namespace {

using Buffers = platform::ThreadBlockCache<ReadBuffer::kSize, 8>;

}  // namespace

ReadBuffer ReadBuffer::acquire() {
  return ReadBuffer(static_cast<char*>(Buffers::acquire()));
}

// This is the deleter of bytes_, so destroying a ReadBuffer returns its block to the cache.
void ReadBuffer::Release::operator()(char* bytes) const noexcept {
  Buffers::release(bytes);
}

}  // namespace tamsel::http
