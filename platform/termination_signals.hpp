#pragma once

#include <csignal>

namespace tamsel::platform {

class MainLoop;

/// While alive, SIGTERM and SIGINT end a run instead of the process: each clears the
/// process-wide run flag and writes one newline to standard output. Construction sets the
/// flag and installs the handlers (SIGTERM first); destruction puts the previous handlers
/// back (SIGINT first).
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  /// False when a handler could not be installed (any installed one is put back on
  /// destruction all the same).
  bool installed() const { return installed_; }
  /// Runs `loop` until a termination signal has arrived: one task or a tenth of a second at
  /// a time, so a signal ends the run within about a tenth of a second.
  void runUntilSignalled(MainLoop& loop) const;
  /// Runs every task of `loop` that is ready, without waiting.
  static void drain(MainLoop& loop);

 private:
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
  bool termInstalled_ = false;
  bool intInstalled_ = false;
  bool installed_ = false;
};

}  // namespace tamsel::platform
