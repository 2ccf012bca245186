#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "http/requests/data_request.hpp"
#include "http/responses/streamed_response.hpp"

namespace tamsel::http::test {

/// What the recording request and response classes below saw, shared with the test that
/// reads it once the connection has ended.
struct BodyRecord {
  std::string written() const {
    const std::lock_guard lock(mutex);
    return data;
  }

  mutable std::mutex mutex;
  std::string data;  ///< every byte the request's writer was given, in order
  std::atomic<int> requestCloses{0};
  std::atomic<int> responseCloses{0};
};

/// An application's request class: keeps the body in memory like DataRequest and records
/// what reached its writer and whether it was closed.
class RecordingRequest : public DataRequest {
 public:
  using DataRequest::DataRequest;
  static inline BodyRecord* record = nullptr;

  bool writeData(std::string_view bytes, Error* error) override {
    {
      const std::lock_guard lock(record->mutex);
      record->data.append(bytes);
    }
    return DataRequest::writeData(bytes, error);
  }
  bool close(Error* error) override {
    ++record->requestCloses;
    return DataRequest::close(error);
  }
};

/// An application's streamed response that records whether it was closed.
class RecordingStream : public StreamedResponse {
 public:
  using StreamedResponse::StreamedResponse;

  void close() override {
    ++RecordingRequest::record->responseCloses;
    StreamedResponse::close();
  }
};

}  // namespace tamsel::http::test
