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

/// The JSON reply of GETFS for `path` (fails the test when the reply is not JSON).
json query(const std::optional<std::string>& path) {
  auto response = std::dynamic_pointer_cast<http::DataResponse>(fileSystemQuery(path));
  if (!response) {
    ADD_FAILURE() << "no JSON reply";
    return json();
  }
  EXPECT_EQ(response->statusCode(), 200);
  EXPECT_EQ(response->contentType(), "application/json");
  return json::parse(response->data());
}

/// The set of (Name, Path, Type) of a listing.
std::set<std::tuple<std::string, std::string, std::string>> entries(const json& reply) {
  std::set<std::tuple<std::string, std::string, std::string>> result;
  for (const auto& entry : reply["Data"]["FS"]) {
    result.emplace(entry["Name"], entry["Path"], entry["Type"]);
  }
  return result;
}

TEST(FileSystemCommandTest, ListsADirectoryWithoutHiddenEntriesFollowingLinks) {
  tamsel::test::TempDir dir;
  dir.writeFile("file.txt", "x");
  dir.writeFile(".hidden", "x");
  dir.writeFile("sub/inner", "x");
  std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "link-to-dir");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const std::string root = dir.path().string();
  for (const std::string& path : {root, root + "/"}) {
    const json reply = query(path);
    EXPECT_EQ(reply["Code"], "0");
    EXPECT_EQ(reply["Msg"], "");
    EXPECT_EQ(entries(reply), (std::set<std::tuple<std::string, std::string, std::string>>{
                                  {"file.txt", root + "/file.txt", "F"},
                                  {"sub", root + "/sub", "D"},
                                  {"link-to-dir", root + "/link-to-dir", "D"},
                                  {"dangling", root + "/dangling", "F"},
                              }));
  }
}

TEST(FileSystemCommandTest, ANameThatIsNotUtf8StillGivesTheListing) {
  tamsel::test::TempDir dir;
  dir.writeFile("caf\xe9", "x");
  dir.writeFile("plain", "x");
  const std::string root = dir.path().string();
  EXPECT_EQ(entries(query(root)), (std::set<std::tuple<std::string, std::string, std::string>>{
                                      {"caf?", root + "/caf?", "F"},
                                      {"plain", root + "/plain", "F"},
                                  }));
}

TEST(FileSystemCommandTest, EmptyMissingAndRootPaths) {
  tamsel::test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "empty");
  dir.writeFile("only-hidden/.x", "");
  for (const char* name : {"empty", "only-hidden"}) {
    EXPECT_EQ(query((dir.path() / name).string()),
              json::parse(R"({"Data":{"FS":""},"Msg":"","Code":"0"})"))
        << name;
  }
  const json missing = json::parse(R"({"Data":{"FS":""},"Msg":"Percorso non trovato","Code":"1"})");
  EXPECT_EQ(query((dir.path() / "nothing").string()), missing);
  EXPECT_EQ(query(std::nullopt), missing);

  const json root = query("...");
  EXPECT_EQ(root["Code"], "0");
  EXPECT_TRUE(entries(root).count({"etc", "/etc", "D"}));
}

TEST(FileSystemCommandTest, SendsAFileAsAnAttachmentNamedInQVTHeader) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("report 1.pdf", "%PDF-1.4");
  auto response = std::dynamic_pointer_cast<http::FileResponse>(fileSystemQuery(path.string()));
  ASSERT_NE(response, nullptr);
  const auto& headers = response->additionalHeaders();
  EXPECT_EQ(headers.at("QVTHeader"), "filename=report 1.pdf");
  EXPECT_EQ(headers.at("Content-Disposition"),
            "attachment; filename=\"report 1.pdf\"; filename*=UTF-8''report%201.pdf");
  EXPECT_EQ(response->contentType(), "application/pdf");
  EXPECT_EQ(response->contentLength(), 8u);

  // A file that exists but cannot be sent (a link to a file) yields no reply.
  std::filesystem::create_symlink(path, dir.path() / "link.pdf");
  EXPECT_EQ(fileSystemQuery((dir.path() / "link.pdf").string()), nullptr);
}

}  // namespace
}  // namespace tamsel::agent
