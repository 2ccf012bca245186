#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace tamsel::http {

/// A piece of a message body. Bytes are held in a std::string: contiguous, movable, and cheap
/// to hand to the socket layer; nothing assumes they are text.
using Bytes = std::string;

/// A point in time with sub-second precision (dates of headers and files).
using Date = std::chrono::system_clock::time_point;

/// The content length of a body whose length is not known in advance (all bits set).
inline constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

/// "None" in either place of a ByteRange.
inline constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();

/// A byte range of a "Range" header: (location, length) with kNotFound meaning "none".
///   (kNotFound, 0)  no range
///   (a, n)          n bytes from a (n may be kNotFound: to the end)
///   (kNotFound, n)  the last n bytes
struct ByteRange {
  std::uint64_t location = kNotFound;
  std::uint64_t length = 0;

  /// True unless this is the "no range" value.
  bool isSet() const { return !(location == kNotFound && length == 0); }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace tamsel::http
