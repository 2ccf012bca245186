/*
 * Keeps header fields in one vector sorted by case-insensitive name, shared by copies of a map
 * through a shared_ptr. Every change goes through ownFields, which allocates the vector on the
 * first write or copies it while another map still holds it; lowerBound then finds where the name
 * sits or belongs, so the order holds. Lookups only read, scanning the shared vector without
 * copying it.
 */
#include "http/support/header_map.hpp"

#include <algorithm>

#include "http/support/ascii.hpp"

namespace tamsel::http {
namespace {

// Room for the fields of a usual request head without growing.
constexpr std::size_t kUsualFieldCount = 12;

}  // namespace

// Compares after ASCII lower-casing; a name that is a prefix of another sorts first, so "Accept"
// comes before "accept-encoding".
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return toLowerAscii(x) < toLowerAscii(y);
  });
}

HeaderMap::HeaderMap(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) {
    // Checking first makes the earliest occurrence win, since set alone would let a later
    // duplicate replace it.
    if (!contains(name)) {
      set(name, value);
    }
  }
}

HeaderMap::Fields::iterator HeaderMap::lowerBound(Fields& fields, std::string_view name) {
  return std::lower_bound(fields.begin(), fields.end(), name,
                          [](const Field& field, std::string_view key) {
                            return CaseInsensitiveLess()(field.first, key);
                          });
}

HeaderMap::Fields& HeaderMap::ownFields() {
  if (!fields_) {
    fields_ = std::make_shared<Fields>();
    fields_->reserve(kUsualFieldCount);
  } else if (fields_.use_count() > 1) {
    // A list still shared with another map is copied here, so this change never shows through the
    // other map.
    fields_ = std::make_shared<Fields>(*fields_);
  }
  return *fields_;
}

std::optional<std::string_view> HeaderMap::find(std::string_view name) const {
  if (!fields_) {
    return std::nullopt;
  }
  // Usual heads hold a handful of fields: a scan is quicker than a search.
  for (const auto& [fieldName, value] : *fields_) {
    if (equalsIgnoringCase(fieldName, name)) {
      return std::string_view(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> HeaderMap::get(std::string_view name) const {
  const std::optional<std::string_view> value = find(name);
  return value ? std::optional<std::string>(*value) : std::nullopt;
}

void HeaderMap::set(std::string name, std::string value) {
  Fields& fields = ownFields();
  const auto it = lowerBound(fields, name);
  // An existing field keeps its first spelling of the name; only the value is replaced.
  if (it != fields.end() && equalsIgnoringCase(it->first, name)) {
    it->second = std::move(value);
  } else {
    fields.emplace(it, std::move(name), std::move(value));
  }
}

void HeaderMap::append(std::string name, std::string_view value) {
  Fields& fields = ownFields();
  const auto it = lowerBound(fields, name);
  if (it != fields.end() && equalsIgnoringCase(it->first, name)) {
    // A name appended with "a" and then "b" ends up holding "a, b".
    it->second.append(", ").append(value);
  } else {
    fields.emplace(it, std::move(name), std::string(value));
  }
}

void HeaderMap::erase(std::string_view name) {
  // Returning early for an absent name keeps a shared list from being copied for nothing.
  if (!find(name)) {
    return;
  }
  Fields& fields = ownFields();
  // find has shown the name is present, so lowerBound lands on its field, never on end.
  fields.erase(lowerBound(fields, name));
}

}  // namespace tamsel::http
