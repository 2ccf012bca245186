/*
 * Tests the fixed RFC 822 (GMT) and ISO 8601 (+00:00) date forms in both directions. One table of
 * instants includes times before 1970, one just past 2^31 seconds, and 1900. A single helper
 * formats and parses every entry. It runs once under the machine's settings and once under a
 * far-east zone and a German locale. Further tests cover dropped fractions, rejected near-miss
 * text, second 60, and calls from many threads.
 */
#include "http/support/dates.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Date at(long long secondsSinceEpoch) {
  return Date(seconds(secondsSinceEpoch));
}

struct DateCase {
  long long seconds;
  const char* rfc822;
  const char* iso8601;
};

// Each entry pairs seconds since the epoch with both forms; 2147483648 is one past the largest
// 32-bit signed count, and -2208988800 is 25567 days (70 years with 17 leap days) of 86400 seconds
// before 1970.
constexpr DateCase kDates[] = {
    {0, "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00+00:00"},
    {784111777, "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37+00:00"},
    {951782400, "Tue, 29 Feb 2000 00:00:00 GMT", "2000-02-29T00:00:00+00:00"},
    {-1, "Wed, 31 Dec 1969 23:59:59 GMT", "1969-12-31T23:59:59+00:00"},
    {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT", "2038-01-19T03:14:08+00:00"},
    {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT", "2099-12-31T23:59:59+00:00"},
    {-2208988800, "Mon, 01 Jan 1900 00:00:00 GMT", "1900-01-01T00:00:00+00:00"},
};

// Checks all four directions for every entry, so a form that formats correctly but parses to a
// different instant still fails.
void expectEveryDateFormsAndParses() {
  for (const DateCase& c : kDates) {
    EXPECT_EQ(rfc822FromDate(at(c.seconds)), c.rfc822);
    EXPECT_EQ(iso8601FromDate(at(c.seconds)), c.iso8601);
    EXPECT_EQ(dateFromRFC822(c.rfc822), at(c.seconds)) << c.rfc822;
    EXPECT_EQ(dateFromISO8601(c.iso8601), at(c.seconds)) << c.iso8601;
  }
}

TEST(Dates, FormatAndParseTheFixedForms) {
  expectEveryDateFormsAndParses();
}

// The machine's zone and language must not leak into the forms: a zone 14 hours east of
// Greenwich moves the local date a day ahead of the GMT one.
TEST(Dates, IgnoreTheMachinesTimeZoneAndLocale) {
  // The getenv pointer is copied at once because setenv below may invalidate it; the null case is
  // kept apart so TZ is removed afterwards rather than set to empty text.
  const char* oldZone = std::getenv("TZ");
  const std::string savedZone = oldZone != nullptr ? oldZone : "";
  const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
  // In POSIX TZ syntax the offset is what is added to local time to reach UTC, so "XYZ-14" lies 14
  // hours east; tzset makes the C library read it.
  setenv("TZ", "XYZ-14", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  tzset();
  std::setlocale(LC_ALL, "");  // the German locale when the machine has it, else unchanged

  expectEveryDateFormsAndParses();

  // EXPECT_EQ does not return early, so the environment is restored here even when the checks
  // above failed.
  if (oldZone != nullptr) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  unsetenv("LC_ALL");
  tzset();
  std::setlocale(LC_ALL, savedLocale.c_str());
}

TEST(Dates, FormattingDropsFractionsOfASecond) {
  // 999 ms after the epoch still prints the epoch second, so formatting floors rather than rounds.
  EXPECT_EQ(rfc822FromDate(at(0) + milliseconds(999)), "Thu, 01 Jan 1970 00:00:00 GMT");
  // Before 1970 the fraction still belongs to the earlier second.
  EXPECT_EQ(rfc822FromDate(at(0) - milliseconds(1)), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(iso8601FromDate(at(784111777) + milliseconds(500)), "1994-11-06T08:49:37+00:00");
  const Date now = std::chrono::system_clock::now();
  // Round trips of the current time come back floored to whole seconds, e.g. 12:00:00.7 returns as
  // 12:00:00.
  EXPECT_EQ(dateFromRFC822(rfc822FromDate(now)), std::chrono::floor<seconds>(now));
  EXPECT_EQ(dateFromISO8601(iso8601FromDate(now)), std::chrono::floor<seconds>(now));
}

// The rejected RFC 822 texts cover other HTTP date forms, other zone names, stray spaces, unpadded
// or lower-case fields, impossible day, hour, minute and second values, a letter O for a zero, a
// wrong separator and years out of range; the ISO texts must use +00:00, no fraction, a T and four
// digits of year.
TEST(Dates, RejectOtherForms) {
  const char* rfc822Rejected[] = {
      "",
      "Thursday, 01-Jan-70 00:00:00 GMT",  // RFC 850
      "Thu Jan  1 00:00:00 1970",          // asctime
      "Thu, 01 Jan 1970 00:00:00 UTC",
      "Thu, 01 Jan 1970 00:00:00 +0000",
      "Thu, 01 Jan 1970 00:00:00 GMT ",
      " Thu, 01 Jan 1970 00:00:00 GMT",
      "Thu, 1 Jan 1970 00:00:00 GMT",
      "thu, 01 jan 1970 00:00:00 GMT",
      "Xyz, 01 Jan 1970 00:00:00 GMT",
      "Thu, 01 Foo 1970 00:00:00 GMT",
      "Thu, 32 Jan 1970 00:00:00 GMT",
      "Thu, 00 Jan 1970 00:00:00 GMT",
      "Fri, 29 Feb 2019 00:00:00 GMT",  // not a leap year
      "Thu, 01 Jan 1970 24:00:00 GMT",
      "Thu, 01 Jan 1970 00:60:00 GMT",
      "Thu, 01 Jan 1970 00:00:61 GMT",
      "Thu, 01 Jan 197O 00:00:00 GMT",
      "Thu, 01 Jan 1970 0:00:000 GMT",
      "Thu; 01 Jan 1970 00:00:00 GMT",
      "Fri, 01 Jan 9999 00:00:00 GMT",  // beyond the span a Date can hold
      "Mon, 01 Jan 1000 00:00:00 GMT",
  };
  for (const char* text : rfc822Rejected) {
    EXPECT_EQ(dateFromRFC822(text), std::nullopt) << text;
  }
  const char* isoRejected[] = {
      "",
      "1970-01-01T00:00:00Z",
      "1970-01-01T00:00:00+01:00",
      "1970-01-01T00:00:00.000+00:00",
      "1970-01-01 00:00:00+00:00",
      "1970-13-01T00:00:00+00:00",
      "1970-00-01T00:00:00+00:00",
      "1970-02-30T00:00:00+00:00",
      "1970-01-01T25:00:00+00:00",
      "+970-01-01T00:00:00+00:00",
      "9999-01-01T00:00:00+00:00",
  };
  for (const char* text : isoRejected) {
    EXPECT_EQ(dateFromISO8601(text), std::nullopt) << text;
  }
}

// Second 60 is carried into the next minute, so 23:59:60 on the last day of 1969 is the epoch,
// while 61 is rejected above.
TEST(Dates, AcceptALeapSecondAsTheNextMinute) {
  EXPECT_EQ(dateFromRFC822("Wed, 31 Dec 1969 23:59:60 GMT"), at(0));
}

// Eight threads of 2000 rounds each only count mismatches in an atomic, checked once after every
// thread has joined; shared state in the formatters or parsers would show up as a nonzero count.
TEST(Dates, WorkFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int round = 0; round < kRounds; ++round) {
        const DateCase& c = kDates[(t + round) % std::size(kDates)];
        // Each round steps 86461 seconds, one day and 61 seconds, so rounds land on different
        // dates and times of day; round 1999 adds 172835539 seconds, about five and a half years.
        const Date date = at(c.seconds + round * 86461LL);
        // The table entry itself is also formatted each round, which gives a fixed expected text
        // next to the two round trips.
        if (rfc822FromDate(at(c.seconds)) != c.rfc822 ||
            dateFromRFC822(rfc822FromDate(date)) != date ||
            dateFromISO8601(iso8601FromDate(date)) != date) {
          mismatches.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tamsel::http
