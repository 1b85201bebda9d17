// The whole records the open output files still hold, kept where the abrupt
// end of the program (a second stop signal, a crash) can write them.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace mirudan::platform {

struct PendingSlot;

// One output file's place in that list. The place is taken when the file
// is opened and given back when it is closed; the signal handler reads the
// places (writePendingOutput(), files.h), the program writes them.
class PendingOutput {
 public:
  // Takes a free place for `fd`; with none free the file's records are not
  // kept for the abrupt end.
  explicit PendingOutput(int fd);
  ~PendingOutput() { release(); }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // The bytes stay in place until the next call.
  void set(std::string_view wholeRecords);
  // Nothing pending: the bytes were written, or are given up.
  void clear();
  void release();

 private:
  PendingSlot* slot_ = nullptr;
};

// The stop signals held back while a write and the giving up of its pending
// bytes happen, so that the abrupt end sees either both or neither.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace mirudan::platform
