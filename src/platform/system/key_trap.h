// The key trap: F10, the end-of-run key, and the stop requests that end a run
// the same way (SIGINT, SIGTERM, SIGHUP, SIGQUIT, closing the window).
//
// Pressing F10 or asking for a stop only marks it; the system asks at each
// step boundary whether the run is to end, and the end-of-run steps then run
// instead of the next step.
#pragma once

namespace mirudan::platform {

// Thrown at a step boundary when the run is to end. Caught by run control,
// which runs the end-of-run steps.
struct EndRequested {};

class KeyTrap {
 public:
  // F10 was pressed. A second press has no effect of its own.
  static void markEndKey();
  static bool endKeyMarked();

  // A stop was asked for: a signal number, or 0 for the closed window.
  // Async-signal-safe; wakes a wait that is in progress.
  static void markStop(int signal);
  static bool stopMarked();
  static int stopSignal();

  // A step boundary: throws EndRequested when F10 was pressed or a stop was
  // asked for.
  static void boundary();

  // The wait for a record is a step boundary for stops, not for F10: F10 is
  // honoured once the record has arrived.
  static void waitBoundary();

  // The file descriptor that becomes readable when a stop is marked (the read
  // end of a self-pipe), for the platform's wait. Created on first use.
  static int wakeFd();
  static void drainWake();

  // Forget every mark; for tests that run several runs in one process.
  static void reset();
};

}  // namespace mirudan::platform
