// Reads parameters out of arbitrary header values: the input is a parameter name, a NUL and
// the value. A parameter found is never empty and is a piece of the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/support/header_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) {
    return 0;
  }
  const std::string_view name = input.substr(0, split);
  const std::optional<std::string> value{std::string(input.substr(split + 1))};
  const auto parameter = tamsel::http::headerParameter(value, name);
  if (parameter && (parameter->empty() || value->find(*parameter) == std::string::npos)) {
    std::abort();
  }
  const auto canonical = tamsel::http::canonicalHeaderValue(value);
  const auto before = tamsel::http::headerValueBeforeParameters(canonical);
  if (!canonical || canonical->size() != value->size() || !before ||
      before->size() > canonical->size()) {
    std::abort();
  }
  return 0;
}
