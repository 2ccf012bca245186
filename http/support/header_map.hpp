#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
///
/// A request's fields are read many times and changed almost never, and every request object
/// keeps a copy of the parsed head's: copies share one field list, which is copied only when
/// one of them changes.
class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Field>::const_iterator;

  HeaderMap() = default;
  /// The fields in any order; a name given twice keeps its first value.
  HeaderMap(std::initializer_list<Field> fields);

  /// The value of a field, or nullopt when the field is absent.
  std::optional<std::string> get(std::string_view name) const;
  /// The value of a field without a copy, valid until this map changes; nullopt when absent.
  std::optional<std::string_view> find(std::string_view name) const;
  /// True when the field is present.
  bool contains(std::string_view name) const { return find(name).has_value(); }
  /// Sets a field, replacing any earlier value.
  void set(std::string name, std::string value);
  /// Adds a field; a repeated field gets the new value appended after ", ".
  void append(std::string name, std::string_view value);
  /// Removes a field if present.
  void erase(std::string_view name);

  std::size_t size() const { return fields_ ? fields_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return fields_ ? fields_->cbegin() : const_iterator(); }
  const_iterator end() const { return fields_ ? fields_->cend() : const_iterator(); }

 private:
  using Fields = std::vector<Field>;
  /// The first field whose name is not before `name`, in `fields`.
  static Fields::iterator lowerBound(Fields& fields, std::string_view name);
  /// The fields, made this map's own first when another map shares them.
  Fields& ownFields();

  std::shared_ptr<Fields> fields_;
};

/// Decoded query arguments or form fields: name to value, names case-sensitive.
using QueryMap = std::map<std::string, std::string>;

}  // namespace tamsel::http
