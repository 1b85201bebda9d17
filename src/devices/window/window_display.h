// The `window` display: an SDL2 window of zoom x 640 x 416 pixels showing the
// screen as ScreenRenderer draws it, and below it the status strip (one text
// row, not part of the screen). It redraws only when the model changed,
// at most 60 times a second, and waits on the X connection's descriptor, so
// it uses no CPU while nothing happens.
//
// Keys: typed text (also from an input method) goes to the keyboard in
// Shift JIS (a character without a Shift JIS form is not taken); RETURN and
// keypad ENTER, BACKSPACE, F10 and F12 as the keyboard's keys; F9 opens the
// sheet window (setSheetKey). Closing the window asks for a stop in the
// keyboard's key trap (markStop(0)). The events of the program's other
// window (the sheet window) that this one takes from SDL's queue go to it.
//
// With a built-in tablet attached, the pointer over the window is its cursor
// and the left mouse button its button Z. The keys Z, 1, 2, 3 are its buttons
// Z, 1, 2, 3 only while setKeysAreButtons(true): run control sets it once the
// digitizing phase runs (no line is being typed then) and leaves it off
// during the start-up dialogue, where those keys are typed text.
#pragma once

#include <functional>
#include <memory>

#include "devices/display/display.h"
#include "platform/console/keyboard.h"
#include "devices/port/virtual_tablet.h"

namespace mirudan::platform {

class WindowDisplay : public Display {
 public:
  static constexpr int kFrameIntervalMs = 16;  // at most about 60 redraws a second

  // Whether the keys Z, 1, 2, 3 are the tablet's buttons (true) or typed
  // text (false, the default). Without a tablet they are always text.
  virtual void setKeysAreButtons(bool on) = 0;

  // What F9 does: it opens the sheet window (or brings it back).
  virtual void setSheetKey(std::function<void()> onPress) = 0;

  // Whether a key or a mouse button was pressed in the window since the last
  // call (F10 and F12 included); for a wait that any key ends.
  virtual bool takeAnyPress() = 0;
};

// Opens the window (zoom 1 to 4, clamped). `tablet` may be null (no built-in
// tablet). Throws PlatformFailure (device unavailable, with SDL's reason as
// the detail) when no window can be opened. The caller adds the display to
// the reactor. SDL's own signal handlers are not installed, so SIGINT and
// SIGTERM stay with the run. `title` is the window's title (tests give
// theirs another, so that a scripted session finds the program's window).
std::unique_ptr<WindowDisplay> makeWindowDisplay(Keyboard& keyboard, int zoom, VirtualTablet* tablet = nullptr,
                                                 const char* title = "mirudan");

// Whether a window can be opened at all (a graphical session is there).
// Cheap; leaves SDL as it found it.
bool windowAvailable();

}  // namespace mirudan::platform
