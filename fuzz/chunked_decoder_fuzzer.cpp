// Feeds arbitrary bytes to the chunked decoder, whole and cut in two at a point chosen by the
// input, and checks that both give the same verdict and the same data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/cut_input.hpp"
#include "http/connection/chunked_decoder.hpp"

using tamsel::http::ChunkedDecoder;

namespace {

struct Verdict {
  ChunkedDecoder::Status status;
  ChunkedDecoder::Fault fault;
  std::string data;
};

Verdict decode(std::string_view input, std::size_t cut) {
  ChunkedDecoder decoder(64);
  Verdict verdict{ChunkedDecoder::Status::NeedMore, ChunkedDecoder::Fault::None, {}};
  const ChunkedDecoder::Sink sink = [&](std::string_view data) {
    if (data.empty()) {
      std::abort();  // the sink is never called without data
    }
    verdict.data.append(data);
    return true;
  };
  for (const std::string_view piece : {input.substr(0, cut), input.substr(cut)}) {
    verdict.status = decoder.decode(piece, sink);
    if (verdict.status != ChunkedDecoder::Status::NeedMore) {
      break;
    }
  }
  verdict.fault = decoder.fault();
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tamsel::fuzz::checkCutAgrees(
      data, size, decode, [](const Verdict& whole, const Verdict& split) {
        return whole.status == split.status && whole.fault == split.fault &&
               whole.data == split.data;
      });
}
