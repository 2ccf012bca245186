// A server whose process runs out of descriptors must neither spin on the accept that keeps
// failing nor stop accepting for good: it waits at the limit, and serves again once
// descriptors are freed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/error.hpp>
#include <chrono>
#include <ctime>
#include <vector>

#include "http/responses/data_response.hpp"
#include "tests/http/connection/wire_rig.hpp"

namespace tamsel::http {
namespace {

using namespace std::chrono_literals;

std::size_t openDescriptors() {
  std::size_t count = 0;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (::readdir(directory) != nullptr) {
      ++count;
    }
    ::closedir(directory);
  }
  return count;  // counts ".", ".." and the directory's own descriptor: a little high
}

std::chrono::duration<double> processCPUTime() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// Lowers the soft descriptor limit of this process while it lives.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
  LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;
  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

class DescriptorExhaustionTest : public test::WireTest {};

TEST_F(DescriptorExhaustionTest, AtTheLimitTheAcceptLoopWaitsAndServesOnceDescriptorsAreFree) {
  server_->addDefaultHandlerForMethod("GET", requestClass<Request>(), [](std::shared_ptr<Request>) {
    return DataResponse::responseWithText("ok");
  });
  startServer({{"IdleTimeout", 60.0}, {"RequestHeadTimeout", 60.0}});
  ASSERT_NE(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n").find("ok"), std::string::npos);
  // The undefined-behaviour checker trusts an object's type only after reading its memory
  // through a pipe of its own, which it cannot open at the limit: every path the server
  // takes there is taken once before, so that the checker already knows the types on it.
  // The served request above is one; a client leaving without a word and an accept
  // failure's message are the others.
  {
    const tamsel::test::RawClient silent(port_);
    ASSERT_TRUE(silent.isConnected());
  }
  ASSERT_NE(log_.waitFor("No data received", 10s), "");
  static_cast<void>(asio::error_code(EMFILE, asio::system_category()).message());

  // The clients' sockets exist before the limit is lowered, so that only the server's
  // accepts meet it: eight of them succeed, the rest wait in the backlog.
  constexpr std::size_t kRoom = 8;
  std::vector<int> clients;
  for (std::size_t i = 0; i < 3 * kRoom; ++i) {
    clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(clients.back(), 0);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    const LoweredDescriptorLimit limit(openDescriptors() + kRoom);
    ASSERT_TRUE(limit.lowered());
    for (const int fd : clients) {
      ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_NE(log_.waitFor("Too many open files", 10s), "") << "the accepts never met the limit";

    // At the limit the process stays nearly idle: an accept loop retrying at once would
    // keep a core busy.
    const auto cpuBefore = processCPUTime();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);  // the span measured, not a wait for an event
    const double cpu = (processCPUTime() - cpuBefore).count();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu / wall, 0.2) << cpu << " s of CPU in " << wall << " s at the limit";

    // Freed descriptors are used again: every waiting client ends, and a new one is served,
    // still under the lowered limit.
    for (const int fd : clients) {
      ::close(fd);
    }
    clients.clear();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string answer;
    while (answer.find("ok") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      answer = exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    }
    EXPECT_NE(answer.find("ok"), std::string::npos) << answer;
  }
  EXPECT_NE(exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n").find("ok"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::http
