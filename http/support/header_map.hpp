#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::http {

/// Orders header names without regard to ASCII letter case.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

/// The header fields of a request. Field names are case-insensitive (RFC 9110, section 5.1),
/// so lookups ignore letter case: "content-type" finds a field sent as "Content-Type". The
/// name keeps the spelling it first arrived with; iteration is in ascending case-insensitive
/// name order. A field sent several times holds its values joined by ", " (RFC 9110, 5.3).
class HeaderMap {
 public:
  using Fields = std::map<std::string, std::string, CaseInsensitiveLess>;

  HeaderMap() = default;
  HeaderMap(std::initializer_list<Fields::value_type> fields) : fields_(fields) {}

  /// The value of a field, or nullopt when the field is absent.
  std::optional<std::string> get(std::string_view name) const;
  /// True when the field is present.
  bool contains(std::string_view name) const { return fields_.find(name) != fields_.end(); }
  /// Sets a field, replacing any earlier value.
  void set(std::string name, std::string value);
  /// Adds a field; a repeated field gets the new value appended after ", ".
  void append(std::string name, std::string_view value);
  /// Removes a field if present.
  void erase(std::string_view name);

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  Fields::const_iterator begin() const { return fields_.begin(); }
  Fields::const_iterator end() const { return fields_.end(); }

 private:
  Fields fields_;
};

/// Decoded query arguments or form fields: name to value, names case-sensitive.
using QueryMap = std::map<std::string, std::string>;

}  // namespace tamsel::http
