/*
 * Tests the request type that parses a multipart/form-data body into arguments and files. A
 * request is built from a Content-Type that carries the boundary, prepared, and fed the body in
 * pieces of a chosen size. Results are read through arguments(), files() and the first-match
 * lookups, and file parts are checked through their temporary paths. Temporary-file snapshots
 * confirm that none are left once the requests are gone. Failures arrive as web-server errors
 * whose message names the step at which parsing failed: starting, continuing or finishing.
 */
#include "http/requests/multipart_form_request.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/http/requests/temporary_files.hpp"
#include "tests/support/request_body.hpp"

namespace tamsel::http {
namespace {

constexpr const char* kBoundary = "XyZ123";

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The declared length of 1 only gives the request a body; the tests write far more bytes than it
// claims.
std::shared_ptr<MultiPartFormRequest> formRequest(const std::string& contentType) {
  return std::static_pointer_cast<MultiPartFormRequest>(requestClass<MultiPartFormRequest>()(
      "POST", *Url::parse("/upload"), {{"Content-Type", contentType}, {"Content-Length", "1"}},
      "/upload", {}));
}

/// Sends `body` in pieces of `pieceSize`; the error of the first failing step, if any.
std::optional<Error> receive(MultiPartFormRequest& request, std::string_view body,
                             std::size_t pieceSize) {
  // The chain has to be prepared before writeBody opens it.
  request.prepareForWriting();
  return tamsel::test::writeBody(request, body, pieceSize);
}

// One line starts like the delimiter but stops a character short, and binary bytes end the
// content, so the parser must match the full delimiter and pass the bytes through unchanged.
const std::string kFileContent = std::string("line one\r\n--XyZ12 almost a delimiter\r\n") +
                                 std::string(5000, 'f') + std::string("\0\xff", 2);

// The form has a preamble and an epilogue around a plain field, a file, a field with lower- and
// upper-case header names and an iso-8859-1 charset, a multipart/mixed part holding two files, and
// a binary field.
const std::string kForm =
    "preamble to ignore\r\n"
    "--XyZ123\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "Hello world\r\n"
    "--XyZ123\r\n"
    "Content-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n" +
    kFileContent +
    "\r\n"
    "--XyZ123\r\n"
    "content-disposition: form-data; name=\"latin\"\r\n"
    "CONTENT-TYPE: text/plain; charset=iso-8859-1\r\n"
    "\r\n"
    "caf\xe9\r\n"
    "--XyZ123\r\n"
    "Content-Disposition: form-data; name=\"files\"\r\n"
    "Content-Type: multipart/mixed; boundary=Inner\r\n"
    "\r\n"
    "--Inner\r\n"
    "Content-Disposition: file; filename=\"one.txt\"\r\n"
    "\r\n"
    "first\r\n"
    "--Inner\r\n"
    "Content-Disposition: file; filename=\"two.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "second\r\n"
    "--Inner--\r\n"
    "\r\n"
    "--XyZ123\r\n"
    "Content-Disposition: form-data; name=\"blob\"\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "\x01\x02\r\n"
    "--XyZ123--\r\n"
    "epilogue to ignore";

TEST(MultiPartFormRequestTest, ParsesFieldsFilesAndNestedPartsHoweverTheBodyIsCut) {
  const auto before = test::temporaryFiles();
  // The whole body at once, then pieces of 1, 3 and 64 bytes, so delimiters and headers are split
  // at many positions.
  for (std::size_t pieceSize : {kForm.size(), std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    SCOPED_TRACE(pieceSize);
    auto request = formRequest("multipart/form-data; boundary=XyZ123");
    ASSERT_EQ(receive(*request, kForm, pieceSize), std::nullopt);

    const auto& arguments = request->arguments();
    // The three arguments are title, latin and blob; every file part, the two nested ones
    // included, goes to files instead.
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[0]->controlName(), "title");
    // A field with no Content-Type defaults to text/plain.
    EXPECT_EQ(arguments[0]->contentType(), "text/plain");
    EXPECT_EQ(arguments[0]->string(), "Hello world");
    EXPECT_EQ(arguments[1]->controlName(), "latin");
    EXPECT_EQ(arguments[1]->mimeType(), "text/plain");
    // The iso-8859-1 field is expected back converted to UTF-8.
    EXPECT_EQ(arguments[1]->string(), "caf\xc3\xa9");
    EXPECT_EQ(arguments[2]->data(), "\x01\x02");
    // The octet-stream field has no string form.
    EXPECT_EQ(arguments[2]->string(), std::nullopt);

    const auto& files = request->files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]->controlName(), "upload");
    EXPECT_EQ(files[0]->fileName(), "a.bin");
    EXPECT_EQ(contents(files[0]->temporaryPath()), kFileContent);
    // Nested files take the control name of the form-data part that encloses them.
    EXPECT_EQ(files[1]->controlName(), "files");
    EXPECT_EQ(files[1]->fileName(), "one.txt");
    EXPECT_EQ(contents(files[1]->temporaryPath()), "first");
    EXPECT_EQ(files[2]->controlName(), "files");
    EXPECT_EQ(contents(files[2]->temporaryPath()), "second");

    // Lookups return the first match, and names are compared case-sensitively, so "Title" finds
    // nothing.
    EXPECT_EQ(request->firstFileForControlName("files"), files[1].get());
    EXPECT_EQ(request->firstArgumentForControlName("Title"), nullptr);
    EXPECT_EQ(request->firstArgumentForControlName("title"), arguments[0].get());
    EXPECT_EQ(files[0]->description(), "<MultiPartFile | 'application/octet-stream' | 'a.bin'>");
    EXPECT_EQ(arguments[0]->description(), "<MultiPartArgument | 'text/plain' | 11 bytes>");
  }
  // Every file went with its request.
  EXPECT_EQ(test::temporaryFiles(), before);
}

TEST(MultiPartFormRequestTest, MalformedBodiesFailAtTheRightStepAndLeaveNoFile) {
  const auto before = test::temporaryFiles();
  struct Case {
    const char* name;
    std::string contentType;
    std::string body;
    const char* failure;
  };
  // A file part that runs on for 10000 bytes with no delimiter after it.
  const std::string filePart =
      "--XyZ123\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f\"\r\n\r\n" +
      std::string(10000, 'x');
  // A missing or non-ASCII boundary fails at the start; a part without a name, or a nested part
  // left open, fails while bytes arrive; a body without its closing delimiter, or one whose
  // delimiter is followed by other bytes, fails only at the end.
  const Case cases[] = {
      {"no boundary", "multipart/form-data", "--XyZ123--\r\n",
       "Failed starting to parse multipart form data"},
      {"non-ASCII boundary", "multipart/form-data; boundary=\xc3\xa9", "",
       "Failed starting to parse multipart form data"},
      {"part without a name", "multipart/form-data; boundary=XyZ123",
       "--XyZ123\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ123--\r\n",
       "Failed continuing to parse multipart form data"},
      {"nested part never closed", "multipart/form-data; boundary=XyZ123",
       "--XyZ123\r\nContent-Disposition: form-data; name=\"m\"\r\n"
       "Content-Type: multipart/mixed; boundary=In\r\n\r\n--In\r\n"
       "Content-Disposition: file; filename=\"a\"\r\n\r\nabc\r\n--XyZ123--\r\n",
       "Failed continuing to parse multipart form data"},
      {"cut before the closing delimiter", "multipart/form-data; boundary=XyZ123", filePart,
       "Failed finishing to parse multipart form data"},
      {"delimiter followed by other bytes", "multipart/form-data; boundary=XyZ123",
       "--XyZ123\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--XyZ123zz\r\n"
       "--XyZ123--\r\n",
       "Failed finishing to parse multipart form data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte-by-byte and 4096-byte pieces must fail at the same step with the same message.
    for (std::size_t pieceSize : {std::size_t{1}, std::size_t{4096}}) {
      auto request = formRequest(c.contentType);
      const auto error = receive(*request, c.body, pieceSize);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(*error, Error::webServer(c.failure));
    }
  }
  // Requests that failed partway through a file must also have removed it.
  EXPECT_EQ(test::temporaryFiles(), before);
}

TEST(MultiPartFormRequestTest, EmptyFormsAndPlainTextDefaults) {
  auto empty = formRequest("multipart/form-data; boundary=XyZ123");
  // A body made only of the closing delimiter yields an empty form without an error.
  EXPECT_EQ(receive(*empty, "--XyZ123--\r\n", 5), std::nullopt);
  EXPECT_TRUE(empty->arguments().empty());
  EXPECT_TRUE(empty->files().empty());

  auto defaults = formRequest("multipart/form-data; boundary=XyZ123");
  ASSERT_EQ(receive(*defaults,
                    "--XyZ123\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n"
                    "\xc3\xa9t\xc3\xa9\r\n--XyZ123--\r\n",
                    7),
            std::nullopt);
  ASSERT_EQ(defaults->arguments().size(), 1u);
  // A field without its own Content-Type is read as text/plain in UTF-8.
  EXPECT_EQ(defaults->arguments()[0]->contentType(), "text/plain");
  EXPECT_EQ(defaults->arguments()[0]->string(), "\xc3\xa9t\xc3\xa9");
}

}  // namespace
}  // namespace tamsel::http
