#pragma once

#include <string>
#include <string_view>

namespace tamsel::platform {

/// `prefix` followed by `text` with every byte that `keep` refuses written as "%XX" (upper-case
/// hexadecimal): the one percent-encoder, for URLs, header parameters and printer paths.
std::string percentEncode(std::string_view text, bool (*keep)(char), std::string prefix = {});

}  // namespace tamsel::platform
