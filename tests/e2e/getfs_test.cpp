// The GETFS command over HTTP, posted to the agent's routes as a web page would.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/agent_operations.hpp"
#include "agent/agent_routes.hpp"
#include "platform/blocking_pool.hpp"
#include "tests/e2e/spawned_server.hpp"
#include "tests/http/connection/wire_rig.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::agent {
namespace {

using nlohmann::json;

// Fixture that registers the agent routes on the rig's server, with GETFS given one root: the
// fresh temporary directory dir_.
class GetFSTest : public http::test::WireTest {
 protected:
  void SetUp() override {
    if (!tamsel::test::commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
    // Routes are registered before startServer, so the server starts with them in place;
    // fileSystemRoot turns dir_ into the form of root that the listings below report.
    registerAgentRoutes(*server_,
                        std::make_shared<AgentOperations>(
                            platform::PrintServiceTimeouts{},
                            std::vector<std::string>{fileSystemRoot(dir_.path().string())}),
                        std::make_shared<platform::BlockingPool>(platform::BlockingPool::Limits{}),
                        AccessGate::forAccess({}));
    startServer();
  }

  /// POSTs command=GETFS with the path; returns the output of curl (headers with -i).
  std::string getFS(const std::optional<std::string>& path, bool withHeaders = false) {
    // --data-urlencode makes curl POST a form-urlencoded body, as a page's form would; with no
    // path, no Path field is sent at all, which the test expects to be answered like a missing
    // path.
    std::vector<std::string> argv{"curl", "-sS", "--data-urlencode", "command=GETFS"};
    if (path) {
      argv.insert(argv.end(), {"--data-urlencode", "Path=" + *path});
    }
    if (withHeaders) {
      // -i puts the status line and headers ahead of the body in curl's output, which the download
      // test searches.
      argv.push_back("-i");
    }
    argv.push_back(url("/QVTPrinterServer"));
    return tamsel::test::runCommand(argv).standardOutput;
  }

  tamsel::test::TempDir dir_;
};

TEST_F(GetFSTest, ListsDirectoriesAsJson) {
  dir_.writeFile("a.txt", "a");
  dir_.writeFile(".hidden", "h");
  // Writing a nested name creates the directory "real", which the listing reports as type D.
  dir_.writeFile("real/inside", "i");
  std::filesystem::create_directory(dir_.path() / "empty");
  // The link points at a real directory, yet it must be absent from the listing and refused as a
  // way into "inside".
  std::filesystem::create_symlink(dir_.path() / "real", dir_.path() / "linked");
  const std::string root = dir_.path().string();

  const json listing = json::parse(getFS(root));
  EXPECT_EQ(listing["Code"], "0");
  EXPECT_EQ(listing["Msg"], "");
  std::map<std::string, std::string> types;
  for (const auto& entry : listing["Data"]["FS"]) {
    // Each Path is the listed directory joined with the entry's Name, e.g. root + "/a.txt".
    EXPECT_EQ(entry["Path"], root + "/" + entry["Name"].get<std::string>());
    // Collected by name so the comparison below ignores listing order; ".hidden" and "linked" must
    // be absent from it.
    types[entry["Name"]] = entry["Type"];
  }
  // A symbolic link is left out: GETFS never goes through one.
  EXPECT_EQ(types,
            (std::map<std::string, std::string>{{"a.txt", "F"}, {"real", "D"}, {"empty", "D"}}));

  // An empty directory answers FS as an empty string, not an empty array, with Code "0".
  EXPECT_EQ(json::parse(getFS(root + "/empty")),
            json::parse(R"({"Data":{"FS":""},"Msg":"","Code":"0"})"));
  // A path that does not exist and a request with no Path at all get this same answer.
  const json missing = json::parse(R"({"Data":{"FS":""},"Msg":"Percorso non trovato","Code":"1"})");
  EXPECT_EQ(json::parse(getFS(root + "/nothing")), missing);
  EXPECT_EQ(json::parse(getFS(std::nullopt)), missing);
  // The top lists the one root; outside it and below a hidden name nothing is shown.
  EXPECT_EQ(json::parse(getFS("..."))["Data"]["FS"],
            json::parse(R"([{"Name":")" + dir_.path().filename().string() + R"(","Path":")" + root +
                        R"(","Type":"D"}])"));
  // Compared as exact text rather than parsed, so the key order Code, Msg, Data in the reply
  // matters here.
  const std::string refused = R"({"Code":"1","Msg":"Percorso non permesso","Data":{"FS":""}})";
  // Refused in three ways: outside the root, below a hidden name, and through a symbolic link.
  EXPECT_EQ(getFS("/etc"), refused);
  EXPECT_EQ(getFS(root + "/.hidden"), refused);
  EXPECT_EQ(getFS(root + "/linked/inside"), refused);
}

TEST_F(GetFSTest, SendsAFileAsADownloadAPageCanName) {
  dir_.writeFile("doc.pdf", "%PDF-1.4 body");
  // A file path is answered with the file itself, headers included through -i.
  const std::string reply = getFS((dir_.path() / "doc.pdf").string(), true);
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos);
  // The name is sent twice, in a custom header and in Content-Disposition, each with a plain and a
  // UTF-8 filename* form; the type follows the .pdf name.
  for (const char* field : {"QVTHeader: filename=doc.pdf; filename*=UTF-8''doc.pdf\r\n",
                            "Content-Type: application/pdf\r\n",
                            "Content-Disposition: attachment; filename=\"doc.pdf\"; "
                            "filename*=UTF-8''doc.pdf\r\n"}) {
    EXPECT_NE(reply.find(field), std::string::npos) << field << " missing in\n" << reply;
  }
  // The file's bytes follow the blank line ending the headers directly, not wrapped in JSON.
  EXPECT_TRUE(reply.ends_with("\r\n\r\n%PDF-1.4 body"));
}

/// The agent program: GETFS shows the home directory unless --getfs-root says otherwise.
TEST(GetFSRoots, HomeByDefaultAndTheChosenDirectoriesOtherwise) {
  if (!tamsel::test::commandExists("curl")) {
    GTEST_SKIP() << "curl is not installed";
  }
  const std::string program = TAMSEL_BINARY_DIR "/shell/tamsel";
  tamsel::test::TempDir home;
  home.writeFile("Documents/a.pdf", "%PDF");
  // A hidden file the default root contains, which must stay refused.
  home.writeFile(".ssh/id_rsa", "secret");
  // Expected paths are built from home through fileSystemRoot so they match what the agent
  // reports.
  const std::string root = fileSystemRoot(home.path().string());
  const auto getFS = [](const tamsel::test::SpawnedServer& agent, const std::string& path) {
    return tamsel::test::runCommand({"curl", "-sS", "--data-urlencode", "command=GETFS",
                                     "--data-urlencode", "Path=" + path,
                                     agent.url() + "/QVTPrinterServer"})
        .standardOutput;
  };
  const std::string refused = R"({"Code":"1","Msg":"Percorso non permesso","Data":{"FS":""}})";
  {
    // HOME points at the temporary home, so the default root is that directory; each agent lives
    // only within its braces.
    const tamsel::test::SpawnedServer agent({program, "--headless", "--port", "0"},
                                            {"HOME=" + home.path().string()});
    ASSERT_FALSE(agent.url().empty()) << agent.output();
    // "..." lists the roots; with no --getfs-root there is one, the home directory.
    EXPECT_EQ(json::parse(getFS(agent, "..."))["Data"]["FS"][0]["Path"], root);
    EXPECT_EQ(getFS(agent, root + "/Documents/a.pdf"), "%PDF");
    EXPECT_EQ(getFS(agent, root + "/.ssh/id_rsa"), refused);
    EXPECT_EQ(getFS(agent, "/etc/hostname"), refused);
  }
  {
    // Two roots, one given with a trailing slash: the listing below shows it as "Documents"
    // without the slash, and "/" by itself, in the order given.
    const tamsel::test::SpawnedServer agent({program, "--headless", "--port", "0", "--getfs-root",
                                             root + "/Documents/", "--getfs-root", "/"},
                                            {"HOME=" + home.path().string()});
    ASSERT_FALSE(agent.url().empty()) << agent.output();
    EXPECT_EQ(json::parse(getFS(agent, "..."))["Data"]["FS"],
              json::parse(R"([{"Name":"Documents","Path":")" + root +
                          R"(/Documents","Type":"D"},{"Name":"/","Path":"/","Type":"D"}])"));
    // With "/" a root, /etc is listed rather than refused.
    EXPECT_EQ(json::parse(getFS(agent, "/etc"))["Code"], "0");
    EXPECT_EQ(getFS(agent, root + "/.ssh/id_rsa"), refused);  // hidden, whatever the root
  }
}

}  // namespace
}  // namespace tamsel::agent
