/*
 * Tests that readWholeFile returns the exact bytes of regular files. Anything else yields nullopt,
 * with an errno-style reason in an optional out-parameter.
 */
#include "platform/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

TEST(WholeFileTest, ReadsEveryByteOfARegularFile) {
  const test::TempDir dir;
  const std::string large(200 * 1024 + 3, 'x');
  // The contents cover an empty file, embedded NUL and CR LF bytes that a text read could alter or
  // stop at, and a size of 200 KiB plus 3 bytes that is not a round number.
  for (const std::string& contents : {std::string(), std::string("a\0b\r\n", 5), large}) {
    const auto path = dir.writeFile("file", contents);
    EXPECT_EQ(readWholeFile(path), contents);
  }
}

TEST(WholeFileTest, RefusesWhatIsNotAReadableRegularFileWithItsReason) {
  const test::TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no writer would block a plain open; here it is refused at once.
  const std::pair<std::string, int> cases[] = {
      {(dir.path() / "missing").string(), ENOENT},
      {dir.path().string(), EISDIR},
      {fifo, EINVAL},
      {"/dev/null", EINVAL},
  };
  // A missing path gives ENOENT and a directory EISDIR. A FIFO and a character device are refused
  // with EINVAL because they are not regular files.
  for (const auto& [path, reason] : cases) {
    int error = 0;
    EXPECT_EQ(readWholeFile(path, &error), std::nullopt) << path;
    EXPECT_EQ(error, reason) << path;
  }
}

}  // namespace
}  // namespace tamsel::platform
