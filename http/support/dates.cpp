#include "http/support/dates.hpp"

#include <array>
#include <chrono>

namespace tamsel::http {
namespace {

// Everything here is arithmetic on the calendar: no locale, no time zone database and no
// shared state, so any thread may format and parse at any time.

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CalendarTime {
  year_month_day day;
  weekday dayOfWeek;
  hh_mm_ss<seconds> time;
};

CalendarTime calendarTime(Date date) {
  const auto second = floor<seconds>(date);
  const auto day = floor<days>(second);
  return {year_month_day(day), weekday(day), hh_mm_ss<seconds>(second - day)};
}

// A Date spans the years 1677 to 2262, so every field is a small non-negative number.
void appendDigits(std::string& out, unsigned value, int width) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int pad = count; pad < width; ++pad) {
    out.push_back('0');
  }
  while (count > 0) {
    out.push_back(digits[--count]);
  }
}

// "HH:mm:ss" on the 24-hour clock.
void appendClock(std::string& out, const hh_mm_ss<seconds>& time) {
  appendDigits(out, static_cast<unsigned>(time.hours().count()), 2);
  out.push_back(':');
  appendDigits(out, static_cast<unsigned>(time.minutes().count()), 2);
  out.push_back(':');
  appendDigits(out, static_cast<unsigned>(time.seconds().count()), 2);
}

// Reads exactly `width` decimal digits at `position`.
std::optional<int> readDigits(std::string_view text, std::size_t position, std::size_t width) {
  int value = 0;
  for (std::size_t i = position; i < position + width; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

template <std::size_t N>
std::optional<unsigned> indexOf(const std::array<std::string_view, N>& names,
                                std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      return static_cast<unsigned>(i);
    }
  }
  return std::nullopt;
}

std::optional<Date> makeDate(int yearValue, unsigned monthValue, int dayValue, int hour, int minute,
                             int second) {
  const year_month_day day{year(yearValue), month(monthValue),
                           std::chrono::day(static_cast<unsigned>(dayValue))};
  // A second of 60 (a leap second) counts into the next minute, as clocks without leap
  // seconds do.
  if (!day.ok() || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const sys_seconds moment = sys_days(day) + hours(hour) + minutes(minute) + seconds(second);
  // Date counts in a finer unit than seconds and so covers a narrower span of years; a
  // time outside it has no Date.
  if (moment < floor<seconds>(Date::min()) + seconds(1) ||
      moment > floor<seconds>(Date::max()) - seconds(1)) {
    return std::nullopt;
  }
  return time_point_cast<Date::duration>(moment);
}

}  // namespace

std::string rfc822FromDate(Date date) {
  const CalendarTime t = calendarTime(date);
  std::string result;
  result.reserve(29);
  result.append(kWeekdays[t.dayOfWeek.c_encoding()]).append(", ");
  appendDigits(result, static_cast<unsigned>(t.day.day()), 2);
  result.push_back(' ');
  result.append(kMonths[static_cast<unsigned>(t.day.month()) - 1]).push_back(' ');
  appendDigits(result, static_cast<unsigned>(static_cast<int>(t.day.year())), 4);
  result.push_back(' ');
  appendClock(result, t.time);
  result.append(" GMT");
  return result;
}

const std::string& rfc822Now() {
  struct Formatted {
    std::chrono::system_clock::time_point second;
    std::string text;
  };
  thread_local Formatted formatted;
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (formatted.text.empty() || second != formatted.second) {
    formatted.second = second;
    formatted.text = rfc822FromDate(second);
  }
  return formatted.text;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Date> dateFromRFC822(std::string_view text) {
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The weekday must be a weekday's name; like the date parsers of HTTP servers generally,
  // the day of the month decides the date, not the weekday.
  const std::optional<unsigned> month = indexOf(kMonths, text.substr(8, 3));
  const std::optional<int> day = readDigits(text, 5, 2);
  const std::optional<int> year = readDigits(text, 12, 4);
  const std::optional<int> hour = readDigits(text, 17, 2);
  const std::optional<int> minute = readDigits(text, 20, 2);
  const std::optional<int> second = readDigits(text, 23, 2);
  if (!indexOf(kWeekdays, text.substr(0, 3)) || !month || !day || !year || !hour || !minute ||
      !second) {
    return std::nullopt;
  }
  return makeDate(*year, *month + 1, *day, *hour, *minute, *second);
}

std::string iso8601FromDate(Date date) {
  const CalendarTime t = calendarTime(date);
  std::string result;
  result.reserve(25);
  appendDigits(result, static_cast<unsigned>(static_cast<int>(t.day.year())), 4);
  result.push_back('-');
  appendDigits(result, static_cast<unsigned>(t.day.month()), 2);
  result.push_back('-');
  appendDigits(result, static_cast<unsigned>(t.day.day()), 2);
  result.push_back('T');
  appendClock(result, t.time);
  result.append("+00:00");
  return result;
}

// "1994-11-06T08:49:37+00:00"
std::optional<Date> dateFromISO8601(std::string_view text) {
  if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.substr(19) != "+00:00") {
    return std::nullopt;
  }
  const std::optional<int> year = readDigits(text, 0, 4);
  const std::optional<int> month = readDigits(text, 5, 2);
  const std::optional<int> day = readDigits(text, 8, 2);
  const std::optional<int> hour = readDigits(text, 11, 2);
  const std::optional<int> minute = readDigits(text, 14, 2);
  const std::optional<int> second = readDigits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) {
    return std::nullopt;
  }
  return makeDate(*year, static_cast<unsigned>(*month), *day, *hour, *minute, *second);
}

}  // namespace tamsel::http
