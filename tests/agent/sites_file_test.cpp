/*
 * Exercises SitesFile, which keeps an allow or block decision per web origin in a JSON file. The
 * tests cover how it writes the file and the directory above it, how it picks up a file replaced
 * by another process and notifies observers, how it refuses to use or overwrite a damaged file,
 * and where the file goes by default. Each fixture test gets its own temporary directory. Separate
 * SitesFile objects on one path see each other's writes only through the file.
 */
#include "agent/sites_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

// Reads raw bytes so the exact text, newlines included, can be compared.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class SitesFileTest : public ::testing::Test {
 protected:
  tamsel::test::TempDir dir_;
  // Beneath a directory that does not exist yet: the first write creates it.
  std::filesystem::path path_ = dir_.path() / "config" / "tamsel" / "sites.json";
  // Declared after path_ because it is built from it, and members initialise in declaration order.
  SitesFile sites_{path_.string()};
};

TEST_F(SitesFileTest, RemembersDecisionsInAPrivateFile) {
  EXPECT_TRUE(sites_.list().empty());
  EXPECT_TRUE(sites_.setDecision("https://shop.example", SiteDecision::Allow));
  EXPECT_TRUE(sites_.setDecision("http://intranet.lan:8080", SiteDecision::Block));
  // Forgetting an origin that was never stored still reports success.
  EXPECT_TRUE(sites_.forget("https://never.example"));
  // Keys come out sorted: "http:" sorts before "https" because ':' is below 's', so the intranet
  // entry leads although it was set second; two-space indent and a final newline.
  EXPECT_EQ(readFile(path_),
            "{\n  \"http://intranet.lan:8080\": \"block\",\n  \"https://shop.example\": "
            "\"allow\"\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // Owner read and write only for the file, and owner only for the directory that the first write
  // created.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Only the file itself: no temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path_.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  // A second object on the same path loads what the first one wrote.
  SitesFile other(path_.string());
  EXPECT_EQ(other.decisionFor("https://shop.example"), SiteDecision::Allow);
  EXPECT_EQ(other.decisionFor("http://intranet.lan:8080"), SiteDecision::Block);
  EXPECT_EQ(other.decisionFor("https://other.example"), std::nullopt);
  EXPECT_TRUE(other.forget("https://shop.example"));
  // sites_ rereads the file on lookup, so the forget made through other shows here.
  EXPECT_EQ(sites_.decisionFor("https://shop.example"), std::nullopt);
}

TEST_F(SitesFileTest, SeesChangesMadeByAnotherProcessAndTellsObservers) {
  ASSERT_TRUE(sites_.setDecision("https://shop.example", SiteDecision::Allow));
  std::atomic<int> notifications = 0;
  // Counts observer calls; the checks below expect one per actual change of the stored decisions,
  // whether it came from disk or from this object.
  sites_.addObserver([&] { ++notifications; });
  // Same size and possibly the same second: the replacement is still seen (new inode).
  std::ofstream(path_.string() + ".new") << "{\"https://shop.example\": \"block\"}";
  // rename swaps the file in one step, as another process saving its own copy would.
  std::filesystem::rename(path_.string() + ".new", path_);
  EXPECT_EQ(sites_.decisionFor("https://shop.example"), SiteDecision::Block);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(sites_.decisionFor("https://shop.example"), SiteDecision::Block);
  // Looking again with nothing new on disk does not notify a second time.
  EXPECT_EQ(notifications, 1);
  ASSERT_TRUE(sites_.forget("https://shop.example"));
  // A change made through this object notifies as well.
  EXPECT_EQ(notifications, 2);
  std::filesystem::remove(path_);
  sites_.refresh();
  EXPECT_EQ(notifications, 2);  // forgotten already: removing the file changes nothing
}

TEST_F(SitesFileTest, ADamagedFileAllowsNothingAndIsNeverOverwritten) {
  // Each text breaks a different rule; the last has an uppercase host, which canonical origins
  // never have.
  const char* const damaged[] = {
      "{\"https://shop.example\": \"allow\",",                    // cut short
      "[\"https://shop.example\"]",                               // not an object
      "{\"https://shop.example\": \"allow\", \"x\": \"allow\"}",  // not an origin
      "{\"https://shop.example\": \"yes\"}",                      // neither allow nor block
      "{\"https://Shop.example\": \"allow\"}",                    // not canonical
  };
  std::filesystem::create_directories(path_.parent_path());
  for (const char* text : damaged) {
    std::ofstream(path_, std::ios::trunc) << text;
    // A fresh object for each text, so each one is judged as it loads.
    SitesFile sites(path_.string());
    EXPECT_TRUE(sites.list().empty()) << text;
    EXPECT_EQ(sites.decisionFor("https://shop.example"), std::nullopt) << text;
    std::string error;
    // Writing is refused with an error that mentions damage, and the next check shows the file
    // still holds exactly the damaged text.
    EXPECT_FALSE(sites.setDecision("https://other.example", SiteDecision::Block, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_EQ(readFile(path_), text);
  }
  // Whitespace only counts as an empty file, not a damaged one, so writing works again.
  std::ofstream(path_, std::ios::trunc) << " \n";
  EXPECT_TRUE(sites_.list().empty());
  EXPECT_TRUE(sites_.setDecision("https://other.example", SiteDecision::Block));
}

TEST(SitesFileDefaultPath, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because a later setenv may invalidate the pointer getenv returned.
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(SitesFile::defaultPath(), "/somewhere/config/tamsel/sites.json");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
  // With the relative value ignored, the path falls back to HOME/.config.
  EXPECT_EQ(SitesFile::defaultPath(),
            std::string(std::getenv("HOME")) + "/.config/tamsel/sites.json");
  // Puts the variable back as it was, so later tests in this process see the same environment.
  if (saved != nullptr) {
    ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tamsel::agent
