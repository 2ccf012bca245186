#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::http {

/// The standard reason phrase of an HTTP status code; "Unknown" for codes without one.
const char* reasonPhrase(int statusCode);

/// The head of one HTTP/1.1 response: a status line and header fields kept in the order they
/// were first set. Setting a field again (names compared without regard to letter case)
/// replaces its value in place. The head is written into one buffer as it is built.
class ResponseHead {
 public:
  explicit ResponseHead(int statusCode);

  int statusCode() const { return statusCode_; }
  /// Sets a field, replacing the value of an earlier field of the same name. A name or value
  /// holding CR, LF or NUL is refused (logged, false) and the field left out.
  bool set(std::string_view name, std::string_view value);

  /// The status line, the fields and the empty line, all ended by CR LF, in one buffer.
  std::string serialize() const&;
  /// The same, taking the buffer the head was built in.
  std::string serialize() &&;

 private:
  /// Where a field's line lies in text_: "name: value\r\n" from offset.
  struct Field {
    std::size_t offset;
    std::size_t nameLength;
    std::size_t valueLength;
  };

  std::span<Field> fields();
  void addField(Field field);

  int statusCode_;
  std::string text_;
  // A usual head's fields fit in place; a larger one moves them all to moreFields_.
  std::array<Field, 16> fewFields_;
  std::size_t fieldCount_ = 0;
  std::vector<Field> moreFields_;
};

}  // namespace tamsel::http
