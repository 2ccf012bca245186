// Feeds arbitrary bytes to the request-head parser, whole and cut in two at a point chosen by
// the input, and checks that both give the same verdict and that the limits hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/connection/request_head_parser.hpp"

using tamsel::http::RequestHeadParser;

namespace {

struct Verdict {
  RequestHeadParser::Status status;
  int errorStatus;
  std::size_t consumed;
};

Verdict parse(std::string_view input, std::size_t cut, RequestHeadParser::Limits limits) {
  RequestHeadParser parser(limits);
  Verdict verdict{RequestHeadParser::Status::NeedMore, 0, 0};
  for (const std::string_view piece : {input.substr(0, cut), input.substr(cut)}) {
    std::size_t consumed = 0;
    verdict.status = parser.feed(piece, consumed);
    if (consumed > piece.size()) {
      std::abort();
    }
    verdict.consumed += consumed;
    if (verdict.status != RequestHeadParser::Status::NeedMore) {
      break;
    }
  }
  if (verdict.status == RequestHeadParser::Status::Done &&
      (parser.headSize() > limits.maxHeadSize || parser.headers().size() > limits.maxHeaderCount ||
       parser.target().size() > limits.maxTargetLength || verdict.consumed != parser.headSize())) {
    std::abort();
  }
  if (verdict.status == RequestHeadParser::Status::Error) {
    verdict.errorStatus = parser.errorStatus();
    const int status = verdict.errorStatus;
    if (status != 400 && status != 414 && status != 431 && status != 501) {
      std::abort();
    }
    verdict.consumed = 0;  // what was taken before a refusal does not matter
  }
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // Small limits so that inputs of a few hundred bytes reach them.
  const RequestHeadParser::Limits limits{512, 8, 128};
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = input.empty() ? 0 : data[0] % (input.size() + 1);
  const Verdict whole = parse(input, input.size(), limits);
  const Verdict split = parse(input, cut, limits);
  if (whole.status != split.status || whole.errorStatus != split.errorStatus ||
      whole.consumed != split.consumed) {
    std::abort();
  }
  return 0;
}
