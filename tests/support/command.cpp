/*
 * Runs an external program for tests with posix_spawnp, with no shell. Its standard output and
 * error come back through two pipes, read with poll until both close or a deadline passes. The
 * child is then reaped and its exit code recorded. commandExists separately searches PATH for an
 * executable of a given name.
 */
#include "tests/support/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace tamsel::test {

namespace {

// Closes a pipe end once and forgets it.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandResult result;
  // Nothing to run: the default result keeps exitCode -1 and empty output.
  if (argv.empty()) {
    return result;
  }
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of the child. The dup2 file actions still give the child
  // descriptors 1 and 2, because dup2 clears the flag. If the second pipe fails, its array stays
  // at -1, so only the first pair needs closing.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    closeFd(outPipe[0]);
    closeFd(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null makes a child that reads it see end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<char*> args;
  for (const auto& arg : argv) {
    // posix_spawnp takes non-const char pointers. The strings are only read, and argv outlives the
    // spawn.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends, or reads would never see end of file and the loop would
  // run until the timeout.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  // Spawning failed, so there is no child to wait for, and exitCode stays -1.
  if (spawned != 0) {
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.standardOutput, &result.standardError};
  // Each stream is closed and set to -1 on end of file or error. poll ignores negative
  // descriptors, so the loop ends once both are -1.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed. The remaining pipes are closed below, waitpid reaps
    // it, and exitCode stays -1.
    if (remaining.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // The timeout is the time left, recomputed each round. A poll interrupted by a signal simply
    // goes round again.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(remaining.count()));
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // revents also reports POLLHUP, so a pipe whose writer closed is read once more and returns
      // 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[8192];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (count > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& descriptor : fds) {
    closeFd(descriptor.fd);
  }
  int status = 0;
  // Retrying on EINTR makes sure the child is reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal or by the timeout leaves exitCode at -1; for example, exit(3) gives
  // 3.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// With PATH unset, "/usr/bin:/bin" is searched instead. Each directory is joined to the name with
// "/" and tested for execute permission.
bool commandExists(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (::access((directory + "/" + name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace tamsel::test
