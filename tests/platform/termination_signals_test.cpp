/*
 * Tests that the SIGTERM handler installed by TerminationSignals leaves errno as it found it, even
 * when its own write to standard output fails.
 */
#include "platform/termination_signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tamsel::platform {
namespace {

TEST(TerminationSignalsTest, HandlerKeepsTheInterruptedErrnoWhenItsWriteFails) {
  // Standard output opened for reading only: the handler's newline cannot be written.
  const int savedOutput = ::dup(STDOUT_FILENO);
  ASSERT_GE(savedOutput, 0);
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  // A read-only /dev/null now sits at descriptor 1, so any write there fails. The saved duplicate
  // restores the real standard output afterwards.
  ASSERT_EQ(::dup2(readOnly, STDOUT_FILENO), STDOUT_FILENO);

  int errnoAfterSignal = 0;
  {
    const TerminationSignals signals;
    EXPECT_TRUE(signals.installed());
    // ENOENT is a marker value. raise runs the handler before it returns, so errno read right
    // after shows whether the handler restored it.
    errno = ENOENT;
    ::raise(SIGTERM);
    errnoAfterSignal = errno;
  }

  ::dup2(savedOutput, STDOUT_FILENO);
  ::close(savedOutput);
  ::close(readOnly);
  EXPECT_EQ(errnoAfterSignal, ENOENT);
}

}  // namespace
}  // namespace tamsel::platform
