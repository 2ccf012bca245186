// Inflates arbitrary bytes as a gzip-coded request body, whole and cut in two at a point chosen
// by the input, under a 1 MiB limit: both give the same verdict and bytes, and nothing past
// the limit is ever handed on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/cut_input.hpp"
#include "http/requests/request.hpp"

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

class CollectingRequest : public tamsel::http::Request {
 public:
  CollectingRequest()
      : Request("POST", *tamsel::http::Url::parse("/"),
                tamsel::http::HeaderMap{{"Content-Encoding", "gzip"},
                                        {"Content-Type", "application/octet-stream"},
                                        {"Transfer-Encoding", "chunked"}},
                "/", {}) {}
  bool writeData(std::string_view data, tamsel::http::Error*) override {
    body.append(data);
    return body.size() <= kLimit;
  }
  std::string body;
};

struct Verdict {
  bool ok = true;
  std::string body;
};

Verdict inflate(std::string_view input, std::size_t cut) {
  CollectingRequest request;
  request.prepareForWriting(kLimit);
  Verdict verdict;
  tamsel::http::Error error;
  verdict.ok = request.performOpen(&error);
  for (const std::string_view piece : {input.substr(0, cut), input.substr(cut)}) {
    if (verdict.ok && !piece.empty()) {
      verdict.ok = request.performWriteData(piece, &error);
    }
  }
  if (verdict.ok) {
    verdict.ok = request.performClose(&error);
  }
  if (request.body.size() > kLimit) {
    std::abort();
  }
  verdict.body = std::move(request.body);
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tamsel::fuzz::checkCutAgrees(
      data, size, inflate, [](const Verdict& whole, const Verdict& split) {
        return whole.ok == split.ok && (!whole.ok || whole.body == split.body);
      });
}
