/*
 * Feeds a form body to a URLEncodedFormRequest the way a connection writes it, then checks the
 * decoded fields and the request's description. receive drives the fixed order prepareForWriting,
 * performOpen, performWriteData, performClose, and the arguments are filled in only by the close.
 */
#include "http/requests/url_encoded_form_request.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tamsel::http {
namespace {

std::shared_ptr<URLEncodedFormRequest> receive(const std::string& contentType,
                                               const std::string& body) {
  // Content-Length is the body's byte count, so the request expects exactly the bytes of the
  // single performWriteData call.
  HeaderMap headers{{"Content-Type", contentType}, {"Content-Length", std::to_string(body.size())}};
  auto request = std::make_shared<URLEncodedFormRequest>("POST", *Url::parse("http://h/f"), headers,
                                                         "/f", QueryMap());
  request->prepareForWriting();
  Error error;
  EXPECT_TRUE(request->performOpen(&error));
  EXPECT_TRUE(request->performWriteData(body, &error));
  EXPECT_TRUE(request->arguments().empty());  // nothing is decoded before the body is complete
  EXPECT_TRUE(request->performClose(&error));
  return request;
}

struct FormCase {
  const char* contentType;
  std::string body;
  QueryMap arguments;
};

TEST(URLEncodedFormRequestTest, DecodesTheBodyIntoFields) {
  // A repeated name keeps its last value, so "a" ends as "3". %2B gives "+". A malformed escape or
  // bytes that are not UTF-8 leave the whole field map empty, yet the close still succeeds. A
  // charset parameter changes how the body bytes are converted to UTF-8.
  const FormCase cases[] = {
      {URLEncodedFormRequest::kMimeType, "command=PRINTERS", {{"command", "PRINTERS"}}},
      {URLEncodedFormRequest::kMimeType, "a=1+2&b=%2B&a=3", {{"a", "3"}, {"b", "+"}}},
      {"text/plain", "command=ECHO", {{"command", "ECHO"}}},  // the declared type is not tested
      {"application/x-www-form-urlencoded; charset=iso-8859-1",
       "Path=/tmp/caf\xe9",
       {{"Path", "/tmp/caf\xc3\xa9"}}},
      {URLEncodedFormRequest::kMimeType, "", {}},
      {URLEncodedFormRequest::kMimeType, "k=%zz", {}},
      {URLEncodedFormRequest::kMimeType, "k=\xff", {}},  // not UTF-8: no fields, no failure
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(receive(c.contentType, c.body)->arguments(), c.arguments);
  }
}

TEST(URLEncodedFormRequestTest, DescribesItsFieldsAfterTheBody) {
  // The fields come last and are sorted by name, so "b=2&a=1" prints a before b.
  EXPECT_EQ(receive(URLEncodedFormRequest::kMimeType, "b=2&a=1")->description(),
            "POST /f\n\nContent-Length: 7\nContent-Type: application/x-www-form-urlencoded"
            "\n\n<7 bytes>\n\na = 1\nb = 2");
}

}  // namespace
}  // namespace tamsel::http
