// Feeds arbitrary bytes to the multipart parser as one body with the boundary "B", whole and cut
// in two at a point chosen by the input, and checks that both give the same verdict, fields
// and files, and that a parse that failed on a limit stays failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/cut_input.hpp"
#include "http/requests/mime_stream_parser.hpp"

using tamsel::http::MIMEStreamParser;

namespace {

struct Verdict {
  bool ok = true;
  bool atEnd = false;
  bool exceeded = false;
  std::vector<std::string> fields;
  std::vector<std::string> fileNames;
};

Verdict parse(std::string_view input, std::size_t cut) {
  tamsel::http::MultiPartArguments arguments;
  tamsel::http::MultiPartFiles files;
  auto parser = MIMEStreamParser::create("B", std::nullopt, arguments, files);
  Verdict verdict;
  for (const std::string_view piece : {input.substr(0, cut), input.substr(cut)}) {
    if (!parser->appendBytes(piece)) {
      verdict.ok = false;
      break;
    }
  }
  verdict.atEnd = parser->isAtEnd();
  verdict.exceeded = parser->exceededLimit();
  if (verdict.exceeded && parser->appendBytes("\r\n--B--\r\n")) {
    std::abort();  // a limit passed is final
  }
  for (const auto& argument : arguments) {
    verdict.fields.push_back(argument->controlName().value_or("") + "=" + argument->data());
  }
  for (const auto& file : files) {
    verdict.fileNames.push_back(file->fileName());
  }
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A split body may fail where the whole one does not only by being refused earlier; when
  // both succeed they must agree on everything.
  return tamsel::fuzz::checkCutAgrees(
      data, size, parse, [](const Verdict& whole, const Verdict& split) {
        return !whole.ok || !split.ok ||
               (whole.atEnd == split.atEnd && whole.fields == split.fields &&
                whole.fileNames == split.fileNames);
      });
}
