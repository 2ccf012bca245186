// Throughput of the gzip response encoder: the bytes of $TAMSEL_BENCH_FILE (or generated text
// when unset) read through a gzip-enabled response's chain, as the connection reads them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "http/responses/streamed_response.hpp"

namespace {

using namespace tamsel;

// Built once per process in a function-local static; generated text grows line by line until it
// reaches at least 64 MiB.
const std::string& input() {
  static const std::string bytes = [] {
    if (const char* path = std::getenv("TAMSEL_BENCH_FILE")) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      return buffer.str();
    }
    std::string text;
    for (int line = 0; text.size() < (64u << 20); ++line) {
      text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    }
    return text;
  }();
  return bytes;
}

void GZipEncoderThroughput(benchmark::State& state) {
  const std::string& plain = input();
  std::size_t compressed = 0;
  for (auto _ : state) {
    // Read in pieces of 32 KiB, like a file response hands them over.
    std::size_t offset = 0;
    // The producer shares offset by reference and returns an empty piece once offset reaches the
    // end, which ends the source.
    auto response = http::StreamedResponse::responseWithContentType(
        "application/octet-stream", [&plain, &offset](http::Error*) -> std::optional<http::Bytes> {
          const std::size_t size = std::min<std::size_t>(32768, plain.size() - offset);
          http::Bytes piece = plain.substr(offset, size);
          offset += size;
          return piece;
        });
    response->setGZipContentEncodingEnabled(true);
    response->prepareForReading();
    http::Error error;
    response->performOpen(&error);
    compressed = 0;
    // Reads until the callback reports no data or an empty piece; compressed then holds the
    // encoded size of this iteration.
    for (bool done = false; !done;) {
      response->performReadData([&](std::optional<http::Bytes> data, std::optional<http::Error>) {
        done = !data || data->empty();
        compressed += data ? data->size() : 0;
      });
    }
    response->performClose();
  }
  // Throughput counts the uncompressed input bytes per iteration, not the encoded output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
  // Ratio of the last iteration, e.g. 10 MB read as 1 MB of gzip gives 0.1.
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(plain.size());
}
// Each run lasts at least three seconds, reported in milliseconds per iteration.
BENCHMARK(GZipEncoderThroughput)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
