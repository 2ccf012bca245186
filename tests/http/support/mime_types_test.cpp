/*
 * Checks that mimeTypeForExtension ignores the case of the extension and lets an optional override
 * map win over built-in types. An empty, unknown or compound extension such as "tar.gz" gives
 * application/octet-stream.
 */
#include "http/support/mime_types.hpp"

#include <gtest/gtest.h>

namespace tamsel::http {
namespace {

TEST(MimeTypeForExtension, TriesOverridesThenBuiltInThenSystem) {
  const std::map<std::string, std::string> overrides = {{"css", "text/x-custom"},
                                                        {"png", "image/x-override"}};
  struct Case {
    const char* extension;
    const std::map<std::string, std::string>* overrides;
    const char* expected;
  };
  // The override keys are lower case yet "PNG" finds one, so the extension is lowered before that
  // lookup; a null map skips it, and an empty extension falls back even when overrides are given.
  const Case cases[] = {
      {"css", nullptr, "text/css"},
      {"CSS", nullptr, "text/css"},
      {"", nullptr, "application/octet-stream"},
      {"", &overrides, "application/octet-stream"},
      {"css", &overrides, "text/x-custom"},
      {"PNG", &overrides, "image/x-override"},
      {"png", nullptr, "image/png"},
      {"pdf", nullptr, "application/pdf"},
      {"HTML", nullptr, "text/html"},
      {"no-such-extension", nullptr, "application/octet-stream"},
      {"tar.gz", nullptr, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mimeTypeForExtension(c.extension, c.overrides), c.expected) << c.extension;
  }
}

}  // namespace
}  // namespace tamsel::http
