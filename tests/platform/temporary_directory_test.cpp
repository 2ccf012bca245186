/*
 * Tests privateDirectoryUnder, which yields a directory named tamsel-<uid> under a given base that
 * only the current user can use. When that name is already taken by something that fails those
 * rules, the taken thing is left alone and a fresh name beginning "tamsel-<uid>-" is used.
 * temporaryDirectory is checked to return the same private directory on every call.
 */
#include "platform/temporary_directory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace tamsel::platform {
namespace {

// lstat rather than stat, so a symlink fails S_ISDIR instead of being followed. The owner must be
// the real uid, and all permission bits, including setuid, setgid and sticky, must be exactly
// 0700.
void expectPrivate(const std::string& path) {
  struct stat status {};
  ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
  EXPECT_TRUE(S_ISDIR(status.st_mode)) << path;
  EXPECT_EQ(status.st_uid, getuid()) << path;
  EXPECT_EQ(status.st_mode & 07777, 0700u) << path;
}

TEST(PrivateDirectoryUnder, CreatesAndReusesTheUsersDirectory) {
  test::TempDir base;
  const std::string expected = base.path().string() + "/tamsel-" + std::to_string(getuid());
  // Under umask 0 a mkdir asked for a wide mode would get it, so expecting 0700 proves the
  // function sets the mode itself. The mask is restored before the later checks.
  const mode_t savedMask = umask(0);  // a permissive umask must not widen the mode
  EXPECT_EQ(privateDirectoryUnder(base.path().string()), expected);
  umask(savedMask);
  expectPrivate(expected);
  // With the directory already in place, a second call reuses it and returns the same path.
  EXPECT_EQ(privateDirectoryUnder(base.path().string()), expected);
}

// Whatever already holds the name, the result is a private directory of ours and never the
// thing that held the name.
TEST(PrivateDirectoryUnder, RefusesANameTakenByAnythingElse) {
  struct Case {
    const char* what;
    void (*plant)(const std::string& path, const std::string& elsewhere);
  };
  // Each plant function puts something at the expected name before privateDirectoryUnder runs.
  const Case cases[] = {
      {"symlink to our own private directory",
       [](const std::string& path, const std::string& elsewhere) {
         // The target is a genuine private directory, so only the fact that the name is a link can
         // cause the refusal.
         mkdir(elsewhere.c_str(), 0700);
         ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
       }},
      {"directory open to others",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chmod(path.c_str(), 0777), 0);
       }},
      {"directory with the sticky bit",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chmod(path.c_str(), 01700), 0);
       }},
      {"regular file",
       [](const std::string& path, const std::string&) { std::ofstream(path) << "x"; }},
      {"directory of another user",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         if (geteuid() == 0) {
           // As root the directory is handed to a different uid and gid.
           ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         } else {
           // Without root the owner cannot change; a wider mode stands in for the takeover.
           ASSERT_EQ(chmod(path.c_str(), 0755), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir base;
    const std::string taken = base.path().string() + "/tamsel-" + std::to_string(getuid());
    c.plant(taken, base.path().string() + "/elsewhere");
    const std::optional<std::string> result = privateDirectoryUnder(base.path().string());
    ASSERT_TRUE(result.has_value());
    EXPECT_NE(*result, taken);
    // rfind from position 0 checks that the result starts with the taken name followed by "-".
    EXPECT_EQ(result->rfind(taken + "-", 0), 0u) << *result;
    expectPrivate(*result);
  }
}

TEST(PrivateDirectoryUnder, FailsWithoutAUsableBase) {
  test::TempDir base;
  // An empty, relative or missing base yields nullopt rather than a directory somewhere else.
  const std::string cases[] = {"", "relative/dir", base.path().string() + "/missing"};
  for (const std::string& path : cases) {
    EXPECT_EQ(privateDirectoryUnder(path), std::nullopt) << path;
  }
}

TEST(TemporaryDirectory, IsPrivateAndStable) {
  const std::string& directory = temporaryDirectory();
  ASSERT_FALSE(directory.empty());
  expectPrivate(directory);
  // The same address on a second call shows the string is computed once and kept.
  EXPECT_EQ(&temporaryDirectory(), &directory);
}

}  // namespace
}  // namespace tamsel::platform
