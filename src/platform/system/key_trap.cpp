#include "platform/system/key_trap.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace mirudan::platform {

namespace {
volatile std::sig_atomic_t g_endKey = 0;
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_stopSignal = 0;
int g_wake[2] = {-1, -1};

void ensurePipe() {
  if (g_wake[0] >= 0) return;
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_wake[0] = g_wake[1] = -1;
  }
}
}  // namespace

void KeyTrap::markEndKey() { g_endKey = 1; }
bool KeyTrap::endKeyMarked() { return g_endKey != 0; }

void KeyTrap::markStop(int signal) {
  if (!g_stop) g_stopSignal = signal;
  g_stop = 1;
  if (g_wake[1] >= 0) {
    char b = 1;
    ssize_t r = write(g_wake[1], &b, 1);
    (void)r;
  }
}
bool KeyTrap::stopMarked() { return g_stop != 0; }
int KeyTrap::stopSignal() { return g_stopSignal; }

void KeyTrap::boundary() {
  if (g_endKey || g_stop) throw EndRequested{};
}

void KeyTrap::waitBoundary() {
  if (g_stop) throw EndRequested{};
}

int KeyTrap::wakeFd() {
  ensurePipe();
  return g_wake[0];
}

void KeyTrap::drainWake() {
  if (g_wake[0] < 0) return;
  char buf[64];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

void KeyTrap::reset() {
  g_endKey = 0;
  g_stop = 0;
  g_stopSignal = 0;
  drainWake();
}

}  // namespace mirudan::platform
