#include "platform/log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/discovery_rigs.hpp"

namespace tamsel::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StrEq;

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    savedLevel_ = logLevel();
    setLogSinkForTesting([this](LogLevel level, std::string_view message) {
      lines_.emplace_back(level, std::string(message));
    });
  }
  void TearDown() override {
    setLogSinkForTesting(nullptr);
    setLogLevel(savedLevel_);
  }

  int savedLevel_ = 0;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

TEST_F(Log, WritesOnlyMessagesAtOrAboveTheMinimumLevel) {
  struct Case {
    int minimum;
    std::vector<LogLevel> written;
  };
  const Case cases[] = {
      {2, {LogLevel::Info, LogLevel::Warning, LogLevel::Error}},  // the default
      {4, {LogLevel::Error}},
      {0, {LogLevel::Debug, LogLevel::Verbose, LogLevel::Info, LogLevel::Warning, LogLevel::Error}},
      {5, {}},
      {-3,
       {LogLevel::Debug, LogLevel::Verbose, LogLevel::Info, LogLevel::Warning, LogLevel::Error}},
  };
  for (const Case& c : cases) {
    lines_.clear();
    setLogLevel(c.minimum);
    TAMSEL_LOG(Debug, "d");
    TAMSEL_LOG(Verbose, "v");
    TAMSEL_LOG(Info, "i");
    TAMSEL_LOG(Warning, "w");
    TAMSEL_LOG(Error, "e");
    std::vector<LogLevel> written;
    for (const auto& line : lines_) {
      written.push_back(line.first);
    }
    EXPECT_EQ(written, c.written) << "minimum " << c.minimum;
  }
}

TEST_F(Log, EvaluatesNoArgumentsBelowTheMinimum) {
  setLogLevel(3);
  int evaluations = 0;
  auto counted = [&evaluations] { return ++evaluations; };
  TAMSEL_LOG(Info, "%d", counted());
  EXPECT_EQ(evaluations, 0);
  TAMSEL_LOG(Warning, "%d", counted());
  EXPECT_EQ(evaluations, 1);
}

TEST_F(Log, PassesFinishedTextThroughUnchanged) {
  TAMSEL_LOG(Info, "%s", "100% of %s and %d");
  TAMSEL_LOG(Info, "%s %d %%", std::string(5000, 'x').c_str(), 7);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].second, "100% of %s and %d");
  EXPECT_EQ(lines_[1].second, std::string(5000, 'x') + " 7 %");
}

// The writer tests run in a child process: whether standard error is a terminal is decided
// once per process, and the child sets up its own standard error first.
class LogWriterDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs `body` with standard error on a new pseudo-terminal, then copies what arrived at the
// terminal (line ends as the terminal makes them, "\r\n") to the original standard error. A
// reader drains the terminal meanwhile so that writers never block on a full buffer.
template <typename Body>
void onTerminal(Body body) {
  static constexpr std::string_view kEnd = "#end\r\n";
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    _exit(2);
  }
  const int original = dup(STDERR_FILENO);
  dup2(slave, STDERR_FILENO);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!received.ends_with(kEnd) && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{master, POLLIN, 0};
      if (poll(&readable, 1, 100) <= 0) {
        continue;
      }
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
  });
  body();
  (void)!write(STDERR_FILENO, "#end\n", 5);
  reader.join();
  if (!received.ends_with(kEnd)) {
    _exit(3);
  }
  received.resize(received.size() - kEnd.size());
  (void)!write(original, received.data(), received.size());
  _exit(0);
}

bool writeFile(const char* path, const std::string& text) {
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fputs(text.c_str(), file) >= 0;
  return std::fclose(file) == 0 && written;
}

// Gives this process a system log of its own: in a private mount namespace (inside a user
// namespace when not root), /dev becomes an empty file system holding only the datagram socket
// that syslog(3) sends to. Returns that socket, or -1 when this process may not do so. Call it
// from a single-threaded child process only.
int bindPrivateSystemLog() {
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !writeFile("/proc/self/uid_map", "0 " + uid + " 1") ||
        !writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/gid_map", "0 " + gid + " 1")) {
      return -1;
    }
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tamsel-test", "/dev", "tmpfs", 0, "mode=0755") != 0) {
    return -1;
  }
  const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (log < 0 || bind(log, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return -1;
  }
  return log;
}

// Why no private system log can be made here, if none can.
std::optional<std::string> privateSystemLogUnavailable() {
  const pid_t child = fork();
  if (child == 0) {
    _exit(bindPrivateSystemLog() >= 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "no private system log: this process may not make a mount namespace with its own /dev";
  }
  return std::nullopt;
}

// Writes "--" and then one "PRIORITY TEXT" line per message the private system log received
// to standard error. syslog(3) sends before it returns, so every message is already queued.
void reportSystemLog(int log) {
  std::string report = "--\n";
  char datagram[8192];
  ssize_t got = 0;
  while ((got = recv(log, datagram, sizeof datagram, MSG_DONTWAIT)) > 0) {
    // "<PRIORITY>TIMESTAMP tamsel[PID]: TEXT"
    const std::string_view message(datagram, static_cast<std::size_t>(got));
    const std::size_t priorityEnd = message.find('>');
    const std::size_t text = message.find("]: ");
    if (!message.starts_with('<') || priorityEnd == std::string_view::npos ||
        text == std::string_view::npos) {
      report.append("malformed ").append(message).append("\n");
      continue;
    }
    report.append(message.substr(1, priorityEnd - 1))
        .append(" ")
        .append(message.substr(text + 3))
        .append("\n");
  }
  (void)!write(STDERR_FILENO, report.data(), report.size());
}

TEST_F(LogWriterDeathTest, StartsAtInfo) {
  EXPECT_EXIT(_exit(logLevel() == static_cast<int>(LogLevel::Info) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LogWriterDeathTest, WritesLevelledLinesToATerminal) {
  EXPECT_EXIT(onTerminal([] {
                logWrite(LogLevel::Info, "Server started 100%");
                logWrite(LogLevel::Error, "broken");
                logWrite(LogLevel::Verbose, "");
              }),
              ::testing::ExitedWithCode(0),
              "^\\[INFO\\] Server started 100%\r\n\\[ERROR\\] broken\r\n\\[VERBOSE\\] \r\n$");
}

TEST_F(LogWriterDeathTest, WritesNothingToStandardErrorWhenItIsNotATerminal) {
  // A death test's standard error is a pipe to the parent.
  EXPECT_EXIT(
      {
        logWrite(LogLevel::Error, "must not appear");
        (void)!write(STDERR_FILENO, "done", 4);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), Not(HasSubstr("must not appear")));
}

// Under a service manager standard error is the journal's stream, a pipe or a file, not a
// terminal: warnings and errors must still reach the system log, with their priority.
TEST_F(LogWriterDeathTest, SendsWarningsAndErrorsToTheSystemLogWhenNotOnATerminal) {
  TAMSEL_REQUIRE_SERVICE(privateSystemLogUnavailable());
  // LOG_USER with LOG_ERR is 11, with LOG_WARNING 12.
  EXPECT_EXIT(
      {
        const int log = bindPrivateSystemLog();
        logWrite(LogLevel::Debug, "debug");
        logWrite(LogLevel::Verbose, "[::1:47838] ::1:50000 200 \"POST /\" (10 | 20)");
        logWrite(LogLevel::Info, "Server started");
        logWrite(LogLevel::Warning, "slow client\r\nnext");
        logWrite(LogLevel::Error, "broken 100% %s");
        reportSystemLog(log);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      StrEq("--\n12 [WARNING] slow client  next\n11 [ERROR] broken 100% %s\n"));
}

TEST_F(LogWriterDeathTest, WritesTheApplicationLogAsOneLinePerMessage) {
  EXPECT_EXIT(
      {
        appLog("Avvio server");
        appLog("two\nlines\r\nhere");
        appLog("100% %s %n");
        appLog("");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), StrEq("Avvio server\ntwo lines  here\n100% %s %n\n\n"));
}

// A service manager that collects standard error into the journal names that stream in
// JOURNAL_STREAM; the system log's copy already lands there, so a second copy is not written.
TEST_F(LogWriterDeathTest, WritesTheApplicationLogToTheJournalOnce) {
  TAMSEL_REQUIRE_SERVICE(privateSystemLogUnavailable());
  // LOG_USER with LOG_NOTICE is 13.
  EXPECT_EXIT(
      {
        const int log = bindPrivateSystemLog();
        struct stat standardError {};
        fstat(STDERR_FILENO, &standardError);
        const std::string journal =
            std::to_string(standardError.st_dev) + ":" + std::to_string(standardError.st_ino);
        setenv("JOURNAL_STREAM", journal.c_str(), 1);
        appLog("Visita http://localhost:47838/ nel tuo browser");
        setenv("JOURNAL_STREAM", (journal + "1").c_str(), 1);
        appLog("Avvio server");
        reportSystemLog(log);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      StrEq("Avvio server\n--\n13 Visita http://localhost:47838/ nel tuo browser\n"
            "13 Avvio server\n"));
}

TEST_F(LogWriterDeathTest, KeepsLinesFromConcurrentThreadsWhole) {
  static constexpr auto message = [](int thread, int line) {
    return formatMessage("thread %d line %03d ", thread, line) +
           std::string(40, static_cast<char>('a' + thread));
  };
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  EXPECT_EXIT(
      onTerminal([] {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
          writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
              logWrite(LogLevel::Warning, message(t, i));
            }
          });
        }
        for (std::thread& writer : writers) {
          writer.join();
        }
      }),
      ::testing::ExitedWithCode(0), ::testing::Truly([](const std::string& output) {
        // Every line must be exactly one whole message.
        std::size_t count = 0;
        std::size_t start = 0;
        while (start < output.size()) {
          const std::size_t end = output.find("\r\n", start);
          int t = -1;
          int i = -1;
          if (end == std::string::npos ||
              std::sscanf(output.c_str() + start, "[WARNING] thread %d line %d", &t, &i) != 2 ||
              output.substr(start, end - start) != "[WARNING] " + message(t, i)) {
            return false;
          }
          ++count;
          start = end + 2;
        }
        return count == kThreads * kLines;
      }));
}

}  // namespace
}  // namespace tamsel::platform
