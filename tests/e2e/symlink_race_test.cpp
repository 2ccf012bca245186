// A directory of the served tree swapped again and again for a symbolic link out of it while
// requests run: the server must never answer with a file from outside the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/spawned_server.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::test {
namespace {

const std::string kFileServer = std::string(TAMSEL_BINARY_DIR) + "/examples/tamsel-fileserver";

TEST(SymlinkSwapRace, ServesNothingFromOutsideTheTree) {
  TempDir root;
  root.writeFile("d/passwd", "inside\n");
  root.writeFile("d/index.html", "index inside\n");
  std::filesystem::create_symlink("/etc", root.path() / "swap");
  const SpawnedServer server({kFileServer, "--root", root.path().string(), "--port", "0"}, {});
  ASSERT_FALSE(server.url().empty()) << server.output();
  const auto port =
      static_cast<std::uint16_t>(std::stoi(server.url().substr(server.url().rfind(':') + 1)));

  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const std::string directory = (root.path() / "d").string();
    const std::string link = (root.path() / "swap").string();
    // Bounded even if the requests hang: at most a minute of swapping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop && std::chrono::steady_clock::now() < end) {
      ::renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });

  int inside = 0;
  int refused = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < 4000 && std::chrono::steady_clock::now() < end; ++i) {
    RawClient client(port);
    ASSERT_TRUE(client.isConnected());
    const char* target = i % 2 == 0 ? "/d/passwd" : "/d/";
    client.send(std::string("GET ") + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::optional<ParsedResponse> response = parseResponse(client.readAll());
    ASSERT_TRUE(response.has_value());
    if (response->statusCode == 404) {
      ++refused;
      continue;
    }
    ASSERT_EQ(response->statusCode, 200) << target;
    ASSERT_EQ(response->body, i % 2 == 0 ? "inside\n" : "index inside\n") << target;
    ++inside;
  }
  stop = true;
  swapper.join();
  // Both states were met, so the race was really run.
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tamsel::test
