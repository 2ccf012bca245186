/*
 * Table tests for two helpers: canonicalOrigin, which maps an origin string to one canonical
 * spelling or refuses it with nullopt, and printableExcerpt, which replaces control bytes and cuts
 * text to a length bound.
 */
#include "agent/web_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsel::agent {
namespace {

TEST(WebOriginTest, CanonicalFormOrRefusal) {
  // The canonical form lowercases scheme and host, drops a trailing slash and a port equal to the
  // scheme's default (443 for https, 80 for http), and strips leading zeros, so 08080 becomes
  // 8080; http with 443 keeps the port.
  const struct {
    const char* given;
    std::optional<std::string> canonical;
  } cases[] = {
      {"https://shop.example", "https://shop.example"},
      {"HTTPS://Shop.EXAMPLE/", "https://shop.example"},
      {"https://shop.example:443", "https://shop.example"},
      {"http://shop.example:80", "http://shop.example"},
      {"http://shop.example:443", "http://shop.example:443"},
      {"http://localhost:08080", "http://localhost:8080"},
      {"http://[::1]:47838", "http://[::1]:47838"},
      {"http://[FE80::1]", "http://[fe80::1]"},
      {"chrome-extension://abcdef", "chrome-extension://abcdef"},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"shop.example", std::nullopt},
      {"://shop.example", std::nullopt},
      {"https://", std::nullopt},
      {"https://shop.example/path", std::nullopt},
      {"https://shop.example?x=1", std::nullopt},
      {"https://user@shop.example", std::nullopt},
      {"https://shop.example:", std::nullopt},
      {"https://shop.example:65536", std::nullopt},
      {"https://shop.example:-1", std::nullopt},
      {"https://shop .example", std::nullopt},
      {"https://sh\xc3\xb6p.example", std::nullopt},
      {"https://[::1", std::nullopt},
      {"1http://shop.example", std::nullopt},
  };
  // Refused: the literal null, a missing or empty scheme or host, a path or query, user info, an
  // empty or out-of-range port, a space, non-ASCII bytes, an unclosed bracket and a scheme
  // starting with a digit.
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalOrigin(c.given), c.canonical) << c.given;
  }
}

TEST(WebOriginTest, PrintableExcerptReplacesControlsAndCuts) {
  EXPECT_EQ(printableExcerpt("a\r\n[ERROR] x\x1b[31m"), "a??[ERROR] x?[31m");
  // 300 characters with a bound of 200 keep the first 200 and gain "..."; exactly 200 are returned
  // whole, with no marker.
  EXPECT_EQ(printableExcerpt(std::string(300, 'a'), 200), std::string(200, 'a') + "...");
  EXPECT_EQ(printableExcerpt(std::string(200, 'a'), 200), std::string(200, 'a'));
}

}  // namespace
}  // namespace tamsel::agent
