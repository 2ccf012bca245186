// tamsel-fileserver driven by curl: byte ranges, conditional GET, multipart uploads and
// authentication, as a user of the example would see them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/e2e/spawned_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::test {
namespace {

const std::string kFileServer = std::string(TAMSEL_BINARY_DIR) + "/examples/tamsel-fileserver";

class FileServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kFileServer)) << kFileServer << " is not built";
    if (!commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
    root_.writeFile("ten.txt", "0123456789");
  }

  /// Starts the server on an ephemeral port with its temporary files in tmp_.
  void start(std::vector<std::string> extraArguments = {}) {
    std::vector<std::string> argv{kFileServer, "--root", root_.path().string(), "--port", "0"};
    argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
    server_ = std::make_unique<SpawnedServer>(
        argv, std::vector<std::string>{"TMPDIR=" + tmp_.path().string()});
    ASSERT_FALSE(server_->url().empty()) << "no URL printed: " << server_->output();
  }

  /// Runs curl with the arguments; its output is the body followed by a line with the status.
  CommandResult curl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"curl", "-sS", "-w", "\n%{http_code}"});
    return runCommand(arguments);
  }

  static std::pair<std::string, std::string> bodyAndStatus(const CommandResult& result) {
    const auto& out = result.standardOutput;
    const auto newline = out.rfind('\n');
    return {out.substr(0, newline), out.substr(newline + 1)};
  }

  TempDir root_;
  TempDir tmp_;
  std::unique_ptr<SpawnedServer> server_;
};

TEST_F(FileServerTest, EveryByteRangeFormWithCurl) {
  start();
  struct Case {
    const char* range;
    const char* body;
    const char* status;
  };
  const Case cases[] = {
      {"2-4", "234", "206"},         {"7-", "789", "206"}, {"-3", "789", "206"},
      {"-100", "0123456789", "206"}, {"0-0", "0", "206"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto [body, status] = bodyAndStatus(curl({"-r", c.range, server_->url() + "/ten.txt"}));
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(status, c.status);
  }
  // A range starting past the end selects nothing: 416, and the file's length.
  EXPECT_EQ(bodyAndStatus(curl({"-r", "10-", server_->url() + "/ten.txt"})).second, "416");
  // A last position before the first makes the range invalid: it is ignored, the whole file.
  const auto backwards = bodyAndStatus(curl({"-r", "5-1", server_->url() + "/ten.txt"}));
  EXPECT_EQ(backwards.first, "0123456789");
  EXPECT_EQ(backwards.second, "200");
  const auto head =
      curl({"-s", "-D", "-", "-o", "/dev/null", "-r", "2-4", server_->url() + "/ten.txt"});
  EXPECT_NE(head.standardOutput.find("Content-Range: bytes 2-4/10\r\n"), std::string::npos);
  EXPECT_NE(head.standardOutput.find("Accept-Ranges: bytes\r\n"), std::string::npos);
}

TEST_F(FileServerTest, ConditionalGetAnswers304ForAnUnchangedFile) {
  start();
  const std::string url = server_->url() + "/ten.txt";
  // curl -z with a file sends that file's modification time as If-Modified-Since.
  EXPECT_EQ(bodyAndStatus(curl({"-z", (root_.path() / "ten.txt").string(), url})).second, "304");
  EXPECT_EQ(bodyAndStatus(curl({"-z", "Jan 1 2000", url})).second, "200");
}

TEST_F(FileServerTest, MultipartUploadStoresFilesAndLeavesNoTemporaryFile) {
  start({"--upload"});
  TempDir client;
  const std::string big(3 * 1024 * 1024 + 17, 'B');
  const auto first = client.writeFile("first.bin", big);
  const auto second = client.writeFile("second <b>.txt", "second file\r\n--not a boundary");
  const auto result = curl(
      {"-F", "title=Hello", "-F", "note=two fields", "-F", "one=@" + first.string(), "-F",
       "two=@" + second.string() + ";filename=../../second <b>.txt", server_->url() + "/upload"});
  const auto [page, status] = bodyAndStatus(result);
  EXPECT_EQ(status, "200") << result.standardError;
  EXPECT_NE(page.find("<li>first.bin</li>"), std::string::npos) << page;
  EXPECT_NE(page.find("<li>second &lt;b&gt;.txt</li>"), std::string::npos) << page;
  EXPECT_EQ(fileContents(root_.path() / "first.bin"), big);
  EXPECT_EQ(fileContents(root_.path() / "second <b>.txt"), "second file\r\n--not a boundary");

  // Refused names store nothing.
  const auto refused =
      curl({"-F", "bad=@" + first.string() + ";filename=..", server_->url() + "/upload"});
  EXPECT_EQ(bodyAndStatus(refused).second, "400");

  // A body cut before its closing delimiter fails, and no temporary file stays behind.
  const std::string cut =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.bin\"\r\n\r\n" +
      std::string(100000, 'c');
  const auto cutFile = client.writeFile("cut.body", cut);
  const auto cutResult =
      curl({"-H", "Content-Type: multipart/form-data; boundary=B", "--data-binary",
            "@" + cutFile.string(), server_->url() + "/upload"});
  EXPECT_EQ(bodyAndStatus(cutResult).second, "500");
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "cut.bin"));
  EXPECT_EQ(filesBelow(tmp_.path()), std::set<std::string>{});
}

TEST_F(FileServerTest, BasicAndDigestAuthenticationForDownloadsHeadsAndUploads) {
  struct Case {
    const char* method;
    const char* curlFlag;
    const char* challenge;
  };
  TempDir client;
  const std::string big(5 * 1024 * 1024 + 3, 'U');
  const auto upload = client.writeFile("big.bin", big);
  for (const Case& c : {Case{"basic", "--basic", "WWW-Authenticate: Basic realm="},
                        Case{"digest", "--digest", "WWW-Authenticate: Digest realm="}}) {
    SCOPED_TRACE(c.method);
    std::filesystem::remove(root_.path() / "big.bin");
    start({"--auth", c.method, "--user", "alice:s3cret", "--upload"});
    const std::string url = server_->url() + "/ten.txt";
    EXPECT_EQ(bodyAndStatus(curl({c.curlFlag, "-u", "alice:s3cret", url})),
              std::make_pair(std::string("0123456789"), std::string("200")));
    // A HEAD is signed as the HEAD it is.
    EXPECT_EQ(bodyAndStatus(curl({c.curlFlag, "-u", "alice:s3cret", "-I", "-o", "/dev/null", url}))
                  .second,
              "200");
    const auto wrong = curl({c.curlFlag, "-u", "alice:wrong", "-D", "-", "-o", "/dev/null", url});
    EXPECT_NE(wrong.standardOutput.find(" 401"), std::string::npos) << wrong.standardOutput;
    EXPECT_NE(wrong.standardOutput.find(c.challenge), std::string::npos) << wrong.standardOutput;

    // Credentials are checked from the head: curl's Digest exchange starts with a request
    // whose body it leaves out, and a refused upload is never received.
    const auto stored = curl({c.curlFlag, "-u", "alice:s3cret", "-o", "/dev/null", "-F",
                              "f=@" + upload.string(), server_->url() + "/upload"});
    EXPECT_EQ(bodyAndStatus(stored).second, "200") << stored.standardError;
    EXPECT_EQ(fileContents(root_.path() / "big.bin"), big);
    std::filesystem::remove(root_.path() / "big.bin");
    const auto refused = curl({c.curlFlag, "-u", "alice:wrong", "-o", "/dev/null", "-F",
                               "f=@" + upload.string(), server_->url() + "/upload"});
    EXPECT_EQ(bodyAndStatus(refused).second, "401") << refused.standardError;
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "big.bin"));
    EXPECT_EQ(filesBelow(tmp_.path()), std::set<std::string>{});
    server_.reset();
  }
}

}  // namespace
}  // namespace tamsel::test
