/*
 * Decodes a chunked body as a state machine (SizeLine, Data, DataEnd, Trailer) whose place
 * survives between calls, so input may be cut anywhere. takeLine gathers a line byte by byte into
 * line_, finishSizeLine parses it into remaining_ and the next state, and chunk data either goes
 * from the input straight to the sink or waits in held_ until its CR LF is seen. Every failure
 * passes through fail, which makes the Failed state final and records the fault.
 */
#include "http/connection/chunked_decoder.hpp"

#include <algorithm>

#include "http/support/ascii.hpp"

namespace tamsel::http {

namespace {

// The trailer section as a whole is bounded too, so that a peer cannot stream trailer lines
// forever.
constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

}  // namespace

ChunkedDecoder::ChunkedDecoder(std::size_t maxLineLength, std::uint64_t maxChunkSize)
    : maxLineLength_(maxLineLength), maxChunkSize_(maxChunkSize) {
  // Capped at 64 so that a large line limit does not allocate up front.
  line_.reserve(std::min<std::size_t>(maxLineLength_, 64));
}

ChunkedDecoder::Status ChunkedDecoder::fail(Fault fault) {
  state_ = State::Failed;
  fault_ = fault;
  return Status::Error;
}

bool ChunkedDecoder::takeLine(std::string_view& input, Status& status) {
  status = Status::NeedMore;
  while (!input.empty()) {
    const char c = input.front();
    input.remove_prefix(1);
    // sawCR_ is shared with DataEnd; each clears it before leaving, so it never carries over
    // between the two.
    if (sawCR_) {
      if (c != '\n') {
        status = fail(Fault::BareLineEnd);
        return false;
      }
      sawCR_ = false;
      return true;
    }
    if (c == '\r') {
      sawCR_ = true;
    } else if (c == '\n') {
      status = fail(Fault::BareLineEnd);
      return false;
    } else if (line_.size() >= maxLineLength_) {
      status = fail(Fault::LineTooLong);
      return false;
    } else {
      line_.push_back(c);
    }
  }
  // Input ran out mid-line: line_ and sawCR_ keep the partial line for the next call.
  return false;
}

ChunkedDecoder::Status ChunkedDecoder::finishSizeLine() {
  // Without a semicolon, find gives npos and substr takes the whole line as the size.
  const std::size_t semicolon = line_.find(';');
  const std::string_view size = std::string_view(line_).substr(0, semicolon);
  if (size.empty()) {
    return fail(Fault::InvalidSize);
  }
  std::uint64_t value = 0;
  for (const char c : size) {
    const int digit = hexDigitValue(c);
    // Refusing to shift once the value passes 2^59 - 1 keeps the result within 63 bits.
    if (digit < 0 || value > (INT64_MAX >> 4)) {
      return fail(Fault::InvalidSize);
    }
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  // The extension starts at the semicolon itself, which passes the check.
  const bool extensionIsText = std::all_of(line_.begin() + size.size(), line_.end(), [](char c) {
    return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  });
  if (!extensionIsText) {
    return fail(Fault::InvalidExtension);
  }
  if (value > maxChunkSize_) {
    return fail(Fault::ChunkTooLarge);
  }
  line_.clear();
  remaining_ = value;
  // A zero-size chunk carries no data and no CR LF of its own; the trailer's empty line ends the
  // body.
  state_ = value == 0 ? State::Trailer : State::Data;
  return Status::NeedMore;
}

ChunkedDecoder::Status ChunkedDecoder::decode(std::string_view input, const Sink& sink) {
  Status status = Status::NeedMore;
  while (true) {
    switch (state_) {
      case State::Finished:
        return Status::Done;
      case State::Failed:
        return Status::Error;
      case State::SizeLine:
        if (!takeLine(input, status)) {
          return status;
        }
        if (finishSizeLine() == Status::Error) {
          return Status::Error;
        }
        break;
      case State::Data: {
        // The subtraction is clamped so it never wraps. Example: remaining_ 5, input 7 bytes, 5 <=
        // 5 takes this path. Requiring held_ to be empty keeps a partly held chunk from being sent
        // out of order.
        if (held_.empty() && remaining_ <= input.size() - std::min<std::size_t>(input.size(), 2)) {
          // The whole chunk and its CR LF are here: check, then hand on without a copy.
          const auto length = static_cast<std::size_t>(remaining_);
          if (input.substr(length, 2) != "\r\n") {
            return fail(Fault::MissingDataCRLF);
          }
          if (!sink(input.substr(0, length))) {
            return fail(Fault::SinkFailed);
          }
          input.remove_prefix(length + 2);
          remaining_ = 0;
          state_ = State::SizeLine;
          break;
        }
        if (input.empty()) {
          return Status::NeedMore;
        }
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size()));
        held_.append(input.substr(0, length));
        input.remove_prefix(length);
        remaining_ -= length;
        if (remaining_ == 0) {
          state_ = State::DataEnd;
        }
        break;
      }
      case State::DataEnd: {
        if (input.empty()) {
          return Status::NeedMore;
        }
        const char c = input.front();
        input.remove_prefix(1);
        // Expects CR, then LF, toggling sawCR_ between the two bytes, which may arrive in separate
        // calls.
        if (c != (sawCR_ ? '\n' : '\r')) {
          return fail(Fault::MissingDataCRLF);
        }
        sawCR_ = !sawCR_;
        if (sawCR_) {
          break;
        }
        state_ = State::SizeLine;
        // Skipped when empty, so the sink is never called without data.
        if (!held_.empty()) {
          const bool taken = sink(held_);
          held_.clear();
          if (!taken) {
            return fail(Fault::SinkFailed);
          }
        }
        break;
      }
      case State::Trailer:
        if (!takeLine(input, status)) {
          return status;
        }
        if (line_.empty()) {
          // Bytes after this line stay in input, unconsumed.
          state_ = State::Finished;
          return Status::Done;
        }
        // Only line content counts toward the bound, not the CR LF.
        trailerBytes_ += line_.size();
        if (trailerBytes_ > kMaxTrailerBytes) {
          return fail(Fault::TrailerTooLarge);
        }
        line_.clear();
        break;
    }
  }
}

}  // namespace tamsel::http
