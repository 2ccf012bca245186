/*
 * Tests fileSystemQuery, which answers GETFS for a path inside a set of allowed roots. A directory
 * gives a JSON listing of its visible files and directories, a file gives a FileResponse sent as
 * an attachment, and a missing path gets a "not found" reply. Paths outside the roots, hidden
 * entries, symbolic links, relative paths and paths with "." or ".." get a refusal, compared as
 * exact JSON text. The helpers turn a reply into JSON and a listing into a set, so entry order
 * does not matter. fileSystemRoot normalises a root directory before use.
 */
#include "agent/file_system_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "http/responses/data_response.hpp"
#include "http/responses/file_response.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using nlohmann::json;
using Entries = std::set<std::tuple<std::string, std::string, std::string>>;

/// The JSON text of the reply of GETFS for `path` (fails the test when the reply is not JSON).
std::string replyText(const std::optional<std::string>& path,
                      const std::vector<std::string>& roots) {
  // A FileResponse or null reply is not a DataResponse, so the test fails and "null" is returned,
  // which json::parse still accepts.
  auto response = std::dynamic_pointer_cast<http::DataResponse>(fileSystemQuery(path, roots));
  if (!response) {
    ADD_FAILURE() << "no JSON reply";
    return "null";
  }
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(response->contentType(), "application/json");
  return response->data();
}

json query(const std::optional<std::string>& path, const std::vector<std::string>& roots) {
  return json::parse(replyText(path, roots));
}

/// The set of (Name, Path, Type) of a listing.
Entries entries(const json& reply) {
  Entries result;
  // Used only on non-empty listings, where "FS" is an array of entries.
  for (const auto& entry : reply["Data"]["FS"]) {
    result.emplace(entry["Name"], entry["Path"], entry["Type"]);
  }
  return result;
}

class FileSystemCommandTest : public ::testing::Test {
 protected:
  tamsel::test::TempDir dir_;
  // dir_ is declared first, so the temporary directory exists before its path is normalised; the
  // root must be normalised because queries are compared against it.
  const std::string root_ = fileSystemRoot(dir_.path().string());
  const std::vector<std::string> roots_{root_};
};

TEST_F(FileSystemCommandTest, ListsADirectoryWithoutHiddenEntriesOrLinks) {
  dir_.writeFile("file.txt", "x");
  dir_.writeFile(".hidden", "x");
  dir_.writeFile("sub/inner", "x");
  // A link to a directory and a link to nothing are both left out of the listing.
  std::filesystem::create_symlink(dir_.path() / "sub", dir_.path() / "link-to-dir");
  std::filesystem::create_symlink(dir_.path() / "gone", dir_.path() / "dangling");
  // Trailing slashes, single or doubled, give the same listing as the root itself.
  for (const std::string& path : {root_, root_ + "/", root_ + "//"}) {
    const json reply = query(path, roots_);
    EXPECT_EQ(reply["Code"], "0");
    EXPECT_EQ(reply["Msg"], "");
    EXPECT_EQ(entries(reply),
              (Entries{{"file.txt", root_ + "/file.txt", "F"}, {"sub", root_ + "/sub", "D"}}));
  }
}

TEST_F(FileSystemCommandTest, ANameThatIsNotUtf8StillGivesTheListing) {
  dir_.writeFile("caf\xe9", "x");
  dir_.writeFile("plain", "x");
  // The byte that is not UTF-8 shows as "?" both in the name and in the path.
  EXPECT_EQ(entries(query(root_, roots_)),
            (Entries{{"caf?", root_ + "/caf?", "F"}, {"plain", root_ + "/plain", "F"}}));
}

TEST_F(FileSystemCommandTest, EmptyMissingAndRefusedPaths) {
  std::filesystem::create_directory(dir_.path() / "empty");
  dir_.writeFile("only-hidden/.x", "");
  dir_.writeFile(".ssh/id_rsa", "secret");
  dir_.writeFile("docs/.git/config", "secret");
  dir_.writeFile("docs/a.txt", "a");
  std::filesystem::create_symlink("/etc", dir_.path() / "etc-link");
  std::filesystem::create_symlink(dir_.path() / "docs", dir_.path() / "docs-link");
  for (const char* name : {"empty", "only-hidden"}) {
    // A directory with no visible entries gives "FS" as an empty string, not an empty array.
    EXPECT_EQ(replyText(root_ + "/" + name, roots_), R"({"Code":"0","Data":{"FS":""},"Msg":""})")
        << name;
  }
  const std::string missing = R"({"Code":"1","Data":{"FS":""},"Msg":"Percorso non trovato"})";
  // The key order differs from the missing-path reply, and replies are compared as exact text.
  const std::string refused = R"({"Code":"1","Msg":"Percorso non permesso","Data":{"FS":""}})";
  const struct {
    std::optional<std::string> path;
    const std::string& reply;
  } cases[] = {
      {root_ + "/nothing", missing},
      {std::nullopt, missing},
      {"/etc/hostname", refused},
      {"/", refused},
      {root_ + "-other", refused},  // shares the root's name as a prefix only
      {root_ + "/.ssh", refused},
      {root_ + "/.ssh/id_rsa", refused},
      {root_ + "/docs/.git/config", refused},
      {root_ + "/docs/../.ssh/id_rsa", refused},
      {root_ + "/./docs/a.txt", refused},
      {root_ + "/etc-link/hostname", refused},
      {root_ + "/docs-link/a.txt", refused},  // a link stays a link, even to inside
      {root_ + "/docs-link", refused},
      {"docs/a.txt", refused},  // not absolute
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replyText(c.path, roots_), c.reply) << c.path.value_or("(none)");
  }
}

TEST_F(FileSystemCommandTest, TheTopListsTheRootsOrTheWholeFileSystem) {
  dir_.writeFile("one/a", "");
  dir_.writeFile("two/b", "");
  const std::vector<std::string> roots{root_ + "/one", root_ + "/two"};
  // "..." asks for the top: with several roots it lists the roots themselves as directories.
  EXPECT_EQ(entries(query("...", roots)),
            (Entries{{"one", root_ + "/one", "D"}, {"two", root_ + "/two", "D"}}));
  EXPECT_NE(std::dynamic_pointer_cast<http::FileResponse>(fileSystemQuery(root_ + "/two/b", roots)),
            nullptr);
  // With "/" as the root, the top lists the whole file system and any absolute path under it may
  // be read.
  EXPECT_TRUE(entries(query("...", {"/"})).count({"etc", "/etc", "D"}));
  EXPECT_EQ(query("/etc", {"/"})["Code"], "0");
}

TEST_F(FileSystemCommandTest, SendsAFileAsAnAttachmentNamedInQVTHeader) {
  const auto path = dir_.writeFile("report 1.pdf", "%PDF-1.4");
  auto response =
      std::dynamic_pointer_cast<http::FileResponse>(fileSystemQuery(path.string(), roots_));
  ASSERT_NE(response, nullptr);
  const auto& headers = response->additionalHeaders();
  // The plain name comes first, then the percent-encoded UTF-8 form, where the space becomes %20.
  EXPECT_EQ(headers.at("QVTHeader"), "filename=report 1.pdf; filename*=UTF-8''report%201.pdf");
  EXPECT_EQ(headers.at("Content-Disposition"),
            "attachment; filename=\"report 1.pdf\"; filename*=UTF-8''report%201.pdf");
  EXPECT_EQ(response->contentType(), "application/pdf");
  // The length of the eight bytes "%PDF-1.4".
  EXPECT_EQ(response->contentLength(), 8u);

  // A name that is not ASCII keeps its UTF-8 bytes, then reads back exactly from its
  // percent-encoded form; bytes that are not UTF-8 show as "?" there.
  const struct {
    std::string name;
    std::string header;
  } names[] = {
      {"r\xc3\xa9sum\xc3\xa9 2026.pdf",
       "filename=r\xc3\xa9sum\xc3\xa9 2026.pdf; filename*=UTF-8''r%C3%A9sum%C3%A9%202026.pdf"},
      {"a;b=\"c\".txt", "filename=a;b=\"c\".txt; filename*=UTF-8''a%3Bb%3D%22c%22.txt"},
      {"latin\xe9.txt", "filename=latin\xe9.txt; filename*=UTF-8''latin%3F.txt"},
  };
  for (const auto& c : names) {
    const auto file = dir_.writeFile(c.name, "x");
    const auto named = fileSystemQuery(file.string(), roots_);
    ASSERT_NE(named, nullptr) << c.name;
    EXPECT_EQ(named->additionalHeaders().at("QVTHeader"), c.header);
  }
}

TEST(FileSystemRootTest, NormalisesTheGivenDirectory) {
  // A trailing slash is removed except on "/" itself, "." and ".." are resolved, and a relative
  // path is made absolute against the current directory.
  EXPECT_EQ(fileSystemRoot("/"), "/");
  EXPECT_EQ(fileSystemRoot("/home/user/"), "/home/user");
  EXPECT_EQ(fileSystemRoot("/home/./user/../other"), "/home/other");
  EXPECT_EQ(fileSystemRoot("relative"), (std::filesystem::current_path() / "relative").string());
}

}  // namespace
}  // namespace tamsel::agent
