/*
 * Makes SIGTERM and SIGINT end a main-loop run instead of the process. The handler clears an
 * atomic flag that runUntilSignalled polls between short slices of the loop. The constructor sets
 * the flag before installing the handlers, and the destructor restores the saved actions in
 * reverse order.
 */
#include "platform/termination_signals.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/main_loop.hpp"

namespace tamsel::platform {
namespace {

// One flag for the whole process, shared by every run.
std::atomic<bool> runFlag{false};
// The handler may only touch a lock-free atomic, so this is checked at compile time.
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is written by a signal handler");

extern "C" void stopRunning(int) {
  // The interrupted code may be about to read errno, which a failing write would change.
  const int savedErrno = errno;
  runFlag.store(false);
  // write is async-signal-safe. Its result is ignored on purpose.
  const ssize_t written = ::write(STDOUT_FILENO, "\n", 1);
  static_cast<void>(written);
  errno = savedErrno;
}

bool install(int signal, struct sigaction* previous) {
  struct sigaction action {};
  // sa_flags stays zero, so without SA_RESTART, blocking calls interrupted by the signal fail with
  // EINTR.
  action.sa_handler = stopRunning;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, previous) == 0;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  runFlag.store(true);
  termInstalled_ = install(SIGTERM, &previousTerm_);
  // SIGINT is tried only after SIGTERM succeeded.
  intInstalled_ = termInstalled_ && install(SIGINT, &previousInt_);
  installed_ = termInstalled_ && intInstalled_;
}

TerminationSignals::~TerminationSignals() {
  if (intInstalled_) {
    ::sigaction(SIGINT, &previousInt_, nullptr);
  }
  if (termInstalled_) {
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
  }
}

void TerminationSignals::runUntilSignalled(MainLoop& loop) const {
  // When not installed, it returns at once, since no signal could stop it.
  while (installed_ && runFlag.load()) {
    loop.runOneFor(std::chrono::milliseconds(100));
  }
}

void TerminationSignals::drain(MainLoop& loop) {
  // Loops for as long as runOneFor reports true.
  while (loop.runOneFor(std::chrono::milliseconds(0))) {
  }
}

}  // namespace tamsel::platform
