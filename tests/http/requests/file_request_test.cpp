/*
 * Tests the request type that writes its body into a temporary file. Requests come from the
 * registered factory, are prepared and fed pieces, and the file's location, contents and lifetime
 * are checked against the request's. Snapshots from temporaryFiles taken before and after a test
 * show that no file outlives its request.
 */
#include "http/requests/file_request.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/http/gzip_bytes.hpp"
#include "tests/http/requests/temporary_files.hpp"
#include "tests/support/request_body.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::http {
namespace {

std::shared_ptr<FileRequest> fileRequest(HeaderMap headers) {
  return std::static_pointer_cast<FileRequest>(
      requestClass<FileRequest>()("PUT", *Url::parse("/f"), headers, "/f", {}));
}

// Reads the file in binary mode so every byte comes back unchanged.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// True only when writeBody reports no error for any step.
bool receive(FileRequest& request, const std::vector<std::string>& pieces) {
  request.prepareForWriting();
  return !tamsel::test::writeBody(request, pieces).has_value();
}

TEST(FileRequestTest, StoresTheBodyAndDeletesTheFileWithTheRequest) {
  const auto before = test::temporaryFiles();
  std::string path;
  {
    // Even a zero-length body must create an empty file.
    auto empty = fileRequest({{"Content-Length", "0"}});
    ASSERT_TRUE(receive(*empty, {}));
    EXPECT_TRUE(std::filesystem::exists(empty->temporaryPath()));
    EXPECT_EQ(contents(empty->temporaryPath()), "");

    auto request = fileRequest({{"Content-Length", "9"}});
    ASSERT_TRUE(receive(*request, {"abc", "", "defghi"}));
    path = request->temporaryPath();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), platform::temporaryDirectory());
    EXPECT_EQ(contents(path), "abcdefghi");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(test::temporaryFiles(), before);
}

TEST(FileRequestTest, StoresTheInflatedBodyOfAGzipCodedRequest) {
  const std::string plain = test::noise(100000);
  // The body is split after its first 100 bytes, and the file must hold the inflated bytes, not
  // the gzip stream.
  auto request = fileRequest({{"Content-Length", "1"}, {"Content-Encoding", "gzip"}});
  const std::string body = test::compress(plain);
  ASSERT_TRUE(receive(*request, {body.substr(0, 100), body.substr(100)}));
  EXPECT_EQ(contents(request->temporaryPath()), plain);
}

TEST(FileRequestTest, AMovedFileIsLeftAlone) {
  tamsel::test::TempDir dir;
  const auto kept = dir.path() / "kept";
  {
    auto request = fileRequest({{"Content-Length", "4"}});
    ASSERT_TRUE(receive(*request, {"keep"}));
    // After the rename nothing is left at the temporary path, and destroying the request must not
    // touch the moved file.
    std::filesystem::rename(request->temporaryPath(), kept);
  }
  EXPECT_EQ(contents(kept.string()), "keep");
}

TEST(FileRequestTest, AnExistingPathIsNeverReused) {
  auto request = fileRequest({{"Content-Length", "1"}});
  { std::ofstream(request->temporaryPath()) << "someone else's"; }
  Error error;
  request->prepareForWriting();
  EXPECT_FALSE(request->performOpen(&error));
  EXPECT_EQ(error, Error::posix(EEXIST));
  EXPECT_EQ(contents(request->temporaryPath()), "someone else's");
  // Removes the foreign file, which the request never created.
  std::filesystem::remove(request->temporaryPath());
}

}  // namespace
}  // namespace tamsel::http
