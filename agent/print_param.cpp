/*
 * Reads a PRINT settings line by cutting it into at most nine tokens at spaces, checking that
 * every key=value position holds "=", and then taking values by position. Numbers go through
 * leadingInteger, which saturates instead of failing, so a malformed number becomes 0 or a limit
 * rather than an error.
 */
#include "agent/print_param.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "http/support/ascii.hpp"
#include "platform/log.hpp"

namespace tamsel::agent {

namespace {

constexpr std::size_t kTokenCount = 9;
constexpr std::array<std::size_t, 7> kKeyValuePositions = {1, 2, 4, 5, 6, 7, 8};

std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  std::vector<std::string_view> tokens;
  // Stops after the ninth token, so text past the ninth space is dropped; "a b" gives two tokens,
  // and a trailing space gives a final empty token.
  while (tokens.size() < kTokenCount) {
    const std::size_t space = line.find(' ');
    tokens.push_back(line.substr(0, space));
    if (space == std::string_view::npos) {
      break;
    }
    line.remove_prefix(space + 1);
  }
  return tokens;
}

std::string_view valueOf(std::string_view token) {
  // For "p=x=y" the value is "x"; without "=", npos + 1 wraps to 0 and the whole token is taken,
  // but parse checks for "=" at every position it reads this way.
  std::string_view value = token.substr(token.find('=') + 1);
  return value.substr(0, value.find('='));
}

}  // namespace

int leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // magnitude is capped at INT_MAX + 1 after each digit, so the int64 never overflows; with a
  // 32-bit int, "-2147483648" stays exact, larger positives clamp to INT_MAX, and "  -12x" gives
  // -12.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = std::min(magnitude * 10 + (text[i] - '0'), kLimit);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

std::optional<PrintParam> PrintParam::parse(std::string_view line, std::string* problem) {
  const std::vector<std::string_view> tokens = splitAtSpaces(line);
  if (tokens.size() < kTokenCount) {
    *problem = platform::formatMessage(
        "PrintParam must have 9 settings separated by spaces, but it has %zu", tokens.size());
    return std::nullopt;
  }
  // Positions 3 and 9 are switches and are not checked.
  for (const std::size_t position : kKeyValuePositions) {
    const std::string_view token = tokens[position - 1];
    if (token.find('=') == std::string_view::npos) {
      *problem =
          platform::formatMessage("PrintParam setting %zu (\"%.*s\") is not of the form key=value",
                                  position, static_cast<int>(token.size()), token.data());
      return std::nullopt;
    }
  }

  PrintParam param;
  const std::string_view printer = valueOf(tokens[0]);
  std::remove_copy(printer.begin(), printer.end(), std::back_inserter(param.printerName), '"');
  param.copies = leadingInteger(valueOf(tokens[3]));
  const std::string collate = http::toLowerAscii(valueOf(tokens[5]));
  param.collate = collate != "0" && collate != "false";
  param.trayNumber = leadingInteger(valueOf(tokens[6]));
  param.duplexMode = leadingInteger(valueOf(tokens[7]));
  // The ninth token must match exactly; any other text, including an empty token, leaves deletion
  // off.
  param.deleteFileAfter = tokens[8] == "/delete_file_after";
  return param;
}

}  // namespace tamsel::agent
