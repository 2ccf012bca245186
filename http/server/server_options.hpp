#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "http/server/server.hpp"

namespace tamsel::http {

// Reading the options map: a missing key gives the default; a number, whatever its kind,
// reads as any numeric or boolean option. A value of the wrong kind is logged at WARNING and
// gives the default, so a start never fails over an option.

std::uint64_t optionUnsigned(const Options& options, const std::string& key,
                             std::uint64_t fallback);
std::int64_t optionInteger(const Options& options, const std::string& key, std::int64_t fallback);
double optionDouble(const Options& options, const std::string& key, double fallback);
bool optionBool(const Options& options, const std::string& key, bool fallback);
/// The string under `key`, or nullopt when it is missing.
std::optional<std::string> optionString(const Options& options, const std::string& key);
std::map<std::string, std::string> optionMap(const Options& options, const std::string& key);
/// The connection factory under `key`, or nullopt when it is missing.
std::optional<ConnectionFactory> optionConnectionFactory(const Options& options,
                                                         const std::string& key);

}  // namespace tamsel::http
