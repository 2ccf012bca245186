// The support functions on every request's path: the "Date" header of each response, the
// request path and query decoding, and the header parameters of request bodies.
#include <benchmark/benchmark.h>

#include <chrono>

#include "http/support/dates.hpp"
#include "http/support/escapes.hpp"
#include "http/support/header_values.hpp"

namespace {

using namespace tamsel::http;

void FormatRfc822(benchmark::State& state) {
  const Date now = std::chrono::system_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(rfc822FromDate(now));
  }
}
BENCHMARK(FormatRfc822);

void ParseRfc822(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(dateFromRFC822("Sun, 06 Nov 1994 08:49:37 GMT"));
  }
}
BENCHMARK(ParseRfc822);

void UnescapePath(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(percentUnescape("/files/caf%C3%A9/My%20Document%20%281%29.pdf"));
  }
}
BENCHMARK(UnescapePath);

void DecodeCommandForm(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeURLEncodedForm("command=GETFS&Path=%2Fhome%2Fuser%2Fdocs"));
  }
}
BENCHMARK(DecodeCommandForm);

void FindCharsetParameter(benchmark::State& state) {
  const std::optional<std::string> type = "application/x-www-form-urlencoded; charset=UTF-8";
  for (auto _ : state) {
    benchmark::DoNotOptimize(encodingForCharset(headerParameter(type, "charset")));
  }
}
BENCHMARK(FindCharsetParameter);

}  // namespace

BENCHMARK_MAIN();
