/*
 * Records stop requests in a flag and turns them into EndRequested at the boundaries, so that a
 * signal handler only stores numbers and writes one byte to a pipe. stop_ picks the trap's own
 * flag or the shared one; until receiveSignals() has run, markSignal() does not reach the trap.
 */
#include "platform/system/key_trap.h"

#include <fcntl.h>
#include <unistd.h>

namespace mirudan::platform {

KeyTrap::StopFlag KeyTrap::signalled_;

KeyTrap::KeyTrap() {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
  }
  own_.wakeFd = wake_[1];
}

KeyTrap::~KeyTrap() {
  // A signal that comes later wakes nothing.
  if (stop_ == &signalled_) signalled_.wakeFd = -1;
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

bool KeyTrap::mark(StopFlag& flag, int signal) {
  const bool first = flag.marked == 0;
  if (first) flag.signal = signal;
  // Set after the number, so that code which sees the mark finds the first signal's number in
  // place.
  flag.marked = 1;
  const int fd = flag.wakeFd;
  if (fd >= 0) {
    char b = 1;
    ssize_t r = ::write(fd, &b, 1);
    (void)r;
  }
  return first;
}

void KeyTrap::markStop(int signal) { mark(*stop_, signal); }

bool KeyTrap::markSignal(int signal) { return mark(signalled_, signal); }

void KeyTrap::receiveSignals() {
  // A stop marked before has already written its wake-up to this trap's pipe.
  if (own_.marked && !signalled_.marked) {
    signalled_.signal = own_.signal;
    signalled_.marked = 1;
  }
  signalled_.wakeFd = wake_[1];
  stop_ = &signalled_;
}

void KeyTrap::boundary() const {
  if (endKey_ || stopMarked()) throw EndRequested{};
}

void KeyTrap::waitBoundary() const {
  if (stopMarked()) throw EndRequested{};
}

void KeyTrap::drainWake() {
  if (wake_[0] < 0) return;
  char buf[64];
  // The pipe is opened with O_NONBLOCK, so read() fails once it is empty and ends the loop instead
  // of waiting.
  while (::read(wake_[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace mirudan::platform
