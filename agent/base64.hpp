#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::agent {

/// The bytes of Base64 text in the standard alphabet, as pages and mail programs write it:
/// ASCII white space and line breaks anywhere are skipped, and the final padding ("=" or
/// "==") may be left out. Anything else gives nullopt, with the position (counting from 1)
/// of the first character that cannot stand where it is in `errorPosition` when given; a text
/// that ends in the middle of a byte points one past its end. The empty text is no bytes.
std::optional<std::string> decodeBase64(std::string_view text,
                                        std::size_t* errorPosition = nullptr);

}  // namespace tamsel::agent
