// The key trap: F10, the end-of-run key, and the stop requests that end a run
// the same way (SIGINT, SIGTERM, SIGHUP, SIGQUIT, closing the window).
//
// Pressing F10 or asking for a stop only marks it; the system asks at each
// step boundary whether the run is to end, and the end-of-run steps then run
// instead of the next step. The program makes one trap for its run and hands
// it to whatever marks it or asks it; a test makes its own.
#pragma once

#include <csignal>

namespace mirudan::platform {

// Thrown at a step boundary when the run is to end. Caught by run control,
// which runs the end-of-run steps.
struct EndRequested {};

class KeyTrap {
 public:
  KeyTrap();
  ~KeyTrap();
  KeyTrap(const KeyTrap&) = delete;
  KeyTrap& operator=(const KeyTrap&) = delete;

  // F10 was pressed. A second press has no effect of its own.
  void markEndKey() { endKey_ = true; }
  bool endKeyMarked() const { return endKey_; }

  // A stop was asked for: a signal number, or 0 for the closed window. The
  // first stop's number is kept. Wakes a wait that is in progress.
  void markStop(int signal);
  bool stopMarked() const { return stop_->marked != 0; }
  int stopSignal() const { return stop_->signal; }

  // A step boundary: throws EndRequested when F10 was pressed or a stop was
  // asked for.
  void boundary() const;

  // The wait for a record is a step boundary for stops, not for F10: F10 is
  // honoured once the record has arrived.
  void waitBoundary() const;

  // The file descriptor that becomes readable when a stop is marked (the read
  // end of a self-pipe), for the platform's wait.
  int wakeFd() const { return wake_[0]; }
  void drainWake();

  // From now on the stop signals mark this trap: the program's trap, before
  // the signal handlers are installed. A stop marked on it before is kept.
  void receiveSignals();

  // For a signal handler: marks the stop in the trap that receives signals
  // (async-signal-safe). False when a stop was marked already.
  static bool markSignal(int signal);

 private:
  // A stop mark as a signal handler may set it.
  struct StopFlag {
    volatile std::sig_atomic_t marked = 0;
    volatile std::sig_atomic_t signal = 0;
    volatile std::sig_atomic_t wakeFd = -1;  // the write end to wake a wait
  };
  static bool mark(StopFlag& flag, int signal);
  // The stop mark the signal handlers reach: the only state kept outside a
  // trap, since a handler can reach nothing else.
  static StopFlag signalled_;

  bool endKey_ = false;
  StopFlag own_;
  StopFlag* stop_ = &own_;  // own_, or signalled_ once signals are received
  int wake_[2] = {-1, -1};
};

}  // namespace mirudan::platform
