/*
 * Tests the MIME registry in three ways. Loading a mime.types-style file maps each listed
 * extension to its type. A path with no file behind it falls back to a built-in table of common
 * web types. The system lookup function knows common types on its own. Each test runs a table of
 * cases through one loop, so a failure names the extension that failed.
 */
#include "platform/mime_registry.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

TEST(MimeRegistry, ReadsTheSystemFormat) {
  test::TempDir directory;
  // The text covers the parser's rules as the cases below expect them: comment and blank lines are
  // skipped, text after "#" is ignored, tabs and runs of spaces both separate fields, the first
  // type listed for "dup" wins over the later one, a type with no slash adds nothing, and a type
  // with no extensions adds nothing.
  const auto path = directory.writeFile("mime.types",
                                        "# a comment line\n"
                                        "\n"
                                        "text/html\t\thtml htm   # trailing comment\n"
                                        "application/x-first  dup\n"
                                        "application/x-second dup other\n"
                                        "notatype ignored\n"
                                        "image/x-lonely\n");
  const MimeRegistry registry = MimeRegistry::load(path.string());
  // "comment" would map only if the trailing comment were taken as an extension, and "png" shows
  // that a loaded file replaces the fallback table rather than extending it.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"dup", "application/x-first"},
      {"other", "application/x-second"},
      {"ignored", std::nullopt},
      {"comment", std::nullopt},
      {"png", std::nullopt},  // the fallback table is not mixed in
      {"", std::nullopt},
  };
  for (const auto& [extension, expected] : cases) {
    EXPECT_EQ(registry.typeForExtension(extension), expected) << extension;
  }
}

TEST(MimeRegistry, FallsBackToCommonWebTypesWithoutTheFile) {
  test::TempDir directory;
  // A missing file is not an error: load still returns a registry, backed by the fallback table.
  const MimeRegistry registry = MimeRegistry::load((directory.path() / "missing").string());
  const std::pair<const char*, const char*> cases[] = {
      {"html", "text/html"},   {"json", "application/json"}, {"png", "image/png"},
      {"jpeg", "image/jpeg"},  {"pdf", "application/pdf"},   {"wasm", "application/wasm"},
      {"woff2", "font/woff2"}, {"svg", "image/svg+xml"},
  };
  for (const auto& [extension, expected] : cases) {
    EXPECT_EQ(registry.typeForExtension(extension), expected) << extension;
  }
  // The fallback table is limited, so an extension outside it still yields nullopt.
  EXPECT_EQ(registry.typeForExtension("docx"), std::nullopt);
}

TEST(MimeRegistry, SystemTableKnowsCommonTypes) {
  EXPECT_EQ(systemMimeTypeForExtension("pdf"), "application/pdf");
  EXPECT_EQ(systemMimeTypeForExtension("png"), "image/png");
  // Lookup is case-sensitive, so an upper-case extension finds nothing.
  EXPECT_EQ(systemMimeTypeForExtension("PDF"), std::nullopt);  // callers pass lower case
}

}  // namespace
}  // namespace tamsel::platform
