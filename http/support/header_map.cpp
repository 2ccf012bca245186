#include "http/support/header_map.hpp"

#include <algorithm>

#include "http/support/ascii.hpp"

namespace tamsel::http {
namespace {}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return toLowerAscii(x) < toLowerAscii(y);
  });
}

std::optional<std::string> HeaderMap::get(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void HeaderMap::set(std::string name, std::string value) {
  auto it = fields_.find(name);
  if (it != fields_.end()) {
    it->second = std::move(value);
  } else {
    fields_.emplace(std::move(name), std::move(value));
  }
}

void HeaderMap::append(std::string name, std::string_view value) {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    fields_.emplace(std::move(name), std::string(value));
    return;
  }
  it->second.append(", ").append(value);
}

void HeaderMap::erase(std::string_view name) {
  auto it = fields_.find(name);
  if (it != fields_.end()) {
    fields_.erase(it);
  }
}

}  // namespace tamsel::http
