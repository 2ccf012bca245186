/*
 * decodeDocument checks a PrintFile field before printing: it accepts bare Base64 or a
 * "data:application/pdf;base64," URL, skips white space, and returns the bytes only when they
 * start like a PDF, otherwise filling a problem text that names the first bad character.
 * documentFileProblem makes the same check for an uploaded file, reading its first bytes and
 * returning nullopt when they are acceptable.
 */
#include "agent/document_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

// "%PDF-1.4\n%test\n" in Base64.
constexpr const char* kPdfBase64 = "JVBERi0xLjQKJXRlc3QK";
// The bytes kPdfBase64 decodes to.
constexpr const char* kPdf = "%PDF-1.4\n%test\n";

struct DocumentCase {
  std::string printFile;
  std::optional<std::string> bytes;
  std::string problem;
};

TEST(DocumentCheckTest, DecodesAPdfOrSaysWhyNot) {
  // Positions count from 1 in the text as sent: in "JVBERi0xLjQK JXRlc3QK=" the space is skipped
  // and the "=" at character 22 is the bad one; after the 28-character data prefix, "!" is
  // character 32; another data URL is read as plain Base64, so its ":" at character 5 fails.
  const std::vector<DocumentCase> cases = {
      {kPdfBase64, kPdf, ""},
      {std::string("data:application/pdf;base64,") + kPdfBase64, kPdf, ""},
      {"JVBERi0x\r\nLjQKJXRl\r\nc3QK\r\n", kPdf, ""},
      {"", std::nullopt, "No document was sent"},
      {"data:application/pdf;base64,", std::nullopt, "No document was sent"},
      {"  \n", std::nullopt, "No document was sent"},
      // "hello world" and "<html>": Base64, but not a PDF.
      {"aGVsbG8gd29ybGQ=", std::nullopt, "The document is not a PDF"},
      {"PGh0bWw+", std::nullopt, "The document is not a PDF"},
      // A "+" sent unescaped in a form arrives as a space: the text no longer decodes whole.
      {"JVBERi0xLjQK JXRlc3QK=", std::nullopt,
       "The document is not valid Base64 (at character 22)"},
      {"JVBERi0x%jQK", std::nullopt, "The document is not valid Base64 (at character 9)"},
      // Positions count in the text as sent, prefix included; other data URLs are not read.
      {"data:application/pdf;base64,JVB!", std::nullopt,
       "The document is not valid Base64 (at character 32)"},
      {"data:text/plain;base64,aGk=", std::nullopt,
       "The document is not valid Base64 (at character 5)"},
  };
  for (const DocumentCase& c : cases) {
    std::string problem;
    EXPECT_EQ(decodeDocument(c.printFile, &problem), c.bytes) << c.printFile;
    EXPECT_EQ(problem, c.problem) << c.printFile;
  }
}

TEST(DocumentCheckTest, ChecksAnUploadedFileByItsFirstBytes) {
  test::TempDir directory;
  struct FileCase {
    std::string content;
    std::optional<std::string> problem;
  };
  // At least the five bytes "%PDF-" must come first: "%PDF" is too short, and a byte-order mark or
  // any other start is refused; an empty file means no document.
  const std::vector<FileCase> cases = {
      {kPdf, std::nullopt},
      {"%PDF-", std::nullopt},
      {"", "No document was sent"},
      {"%PDF", "The document is not a PDF"},
      {"\xef\xbb\xbf%PDF-1.7", "The document is not a PDF"},
      {"PK\x03\x04 a zip file", "The document is not a PDF"},
  };
  for (const FileCase& c : cases) {
    const std::string path = directory.writeFile("upload", c.content).string();
    EXPECT_EQ(documentFileProblem(path), c.problem) << c.content;
  }
  const std::optional<std::string> missing =
      documentFileProblem((directory.path() / "missing").string());
  ASSERT_TRUE(missing);
  // An unreadable file gives a fixed lead followed by a reason, so only the lead is compared.
  EXPECT_TRUE(missing->starts_with("The document cannot be read: ")) << *missing;
}

}  // namespace
}  // namespace tamsel::agent
