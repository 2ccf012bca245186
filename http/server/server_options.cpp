/*
 * Reads typed values out of an `Options` map of variant values when the server starts. Each reader
 * looks the key up through `find`. The numeric and boolean readers accept any held bool, `int64_t`
 * or `double`, and clamp doubles into the target range. The string, map and connection-factory
 * readers take only the exact held type, through `held`. A missing key gives the fallback or an
 * empty result without logging, while a value of another kind is logged by `warnWrongKind` and
 * then gives the same fallback.
 */
#include "http/server/server_options.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/log.hpp"

namespace tamsel::http {
namespace {

const OptionValue* find(const Options& options, const std::string& key) {
  const auto position = options.find(key);
  return position == options.end() ? nullptr : &position->second;
}

void warnWrongKind(const std::string& key) {
  TAMSEL_LOG(Warning, "Ignoring option \"%s\": its value is not of the expected kind", key.c_str());
}

/// The value as a double when it is a number or a boolean.
std::optional<double> numberOf(const OptionValue& value) {
  return std::visit(
      [](const auto& held) -> std::optional<double> {
        using T = std::decay_t<decltype(held)>;
        // A bool converts to 0 or 1, so `true` reads as 1 for a numeric option, and any number can
        // be read as a boolean.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double>) {
          return static_cast<double>(held);
        } else {
          return std::nullopt;
        }
      },
      value);
}

/// The number under `key`; nullopt when the key is missing or (logged) not a number.
std::optional<double> presentNumber(const Options& options, const std::string& key) {
  const OptionValue* value = find(options, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  const std::optional<double> number = numberOf(*value);
  // Only a present but non-numeric value is logged; a missing key returns nullopt silently.
  if (!number) {
    warnWrongKind(key);
  }
  return number;
}

// Returns null both when the key is absent and when the variant holds another type, but only the
// second case logs.
template <class T>
const T* held(const Options& options, const std::string& key) {
  const OptionValue* value = find(options, key);
  if (value == nullptr) {
    return nullptr;
  }
  const T* result = std::get_if<T>(value);
  if (result == nullptr) {
    warnWrongKind(key);
  }
  return result;
}

}  // namespace

std::uint64_t optionUnsigned(const Options& options, const std::string& key,
                             std::uint64_t fallback) {
  const OptionValue* value = find(options, key);
  if (value == nullptr) {
    return fallback;
  }
  // Integers are taken before going through double, which would round values above 2^53, e.g.
  // 2^53+1.
  if (const auto* integer = std::get_if<std::int64_t>(value)) {
    // Like a cast to an unsigned type: a negative number wraps around (and is then refused by
    // whatever range the option has).
    return static_cast<std::uint64_t>(*integer);
  }
  const std::optional<double> number = numberOf(*value);
  // NaN fails every comparison below and would reach the cast, so it is treated like a value of
  // the wrong kind.
  if (!number || std::isnan(*number)) {
    warnWrongKind(key);
    return fallback;
  }
  // Negative doubles become 0; others truncate, e.g. 2.9 gives 2 and `true` gives 1.
  if (*number <= 0) {
    return 0;
  }
  // This literal rounds to exactly 2^64 as a double, so every value the cast cannot hold, e.g.
  // 1e20 or infinity, returns the maximum instead.
  if (*number >= 18446744073709551615.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(*number);
}

std::int64_t optionInteger(const Options& options, const std::string& key, std::int64_t fallback) {
  const OptionValue* value = find(options, key);
  if (value == nullptr) {
    return fallback;
  }
  if (const auto* integer = std::get_if<std::int64_t>(value)) {
    return *integer;
  }
  const std::optional<double> number = numberOf(*value);
  if (!number || std::isnan(*number)) {
    warnWrongKind(key);
    return fallback;
  }
  // -2^63 is exact as a double, while the upper literal rounds to 2^63, so both bounds send
  // out-of-range values and infinities to the int64 limits.
  if (*number <= -9223372036854775808.0) {
    return std::numeric_limits<std::int64_t>::min();
  }
  if (*number >= 9223372036854775807.0) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(*number);
}

double optionDouble(const Options& options, const std::string& key, double fallback) {
  return presentNumber(options, key).value_or(fallback);
}

bool optionBool(const Options& options, const std::string& key, bool fallback) {
  const std::optional<double> number = presentNumber(options, key);
  // Any nonzero number reads as true, e.g. 0.5 or -1.
  return number ? *number != 0 : fallback;
}

std::optional<std::string> optionString(const Options& options, const std::string& key) {
  const auto* value = held<std::string>(options, key);
  return value == nullptr ? std::nullopt : std::optional<std::string>(*value);
}

std::map<std::string, std::string> optionMap(const Options& options, const std::string& key) {
  const auto* value = held<std::map<std::string, std::string>>(options, key);
  return value == nullptr ? std::map<std::string, std::string>() : *value;
}

std::optional<ConnectionFactory> optionConnectionFactory(const Options& options,
                                                         const std::string& key) {
  const auto* value = held<ConnectionFactory>(options, key);
  // A factory that is present but tests false is treated as missing, without a warning.
  if (value == nullptr || !*value) {
    return std::nullopt;
  }
  return *value;
}

}  // namespace tamsel::http
