/*
 * Tests that resourcePath finds a named file of a given type in the resource directory and refuses
 * anything else, and that bundleVersion matches the build's version macro.
 */
#include "platform/resources.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tamsel::platform {
namespace {

TEST(ResourcePath, FindsFilesOfTheResourceDirectory) {
  const std::optional<std::string> path = resourcePath("testpdf", "pdf");
  ASSERT_TRUE(path.has_value());
  // equivalent compares the files themselves, so the check passes however the returned path is
  // spelled.
  EXPECT_TRUE(std::filesystem::equivalent(*path, TAMSEL_SOURCE_DIR "/resources/testpdf.pdf"));
}

TEST(ResourcePath, FindsNothingOutsideTheResourceDirectories) {
  // Empty names or types, "..", an absolute name, "." and a type that sneaks in a path step must
  // all be refused, as must a type with no matching file.
  const std::pair<const char*, const char*> cases[] = {
      {"no-such-resource", "html"},
      {"testpdf", "html"},
      {"", "pdf"},
      {"", ""},
      {"..", ""},
      {"../CMakeLists", "txt"},
      {"testpdf", "pdf/.."},
      {"/etc/passwd", ""},
      {".", ""},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(resourcePath(name, type), std::nullopt) << name << " . " << type;
  }
}

TEST(BundleVersion, IsTheBuildsVersion) {
  EXPECT_EQ(bundleVersion(), TAMSEL_VERSION);
  EXPECT_FALSE(bundleVersion().empty());
}

}  // namespace
}  // namespace tamsel::platform
