#include "platform/open_beneath.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

using Opener = FileDescriptor (*)(int, std::string_view, int);

class OpenBeneathTest : public ::testing::TestWithParam<Opener> {
 protected:
  void SetUp() override {
    dir_.writeFile("tree/a/file", "inside");
    dir_.writeFile("outside", "outside");
    std::filesystem::create_symlink("/etc", dir_.path() / "tree" / "etc");
    std::filesystem::create_symlink("a", dir_.path() / "tree" / "inner");
    std::filesystem::create_symlink("file", dir_.path() / "tree" / "a" / "same");
    root_.reset(::open((dir_.path() / "tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.isOpen());
  }

  /// The file's contents, or "" when it could not be opened.
  std::string read(std::string_view relative) {
    const FileDescriptor file = GetParam()(root_.get(), relative, O_RDONLY);
    if (!file.isOpen()) {
      return "";
    }
    char buffer[64];
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
  }

  tamsel::test::TempDir dir_;
  FileDescriptor root_;
};

TEST_P(OpenBeneathTest, OpensOnlyWhatLiesInsideWithoutLinks) {
  const struct {
    const char* path;
    const char* contents;
  } cases[] = {
      {"a/file", "inside"}, {"/a//file", "inside"}, {"./a/./file", "inside"},
      {"a/../a/file", ""},                       // ".." is refused even when it would stay inside
      {"../outside", ""},                        // out of the tree
      {"etc/passwd", ""},                        // through a link out of the tree
      {"etc/hostname", ""}, {"inner/file", ""},  // through a link that stays inside: still a link
      {"a/same", ""},                            // a link at the end
      {"a/missing", ""},    {"a/file/more", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.path), c.contents) << c.path;
  }
  const FileDescriptor self = GetParam()(root_.get(), "", O_RDONLY | O_DIRECTORY);
  EXPECT_TRUE(self.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Ways, OpenBeneathTest, ::testing::Values(&openBeneath, &openBeneathByWalk),
                         [](const auto& info) {
                           return info.param == &openBeneath ? std::string("Openat2")
                                                             : std::string("Walk");
                         });

}  // namespace
}  // namespace tamsel::platform
