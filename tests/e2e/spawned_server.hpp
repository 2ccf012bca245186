#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace tamsel::test {

/// A server program run as a child process for end-to-end tests: started with its arguments
/// and extra environment, it is expected to print a line holding its "http://..." URL once it
/// listens. The child is stopped with SIGTERM (then SIGKILL after a deadline) when the object
/// dies.
class SpawnedServer {
 public:
  SpawnedServer(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                std::chrono::milliseconds startDeadline = std::chrono::seconds(20)) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> environmentCopy = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      environmentCopy.emplace_back(*variable);
    }
    std::vector<char*> envp;
    for (auto& variable : environmentCopy) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (pid_ > 0) {
      readUrl(startDeadline);
    }
  }

  ~SpawnedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Wait for the exit itself (a pidfd becomes readable then), at most 10 s.
      const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      pollfd fd{exited, POLLIN, 0};
      if (exited < 0 || ::poll(&fd, 1, 10000) <= 0) {
        ::kill(pid_, SIGKILL);
      }
      if (exited >= 0) {
        ::close(exited);
      }
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) {
      ::close(output_);
    }
  }
  SpawnedServer(const SpawnedServer&) = delete;
  SpawnedServer& operator=(const SpawnedServer&) = delete;

  /// Sends `signal` and waits at most `deadline` for the exit: the exit status as waitpid
  /// gives it, or nullopt when the server still runs (the destructor then ends it).
  std::optional<int> terminate(std::chrono::milliseconds deadline, int signal = SIGTERM) {
    if (pid_ <= 0) {
      return std::nullopt;
    }
    ::kill(pid_, signal);
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd fd{exited, POLLIN, 0};
    const bool ended = exited >= 0 && ::poll(&fd, 1, static_cast<int>(deadline.count())) > 0;
    if (exited >= 0) {
      ::close(exited);
    }
    int status = 0;
    if (!ended || ::waitpid(pid_, &status, 0) != pid_) {
      return std::nullopt;
    }
    pid_ = -1;
    return status;
  }

  /// The URL the server printed, without a trailing "/"; empty when it never printed one.
  const std::string& url() const { return url_; }
  /// Everything the server printed on standard output so far.
  const std::string& output() const { return printed_; }

  /// Waits for the next output line matching `pattern` (after those matched before) and returns
  /// its first group; nullopt when none came before `deadline`.
  std::optional<std::string> nextMatch(const std::regex& pattern,
                                       std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      std::smatch match;
      if (std::regex_search(printed_.cbegin() + static_cast<std::ptrdiff_t>(searched_),
                            printed_.cend(), match, pattern)) {
        searched_ += static_cast<std::size_t>(match.position(0) + match.length(0));
        return match[1];
      }
      const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd fd{output_, POLLIN, 0};
      if (remaining.count() <= 0 || ::poll(&fd, 1, static_cast<int>(remaining.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[512];
      const ssize_t count = ::read(output_, buffer, sizeof buffer);
      if (count <= 0) {
        return std::nullopt;
      }
      printed_.append(buffer, static_cast<std::size_t>(count));
    }
  }

 private:
  void readUrl(std::chrono::milliseconds deadline) {
    url_ = nextMatch(std::regex("(http://[^ \\n]+?)/?\\n"), deadline).value_or("");
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string printed_;
  std::size_t searched_ = 0;  // how much of printed_ earlier matches consumed
  std::string url_;
};

}  // namespace tamsel::test
