/*
 * Tests how a POST body to the command route becomes CommandFields. received creates the request
 * through the factory returned by commandRequestClass(), prepares it for writing and feeds it the
 * body through test::writeBody. A body that is not multipart/form-data is read as a URL-encoded
 * form whatever its declared type, while a multipart body gives its first text part of each name
 * as fields and its PrintFile part as a file on disk. That file is owned through the request,
 * which the fields keep alive, so it disappears only when the last CommandFields goes. The
 * uploaded file name is reduced to its last path component and trimmed without splitting a UTF-8
 * character.
 */
#include "agent/command_request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "http/requests/multipart_form_request.hpp"
#include "http/requests/url_encoded_form_request.hpp"
#include "http/support/url.hpp"
#include "tests/support/request_body.hpp"

namespace tamsel::agent {
namespace {

// The request of the command route for a body of `contentType`, with `body` received.
std::shared_ptr<http::Request> received(const std::string& contentType, const std::string& body) {
  // Content-Length matches the body exactly, so the request knows where the body ends.
  const http::HeaderMap headers{{"Content-Type", contentType},
                                {"Content-Length", std::to_string(body.size())}};
  std::shared_ptr<http::Request> request = commandRequestClass()(
      "POST", *http::Url::parse("/QVTPrinterServer"), headers, "/QVTPrinterServer", {});
  EXPECT_NE(request, nullptr);
  // Must come before writeBody, which pushes the body into the request.
  request->prepareForWriting();
  // nullopt from writeBody means the body was accepted without error.
  EXPECT_EQ(test::writeBody(*request, body, 7), std::nullopt);
  return request;
}

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(CommandRequestTest, AFormBodyGivesItsFieldsWhateverItsDeclaredType) {
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "multipart/mixed"}) {
    // "%2B" decodes to "+", so escaped Base64 survives the form decoding.
    const auto request = received(type, "command=PRINT&PrintFile=JVBE%2B");
    EXPECT_NE(std::dynamic_pointer_cast<http::URLEncodedFormRequest>(request), nullptr) << type;
    const CommandFields fields(request);
    EXPECT_EQ(fields.fields(), (http::QueryMap{{"command", "PRINT"}, {"PrintFile", "JVBE+"}}));
    // A form body has no uploaded document.
    EXPECT_EQ(fields.printFilePath(), std::nullopt);
  }
}

TEST(CommandRequestTest, AMultipartBodyGivesItsTextPartsAndTheUploadedDocument) {
  // 30 bytes holding a NUL, a 0xff byte and the text "--Xy" after a line break, so the parser must
  // match the whole boundary "--XyZ", not a prefix of it, and keep binary bytes.
  const std::string pdf = std::string("%PDF-1.7\r\n--Xy not the end\r\n\0\xff", 30);
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"command\"\r\n\r\nprint\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"command\"\r\n\r\nECHO\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"PrintParam\"\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nPrinterName=\"Caf\xc3\xa9\"\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"Blob\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\x01\x02\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"PrintFile\"; filename=\"a.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n" +
      pdf + "\r\n--XyZ--\r\n";
  // The media type is matched in any letter case and with a space before the ";".
  auto request = received("Multipart/Form-Data ; boundary=XyZ", body);
  ASSERT_NE(std::dynamic_pointer_cast<http::MultiPartFormRequest>(request), nullptr);
  auto fields = std::make_shared<const CommandFields>(request);
  // The first part of a name counts; a part that is not text is no field.
  EXPECT_EQ(fields->fields(),
            (http::QueryMap{{"command", "print"}, {"PrintParam", "PrinterName=\"Caf\xc3\xa9\""}}));
  ASSERT_TRUE(fields->printFilePath());
  const std::string path = *fields->printFilePath();
  EXPECT_EQ(contents(path), pdf);
  EXPECT_EQ(fields->printFileName(), "a.pdf");

  // The upload lives as long as the fields that name it, however long the command runs.
  std::weak_ptr<http::Request> weak = request;
  request.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(contents(path), pdf);
  fields.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(std::ifstream(path).is_open());
}

TEST(CommandRequestTest, TheUploadedFileNameIsKeptAsAJobMayBeNamed) {
  struct Case {
    std::string fileName;
    std::optional<std::string> expected;
  };
  // Directory parts such as "../../etc/" are dropped; a part named "blob" gives no name; a
  // 256-byte name of 250 "x" and three two-byte characters comes back as 254 bytes, losing a whole
  // character rather than half of one.
  const Case cases[] = {
      {"Fattura 12.pdf", "Fattura 12.pdf"},
      {"Caf\xc3\xa9.pdf", "Caf\xc3\xa9.pdf"},
      {"../../etc/report.pdf", "report.pdf"},
      {"blob", std::nullopt},  // a Blob appended without a name
      {std::string(250, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9",
       std::string(250, 'x') + "\xc3\xa9\xc3\xa9"},
  };
  for (const Case& c : cases) {
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"PrintFile\"; filename=\"" + c.fileName +
        "\"\r\nContent-Type: application/pdf\r\n\r\n%PDF-\r\n--B--\r\n";
    const CommandFields fields(received("multipart/form-data; boundary=B", body));
    ASSERT_TRUE(fields.printFilePath()) << c.fileName;
    EXPECT_EQ(fields.printFileName(), c.expected) << c.fileName;
  }
}

}  // namespace
}  // namespace tamsel::agent
