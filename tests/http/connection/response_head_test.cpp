/*
 * Checks ResponseHead serialization and reasonPhrase. It covers the status line with its standard
 * phrase, fields in first-set order with replacement that ignores case, the fallback for unknown
 * codes, and a head with no fields.
 */
#include "http/connection/response_head.hpp"

#include <gtest/gtest.h>

namespace tamsel::http {
namespace {

TEST(ResponseHeadTest, SerializesStatusLineAndFieldsInTheOrderFirstSet) {
  ResponseHead head(404);
  head.set("Connection", "Close");
  head.set("Content-Type", "text/plain");
  head.set("X-Extra", "1");
  head.set("content-type", "text/html");  // replaces in place, keeping the first spelling
  EXPECT_EQ(head.serialize(),
            "HTTP/1.1 404 Not Found\r\n"
            "Connection: Close\r\n"
            "Content-Type: text/html\r\n"
            "X-Extra: 1\r\n"
            "\r\n");
}

TEST(ResponseHeadTest, UsesTheStandardReasonPhrases) {
  const std::pair<int, const char*> cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {304, "Not Modified"},
      {401, "Unauthorized"},
      {412, "Precondition Failed"},
      {414, "URI Too Long"},
      {417, "Expectation Failed"},
      {431, "Request Header Fields Too Large"},
      {402, "Payment Required"},
      {407, "Proxy Authentication Required"},
      {421, "Misdirected Request"},
      {451, "Unavailable For Legal Reasons"},
      {511, "Network Authentication Required"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {299, "Unknown"},
  };
  // 299 has no standard phrase, so it falls back to "Unknown".
  for (const auto& [status, phrase] : cases) {
    EXPECT_STREQ(reasonPhrase(status), phrase) << status;
  }
  // With no fields set, the output is the status line followed by the blank line that ends the
  // head.
  EXPECT_EQ(ResponseHead(100).serialize(), "HTTP/1.1 100 Continue\r\n\r\n");
}

}  // namespace
}  // namespace tamsel::http
