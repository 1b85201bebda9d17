// A display presents the screen model and feeds the keyboard.
#pragma once

#include <memory>
#include <string>

#include "platform/console/keyboard.h"
#include "platform/system/reactor.h"
#include "platform/screen/screen_model.h"

namespace mirudan::platform {

class Display : public Reactor::Source {
 public:
  // Shows what changed in the model since the last call. Called before every
  // blocking wait; cheap when nothing changed.
  virtual void present(ScreenModel& model) = 0;
  // Gives the terminal or the window back. Safe to call more than once.
  virtual void restore() = 0;
};

// The display with nothing shown: keys come from standard input (a pipe or a
// terminal), decoded as a terminal's.
std::unique_ptr<Display> makeNoDisplay(Keyboard& keyboard, int inputFd);

// The text plane on an ANSI terminal in UTF-8 (alternate screen, raw mode),
// with the drawing in braille dots where the text plane is blank.
std::unique_ptr<Display> makeTerminalDisplay(Keyboard& keyboard, int inputFd, int outputFd);

// Gives the terminal back from a signal handler (a crash or a second stop):
// async-signal-safe, does nothing when no terminal display is active.
void emergencyRestore();

}  // namespace mirudan::platform
