/*
 * Checks the HTML error pages that ErrorResponse builds from a status code, a printf-style message
 * and an optional underlying Error. page rebuilds the exact expected document, so each test
 * compares the whole body, and any change to the page template must be matched here.
 */
#include "http/responses/error_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamsel::http {
namespace {

// The title appears in <title> and again before the message in <h1>. line fills <h3> and is empty
// when no Error is given.
std::string page(const std::string& title, const std::string& message, const std::string& line) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + ": " + message + "</h1><h3>" + line +
         "</h3></body></html>";
}

TEST(ErrorResponseTest, RendersTheStatusAndTheFormattedMessage) {
  const auto response =
      ErrorResponse::responseWithClientError(404, "\"%s\" not found (%d)", "/docs", 2);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->statusCode(), 404);
  EXPECT_EQ(response->contentType(), "text/html; charset=utf-8");
  // The quotes around the formatted path come out as &quot;, and %d formats the 2.
  EXPECT_EQ(response->data(), page("HTTP Error 404", "&quot;/docs&quot; not found (2)", ""));
  EXPECT_EQ(response->contentLength(), response->data().size());
}

TEST(ErrorResponseTest, ShowsTheUnderlyingError) {
  const auto response = ErrorResponse::responseWithServerError(
      500, Error{"POSIXErrorDomain", 2, "No such file or directory"}, "Failed opening %s", "x");
  EXPECT_EQ(response->statusCode(), 500);
  // The underlying Error is shown as "[domain] description (code)".
  EXPECT_EQ(response->data(), page("HTTP Error 500", "Failed opening x",
                                   "[POSIXErrorDomain] No such file or directory (2)"));
}

// Regression: only the double quote used to be escaped, so an error page that echoed a
// request path could carry markup of the client's choosing.
TEST(ErrorResponseTest, EscapesEverythingItEchoes) {
  const auto response = ErrorResponse::responseWithClientError(
      400, Error{"<d>", -1, "<script>alert(1)</script> & \"q\""}, "Bad path \"%s\"",
      "/<img src=x onerror=alert(1)>&amp;");
  const std::string& body = response->data();
  EXPECT_EQ(body.find("<script"), std::string::npos);
  EXPECT_EQ(body.find("<img"), std::string::npos);
  // Escaping is applied once, after formatting, so an "&amp;" already in the argument becomes
  // "&amp;amp;". The Error's domain and description are escaped too.
  EXPECT_EQ(
      body,
      page("HTTP Error 400", "Bad path &quot;/&lt;img src=x onerror=alert(1)&gt;&amp;amp;&quot;",
           "[&lt;d&gt;] &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; (-1)"));
}

TEST(ErrorResponseTest, TakesTheStatusCodeAsGiven) {
  // Neither factory checks the code against its own class, so a client error may carry 503.
  EXPECT_EQ(ErrorResponse::responseWithServerError(404, "x")->statusCode(), 404);
  EXPECT_EQ(ErrorResponse::responseWithClientError(503, "x")->statusCode(), 503);
}

}  // namespace
}  // namespace tamsel::http
