// A directory of a served tree swapped again and again for a symbolic link out of it while
// requests run: neither tamsel-fileserver nor the agent's GETFS may ever answer with what lies
// outside the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/spawned_server.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace tamsel::test {
namespace {

enum class Outcome { Inside, Refused, Outside };

class SymlinkSwapRace : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.writeFile("d/passwd", "inside\n");
    root_.writeFile("d/index.html", "index inside\n");
    std::filesystem::create_symlink("/etc", root_.path() / "swap");
  }

  /// Sends `request(i)` to the server on its own connection, again and again (bounded in count
  /// and time), while "d" and the link to /etc trade places; fails on any answer from outside.
  void race(const SpawnedServer& server, const std::function<std::string(int)>& request,
            const std::function<Outcome(int, const ParsedResponse&)>& judge) {
    ASSERT_FALSE(server.url().empty()) << server.output();
    const auto port =
        static_cast<std::uint16_t>(std::stoi(server.url().substr(server.url().rfind(':') + 1)));
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
      const std::string directory = (root_.path() / "d").string();
      const std::string link = (root_.path() / "swap").string();
      // Bounded even if the requests hang: at most a minute of swapping.
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!stop && std::chrono::steady_clock::now() < end) {
        ::renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      }
    });
    int inside = 0;
    int refused = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < end; ++i) {
      RawClient client(port);
      client.send(request(i));
      const std::optional<ParsedResponse> response = parseResponse(client.readAll());
      if (!response) {
        ADD_FAILURE() << "no response to request " << i;
        break;
      }
      const Outcome outcome = judge(i, *response);
      if (outcome == Outcome::Outside) {
        ADD_FAILURE() << "served from outside the tree:\n" << response->body;
        break;
      }
      ++(outcome == Outcome::Inside ? inside : refused);
    }
    stop = true;
    swapper.join();
    // Both states were met, so the race was really run.
    EXPECT_GT(inside, 0);
    EXPECT_GT(refused, 0);
  }

  TempDir root_;
};

TEST_F(SymlinkSwapRace, TheFileServerServesNothingFromOutsideItsRoot) {
  const SpawnedServer server({std::string(TAMSEL_BINARY_DIR) + "/examples/tamsel-fileserver",
                              "--root", root_.path().string(), "--port", "0"},
                             {});
  race(
      server,
      [](int i) {
        return std::string("GET ") + (i % 2 == 0 ? "/d/passwd" : "/d/") +
               " HTTP/1.1\r\nHost: localhost\r\n\r\n";
      },
      [](int i, const ParsedResponse& response) {
        if (response.statusCode == 404) {
          return Outcome::Refused;
        }
        const bool expected = response.statusCode == 200 &&
                              response.body == (i % 2 == 0 ? "inside\n" : "index inside\n");
        return expected ? Outcome::Inside : Outcome::Outside;
      });
}

TEST_F(SymlinkSwapRace, GetFSShowsNothingFromOutsideItsRoot) {
  const std::string root = root_.path().string();
  const SpawnedServer server({std::string(TAMSEL_BINARY_DIR) + "/shell/tamsel", "--headless",
                              "--port", "0", "--getfs-root", root},
                             {});
  race(
      server,
      [&](int i) {
        const std::string body = "command=GETFS&Path=" + root + (i % 2 == 0 ? "/d/passwd" : "/d");
        return "POST /QVTPrinterServer HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
               "application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
      },
      [&](int i, const ParsedResponse& response) {
        if (response.statusCode != 200) {
          return Outcome::Outside;
        }
        if (i % 2 == 0 && response.body == "inside\n") {
          return Outcome::Inside;
        }
        const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
        if (reply.is_discarded()) {
          return Outcome::Outside;  // a file, and not ours
        }
        if (reply["Code"] == "1") {
          return Outcome::Refused;
        }
        std::set<std::string> names;
        for (const auto& entry : reply["Data"]["FS"]) {
          names.insert(entry["Name"].get<std::string>());
        }
        return i % 2 == 1 && names == std::set<std::string>{"index.html", "passwd"}
                   ? Outcome::Inside
                   : Outcome::Outside;
      });
}

}  // namespace
}  // namespace tamsel::test
