#pragma once

#include <cstddef>
#include <memory>

namespace tamsel::http {

/// The buffer a connection reads its socket into. Every connection needs one of the same
/// size for its short life, so buffers given back are kept on the thread that releases them
/// (a few per thread) for the next connection there, instead of going back to the heap each
/// time: a busy event loop reuses the same few buffers.
class ReadBuffer {
 public:
  static constexpr std::size_t kSize = 64 * 1024;

  /// A buffer of kSize bytes, uninitialised.
  static ReadBuffer acquire();

  ReadBuffer() = default;
  char* data() const { return bytes_.get(); }

 private:
  struct Release {
    void operator()(char* bytes) const noexcept;
  };
  explicit ReadBuffer(char* bytes) : bytes_(bytes) {}

  std::unique_ptr<char[], Release> bytes_;
};

}  // namespace tamsel::http
