#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/responses/response.hpp"

namespace tamsel::http::test {

/// What reading a response's body through its chain gave: the pieces in order, and the error
/// when a read failed.
struct ReadOutcome {
  std::vector<Bytes> pieces;
  std::optional<Error> failure;
  bool failed = false;

  Bytes body() const {
    Bytes all;
    for (const auto& piece : pieces) {
      all += piece;
    }
    return all;
  }
};

/// Reads the body the way the connection does (prepare, open, read until the end or a failure,
/// close), waiting at most a few seconds for each piece however the reader delivers it.
inline ReadOutcome readBody(Response& response) {
  ReadOutcome outcome;
  response.prepareForReading();
  Error openError;
  if (!response.performOpen(&openError)) {
    ADD_FAILURE() << "open failed: " << openError.description;
    return outcome;
  }
  // Bounded: a body of more pieces than this is a fault of the reader under test.
  for (int i = 0; i < 10000; ++i) {
    // Shared with the completion, which may still come after a timed-out wait.
    auto delivered =
        std::make_shared<std::promise<std::pair<std::optional<Bytes>, std::optional<Error>>>>();
    auto answer = delivered->get_future();
    response.performReadData([delivered](std::optional<Bytes> data, std::optional<Error> error) {
      delivered->set_value({std::move(data), std::move(error)});
    });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "no piece delivered within 5 s";
      break;
    }
    auto [data, error] = answer.get();
    if (!data) {
      outcome.failed = true;
      outcome.failure = std::move(error);
      break;
    }
    if (data->empty()) {
      break;
    }
    outcome.pieces.push_back(std::move(*data));
  }
  response.performClose();
  return outcome;
}

}  // namespace tamsel::http::test
