#include "program/signals.h"

#include <unistd.h>

#include <csignal>

#include "devices/display/display.h"
#include "platform/system/files.h"
#include "platform/system/key_trap.h"

namespace mirudan::platform {

namespace {

volatile std::sig_atomic_t g_atOnce = 0;

void onStop(int signal) {
  if (g_atOnce || !KeyTrap::markSignal(signal)) {
    // The finished records still held go out first, whole.
    writePendingOutput();
    emergencyRestore();
    _exit(128 + signal);
  }
}

void onCrash(int signal) {
  writePendingOutput();
  emergencyRestore();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install(int signal, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait is woken to look at the mark
  sigaction(signal, &sa, nullptr);
}

}  // namespace

void installSignalHandlers(KeyTrap& trap) {
  trap.receiveSignals();  // the stops mark this trap before any signal can come
  install(SIGINT, onStop);
  install(SIGTERM, onStop);
  install(SIGHUP, onStop);
  install(SIGQUIT, onStop);  // Ctrl-\ ends the run as Ctrl-C does
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(s, onCrash);
  std::signal(SIGPIPE, SIG_IGN);
}

void signalsEndAtOnce() { g_atOnce = 1; }

}  // namespace mirudan::platform
