#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/support/types.hpp"

namespace tamsel::http {

// The HTTP date forms, always in GMT and English, whatever the machine's locale and time
// zone. Safe to call from any thread. Formatting drops fractions of a second.

/// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string rfc822FromDate(Date date);
/// The current time in that form, formatted at most once a second on each thread: every
/// response carries it.
const std::string& rfc822Now();
/// Parses exactly the form rfc822FromDate writes; nullopt for anything else.
std::optional<Date> dateFromRFC822(std::string_view text);
/// "1994-11-06T08:49:37+00:00".
std::string iso8601FromDate(Date date);
/// Parses exactly the form iso8601FromDate writes; nullopt for anything else.
std::optional<Date> dateFromISO8601(std::string_view text);

}  // namespace tamsel::http
