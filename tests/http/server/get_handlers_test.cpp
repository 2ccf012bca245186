/*
 * Serves a temporary directory tree through the server's GET handlers and checks the answers on
 * the wire: files, index files, directory listings, redirects for directories named without their
 * slash, byte ranges, cache headers, and refusal of symlinks and of paths that leave the tree. The
 * fixture builds the tree once per test. get sends the target exactly as given, so each test
 * controls its percent-encoding, and parses the answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/http/connection/wire_rig.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::http {
namespace {

using tamsel::test::ParsedResponse;
using tamsel::test::parseResponse;

class GetHandlersTest : public test::WireTest {
 protected:
  // The tree holds a space in a name, markup characters, dotfiles at two levels, a directory with
  // an index, a symlink to a file inside and a symlink to the separate outside_ tree.
  GetHandlersTest() {
    site_.writeFile("hello.txt", "0123456789");
    site_.writeFile("with space.txt", "spaced");
    site_.writeFile("<script>x&y.txt", "x");
    site_.writeFile(".hidden", "secret");
    site_.writeFile("sub/inner.txt", "inner");
    site_.writeFile("a dir/x.txt", "x");
    site_.writeFile("sub/.also-hidden", "");
    site_.writeFile("indexed/index.html", "<p>index</p>");
    outside_.writeFile("secret.txt", "outside");
    std::filesystem::create_symlink(site_.path() / "hello.txt", site_.path() / "link.txt");
    std::filesystem::create_symlink(outside_.path(), site_.path() / "escape");
  }

  /// GET of a raw request target (sent exactly as given).
  ParsedResponse get(const std::string& target, const std::string& extraHeaders = "") {
    // The target is pasted into the request line unaltered, so encoded dots, slashes and NUL bytes
    // reach the server as written.
    const auto response = parseResponse(
        exchange("GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extraHeaders + "\r\n"));
    if (!response) {
      ADD_FAILURE() << "no response to " << target;
      // Returns an empty ParsedResponse after recording the failure, so the caller's checks fail
      // instead of crashing.
      return {};
    }
    return *response;
  }

  tamsel::test::TempDir site_;
  tamsel::test::TempDir outside_;
};

TEST_F(GetHandlersTest, ServesFilesIndexesAndListingsUnderTheBasePath) {
  server_->addGETHandlerForBasePath("/site/", site_.path().string(), "index.html", 60, true);
  startServer();

  const auto file = get("/site/hello.txt");
  EXPECT_EQ(file.statusCode, 200);
  EXPECT_EQ(file.body, "0123456789");
  EXPECT_EQ(file.field("Accept-Ranges"), "bytes");
  EXPECT_EQ(file.field("Cache-Control"), "max-age=60, public");
  // %20 in the request is decoded to the space in the file name.
  EXPECT_EQ(get("/site/with%20space.txt").body, "spaced");

  // The index file is sent as it is, without the cache age.
  const auto index = get("/site/indexed/");
  EXPECT_EQ(index.body, "<p>index</p>");
  EXPECT_EQ(index.field("Cache-Control"), "no-cache");

  const auto listing = get("/site/");
  EXPECT_EQ(listing.statusCode, 200);
  EXPECT_EQ(listing.field("Cache-Control"), "max-age=60, public");
  const std::string& page = listing.body;
  // Each entry is an li element; directories get a trailing slash in both the href and the text.
  EXPECT_NE(page.find("<li><a href=\"hello.txt\">hello.txt</a></li>\n"), std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"with%20space.txt\">with space.txt</a></li>\n"),
            std::string::npos);
  EXPECT_NE(page.find("<li><a href=\"sub/\">sub/</a></li>\n"), std::string::npos);
  // A name that looks like markup is escaped in the link and in the text.
  EXPECT_NE(page.find("<li><a href=\"%3Cscript%3Ex%26y.txt\">&lt;script&gt;x&amp;y.txt</a></li>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // Dotfiles are left out of listings.
  EXPECT_EQ(page.find("hidden"), std::string::npos);
  // Links are neither files nor directories: not listed.
  EXPECT_EQ(page.find("link.txt"), std::string::npos);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));

  const auto subdirectory = get("/site/sub/");
  EXPECT_NE(subdirectory.body.find("inner.txt"), std::string::npos);
  EXPECT_EQ(subdirectory.body.find("also-hidden"), std::string::npos);

  // The base path is matched with its letter case.
  EXPECT_NE(get("/SITE/hello.txt").statusCode, 200);
}

TEST_F(GetHandlersTest, ADirectoryWithoutItsSlashIsRedirectedToIt) {
  server_->addGETHandlerForBasePath("/site/", site_.path().string(), "index.html", 60, true);
  startServer();
  // A directory without its trailing slash gets a 301 to the same path with the slash; the query
  // and the percent-encoding are kept.
  for (const auto& [target, location] :
       {std::pair{"/site/sub", "/site/sub/"},
        {"/site/indexed?x=1", "/site/indexed/?x=1"},
        {"/site/a%20dir", "/site/a%20dir/"}}) {
    const auto redirect = get(target);
    EXPECT_EQ(redirect.statusCode, 301) << target;
    EXPECT_EQ(redirect.field("Location"), location) << target;
  }
  // The tree's own root is reached through the base path, slash included.
  EXPECT_EQ(get("/site/").statusCode, 200);
}

TEST_F(GetHandlersTest, NothingOutsideTheTreeIsEverServed) {
  // The tree is rooted at sub, so hello.txt lies just outside it; a body of "0123456789" would
  // mean a path escaped the tree.
  server_->addGETHandlerForBasePath("/", (site_.path() / "sub").string(), std::nullopt, 0, true);
  startServer();
  // Dot segments, plain and percent-encoded in either letter case, an encoded slash, and an
  // encoded NUL byte.
  const char* targets[] = {
      "/../hello.txt",      "/%2e%2e/hello.txt", "/%2E%2E%2Fhello.txt", "/..%2fhello.txt",
      "/x/../../hello.txt", "/./inner.txt",      "/%00inner.txt",
  };
  for (const char* target : targets) {
    const auto response = get(target);
    // Refused by the handler (404) or already by the connection (400); never served.
    EXPECT_TRUE(response.statusCode == 404 || response.statusCode == 400)
        << target << " answered " << response.statusCode;
    EXPECT_EQ(response.body.find("0123456789"), std::string::npos) << target;
  }
}

TEST_F(GetHandlersTest, LinksAndMissingItemsAre404) {
  server_->addGETHandlerForBasePath("/", site_.path().string(), std::nullopt, 0, true);
  startServer();
  EXPECT_EQ(get("/link.txt").statusCode, 404);
  // A symlink to a directory outside the tree is refused both for a file below it and for its
  // listing.
  EXPECT_EQ(get("/escape/secret.txt").statusCode, 404);
  EXPECT_EQ(get("/escape/").statusCode, 404);
  EXPECT_EQ(get("/missing").statusCode, 404);
  const auto unsatisfiable = get("/hello.txt", "Range: bytes=20-\r\n");
  EXPECT_EQ(unsatisfiable.statusCode, 416);
  EXPECT_EQ(unsatisfiable.field("Content-Range"), "bytes */10");

  // Range ends are inclusive: 2-4 is three bytes, "234".
  const auto partial = get("/hello.txt", "Range: bytes=2-4\r\n");
  EXPECT_EQ(partial.statusCode, 206);
  EXPECT_EQ(partial.field("Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(partial.body, "234");

  // A range whose last position is before its first is ignored: the whole file.
  const auto backwards = get("/hello.txt", "Range: bytes=5-1\r\n");
  EXPECT_EQ(backwards.statusCode, 200);
  EXPECT_EQ(backwards.field("Content-Range"), std::nullopt);
  EXPECT_EQ(backwards.body, "0123456789");
}

TEST_F(GetHandlersTest, SingleFileAndStaticDataHandlers) {
  const std::string file = (site_.path() / "hello.txt").string();
  server_->addGETHandlerForPathFilePath("/download", file, true, 0, true);
  server_->addGETHandlerForPathFilePath("/plain", file, false, 30, false);
  server_->addGETHandlerForPathStaticData("/static", "fixed bytes", "text/x-test", 5);
  // The count is taken before the next registration, which is refused and adds nothing.
  const auto handlerCount = server_->handlers()->size();
  server_->addGETHandlerForBasePath("/no-trailing-slash", site_.path().string(), {}, 0, false);
  EXPECT_EQ(server_->handlers()->size(), handlerCount);
  startServer();

  // The path matches in another letter case. The suffix range -3 means the last three bytes,
  // "789".
  const auto download = get("/DOWNLOAD", "Range: bytes=-3\r\n");
  EXPECT_EQ(download.statusCode, 206);
  EXPECT_EQ(download.body, "789");
  EXPECT_EQ(download.field("Content-Disposition"),
            "attachment; filename=\"hello.txt\"; filename*=UTF-8''hello.txt");
  const auto pastTheEnd = get("/download", "Range: bytes=50-60\r\n");
  EXPECT_EQ(pastTheEnd.statusCode, 416);
  EXPECT_EQ(pastTheEnd.field("Content-Range"), "bytes */10");
  // A range whose last position is before its first is ignored: the whole file.
  EXPECT_EQ(get("/download", "Range: bytes=5-1\r\n").statusCode, 200);

  const auto plain = get("/plain", "Range: bytes=0-1\r\n");
  // This handler ignores Range headers, so the whole file comes back with status 200 and no
  // Accept-Ranges.
  EXPECT_EQ(plain.statusCode, 200);
  EXPECT_EQ(plain.body, "0123456789");
  EXPECT_EQ(plain.field("Accept-Ranges"), std::nullopt);
  EXPECT_EQ(plain.field("Cache-Control"), "max-age=30, public");

  const auto data = get("/static");
  EXPECT_EQ(data.body, "fixed bytes");
  EXPECT_EQ(data.field("Content-Type"), "text/x-test");
  EXPECT_EQ(data.field("Cache-Control"), "max-age=5, public");
}

}  // namespace
}  // namespace tamsel::http
