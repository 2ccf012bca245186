/*
 * Checks FileResponse, which serves a regular file in full or by byte range and reads it from disk
 * only when the body is read. The tests cover range arithmetic, piece sizes, the refused kinds of
 * file, files that change between making the response and opening it, modification dates,
 * attachment headers and entity tags. The path is inspected when the response is created and again
 * in performOpen, so a file replaced in between is refused at open.
 */
#include "http/responses/file_response.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/http/responses/read_body.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::http {
namespace {

// kNotFound in a ByteRange marks an absent offset or an absent length.
constexpr std::uint64_t kNone = kNotFound;

// Returns nullopt when the header is absent, so a missing header can be told apart from an empty
// one.
std::optional<std::string> header(const Response& response, const std::string& name) {
  const auto& headers = response.additionalHeaders();
  const auto found = headers.find(name);
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

TEST(FileResponseTest, ByteRangesOfATenByteFile) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("ten.txt", "0123456789").string();
  struct Case {
    ByteRange range;
    const char* contentRange;
    const char* body;
  };
  // Each range is {offset, length}. {2,3} covers bytes 2 to 4. With no offset, the range is the
  // last length bytes, and {kNone,100} is clamped to the whole file. With no length, the range
  // runs to the end. {9,50} is clamped to byte 9 alone.
  const Case cases[] = {
      {{2, 3}, "bytes 2-4/10", "234"},
      {{kNone, 4}, "bytes 6-9/10", "6789"},
      {{kNone, 100}, "bytes 0-9/10", "0123456789"},
      {{5, kNone}, "bytes 5-9/10", "56789"},
      {{9, 50}, "bytes 9-9/10", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentRange);
    auto response = FileResponse::responseWithFile(path, c.range);
    ASSERT_NE(response, nullptr);
    // Every range gives 206 with a Content-Range of first-last/size.
    EXPECT_EQ(response->statusCode(), 206);
    EXPECT_EQ(header(*response, "Content-Range"), c.contentRange);
    EXPECT_EQ(response->contentLength(), std::string(c.body).size());
    EXPECT_EQ(test::readBody(*response).body(), c.body);
  }
  // Ranges that select no byte give no response.
  EXPECT_EQ(FileResponse::responseWithFile(path, ByteRange{20, kNone}), nullptr);
  // An offset at or past the size (20 or 10 in a ten-byte file) selects no byte, whatever the
  // length.
  EXPECT_EQ(FileResponse::responseWithFile(path, ByteRange{10, 5}), nullptr);

  auto whole = FileResponse::responseWithFile(path);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->statusCode(), 200);
  EXPECT_EQ(header(*whole, "Content-Range"), std::nullopt);
  // The content type follows from the .txt extension.
  EXPECT_EQ(whole->contentType(), "text/plain");
  EXPECT_EQ(test::readBody(*whole).body(), "0123456789");
}

TEST(FileResponseTest, AnEmptyFileHasAnEmptyBodyAndNoSatisfiableRange) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("empty", "").string();
  auto response = FileResponse::responseWithFile(path);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->contentLength(), 0u);
  EXPECT_EQ(test::readBody(*response).body(), "");
  // In an empty file, neither a range from offset 0 nor a one-byte suffix selects anything, though
  // the whole file is still served.
  EXPECT_EQ(FileResponse::responseWithFile(path, ByteRange{0, kNone}), nullptr);
  EXPECT_EQ(FileResponse::responseWithFile(path, ByteRange{kNone, 1}), nullptr);
}

TEST(FileResponseTest, ReadsAHundredKibibyteFileInPiecesOf32KiB) {
  tamsel::test::TempDir dir;
  const std::string content(100 * 1024, 'x');
  auto response = FileResponse::responseWithFile(dir.writeFile("big.bin", content).string());
  ASSERT_NE(response, nullptr);
  const auto outcome = test::readBody(*response);
  std::vector<std::size_t> sizes;
  for (const auto& piece : outcome.pieces) {
    sizes.push_back(piece.size());
  }
  // 100 KiB is 102400 bytes. Three full pieces of 32768 make 98304, which leaves 4096 for the last
  // piece.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 32768, 32768, 4096}));
  EXPECT_EQ(outcome.body(), content);
}

TEST(FileResponseTest, AFileThatShrinksWhileSentFailsInsteadOfEndingEarly) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("shrinking", std::string(100000, 's'));
  auto response = FileResponse::responseWithFile(path.string());
  ASSERT_NE(response, nullptr);
  // The file is cut after the response recorded a length of 100000. The reader gets the 40000
  // bytes that remain and then a failure, not a short body that looks complete.
  std::filesystem::resize_file(path, 40000);
  const auto outcome = test::readBody(*response);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.body().size(), 40000u);
}

TEST(FileResponseTest, RefusesAnythingButARegularFileAndNeverFollowsAFinalLink) {
  tamsel::test::TempDir dir;
  const auto file = dir.writeFile("real.txt", "data");
  const auto socketPath = dir.path() / "sock";
  // A bound Unix socket gives a path that exists but is not a regular file.
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink(file, dir.path() / "to-file");
  std::filesystem::create_symlink(dir.path(), dir.path() / "to-dir");
  std::filesystem::create_symlink(socketPath, dir.path() / "to-socket");
  // All of these are refused: the missing path, the socket, the directory reached through the
  // empty name, and the links to a directory or a socket. Even a link to a regular file gives no
  // response.
  for (const char* name : {"missing", "to-file", "to-dir", "to-socket", "sock", ""}) {
    EXPECT_EQ(FileResponse::responseWithFile((dir.path() / name).string()), nullptr) << name;
  }
  ::close(socketFd);

  // A file swapped for a link after the response was made is refused when it is opened.
  auto response = FileResponse::responseWithFile(file.string());
  ASSERT_NE(response, nullptr);
  // The path now names a link to another link, and performOpen fails with the POSIX code ELOOP.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir.path() / "to-dir", file);
  response->prepareForReading();
  Error error;
  EXPECT_FALSE(response->performOpen(&error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, ELOOP);
}

TEST(FileResponseTest, AFileSwappedForAFifoOrADirectoryIsRefusedWithoutBlocking) {
  tamsel::test::TempDir dir;
  const auto file = dir.writeFile("swapped", "data");
  struct Case {
    const char* name;
    void (*replace)(const std::filesystem::path&);
  };
  // Opening a FIFO for reading waits for a writer, so the open must not block. Both replacements
  // fail with a web server error, not a POSIX one.
  const Case cases[] = {
      {"fifo",
       [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"directory",
       [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = FileResponse::responseWithFile(file.string());
    ASSERT_NE(response, nullptr);
    std::filesystem::remove(file);
    c.replace(file);
    response->prepareForReading();
    Error error;
    EXPECT_FALSE(response->performOpen(&error));
    EXPECT_EQ(error.domain, kWebServerErrorDomain);
    // The replacement is removed and the regular file written again, so each case starts from the
    // same state.
    std::filesystem::remove(file);
    dir.writeFile("swapped", "data");
  }
}

TEST(FileResponseTest, AModificationTimeBeyondWhatADateHoldsIsHeldAtItsEnd) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("f", "x");
  // Early in the year 2400, later than a Date reaches (file systems keep such times; times
  // before a Date's start, 1677, are before what they keep).
  const timespec times[2] = {{0, 0}, {static_cast<time_t>(13569465600), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto response = FileResponse::responseWithFile(path.string());
  ASSERT_NE(response, nullptr);
  ASSERT_TRUE(response->lastModifiedDate().has_value());
  // A time past what a Date holds is clamped to within two seconds of Date::max().
  EXPECT_LE(Date::max() - *response->lastModifiedDate(), std::chrono::seconds(2));
}

TEST(FileResponseTest, AttachmentNamesTheFileInBothForms) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("r\xC3\xA9sum\xC3\xA9 \"\xE2\x82\xAC\" \xE6\x97\xA5.pdf", "%PDF");
  auto response = FileResponse::responseWithFile(path.string(), true);
  ASSERT_NE(response, nullptr);
  // The quoted filename= form puts "?" in place of what cannot go inside the quotes. filename*=
  // percent-encodes the UTF-8 bytes, spaces and quotes. The type comes from the .pdf extension.
  EXPECT_EQ(header(*response, "Content-Disposition"),
            "attachment; filename=\"r\xC3\xA9sum\xC3\xA9 ? ?.pdf\"; "
            "filename*=UTF-8''r%C3%A9sum%C3%A9%20%22%E2%82%AC%22%20%E6%97%A5.pdf");
  EXPECT_EQ(response->contentType(), "application/pdf");
  // Without the attachment flag, no Content-Disposition header is set.
  EXPECT_EQ(header(*FileResponse::responseWithFile(path.string()), "Content-Disposition"),
            std::nullopt);

  // A line break in a file name can never end the header line.
  const auto broken = dir.writeFile("a\r\nSet-Cookie: x", "");
  EXPECT_EQ(header(*FileResponse::responseWithFile(broken.string(), true), "Content-Disposition"),
            "attachment; filename=\"a??Set-Cookie: x\"; filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x");
}

TEST(FileResponseTest, TheEntityTagFollowsTheFileAcrossReplacementAndModification) {
  tamsel::test::TempDir dir;
  const auto path = dir.writeFile("f", "one");
  const auto first = FileResponse::responseWithFile(path.string());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The tag is the inode, the modification seconds and the nanoseconds, joined by slashes inside
  // double quotes.
  EXPECT_EQ(first->eTag(), "\"" + std::to_string(info.st_ino) + "/" +
                               std::to_string(info.st_mtim.tv_sec) + "/" +
                               std::to_string(info.st_mtim.tv_nsec) + "\"");
  // The last-modified date keeps the nanoseconds of the modification time.
  EXPECT_EQ(first->lastModifiedDate(), Date(std::chrono::duration_cast<Date::duration>(
                                           std::chrono::seconds(info.st_mtim.tv_sec) +
                                           std::chrono::nanoseconds(info.st_mtim.tv_nsec))));

  // Modified within the same second: only the nanoseconds differ.
  timespec times[2] = {info.st_atim, info.st_mtim};
  // The modulo keeps tv_nsec within 0 to 999999999, and tv_sec is left unchanged.
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto modified = FileResponse::responseWithFile(path.string());
  EXPECT_NE(modified->eTag(), first->eTag());

  // Replaced by a new file (new inode) with the same times.
  const auto other = dir.writeFile("g", "two");
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  // rename puts a different inode at the same path with the same times, so only the inode part of
  // the tag differs.
  std::filesystem::rename(other, path);
  const auto replaced = FileResponse::responseWithFile(path.string());
  EXPECT_NE(replaced->eTag(), modified->eTag());
}

}  // namespace
}  // namespace tamsel::http
