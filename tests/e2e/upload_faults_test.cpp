// tamsel-fileserver's uploads under faults: a destination that fills up, a client that goes
// away in the middle, and the server killed in the middle and started again. The file that
// was there stays whole, no partial file is ever served, and no temporary file remains.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/spawned_server.hpp"
#include "tests/support/command.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::test {
namespace {

using namespace std::chrono_literals;

const std::string kFileServer = std::string(TAMSEL_BINARY_DIR) + "/examples/tamsel-fileserver";
const std::string kOriginal = "the original contents, which must survive every fault\n";

/// The head and the start of a multipart upload of `name` whose file part is `size` bytes;
/// the closing delimiter is left out.
std::string uploadStart(const std::string& name, std::size_t size) {
  const std::string part = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::size_t total = part.size() + size + std::string("\r\n--B--\r\n").size();
  return "POST /upload HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
         "boundary=B\r\nContent-Length: " +
         std::to_string(total) + "\r\n\r\n" + part;
}

/// Waits until `condition` holds, at most 20 s.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class UploadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kFileServer)) << kFileServer << " is not built";
    if (!commandExists("curl")) {
      GTEST_SKIP() << "curl is not installed";
    }
    root_.writeFile("kept.bin", kOriginal);
  }

  void start(const std::filesystem::path& root) {
    server_ = std::make_unique<SpawnedServer>(
        std::vector<std::string>{kFileServer, "--root", root.string(), "--port", "0", "--upload"},
        std::vector<std::string>{"TMPDIR=" + tmp_.path().string()});
    ASSERT_FALSE(server_->url().empty()) << server_->output();
    port_ =
        static_cast<std::uint16_t>(std::stoi(server_->url().substr(server_->url().rfind(':') + 1)));
  }

  TempDir root_;
  TempDir tmp_;
  std::unique_ptr<SpawnedServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(UploadFaults, AFullDiskLeavesTheExistingFileWhole) {
  // A destination of its own that holds 256 KiB; the temporary files live elsewhere.
  TempDir small;
  const CommandResult mounted = runCommand(
      {"mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", small.path().string()});
  if (mounted.exitCode != 0) {
    if (std::getenv("CI") != nullptr) {
      FAIL() << "cannot mount a small tmpfs: " << mounted.standardError;
    }
    GTEST_SKIP() << "cannot mount a small tmpfs (needs root): " << mounted.standardError;
  }
  struct Unmount {
    std::filesystem::path path;
    ~Unmount() { runCommand({"umount", "-l", path.string()}); }
  } unmount{small.path()};
  { std::ofstream(small.path() / "kept.bin", std::ios::binary) << kOriginal; }
  start(small.path());
  TempDir client;
  const auto big = client.writeFile("kept.bin", std::string(1024 * 1024, 'x'));
  const CommandResult upload = runCommand({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                           "-F", "f=@" + big.string(), server_->url() + "/upload"});
  EXPECT_EQ(upload.standardOutput, "500") << upload.standardError;
  EXPECT_EQ(fileContents(small.path() / "kept.bin"), kOriginal);
  EXPECT_EQ(filesBelow(small.path()), std::set<std::string>{"kept.bin"});
  const CommandResult served = runCommand({"curl", "-sS", server_->url() + "/kept.bin"});
  EXPECT_EQ(served.standardOutput, kOriginal);
  EXPECT_TRUE(eventually([&] { return filesBelow(tmp_.path()).empty(); }))
      << *filesBelow(tmp_.path()).begin();
}

TEST_F(UploadFaults, AClientGoneMidUploadLeavesNothingBehind) {
  start(root_.path());
  {
    RawClient client(port_);
    ASSERT_TRUE(client.isConnected());
    ASSERT_TRUE(client.send(uploadStart("kept.bin", 4 * 1024 * 1024)));
    ASSERT_TRUE(client.send(std::string(512 * 1024, 'p')));
  }  // gone, three quarters of the file unsent
  EXPECT_TRUE(eventually([&] { return filesBelow(tmp_.path()).empty(); }));
  EXPECT_EQ(fileContents(root_.path() / "kept.bin"), kOriginal);
  EXPECT_EQ(filesBelow(root_.path()), std::set<std::string>{"kept.bin"});
}

TEST_F(UploadFaults, AServerKilledMidUploadLeavesNoTemporaryFileAfterItsRestart) {
  start(root_.path());
  RawClient client(port_);
  ASSERT_TRUE(client.isConnected());
  ASSERT_TRUE(client.send(uploadStart("kept.bin", 4 * 1024 * 1024)));
  ASSERT_TRUE(client.send(std::string(1024 * 1024, 'k')));
  // The part is being streamed into a temporary file when the server is killed.
  ASSERT_TRUE(eventually([&] { return !filesBelow(tmp_.path()).empty(); }));
  ASSERT_TRUE(server_->terminate(10s, SIGKILL));
  EXPECT_FALSE(filesBelow(tmp_.path()).empty()) << "the killed server left no file to clean";
  start(root_.path());
  EXPECT_EQ(filesBelow(tmp_.path()), std::set<std::string>{});
  EXPECT_EQ(fileContents(root_.path() / "kept.bin"), kOriginal);
  EXPECT_EQ(filesBelow(root_.path()), std::set<std::string>{"kept.bin"});
}

}  // namespace
}  // namespace tamsel::test
