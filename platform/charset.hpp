#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
/// past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

/// A character encoding known to the system's charset registry (iconv). Text in the program
/// is UTF-8; a Charset converts bytes in its encoding to and from UTF-8.
class Charset {
 public:
  /// UTF-8.
  static Charset utf8();
  /// ISO-8859-1 (Latin-1).
  static Charset latin1();
  /// The encoding registered under an IANA charset name (any letter case), or nullopt.
  static std::optional<Charset> forName(std::string_view name);

  /// The registry's name of the encoding (for example "UTF-8", "ISO-8859-1").
  const std::string& name() const { return name_; }
  /// The bytes decoded to UTF-8; nullopt when they are not valid in this encoding.
  std::optional<std::string> decode(std::string_view bytes) const;
  /// UTF-8 text encoded in this charset; characters it cannot hold become `replacement`
  /// when one is given, else the conversion fails with nullopt.
  std::optional<std::string> encode(std::string_view utf8,
                                    std::optional<char> replacement = std::nullopt) const;

  friend bool operator==(const Charset& a, const Charset& b) { return a.name_ == b.name_; }

 private:
  explicit Charset(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace tamsel::platform
